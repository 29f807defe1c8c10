#pragma once
// Writes a firmware image into the pedal's flash through the microcontroller's
// ROM monitor: handshake, platform signature (read, check, repair), flash
// descriptor, erase, page programming, verify, boot bit and reset.
//
// The programmer only speaks words: it writes monitor commands through its
// Host and takes the monitor's replies as bytes (binary mode) or lines (text
// mode). The device states 9 to 17 call Enter() once when a state is entered
// and Tick() on every timer tick; the host's state machine applies the states
// the programmer requests. Deadlines run on a monotonic clock.
//
// The rule above all: the boot bit is set only after the whole image has been
// read back and found equal. Every failure before that leaves the chip in its
// monitor, so that reconnecting it finds the bootloader again.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class FlashProgrammer
{
public:
    // Chip addresses and flash controller commands.
    static constexpr juce::uint32 kFlashBase = 0x00400000;
    static constexpr juce::uint32 kEefcFcr = 0x400E0C04;
    static constexpr juce::uint32 kEefcFsr = 0x400E0C08;
    static constexpr juce::uint32 kEefcFrr = 0x400E0C0C;
    static constexpr juce::uint32 kAircr = 0xE000ED0C;
    static constexpr juce::uint32 kAircrReset = 0x05FA0004;
    static constexpr juce::uint32 kFcrGetd = 0x5A000000;
    static constexpr juce::uint32 kFcrWritePage = 0x5A000001;
    static constexpr juce::uint32 kFcrEraseAll = 0x5A000005;
    static constexpr juce::uint32 kFcrSetBootBit = 0x5A00010B;
    static constexpr juce::uint32 kFcrWriteSignature = 0x5A000012;
    static constexpr juce::uint32 kFcrEraseSignature = 0x5A000013;
    static constexpr juce::uint32 kFcrStartSignature = 0x5A000014;
    static constexpr juce::uint32 kFcrStopSignature = 0x5A000015;
    static constexpr juce::uint32 kFsrReady = 0x1;
    static constexpr juce::uint32 kFsrErrorBits = 0xE; // FCMDE, FLOCKE, FLERR
    static constexpr juce::uint32 kBlankSignature = 0xFFFFFFFF;
    static constexpr int kMaxPlanes = 64;
    static constexpr int kMaxLockRegions = 64;
    static constexpr juce::uint32 kMinPageSize = 64;
    static constexpr juce::uint32 kMaxPageSize = 4096;
    static constexpr size_t kMaxQueuedWords = 1024;

    // Device states driven here (the engine's numbering).
    enum State
    {
        kStateIdle = 3,
        kStateFoundBootloader = 9,
        kStateGetPlatform = 10,
        kStateVerifyPlatform = 11,
        kStateRequestInfo = 12,
        kStateReadInfo = 13,
        kStateErase = 14,
        kStateProgram = 15,
        kStateVerify = 16,
        kStateReboot = 17
    };

    // Update-state tracker values reported while flashing.
    enum TrackerState
    {
        kTrackErasing = 3,
        kTrackProgramming = 4,
        kTrackVerifying = 5,
        kTrackVerified = 6,
        kTrackVerifyFailed = 12
    };

    // Everything the programmer needs from the engine and the view.
    class Host
    {
    public:
        virtual ~Host() = default;

        // ---- Link to the monitor ----
        // Writes the bytes of one or more commands (ASCII, no terminator).
        virtual void WriteMonitor(const std::string& bytes) = 0;
        virtual void DrainInput() = 0;
        // Text lines (true) or binary words (false); binary mode also asks the
        // input stream to announce every byte.
        virtual void SetTextMode(bool textMode) = 0;
        virtual int GetHandshakeState() = 0;
        virtual void SetHandshakeState(int value) = 0;

        // ---- State machine ----
        virtual int GetState() = 0;
        virtual int GetRequestedState() = 0; // -1 when none
        virtual void RequestState(int state) = 0;
        virtual void SetTickMs(int ms) = 0;
        virtual void SetErrorState(const juce::String& message, int stateAfter) = 0;

        // ---- Messages ----
        virtual void Log(const juce::String& text, bool replaceLast) = 0; // console and log file
        virtual void LogFileOnly(const juce::String& text) = 0;
        virtual void AddLogLine(const juce::String& text, bool repaint) = 0;
        // The alert of a failed update followed by the fatal-error window (an
        // empty text means the timed-out text).
        virtual void ShowBootloaderError(const juce::String& text) = 0;
        virtual void ShowBootloaderFatalError() = 0;
        virtual void ErrorMessage(const juce::String& title, const juce::String& text) = 0;
        virtual void ShowDeviceUpdateProgress(const juce::String& message, float progress) = 0;
        virtual void SetProgress(float progress) = 0;
        virtual void CloseProgressWindow() = 0;
        virtual void HoldOffTooltips() = 0;    // hide and wait 150000 ms
        virtual void ReleaseTooltips() = 0;    // wait 1500 ms again
        virtual void SetTrackerState(int state) = 0;

        // ---- Engine data ----
        virtual juce::uint32 GetExpectedSignature() = 0;
        virtual void SetExpectedSignature(juce::uint32 signature) = 0;
        virtual int GetTargetDevice() = 0;
        virtual juce::uint32 DevicePlatformKey(int device) = 0;
        virtual bool IsRecoveryMode() = 0;
        // The end of a successful reprogramming: needs-power-cycle on; in
        // recovery, recovery off and reprogrammed-in-recovery on; the given
        // number of "Disconnected." messages suppressed.
        virtual void OnReprogrammed(bool inRecovery, int quietDisconnects) = 0;

        // ---- Hooks ----
        virtual void OnPlatformSignature(juce::uint32 signature) = 0;
        virtual void UpdateTheme(int device) = 0;
        // Recovery: the signature names a model (or the user named it for a
        // blank signature); the update flow takes over and answers through
        // AcceptRecovery / CancelRecovery.
        virtual void OnRecoveryDeviceIdentified(int device) = 0;
        // The signature area is blank, so the model is unknown: in recovery
        // (state 10) the user must say which model the board is, before an
        // update (state 11) whether its signature may be written. Returns true
        // when the update flow has taken the question over (it answers through
        // AcceptRecovery / CancelRecovery); false when nobody can ask, and the
        // programmer then stops without changing anything on the chip.
        virtual bool OnBlankSignature() = 0;
        // The update flow cancelled: nothing more is written to the monitor;
        // the engine rests idle on the bootloader's port (progress window
        // closed, tooltips back, text mode, state 3).
        virtual void OnUpdateCancelled() = 0;
        // True once the monitor's port has gone (the chip left the line).
        virtual bool HasMonitorLeft() { return false; }
    };

    struct Options
    {
        int stepTimeoutMs = 1000;
        int stepRetries = 3;     // re-sends before a step gives up
        int verifyWindow = 64;   // word reads kept in flight while verifying
        int rebootSettleMs = 3000;
        // A flash controller command whose status polls never end ready (a
        // controller that stays busy, a start-signature command without
        // effect) fails its step this long after the command was written,
        // however often the controller answers meanwhile.
        int commandDeadlineMs = 20000;
    };

    using Clock = std::function<double()>; // monotonic milliseconds

    explicit FlashProgrammer(Host& host, Clock clock = {});
    FlashProgrammer(Host& host, Options options, Clock clock = {});

    // ---- States ----
    bool HandlesState(int state) const { return state >= kStateFoundBootloader && state <= kStateReboot; }
    void Enter(int state);
    void Tick(int state);

    // ---- Serial data ----
    // Binary mode: raw reply bytes, as they arrive (any split).
    void OnBinaryBytes(const void* data, size_t size);
    // Text mode: one received line (sanitised, trimmed) while the bootloader
    // is being driven or its handshake is waiting.
    void OnLine(const juce::String& line);
    // True when a text line belongs to the programmer rather than to the
    // pedal's reply reader.
    bool WantsLine(int state, const juce::String& line);
    // True when a word that the tick of `state` waits for has arrived, so
    // that the tick need not wait.
    bool HasDataForTick(int state) const;
    // True for a state whose entry must not follow the data that requested it
    // at once: the signature check, whose entry switches to binary words
    // right after the handshake's version line. The monitor ends that line
    // with LF CR; a tick later the CR has arrived and is drained with the
    // line instead of being read as the first byte of a word.
    bool EntryWaitsForTick(int state) const { return state == kStateVerifyPlatform; }

    // ---- The update flow's answer ----
    // The programmer stops and waits (no time-out, no handshake, nothing
    // written to the monitor) at three points, until the update flow answers:
    //  - BlankModel: recovery found a blank signature and OnBlankSignature()
    //    took the question "which model is this?". AcceptRecovery(model) names
    //    it (1 to 3): the expected signature becomes that model's, writing it
    //    into the blank signature area later in this recovery is allowed, and
    //    the programmer goes on as for a read signature (the question becomes
    //    Recovery and OnRecoveryDeviceIdentified(model) is called).
    //  - Recovery: the model is known (read or named); the flow shows its
    //    recovery alert. AcceptRecovery(model) ends the wait (the flow then
    //    goes on to state 6 as usual; entering state 9 also ends it).
    //  - BlankRepair: state 11 read a blank signature outside recovery (or one
    //    the user did not name in recovery) and OnBlankSignature() took the
    //    question "may the signature of the target model be written?".
    //    AcceptRecovery(target model) writes it and the update goes on; any
    //    other model stops the update with nothing erased.
    // CancelRecovery() at any of them: nothing more is written to the chip
    // (the bootloader is left as it is) and the host's OnUpdateCancelled()
    // puts the engine idle on the bootloader's port.
    enum class Question
    {
        None,
        BlankModel,
        Recovery,
        BlankRepair
    };
    Question GetPendingQuestion() const { return m_question; }
    bool IsWaitingForAnswer() const { return m_question != Question::None; }
    void AcceptRecovery(int device);
    void CancelRecovery();

    // ---- Commands ----
    void HandshakeBootloader();
    void BootloaderReadWord(juce::uint32 address);
    void BootloaderWriteWord(juce::uint32 address, juce::uint32 value);

    // ---- Image ----
    void SetImage(const juce::MemoryBlock& image)
    {
        if (image.isEmpty())
            m_image.reset(); // copying an empty block would hand memcpy a null pointer
        else
            m_image = image;
    }
    const juce::MemoryBlock& GetImage() const { return m_image; }

    // ---- Observation ----
    struct Descriptor
    {
        juce::uint32 id = 0, size = 0, pageSize = 0, planeCount = 0, lockCount = 0;
        juce::uint32 planes[kMaxPlanes] = {};
    };
    const Descriptor& GetDescriptor() const { return m_descriptor; }
    juce::uint32 GetPageCount() const { return m_nPageCount; }
    juce::uint32 GetReadSignature() const { return m_nReadSignature; }
    int GetDescriptorReads() const { return m_nDescriptorReads; }

    // Texts shown to the user (also used by tests).
    static juce::String InvalidSignatureText(juce::uint32 signature);
    static const char* const kUnableToUpdateSignatureText;
    static const char* const kUnableToRetrieveSignatureText;
    static const char* const kStepTimeoutText;
    static const char* const kBlankSignatureText;
    static const char* const kControllerBusyText;

private:
    double Now() const { return m_clock ? m_clock() : juce::Time::getMillisecondCounterHiRes(); }
    void ClearWords();
    bool TakeWord(juce::uint32& word);
    void ProcessWords();
    void ArmDeadline() { m_tLastCommand = Now(); }
    bool DeadlinePassed() const { return Now() - m_tLastCommand > m_options.stepTimeoutMs; }
    void EnterBinaryMode();
    void PollStatus() { BootloaderReadWord(kEefcFsr); }
    // The next status read of a command still running, unless the command has
    // run past its deadline: then the step fails (false).
    bool PollAgain();
    bool StatusFailed(juce::uint32 word);
    bool StatusReady(juce::uint32 word);
    bool SignatureModeEntered(juce::uint32 word);
    void FailStep(const juce::String& text);
    juce::String ProfileSeconds() const;
    static juce::String Decimal(juce::uint32 value) { return juce::String((juce::int32) value); }
    static juce::String Hex(const char* format, juce::uint32 a, juce::uint32 b = 0, juce::uint32 c = 0);

    // State 9.
    void FoundBootloaderTick();
    // State 10.
    void GetDevicePlatform(bool entry);
    void GetDevicePlatformWord(juce::uint32 word);
    void IdentifyRecoverySignature();
    // The pedal model (1 to 3) whose platform key is `signature`, or -1.
    int ModelOfSignature(juce::uint32 signature);
    // State 11.
    void VerifyDevicePlatform(bool entry);
    void VerifyPlatformWord(juce::uint32 word);
    void EraseSignature();
    void StopOnBlankSignature();
    // States 12, 13.
    void RequestDeviceInfoWord(juce::uint32 word);
    void ReadDeviceInfoEnter();
    void StartDescriptorRead();
    void ReadDeviceInfoWord(juce::uint32 word);
    bool CheckDescriptorAndImage();
    // States 14-16.
    void StartEraseDevice();
    void ContinueEraseDevice(bool retry, juce::uint32 word);
    void StartProgramDevice();
    void ContinueProgramDevice(bool retry, juce::uint32 word);
    void WritePage(juce::uint32 page);
    std::string PageText(juce::uint32 page) const;
    void StartVerifyDevice();
    void ContinueVerifyDevice(bool retry, juce::uint32 word);
    void IssueVerifyReads();
    bool ReadingAlone() const;
    void ResyncVerify();
    bool OnStepTimeout();
    // State 17.
    void RebootDevice(bool entry);
    void RebootWord(juce::uint32 word);
    // States 11, 12, 13, 17: a bounded wait for a reply.
    void BoundedWaitTick();
    void LogStepTimeout(int state);
    void LogPageProgress(const char* action);
    juce::uint32 ImageWord(juce::uint32 offset) const;

    Host& m_host;
    Options m_options;
    Clock m_clock;

    // Word assembly.
    juce::uint8 m_wordBytes[4] = {};
    int m_nByteCount = 0;
    std::deque<juce::uint32> m_words;

    Descriptor m_descriptor;
    juce::MemoryBlock m_image;
    juce::uint32 m_nReadSignature = 0;

    // Programming position.
    juce::uint32 m_nPageIndex = 0;
    juce::uint32 m_nPageCount = 0;
    std::string m_preparedPage; // the commands of the next page, built ahead
    juce::uint32 m_nPreparedPage = 0;
    // Verify reads go out in batches; the next batch only once every reply of
    // the last one has come. A batch that loses a reply (time-out) or shows a
    // mismatch is compared again from its start, each word read alone.
    juce::uint32 m_nVerifyOffset = 0; // byte offset of the next word to compare
    juce::uint32 m_nVerifyIssued = 0; // byte offset of the next word to read
    juce::uint32 m_nBatchStart = 0;   // byte offset of the first word of the batch in flight
    juce::uint32 m_nAloneUntil = 0;   // words below this offset are read one at a time
    double m_tSettleUntil = 0;        // > 0: waiting for the line to fall quiet before reading again

    // Step control.
    int m_nSubStep = 0;
    int m_nRetries = 0;     // retries of the current step
    int m_nWriteCount = 0;  // signature writes
    int m_nBadLines = 0;    // state 9
    int m_nDescriptorReads = 0;
    int m_nDescriptorIndex = 0;
    juce::uint32 m_nLastRead = 0;
    double m_tLastCommand = 0;
    double m_tCommandWritten = 0; // the last flash controller command or latch write
    double m_tProfileStart = 0;
    bool m_bRebootDone = false;
    double m_tRebootDeadline = 0;
    bool m_bFailed = false;        // the current state took the fatal path
    bool m_bImageVerified = false; // the whole image was read back equal

    // The update flow's answer.
    Question m_question = Question::None;
    // The signature the user allowed to be written into a blank signature
    // area (0: none).
    juce::uint32 m_nApprovedBlankSignature = 0;
};
