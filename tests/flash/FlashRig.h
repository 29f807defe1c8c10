#pragma once
// An in-process rig for the flash programmer: a fake engine (state machine,
// clock, messages) whose monitor link goes straight into the bootloader model.
// Every step advances the fake monotonic clock by the tick length, so time-outs
// are exact and cost no real time.
#include "engine/FlashProgrammer.h"
#include "sim/BootloaderModel.h"

#include <map>
#include <memory>
#include <vector>

namespace flashtest
{
enum class Delivery
{
    Whole,      // all bytes that arrived by a step in one call
    ByteByByte, // one call per byte
    Coalesced   // replies held back and handed over several at a time
};

struct LoggedLine
{
    juce::String text;
    bool replace = false;
};

class FakeEngine : public FlashProgrammer::Host
{
public:
    explicit FakeEngine(const qvsim::BootloaderConfig& chip, FlashProgrammer::Options options = {});

    // ---- Rig controls ----
    Delivery delivery = Delivery::Whole;
    std::map<int, int> replyDelayMs; // read number -> extra latency
    bool recovery = false;
    bool blankSignatureHandled = false; // what OnBlankSignature answers
    // The update flow's answer to the question it took over (0: none given),
    // given on the step after the question; negative: CancelRecovery.
    int answer = 0;
    // The answer goes to AcceptRecovery as it is, 0 and negatives included
    // (what a question that returns no model would hand on).
    bool answerAsGiven = false;
    // Where OnRecoveryDeviceIdentified leaves to (-1: the state stays, as with
    // an update flow that has not taken over yet).
    int identifiedLeavesTo = 19;
    int cancelled = 0;
    // Bytes that arrive just as a state is entered, before its entry action
    // (late bytes of what came before).
    std::map<int, std::string> bytesOnEntry;
    int targetDevice = 1;
    // The chip's port goes away with its reset (as a real one does); off, the
    // port stays as if the reset had no effect.
    bool portLeavesOnReset = false;

    // Runs steps from `state` until the machine rests (idle or error) or the
    // step limit is reached. Returns the state it ended in.
    int RunFrom(int state, int maxSteps = 200000);
    void Step();

    qvsim::BootloaderModel model;
    FlashProgrammer programmer;
    double now = 0;

    // ---- What the programmer did ----
    std::vector<LoggedLine> consoleLines;
    juce::StringArray fileLines;
    juce::StringArray statusLines;
    juce::StringArray bootloaderErrors; // texts given to ShowBootloaderError
    int fatalErrors = 0;
    juce::StringArray errorMessages; // "title|text"
    std::vector<std::pair<juce::String, int>> errorStates;
    std::vector<int> trackerStates;
    std::vector<int> statesVisited;
    int identifiedDevice = -1;
    int blankSignatureReports = 0;
    int reprogrammed = 0;
    double reprogrammedAt = -1; // the clock when the reset was written
    int quietDisconnects = 0;
    juce::uint32 expectedSignature = 0x7B3DA1C4;

    bool LoggedContaining(const juce::String& text) const;
    int CountLogged(const juce::String& text) const;
    int ReadCommandsOf(juce::uint32 address) const;

    // ---- Host ----
    void WriteMonitor(const std::string& bytes) override;
    void DrainInput() override;
    void SetTextMode(bool textMode) override { m_textMode = textMode; }
    int GetHandshakeState() override { return m_handshake; }
    void SetHandshakeState(int value) override { m_handshake = value; }
    int GetState() override { return m_state; }
    int GetRequestedState() override { return m_next; }
    void RequestState(int state) override { m_next = state; }
    void SetTickMs(int ms) override { m_tickMs = ms; }
    void SetErrorState(const juce::String& message, int stateAfter) override;
    void Log(const juce::String& text, bool replaceLast) override { consoleLines.push_back({ text, replaceLast }); }
    void LogFileOnly(const juce::String& text) override { fileLines.add(text); }
    void AddLogLine(const juce::String& text, bool) override { statusLines.add(text); }
    void ShowBootloaderError(const juce::String& text) override;
    void ShowBootloaderFatalError() override;
    void ErrorMessage(const juce::String& title, const juce::String& text) override { errorMessages.add(title + "|" + text); }
    void ShowDeviceUpdateProgress(const juce::String&, float) override {}
    void SetProgress(float) override {}
    void CloseProgressWindow() override {}
    void HoldOffTooltips() override {}
    void ReleaseTooltips() override {}
    void SetTrackerState(int state) override { trackerStates.push_back(state); }
    juce::uint32 GetExpectedSignature() override { return expectedSignature; }
    void SetExpectedSignature(juce::uint32 signature) override { expectedSignature = signature; }
    int GetTargetDevice() override { return targetDevice; }
    juce::uint32 DevicePlatformKey(int device) override;
    bool IsRecoveryMode() override { return recovery; }
    void OnReprogrammed(bool inRecovery, int quiet) override;
    bool HasMonitorLeft() override { return portLeavesOnReset && model.resetRequested(); }
    void OnPlatformSignature(juce::uint32) override {}
    void UpdateTheme(int) override {}
    void OnRecoveryDeviceIdentified(int device) override;
    bool OnBlankSignature() override;
    void OnUpdateCancelled() override;

private:
    struct InFlight
    {
        double due;
        juce::MemoryBlock bytes;
    };
    void Deliver();
    void DeliverText(const juce::MemoryBlock& bytes);

    std::vector<InFlight> m_wire;   // replies on their way
    juce::MemoryBlock m_input;      // replies that have arrived, not yet taken
    juce::MemoryBlock m_textBuffer; // partial text line
    bool m_textMode = true;
    int m_handshake = 0;
    int m_state = 0;
    int m_prev = -1;
    int m_next = -1;
    int m_tickMs = 1;
    int m_coalesceSteps = 0;
};

// An image of `size` bytes with a recognisable, non-repeating pattern.
juce::MemoryBlock MakeImage(size_t size, juce::uint32 seed = 1);
} // namespace flashtest
