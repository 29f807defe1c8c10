#pragma once
// The device states that drive the ROM bootloader (9 to 17), as a state handler
// of the engine: entry and tick go to the FlashProgrammer, serial data of the
// bootloader comes in through the engine's BootloaderDataSink, and the
// programmer's Host calls are answered with the engine's fields and hooks.
#include "engine/AppCommon.h"
#include "engine/FlashProgrammer.h"
#include "engine/StateHandler.h"

#include <functional>

class DeviceEngine;

class BootloaderStates : public StateHandler, public BootloaderDataSink, private FlashProgrammer::Host
{
public:
    explicit BootloaderStates(DeviceEngine& engine);
    ~BootloaderStates() override;

    // ---- StateHandler ----
    bool HandlesState(int state) const override { return m_programmer.HandlesState(state); }
    void InitState(int state) override;
    void RunState(int state) override;

    // ---- BootloaderDataSink ----
    void OnBinaryData(SerialPortInputStream& input) override;
    void OnBootloaderLine(int state, const juce::String& line) override;
    bool HasDataForTick(int state) const override { return m_programmer.HasDataForTick(state); }
    bool EntryWaitsForTick(int state) const override { return m_programmer.EntryWaitsForTick(state); }

    FlashProgrammer& Programmer() { return m_programmer; }

    // ---- Seams for the update flow and the update-state tracker ----
    // The tracker's state while flashing (3 erasing ... 12 verify failed).
    std::function<void(int)> onTrackerState;
    // Recovery found a model by its signature: before GetUpdate(device, true)
    // the tracker is replaced by one for that device.
    std::function<void(int)> onRecoveryDevice;
    // A blank signature: in recovery (state 10, m_bRecoveryMode set) ask the
    // user which model the board is; before an update (state 11) ask whether
    // the target model's signature may be written into it. Returns true when
    // the question was taken over: the answer then comes through
    // AcceptRecovery / CancelRecovery, and until it does the programmer waits
    // (no time-out, no handshake). Without it, or on false, the update stops
    // with a clear message and nothing on the chip is changed.
    std::function<bool()> onBlankSignature;

    // The update flow's answer (see FlashProgrammer::AcceptRecovery):
    //  - after onBlankSignature in recovery: AcceptRecovery(model 1-3) names the
    //    model; the programmer then goes on as for a read signature
    //    (onRecoveryDevice, then GetUpdate(model, true));
    //  - after GetUpdate from recovery (the recovery alert): AcceptRecovery(model)
    //    ends the wait; the flow goes on to state 6 as usual;
    //  - after onBlankSignature in state 11: AcceptRecovery(target model) lets the
    //    signature be written and the update goes on.
    // CancelRecovery() at any of these: nothing more is written to the chip, the
    // progress window closes and the engine rests idle (state 3) on the
    // bootloader's port, recovery flag unchanged.
    void AcceptRecovery(int device) { m_programmer.AcceptRecovery(device); }
    void CancelRecovery() { m_programmer.CancelRecovery(); }
    // The board the question was about has gone: the question ends as a
    // cancel does, but the port is not passed over (another board may be on it).
    void DropQuestion();
    bool IsWaitingForAnswer() const { return m_programmer.IsWaitingForAnswer(); }

private:
    // ---- FlashProgrammer::Host ----
    void WriteMonitor(const std::string& bytes) override;
    void DrainInput() override;
    void SetTextMode(bool textMode) override;
    int GetHandshakeState() override;
    void SetHandshakeState(int value) override;
    int GetState() override;
    int GetRequestedState() override;
    void RequestState(int state) override;
    void SetTickMs(int ms) override;
    bool HasMonitorLeft() override;
    void SetErrorState(const juce::String& message, int stateAfter) override;
    void Log(const juce::String& text, bool replaceLast) override;
    void LogFileOnly(const juce::String& text) override;
    void AddLogLine(const juce::String& text, bool repaint) override;
    void ShowBootloaderError(const juce::String& text) override;
    void ShowBootloaderFatalError() override;
    void ErrorMessage(const juce::String& title, const juce::String& text) override;
    void ShowDeviceUpdateProgress(const juce::String& message, float progress) override;
    void SetProgress(float progress) override;
    void CloseProgressWindow() override;
    void HoldOffTooltips() override;
    void ReleaseTooltips() override;
    void SetTrackerState(int state) override;
    juce::uint32 GetExpectedSignature() override;
    void SetExpectedSignature(juce::uint32 signature) override;
    int GetTargetDevice() override;
    juce::uint32 DevicePlatformKey(int device) override;
    bool IsRecoveryMode() override;
    void OnReprogrammed(bool inRecovery, int quietDisconnects) override;
    void OnPlatformSignature(juce::uint32 signature) override;
    void UpdateTheme(int device) override;
    void OnRecoveryDeviceIdentified(int device) override;
    bool OnBlankSignature() override;
    void OnUpdateCancelled() override;

    DeviceEngine& m_engine;
    FlashProgrammer m_programmer;
    bool m_bDroppingQuestion = false;
};
