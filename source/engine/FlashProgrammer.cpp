/*
 * Drives a firmware update through a bootloader monitor as a state machine. The host owns the
 * current and requested state: it calls Enter on each new state, Tick on its timer, OnLine for
 * text lines and OnBinaryBytes for binary data. Commands go out as text ("w"/"W" plus eight hex
 * digits), and replies in binary mode are assembled into little-endian words in a bounded queue
 * that ProcessWords hands to the current state's handler. The states run in order: handshake,
 * signature read or check and repair, descriptor request and read, erase, page programming,
 * read-back verify, then boot bit and reset. m_nSubStep, m_nRetries, m_bFailed and m_question are
 * shared by all states and reset by Enter; m_bImageVerified must be set by a complete verify
 * before the reboot state writes anything.
 */
#include "engine/FlashProgrammer.h"

namespace
{
// Maps a state to its log name; any state not listed gives an empty name in the logs.
const char* StateName(int state)
{
    switch (state)
    {
        case FlashProgrammer::kStateFoundBootloader: return "COMM_STATE_FOUND_BOOTLOADER";
        case FlashProgrammer::kStateGetPlatform: return "COMM_GET_DEVICE_PLATFORM";
        case FlashProgrammer::kStateVerifyPlatform: return "COMM_VERIFY_DEVICE_PLATFORM";
        case FlashProgrammer::kStateRequestInfo: return "COMM_REQUEST_DEVICE_INFO";
        case FlashProgrammer::kStateReadInfo: return "COMM_READ_DEVICE_INFO";
        case FlashProgrammer::kStateErase: return "COMM_ERASE_DEVICE";
        case FlashProgrammer::kStateProgram: return "COMM_PROGRAM_DEVICE";
        case FlashProgrammer::kStateVerify: return "COMM_VERIFY_DEVICE";
        case FlashProgrammer::kStateReboot: return "COMM_REBOOT_DEVICE";
        default: return "";
    }
}

// Recovery advice appended to the invalid-signature, descriptor and image failure texts.
const char* const kRecoverAdvice = "Please unplug this, and any other Quorin Velde device from the \ncomputer.  Then power-off "
                                   "your device for AT LEAST 10 seconds before \ntrying again.";

// Appended to failures raised once flash writing has begun but before the boot bit is set, telling
// the user the pedal can still be recovered.
const char* const kStillInBootloader = "The new firmware was not made bootable, so the pedal stays in its\n"
                                       "bootloader and can be recovered: disconnect it, reconnect it and\n"
                                       "start the update again.";

// The monitor's commands, eight lower-case hex digits per number.
void AppendHex8(std::string& out, juce::uint32 value)
{
    // The shift walks from the most significant nibble down, so 0x1234 becomes "00001234"; leading
    // zeros keep every number eight digits wide.
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(digits[(value >> shift) & 0xF]);
}

// A read command: 'w', the address, ",#"; address 0x1234 gives "w00001234,#", eleven characters.
void AppendRead(std::string& out, juce::uint32 address)
{
    out.push_back('w');
    AppendHex8(out, address);
    out.append(",#");
}

// A write command: 'W', address, ',', value, '#', nineteen characters in all; PageText sizes its
// buffer from that length.
void AppendWrite(std::string& out, juce::uint32 address, juce::uint32 value)
{
    out.push_back('W');
    AppendHex8(out, address);
    out.push_back(',');
    AppendHex8(out, value);
    out.push_back('#');
}

// v & (v - 1) clears the lowest set bit, so only a single-bit value leaves zero: 256 & 255 is 0,
// 384 & 383 is 256. Zero is excluded explicitly because 0 & anything is also 0.
bool IsPowerOfTwo(juce::uint32 v)
{
    return v != 0 && (v & (v - 1)) == 0;
}
} // namespace

// Shown when three signature writes in state 11 still read back blank.
const char* const FlashProgrammer::kUnableToUpdateSignatureText =
    "Unable to update platform signature.\n\nPlease unplug this, and any other Quorin Velde device from the \ncomputer.  "
    "Then power-off your device for AT LEAST 10 seconds before \ntrying again.";

// Shown when the recovery state could not read a signature after its retries.
const char* const FlashProgrammer::kUnableToRetrieveSignatureText =
    "Unable to retrieve platform signature.\n\nPlease unplug this, and any other Quorin Velde device from the \ncomputer.  "
    "Then power-off your device for AT LEAST 10 seconds before \ntrying again.";

// Shown when a flash-writing step or the reboot ran out of retries without a reply.
const char* const FlashProgrammer::kStepTimeoutText =
    "The pedal stopped answering while its flash was being written.\n\n"
    "The new firmware was not made bootable, so the pedal stays in its\n"
    "bootloader and can be recovered: disconnect it, reconnect it and\n"
    "start the update again.";

// Shown when a blank signature is met and the user gives no usable model, or names a model other
// than the one whose image is loaded.
const char* const FlashProgrammer::kBlankSignatureText =
    "The connected bootloader carries no platform signature, so the\n"
    "pedal model it belongs to is unknown.  Nothing was changed on it.\n\n"
    "Please unplug this, and any other Quorin Velde device from the \ncomputer.  "
    "Then power-off your device for AT LEAST 10 seconds before \ntrying again.";

// Shown by PollAgain when a command's status stayed not-ready past commandDeadlineMs.
const char* const FlashProgrammer::kControllerBusyText =
    "The pedal's flash controller did not finish a command.\n\n"
    "The new firmware was not made bootable, so the pedal stays in its\n"
    "bootloader and can be recovered: disconnect it, reconnect it and\n"
    "start the update again.";

// Delegates with default Options.
FlashProgrammer::FlashProgrammer(Host& host, Clock clock) : FlashProgrammer(host, Options(), std::move(clock)) {}

FlashProgrammer::FlashProgrammer(Host& host, Options options, Clock clock)
    : m_host(host), m_options(options), m_clock(std::move(clock))
{
    // A window below 1 is raised to 1, and a window of 1 makes ReadingAlone true, so every verify
    // read goes out on its own.
    if (m_options.verifyWindow < 1)
        m_options.verifyWindow = 1;
}

// The signature is inserted in decimal in place of the placeholder, followed by the recovery
// advice.
juce::String FlashProgrammer::InvalidSignatureText(juce::uint32 signature)
{
    return juce::String("The Quorin Velde device you are attempting to program appears \nto have an invalid platform "
                        "signature. [ @SIGNATURE@ ]\n\n")
               .replace("@SIGNATURE@", Decimal(signature))
           + kRecoverAdvice;
}

// Callers pass three values whatever the format names; printf-style formatting ignores trailing
// unused arguments, and the casts match the %x conversions.
juce::String FlashProgrammer::Hex(const char* format, juce::uint32 a, juce::uint32 b, juce::uint32 c)
{
    return juce::String::formatted(format, (unsigned) a, (unsigned) b, (unsigned) c);
}

// Time since m_tProfileStart, divided by 1000 and shown with three decimals: 1234 ms gives
// "1.234".
juce::String FlashProgrammer::ProfileSeconds() const
{
    return juce::String((Now() - m_tProfileStart) / 1000.0, 3);
}

// ---------------------------------------------------------------------------
// Commands and word assembly

void FlashProgrammer::HandshakeBootloader()
{
    // Handshake state 1 means the version line is awaited; OnLine moves it to 2 when a line
    // starting with 'v' arrives, and state 10 waits for that 2 before entering binary mode.
    m_host.Log("HandshakeBootloader()", false);
    m_host.SetTextMode(true);
    m_host.SetHandshakeState(1);
    m_host.WriteMonitor("N#");
    m_host.WriteMonitor("V#");
    ArmDeadline();
}

// Queued words are cleared first, so the next word taken is this read's reply. The address is kept
// in m_nLastRead so BoundedWaitTick can send the same read again after a timeout.
void FlashProgrammer::BootloaderReadWord(juce::uint32 address)
{
    ClearWords();
    m_nLastRead = address;
    std::string text;
    AppendRead(text, address);
    m_host.WriteMonitor(text);
    ArmDeadline();
}

void FlashProgrammer::BootloaderWriteWord(juce::uint32 address, juce::uint32 value)
{
    // Stamps m_tCommandWritten, from which PollAgain measures the command deadline. No deadline is
    // armed here; the callers follow it with PollStatus or, for the reset, with nothing.
    m_tCommandWritten = Now();
    std::string text;
    AppendWrite(text, address, value);
    m_host.WriteMonitor(text);
}

void FlashProgrammer::ClearWords()
{
    m_nByteCount = 0;
    m_words.clear();
}

// Words leave in arrival order; false when none is queued.
bool FlashProgrammer::TakeWord(juce::uint32& word)
{
    if (m_words.empty())
        return false;
    word = m_words.front();
    m_words.pop_front();
    return true;
}

void FlashProgrammer::EnterBinaryMode()
{
    // A 1 ms tick lets replies be picked up without waiting a full timer period.
    m_host.SetTextMode(false);
    m_host.SetTickMs(1);
    // Whatever the handshake left behind (the rest of its lines) must not be
    // taken for the first word.
    m_host.DrainInput();
    // A partial word from the text phase would otherwise shift every later word by some bytes.
    ClearWords();
}

void FlashProgrammer::OnBinaryBytes(const void* data, size_t size)
{
    // m_nByteCount persists across calls, so a word split between two reads is joined: bytes 01 02
    // 03 04 become 0x04030201.
    const auto* bytes = static_cast<const juce::uint8*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        m_wordBytes[m_nByteCount++] = bytes[i];
        if (m_nByteCount == 4)
        {
            m_words.push_back(juce::ByteOrder::littleEndianInt(m_wordBytes));
            m_nByteCount = 0;
            // The queue is capped at kMaxQueuedWords, and the oldest word is dropped once the cap
            // is passed.
            if (m_words.size() > kMaxQueuedWords)
                m_words.pop_front(); // a monitor that floods the line: keep the newest
        }
    }
    // m_tSettleUntil is non-zero only while a verify resynchronisation waits for quiet. Each
    // arrival pushes the end 50 ms past now, but never past the last command plus stepTimeoutMs,
    // so a line that keeps talking cannot stall the verify indefinitely.
    if (size > 0 && m_tSettleUntil > 0)
    {
        // Wait for the line to fall quiet, but not for ever.
        m_tSettleUntil = juce::jmin(Now() + 50, m_tLastCommand + m_options.stepTimeoutMs);
    }

    // Erase, program and verify take a word the moment it is complete; the
    // other states pick it up on their next tick.
    const int state = m_host.GetState();
    if (state == kStateErase || state == kStateProgram || state == kStateVerify)
        ProcessWords();
}

// True only for the listed states while a word is queued; state 9 and the flash-writing states
// report no data for the tick.
bool FlashProgrammer::HasDataForTick(int state) const
{
    // The handshake's answer is left to the tick: the monitor ends its lines
    // with LF CR, and the CR still on its way must be drained with the line,
    // not read as the first byte of a word.
    switch (state)
    {
        case kStateGetPlatform:
        case kStateVerifyPlatform:
        case kStateRequestInfo:
        case kStateReadInfo:
        case kStateReboot: return !m_words.empty();
        default: return false;
    }
}

// The state is captured once. The loop stops on failure, on a pending state request, when the
// state changes or when the queue empties, so words queued behind a step that moves the flow on
// are never fed to the wrong handler.
void FlashProgrammer::ProcessWords()
{
    const int state = m_host.GetState();
    juce::uint32 word = 0;
    while (!m_bFailed && m_host.GetRequestedState() == -1 && m_host.GetState() == state && TakeWord(word))
    {
        switch (state)
        {
            case kStateGetPlatform: GetDevicePlatformWord(word); break;
            case kStateVerifyPlatform: VerifyPlatformWord(word); break;
            case kStateRequestInfo: RequestDeviceInfoWord(word); break;
            case kStateReadInfo: ReadDeviceInfoWord(word); break;
            case kStateErase: ContinueEraseDevice(false, word); break;
            case kStateProgram: ContinueProgramDevice(false, word); break;
            case kStateVerify: ContinueVerifyDevice(false, word); break;
            case kStateReboot: RebootWord(word); break;
            default: return;
        }
    }
}

// Any of kFsrErrorBits set is an error, whatever else the word carries; the status is logged and
// shown in hex and the step fails.
bool FlashProgrammer::StatusFailed(juce::uint32 word)
{
    if ((word & kFsrErrorBits) == 0)
        return false;
    m_host.Log("<RED>Flash controller error: " + Hex("0x%08x", word), false);
    FailStep(Hex("The flash controller reported an error (status 0x%08x).\n\n", word) + kStillInBootloader);
    return true;
}

bool FlashProgrammer::PollAgain()
{
    // The deadline counts from the last BootloaderWriteWord, so all polls of one command share a
    // single commandDeadlineMs budget. Both callers ignore the return value.
    if (Now() - m_tCommandWritten > m_options.commandDeadlineMs)
    {
        m_host.Log("<RED>" + juce::String(StateName(m_host.GetState())) + ": the flash controller stayed busy for "
                       + juce::String((juce::int64) (Now() - m_tCommandWritten)) + "ms",
                   false);
        FailStep(kControllerBusyText);
        return false;
    }
    PollStatus();
    return true;
}

// A status word while a command runs: true once the controller is ready. Until
// then the next status read is sent (within the command's deadline); an error
// status fails the step. The ready bit decides, whatever other bits that no
// error is signalled by are set with it.
bool FlashProgrammer::StatusReady(juce::uint32 word)
{
    if (StatusFailed(word))
        return false;
    if ((word & kFsrReady) == 0)
    {
        PollAgain();
        return false;
    }
    return true;
}

// While the user signature is mapped the status reads not ready; a ready
// status means the start command has not taken effect yet.
bool FlashProgrammer::SignatureModeEntered(juce::uint32 word)
{
    if (StatusFailed(word))
        return false;
    if ((word & kFsrReady) != 0)
    {
        PollAgain();
        return false;
    }
    return true;
}

// m_bFailed makes ProcessWords and Tick do nothing until the next Enter. Clearing m_bImageVerified
// stops RebootDevice from setting the boot bit. Some callers pass an empty text.
void FlashProgrammer::FailStep(const juce::String& text)
{
    m_bFailed = true;
    m_bImageVerified = false;
    ClearWords();
    m_nRetries = 0;
    m_host.ShowBootloaderError(text);
}

// ---------------------------------------------------------------------------
// Text lines (handshake and state 9)

bool FlashProgrammer::WantsLine(int state, const juce::String& line)
{
    if (m_host.GetHandshakeState() == 1 && line.startsWithChar('v'))
        return true;
    return state >= kStateFoundBootloader && state <= kStateRequestInfo;
}

void FlashProgrammer::OnLine(const juce::String& line)
{
    const int state = m_host.GetState();
    const bool versionLine = line.startsWithChar('v');
    // Advancing the handshake here, whatever the state, is what lets state 10 see handshake state
    // 2 and enter binary mode.
    if (m_host.GetHandshakeState() == 1 && versionLine)
    {
        m_host.DrainInput();
        m_host.SetHandshakeState(2);
    }

    if (state != kStateFoundBootloader)
    {
        // States 10 to 12 wait for words; a stray line is only logged (reading
        // the status in answer to it would put an unasked word into the stream).
        if (!versionLine)
            m_host.LogFileOnly("Bootloader line ignored: " + line);
        return;
    }
    // Once a state change is pending, the line is left for the next state.
    if (m_host.GetRequestedState() != -1)
        return;

    m_host.Log("<BLUE>  rx:" + line, false);
    m_host.Log("<BLUE>  UTF8:" + line, false);
    m_host.Log(juce::String("<BLUE>  rx state: ") + StateName(state), false);
    // In state 9 the version line leads straight to the signature check in state 11; state 10 is
    // entered only through the recovery flow.
    if (versionLine)
    {
        m_host.DrainInput();
        m_nBadLines = 0;
        m_host.RequestState(kStateVerifyPlatform);
        return;
    }
    // Three non-version lines in a row fail the state with code 2. The count is reset by a version
    // line, by Enter of state 9 and by each handshake retry.
    if (++m_nBadLines >= 3)
    {
        m_nBadLines = 0;
        m_bFailed = true;
        m_host.SetErrorState("Bad response from bootloader [" + line + "]", 2);
    }
}

// ---------------------------------------------------------------------------
// States

void FlashProgrammer::Enter(int state)
{
    // Retries and failure belong to one state, so a new state starts with a fresh retry budget and
    // unblocks Tick.
    m_nRetries = 0;
    m_bFailed = false;
    // A new state means the update flow has moved on: whatever was asked is
    // answered by that (a permission to write a blank signature is kept for
    // the recovery that asked for it only).
    m_question = Question::None;
    m_tCommandWritten = Now();
    switch (state)
    {
        case kStateFoundBootloader:
            // Outside recovery mode a blank-signature approval does not survive a new handshake.
            // In recovery mode the model chosen in state 10 stays approved, so state 11 can write
            // that signature.
            if (!m_host.IsRecoveryMode())
                m_nApprovedBlankSignature = 0;
            m_host.HoldOffTooltips();
            m_host.Log("Found bootloader!", false);
            m_host.AddLogLine("Ready to update.", true);
            m_nBadLines = 0;
            HandshakeBootloader();
            break;
        case kStateGetPlatform:
            // State 10 starts with no approval; only the user's choice in AcceptRecovery sets one.
            m_nApprovedBlankSignature = 0;
            GetDevicePlatform(true);
            break;
        case kStateVerifyPlatform:
            m_host.HoldOffTooltips();
            m_host.Log("Begin Update...", false);
            m_host.AddLogLine("Begin Updating...", true);
            EnterBinaryMode();
            VerifyDevicePlatform(true);
            break;
        case kStateRequestInfo:
            m_host.HoldOffTooltips();
            // The GETD command is followed by a status poll; RequestDeviceInfoWord moves to state
            // 13 once it reads ready.
            BootloaderWriteWord(kEefcFcr, kFcrGetd);
            PollStatus();
            break;
        case kStateReadInfo: ReadDeviceInfoEnter(); break;
        case kStateErase: StartEraseDevice(); break;
        case kStateProgram: StartProgramDevice(); break;
        case kStateVerify: StartVerifyDevice(); break;
        case kStateReboot: RebootDevice(true); break;
        default: break;
    }
}

void FlashProgrammer::Tick(int state)
{
    // While the update flow has the user's answer to give, nothing times out.
    if (m_bFailed || m_host.GetRequestedState() != -1 || m_question != Question::None)
        return;
    switch (state)
    {
        case kStateFoundBootloader: FoundBootloaderTick(); break;
        case kStateGetPlatform: GetDevicePlatform(false); break;
        case kStateVerifyPlatform:
        case kStateRequestInfo:
        case kStateReadInfo:
            if (!m_words.empty())
                ProcessWords();
            else
                BoundedWaitTick();
            break;
        case kStateErase:
        case kStateProgram:
        case kStateVerify:
            // During a resynchronisation, verify does nothing but wait for the line to fall quiet;
            // stale words are neither compared nor counted as replies.
            if (state == kStateVerify && m_tSettleUntil > 0)
            {
                if (Now() >= m_tSettleUntil)
                {
                    // The line is quiet: read the words again, one at a time.
                    m_tSettleUntil = 0;
                    m_host.DrainInput();
                    ClearWords();
                    IssueVerifyReads();
                }
                break;
            }
            // Queued words are handled first. Only when the queue is empty and the deadline has
            // passed does OnStepTimeout grant a retry, and each Continue function then resends its
            // own command.
            if (!m_words.empty())
                ProcessWords();
            else if (OnStepTimeout())
            {
                if (state == kStateErase)
                    ContinueEraseDevice(true, 0);
                else if (state == kStateProgram)
                    ContinueProgramDevice(true, 0);
                else
                    ContinueVerifyDevice(true, 0);
            }
            break;
        case kStateReboot: RebootDevice(false); break;
        default: break;
    }
}

// Used by states 11 to 13 and the reboot. Each passed deadline costs one retry up to stepRetries,
// and running out fails the step, with a text only for the reboot.
void FlashProgrammer::BoundedWaitTick()
{
    if (!DeadlinePassed())
        return;
    const int state = m_host.GetState();
    LogStepTimeout(state);
    if (m_nRetries >= m_options.stepRetries)
    {
        FailStep(state == kStateReboot ? juce::String(kStepTimeoutText) : juce::String());
        return;
    }
    ++m_nRetries;
    m_host.DrainInput();
    // In state 13 each read of kEefcFrr yields the next descriptor word, so a lost word cannot be
    // read again alone. m_nSubStep 1 makes ReadDeviceInfoWord wait for GETD's ready status and
    // then restart the descriptor.
    if (state == kStateReadInfo)
    {
        // A lost descriptor word can't be read again: start the descriptor over.
        m_nSubStep = 1;
        BootloaderWriteWord(kEefcFcr, kFcrGetd);
        PollStatus();
        return;
    }
    // Any other state resends the last recorded read and waits for its reply.
    BootloaderReadWord(m_nLastRead);
}

void FlashProgrammer::LogStepTimeout(int state)
{
    // The elapsed time is measured from m_tLastCommand.
    m_host.Log(juce::String("<RED>") + StateName(state) + " timeout ("
                   + juce::String((juce::int64) (Now() - m_tLastCommand)) + "ms)",
               false);
}

// ---- State 9 ----

void FlashProgrammer::FoundBootloaderTick()
{
    // The handshake is repeated on each deadline until stepRetries is used up; the failure shows
    // no text.
    if (!DeadlinePassed())
        return;
    m_host.Log(juce::String("<RED>") + StateName(kStateFoundBootloader) + " timeout", false);
    if (m_nRetries >= m_options.stepRetries)
    {
        FailStep({});
        return;
    }
    ++m_nRetries;
    m_nBadLines = 0;
    HandshakeBootloader();
}

// ---- State 10: signature read for recovery ----

void FlashProgrammer::GetDevicePlatform(bool entry)
{
    // Sub-steps: 0 waits for handshake state 2, 1 sends the start-signature command, 2 waits for
    // the status showing signature mode, 3 takes the word at kFlashBase, and 4 means finished.
    if (entry)
    {
        m_nSubStep = 0;
        m_host.Log("ACK_BOOTLOADER", false);
        HandshakeBootloader();
        m_host.ShowDeviceUpdateProgress("Checking Signature...", -1.0f);
        return;
    }

    // Identified (or stopped): the update flow leads from here. Nothing is sent
    // again, however long it takes.
    if (m_nSubStep >= 4)
        return;

    if (m_nSubStep == 0)
    {
        if (m_host.GetHandshakeState() == 2)
        {
            m_nSubStep = 1;
            m_host.HoldOffTooltips();
            EnterBinaryMode();
            return;
        }
        if (DeadlinePassed())
        {
            // Fixed at three retries, independent of Options. A retry re-enters with entry true,
            // so it repeats the handshake from sub-step 0 without resetting m_nRetries.
            if (m_nRetries > 2)
            {
                FailStep({});
                return;
            }
            ++m_nRetries;
            GetDevicePlatform(true);
        }
        return;
    }

    // Reached on the tick after binary mode was entered, so the drain there has already run before
    // the command goes out.
    if (m_nSubStep == 1)
    {
        m_host.Log("START_READ_SIGNATURE", false);
        m_nSubStep = 2;
        BootloaderWriteWord(kEefcFcr, kFcrStartSignature);
        PollStatus();
        return;
    }

    if (!m_words.empty())
    {
        ProcessWords();
        return;
    }
    if (!DeadlinePassed())
        return;
    // After sub-step 1, two retries that each restart from the handshake are allowed. A third
    // timeout stops with a fatal error instead of a FailStep.
    if (m_nRetries > 1)
    {
        m_host.Log("SIGNATURE_NOT_FOUND", false);
        m_host.Log("<RED>Unable to retrieve platform signature.", false);
        m_bFailed = true; // before the alert: its modal loop keeps the timer running
        m_host.SetErrorState("Unable to retrieve platform signature.", 3);
        m_host.ErrorMessage("Recovery error", kUnableToRetrieveSignatureText);
        m_nRetries = 0;
        m_host.ShowBootloaderFatalError();
        return;
    }
    ++m_nRetries;
    GetDevicePlatform(true);
}

void FlashProgrammer::GetDevicePlatformWord(juce::uint32 word)
{
    // The status word in sub-step 2 must show signature mode before the signature read at
    // kFlashBase is sent.
    if (m_nSubStep == 2)
    {
        if (!SignatureModeEntered(word))
            return;
        m_host.Log("STOP_READ_SIGNATURE", false);
        m_nSubStep = 3;
        BootloaderReadWord(kFlashBase);
        return;
    }
    if (m_nSubStep != 3)
        return;

    m_host.Log("GET_SIGNATURE", false);
    // The word read in sub-step 3 is the signature; signature mode is stopped and the model is
    // identified from that word.
    m_nReadSignature = word;
    m_host.Log("PLATFORM SIG: " + Decimal(word), false);
    BootloaderWriteWord(kEefcFcr, kFcrStopSignature);
    PollStatus();
    m_nSubStep = 4; // done; the status word that follows is not needed
    IdentifyRecoverySignature();
}

void FlashProgrammer::IdentifyRecoverySignature()
{
    const auto signature = m_nReadSignature;
    // A blank signature matches no model. OnBlankSignature decides whether the user is asked; if
    // so, Question::BlankModel blocks ticks until AcceptRecovery or CancelRecovery answers.
    if (signature == kBlankSignature)
    {
        // The monitor's USB ids are the chip maker's and shared by other boards:
        // a blank signature says nothing about which pedal this is.
        m_host.Log("No platform signature.", false);
        m_nRetries = 0;
        if (m_host.OnBlankSignature())
        {
            m_question = Question::BlankModel;
            return;
        }
        StopOnBlankSignature();
        return;
    }

    const int device = ModelOfSignature(signature);
    m_host.Log("device_port: " + juce::String(device), false);
    if (device < 0)
    {
        m_host.Log("SIGNATURE_INVALID", false);
        m_host.Log("<RED>Invalid platform signature: " + Decimal(signature), false);
        m_host.SetErrorState("Invalid platform signature: " + Decimal(signature), 3);
        FailStep(InvalidSignatureText(signature));
        return;
    }
    // A known model becomes the expected signature. Question::Recovery stays set, holding off all
    // ticks until the next Enter.
    m_nRetries = 0;
    m_host.SetExpectedSignature(signature);
    m_question = Question::Recovery;
    m_host.OnRecoveryDeviceIdentified(device);
}

void FlashProgrammer::StopOnBlankSignature()
{
    m_host.Log("<RED>Blank platform signature: the pedal model is unknown.", false);
    m_host.SetErrorState("Blank platform signature.", 3);
    FailStep(kBlankSignatureText);
}

void FlashProgrammer::AcceptRecovery(int device)
{
    // The question is taken and cleared before it is acted on, so a second call for the same
    // question does nothing.
    const auto question = m_question;
    m_question = Question::None;
    switch (question)
    {
        case Question::BlankModel:
        {
            // Only models 1 to 3 are accepted, and their key must map back to the same model. If
            // two models shared a key, choosing the second would map to the first and cancel the
            // update.
            if (device < 1 || device > 3 || ModelOfSignature(m_host.DevicePlatformKey(device)) != device)
            {
                CancelRecovery();
                return;
            }
            const auto signature = m_host.DevicePlatformKey(device);
            m_host.Log("Blank platform signature: model " + juce::String(device) + " chosen.", false);
            // The approval is kept across the next handshake in recovery mode, and
            // VerifyPlatformWord writes the signature only when it equals the expected signature.
            m_nApprovedBlankSignature = signature;
            m_host.SetExpectedSignature(signature);
            m_question = Question::Recovery;
            m_host.OnRecoveryDeviceIdentified(device);
            return;
        }
        case Question::Recovery: return;
        // Raised by state 11 at sub-step 7. The named model must be the one whose signature is
        // expected; the erase then starts at sub-step 5.
        case Question::BlankRepair:
        {
            const auto expected = m_host.GetExpectedSignature();
            if (ModelOfSignature(expected) != device)
            {
                // The user named another model than the one whose image is loaded.
                m_host.Log("<RED>Blank platform signature: model " + juce::String(device)
                               + " is not the model being updated.",
                           false);
                m_host.SetErrorState("Blank platform signature.", 3);
                FailStep(kBlankSignatureText);
                return;
            }
            m_nApprovedBlankSignature = expected;
            EraseSignature();
            return;
        }
        case Question::None: return;
    }
}

void FlashProgrammer::CancelRecovery()
{
    // m_bFailed stops the current state's ticks and word handling, and the cleared approval
    // ensures no blank signature is written later.
    m_question = Question::None;
    m_nApprovedBlankSignature = 0;
    m_bFailed = true; // the current state does nothing more
    ClearWords();
    m_host.Log("Update cancelled; the bootloader is left as it is.", false);
    m_host.OnUpdateCancelled();
}

// Returns the first model from 1 to 3 whose platform key equals the signature, or -1 when none
// does.
int FlashProgrammer::ModelOfSignature(juce::uint32 signature)
{
    for (int i = 1; i <= 3; ++i)
        if (m_host.DevicePlatformKey(i) == signature)
            return i;
    return -1;
}

// ---- State 11: signature check and repair ----

void FlashProgrammer::VerifyDevicePlatform(bool entry)
{
    // Only the entry sends. Ticks reach this state through ProcessWords or BoundedWaitTick, and
    // the words drive it through VerifyPlatformWord.
    if (!entry)
        return;
    // m_nWriteCount counts signature writes in this state; three blank read-backs end the repair.
    m_nWriteCount = 0;
    m_host.Log("START_READ_SIGNATURE", false);
    m_nSubStep = 0;
    BootloaderWriteWord(kEefcFcr, kFcrStartSignature);
    PollStatus();
    m_host.ShowDeviceUpdateProgress("Checking Signature...", -1.0f);
}

// Sub-steps: 0 waits for signature mode, 1 takes the signature, 2 decides on the stop status, 5
// and 6 erase and write the signature, 4 means it failed, and 7 waits for the user. Any other
// sub-step ignores words.
void FlashProgrammer::VerifyPlatformWord(juce::uint32 word)
{
    const auto expected = m_host.GetExpectedSignature();
    switch (m_nSubStep)
    {
        case 0:
            if (!SignatureModeEntered(word))
                return;
            m_host.Log("STOP_READ_SIGNATURE", false);
            m_nSubStep = 1;
            BootloaderReadWord(kFlashBase);
            return;

        case 1:
            m_host.Log("VERIFY_SIGNATURE", false);
            m_nSubStep = 2;
            m_nReadSignature = word;
            m_host.Log("PLATFORM SIG: " + Decimal(word), false);
            m_host.OnPlatformSignature(word);
            BootloaderWriteWord(kEefcFcr, kFcrStopSignature);
            PollStatus();
            return;

        case 2:
            if (!StatusReady(word))
                return;
            // A match moves on to the descriptor request and sets the theme of the target device.
            if (m_nReadSignature == expected)
            {
                m_host.Log("SIGNATURE_VALID", false);
                m_nSubStep = 3;
                m_host.RequestState(kStateRequestInfo);
                m_host.UpdateTheme(m_host.GetTargetDevice());
                return;
            }
            // Blank with fewer than three writes: a repair is possible. After the third write
            // m_nWriteCount is 3, and a read-back that is still blank fails below.
            if (m_nReadSignature == kBlankSignature && m_nWriteCount < 3)
            {
                // The expected signature must belong to a model, or a signature that no model
                // carries would be written.
                if (ModelOfSignature(expected) < 0)
                {
                    FailStep(InvalidSignatureText(expected));
                    return;
                }
                // The approval must equal the expected signature exactly; any other value,
                // including none, asks the user first.
                if (m_nApprovedBlankSignature != expected)
                {
                    // A blank signature says nothing about which board this is
                    // (the monitor's USB ids are shared by other boards): it is
                    // written only when the user says so.
                    m_host.Log("No platform signature.", false);
                    if (m_host.OnBlankSignature())
                    {
                        m_nSubStep = 7;
                        m_question = Question::BlankRepair;
                        return;
                    }
                    StopOnBlankSignature();
                    return;
                }
                EraseSignature();
                return;
            }
            if (m_nReadSignature == kBlankSignature)
            {
                // Three writes and still blank.
                m_host.Log("<RED>Unable to update platform key: " + Decimal(m_nReadSignature) + " != " + Decimal(expected),
                           false);
                m_nWriteCount = 0;
                FailStep(kUnableToUpdateSignatureText);
                return;
            }
            // Neither the expected signature nor blank: a board of another model, left untouched.
            m_host.Log("SIGNATURE_INVALID", false);
            m_host.Log("<RED>Platform program mismatch: " + Decimal(m_nReadSignature) + " != " + Decimal(expected), false);
            m_host.Log("<RED>Invalid platform signature: " + Decimal(m_nReadSignature), false);
            m_nSubStep = 4;
            m_host.SetErrorState("Invalid platform signature: " + Decimal(m_nReadSignature), 3);
            m_nWriteCount = 0;
            FailStep(InvalidSignatureText(m_nReadSignature));
            return;

        case 5:
            if (!StatusReady(word))
                return;
            m_host.Log("WRITE_SIGNATURE", false);
            m_nSubStep = 6;
            // The signature is latched at kFlashBase before the write-signature command, the same
            // order PageText uses for page data.
            BootloaderWriteWord(kFlashBase, expected);
            BootloaderWriteWord(kEefcFcr, kFcrWriteSignature);
            PollStatus();
            return;

        case 6:
            if (!StatusReady(word))
                return;
            // Read the signature back; step 2 decides whether it took.
            ++m_nWriteCount;
            m_host.Log("START_READ_SIGNATURE", false);
            m_nSubStep = 0;
            BootloaderWriteWord(kEefcFcr, kFcrStartSignature);
            PollStatus();
            return;

        default: return;
    }
}

// The sub-step is set before the command goes out, so its status word lands on case 5.
void FlashProgrammer::EraseSignature()
{
    m_host.Log("ERASE_SIGNATURE", false);
    m_nSubStep = 5;
    BootloaderWriteWord(kEefcFcr, kFcrEraseSignature);
    PollStatus();
}

// ---- States 12, 13: flash descriptor ----

void FlashProgrammer::RequestDeviceInfoWord(juce::uint32 word)
{
    // A not-ready status is polled again through StatusReady; a ready one means the descriptor can
    // be read.
    if (StatusReady(word))
        m_host.RequestState(kStateReadInfo);
}

void FlashProgrammer::ReadDeviceInfoEnter()
{
    m_host.HoldOffTooltips();
    m_host.Log("Get Device Info...", false);
    m_host.AddLogLine("Get Device Info...", false);
    m_host.SetTickMs(1);
    // m_nDescriptorReads counts every descriptor read, restarts included.
    m_nDescriptorReads = 0;
    StartDescriptorRead();
}

// Each restart clears the descriptor and index, so a partial descriptor is never mixed with a new
// one.
void FlashProgrammer::StartDescriptorRead()
{
    m_nSubStep = 0;
    m_descriptor = Descriptor();
    m_nDescriptorIndex = 0;
    ++m_nDescriptorReads;
    BootloaderReadWord(kEefcFrr);
}

// Words arrive in order: id, flash size, page size, plane count, one size per plane, lock-region
// count, one size per region. With one plane and two lock regions, the total is 4 + 1 + 1 + 2 = 8
// words, at indices 0 to 7.
void FlashProgrammer::ReadDeviceInfoWord(juce::uint32 word)
{
    if (m_nSubStep == 1)
    {
        // After a lost word: GETD again, then the descriptor from its start.
        if (StatusReady(word))
            StartDescriptorRead();
        return;
    }

    const int index = m_nDescriptorIndex;
    // Before index 3 is read the plane count is not final, so the bound keeps the plane-index test
    // within the array. At index 3 a count above kMaxPlanes fails before any plane word is stored.
    const int planes = (int) juce::jmin<juce::uint32>(m_descriptor.planeCount, kMaxPlanes + 1);
    if (index == 0)
        m_descriptor.id = word;
    else if (index == 1)
        m_descriptor.size = word;
    else if (index == 2)
        m_descriptor.pageSize = word;
    else if (index == 3)
    {
        m_descriptor.planeCount = word;
        if (word > (juce::uint32) kMaxPlanes)
        {
            FailStep(juce::String("The device reports ") + juce::String(word)
                     + " flash planes, more than this tool can handle.\nNothing was erased.\n\n" + kRecoverAdvice);
            return;
        }
    }
    else if (index < 4 + planes)
        m_descriptor.planes[index - 4] = word;
    else if (index == 4 + planes)
    {
        m_descriptor.lockCount = word;
        if (word > (juce::uint32) kMaxLockRegions)
        {
            FailStep(juce::String("The device reports ") + juce::String(word)
                     + " lock regions, more than this tool can handle.\nNothing was erased.\n\n" + kRecoverAdvice);
            return;
        }
    }
    // else: a lock region size, read and not kept

    ++m_nDescriptorIndex;
    const int total = 4 + (int) m_descriptor.planeCount + 1 + (int) m_descriptor.lockCount;
    // The first test ensures the lock-count word itself has been read, so the total is computed
    // from a real lock count.
    if (m_nDescriptorIndex >= 5 + (int) m_descriptor.planeCount && m_nDescriptorIndex >= total)
    {
        m_host.Log("- Done.", false);
        if (CheckDescriptorAndImage())
            m_host.RequestState(kStateErase);
        return;
    }
    ++m_nDescriptorReads;
    BootloaderReadWord(kEefcFrr);
}

// The page size must be a power of two within the limits and the image non-empty and no larger
// than the flash. The page count must fit the sixteen bits above bit 8 that PageText shifts the
// page number into: 256-byte pages allow images up to 0xFFFF pages.
bool FlashProgrammer::CheckDescriptorAndImage()
{
    const auto pageSize = m_descriptor.pageSize;
    juce::String problem;
    if (!IsPowerOfTwo(pageSize) || pageSize < kMinPageSize || pageSize > kMaxPageSize)
        problem = "The device reports a flash page size of " + juce::String(pageSize)
                  + " bytes, which this tool cannot program.";
    else if (m_image.getSize() == 0)
        problem = "The firmware image is empty.";
    else if (m_image.getSize() > m_descriptor.size)
        problem = "The firmware image (" + juce::String((juce::int64) m_image.getSize())
                  + " bytes) is larger than the device's flash (" + juce::String(m_descriptor.size) + " bytes).";
    else if (m_image.getSize() / pageSize > 0xFFFF)
        problem = "The firmware image has more pages than the flash controller can address.";
    if (problem.isEmpty())
        return true;
    m_host.Log("<RED>" + problem, false);
    FailStep(problem + "\nNothing was erased.\n\n" + kRecoverAdvice);
    return false;
}

// ---- State 14: erase ----

void FlashProgrammer::StartEraseDevice()
{
    m_host.HoldOffTooltips();
    m_bImageVerified = false;
    m_host.SetTrackerState(kTrackErasing);
    m_host.ShowDeviceUpdateProgress("Erasing Device...", -1.0f);
    m_host.Log("Erase Device...", false);
    m_host.AddLogLine("Erase Device...", true);
    m_tProfileStart = Now();
    m_host.SetTickMs(1);
    // The image is checked again before the erase-all, the first command here that changes flash.
    if (!CheckDescriptorAndImage())
        return;
    BootloaderWriteWord(kEefcFcr, kFcrEraseAll);
    PollStatus();
}

void FlashProgrammer::ContinueEraseDevice(bool retry, juce::uint32 word)
{
    if (m_host.GetRequestedState() != -1)
        return;
    // Each call re-arms the deadline, so the timeout counts from the last word or retry.
    ArmDeadline();
    if (retry)
    {
        m_host.DrainInput();
        BootloaderWriteWord(kEefcFcr, kFcrEraseAll);
        PollStatus();
        m_host.SetProgress(0.0f);
        return;
    }
    // Any status word resets the retry count, so retries count only consecutive silent deadlines;
    // a busy status is re-polled by StatusReady within commandDeadlineMs.
    m_nRetries = 0;
    m_host.SetProgress(-1.0f);
    if (!StatusReady(word))
        return;
    m_host.Log("<PROFILE>ERASE DEVICE: " + ProfileSeconds() + " seconds.", false);
    m_host.SetProgress(1.0f);
    m_host.RequestState(kStateProgram);
}

// ---- State 15: program ----

juce::uint32 FlashProgrammer::ImageWord(juce::uint32 offset) const
{
    // Offsets past the end read 0xFFFFFFFF, the same value as the pad bytes; a 10-byte image read
    // at offset 8 gives that value because 8 + 4 exceeds 10.
    if ((size_t) offset + 4 > m_image.getSize())
        return 0xFFFFFFFF;
    return juce::ByteOrder::littleEndianInt(static_cast<const juce::uint8*>(m_image.getData()) + offset);
}

void FlashProgrammer::StartProgramDevice()
{
    m_host.HoldOffTooltips();
    m_host.SetTrackerState(kTrackProgramming);
    m_host.Log("Program Device...", false);
    m_host.AddLogLine("Program Device...", true);
    m_tProfileStart = Now();
    m_host.SetTickMs(1);
    m_host.ShowDeviceUpdateProgress("Programming Device...", 0.0f);
    if (!CheckDescriptorAndImage())
        return;

    const auto pageSize = m_descriptor.pageSize;
    m_host.LogFileOnly("Data size: " + juce::String((juce::int64) m_image.getSize()));
    m_host.LogFileOnly("Page size: " + juce::String(pageSize));
    // Padding with 0xFF to a whole page: a 1000-byte image with 256-byte pages has a rest of 232,
    // gets 24 bytes and becomes 1024 bytes, or 4 pages.
    const auto rest = m_image.getSize() % pageSize;
    if (rest != 0)
    {
        const auto oldSize = m_image.getSize();
        m_image.setSize(oldSize + (pageSize - rest), false);
        memset(static_cast<char*>(m_image.getData()) + oldSize, 0xFF, pageSize - rest);
    }
    m_host.LogFileOnly("Padded size: " + juce::String((juce::int64) m_image.getSize()));
    m_nPageCount = (juce::uint32) (m_image.getSize() / pageSize);
    m_host.LogFileOnly("Pages: " + juce::String(m_nPageCount));
    m_nPageIndex = 0;
    // A page text prepared for an earlier image or run must not be sent.
    m_preparedPage.clear();
    WritePage(0);
}

std::string FlashProgrammer::PageText(juce::uint32 page) const
{
    // The whole page's latch words, the page command and one status read go
    // out together; the controller executes them in order.
    const auto pageSize = m_descriptor.pageSize;
    std::string text;
    // Each page write carries pageSize / 4 latch writes, one page command and one read. (pageSize
    // / 4 + 2) * 19 bytes covers this because the read is shorter than a write: 66 * 19 = 1254 for
    // a 256-byte page.
    text.reserve((size_t) (pageSize / 4 + 2) * 19);
    for (juce::uint32 offset = 0; offset < pageSize; offset += 4)
        AppendWrite(text, kFlashBase + offset, ImageWord(page * pageSize + offset));
    AppendWrite(text, kEefcFcr, kFcrWritePage | (page << 8));
    AppendRead(text, kEefcFsr);
    return text;
}

void FlashProgrammer::WritePage(juce::uint32 page)
{
    // The text prepared after the previous page is used only if it is for this page and still
    // held; otherwise, as on a retry of an earlier page, it is built now.
    const auto text = (m_nPreparedPage == page && !m_preparedPage.empty()) ? std::move(m_preparedPage) : PageText(page);
    ClearWords();
    // The text ends with a status read, so a retry that resends the last read asks for the status
    // again; earlier words are cleared so only this page's status counts.
    m_nLastRead = kEefcFsr;
    m_tCommandWritten = Now();
    m_host.WriteMonitor(text);
    ArmDeadline();

    // The next page is ready to go the moment the controller is.
    m_preparedPage.clear();
    m_nPreparedPage = page + 1;
    if (m_nPreparedPage < m_nPageCount)
        m_preparedPage = PageText(m_nPreparedPage);
}

// Each ready status completes page m_nPageIndex; LogPageProgress advances the index. With 4 pages,
// the fourth status brings it to 4 and the verify starts.
void FlashProgrammer::ContinueProgramDevice(bool retry, juce::uint32 word)
{
    if (m_host.GetRequestedState() != -1)
        return;
    ArmDeadline();
    if (retry)
    {
        // The status of the last page write never came: write that page again
        // (the same data ANDed into the page again changes nothing).
        m_host.DrainInput();
        WritePage(m_nPageIndex);
        return;
    }
    m_nRetries = 0;
    if (!StatusReady(word))
        return;
    LogPageProgress("Program Device...");
    if (m_nPageIndex >= m_nPageCount)
    {
        m_host.Log("<PROFILE>PROGRAM DEVICE: " + ProfileSeconds() + " seconds.", false);
        m_host.RequestState(kStateVerify);
        m_host.SetProgress(1.0f);
        return;
    }
    WritePage(m_nPageIndex);
}

// One more page done: the progress bar, the console and the status line.
void FlashProgrammer::LogPageProgress(const char* action)
{
    // The progress is shown as a whole-number percentage: page 3 of 4 gives 75%.
    ++m_nPageIndex;
    m_host.SetProgress((float) m_nPageIndex / (float) m_nPageCount);
    m_host.Log(juce::String(action) + " (page " + juce::String(m_nPageIndex) + " of " + juce::String(m_nPageCount) + ")",
               true);
    m_host.AddLogLine(juce::String(action) + " (" + juce::String(m_nPageIndex * 100 / m_nPageCount) + "%)", false);
}

// ---- State 16: verify ----

void FlashProgrammer::StartVerifyDevice()
{
    m_host.HoldOffTooltips();
    m_host.SetTrackerState(kTrackVerifying);
    m_host.Log("Verify Device...", false);
    m_host.AddLogLine("Verify Device...", true);
    m_tProfileStart = Now();
    m_host.SetTickMs(1);
    m_nPageIndex = 0;
    m_nVerifyOffset = 0;
    m_nVerifyIssued = 0;
    m_nBatchStart = 0;
    m_nAloneUntil = 0;
    m_tSettleUntil = 0;
    m_host.ShowDeviceUpdateProgress("Verifying Device...", 0.0f);
    // The image must be exactly the padded size that state 15 programmed; otherwise the state
    // fails before anything is read.
    if (m_nPageCount == 0 || m_image.getSize() != (size_t) m_nPageCount * m_descriptor.pageSize)
    {
        FailStep("The firmware image was not programmed.\n\n" + juce::String(kStillInBootloader));
        return;
    }
    ClearWords();
    IssueVerifyReads();
}

// A window of 1, or any offset still within the words marked by ResyncVerify, is read one word per
// batch.
bool FlashProgrammer::ReadingAlone() const
{
    return m_options.verifyWindow <= 1 || m_nVerifyOffset < m_nAloneUntil;
}

void FlashProgrammer::IssueVerifyReads()
{
    // The replies carry no address: a word is known to be the answer to its
    // read only while the replies of one batch are counted off against its
    // reads. So the next batch goes out once the last one is complete; within
    // a batch the reads stay in flight while earlier ones are compared.
    if (m_nVerifyIssued != m_nVerifyOffset)
        return;
    // Batches run from m_nVerifyIssued. With a window of 8 and a 1024-byte image, offsets 0 to 28
    // go out first, and the next batch waits until m_nVerifyOffset reaches 32.
    const auto total = (juce::uint32) m_image.getSize();
    const juce::uint32 count = ReadingAlone() ? 1u : (juce::uint32) m_options.verifyWindow;
    m_nBatchStart = m_nVerifyOffset;
    std::string text;
    while (m_nVerifyIssued < total && (m_nVerifyIssued - m_nBatchStart) / 4 < count)
    {
        AppendRead(text, kFlashBase + m_nVerifyIssued);
        m_nVerifyIssued += 4;
    }
    if (!text.empty())
    {
        // The last address of the batch is kept as the last read.
        m_nLastRead = kFlashBase + m_nVerifyIssued - 4;
        m_host.WriteMonitor(text);
    }
    ArmDeadline();
}

// A reply of the batch in flight was lost, or a word differed while reads were
// in flight: every word compared since the batch began may have been compared
// with another word's reply. They are all compared again, each read alone once
// the line has fallen quiet.
void FlashProgrammer::ResyncVerify()
{
    // Every word issued so far, compared or not, is marked for reading alone; m_nAloneUntil only
    // grows.
    m_nAloneUntil = juce::jmax(m_nAloneUntil, m_nVerifyIssued);
    m_nVerifyOffset = m_nBatchStart;
    m_nVerifyIssued = m_nBatchStart;
    ClearWords();
    ArmDeadline();
    // Tick issues the reads again once the settle time has passed; OnBinaryBytes extends it while
    // words still arrive.
    m_tSettleUntil = Now() + 50;
}

// Compares each reply with the image word at m_nVerifyOffset. A retry or a mismatch in batched
// mode resynchronises, and a mismatch while reading alone is final.
void FlashProgrammer::ContinueVerifyDevice(bool retry, juce::uint32 word)
{
    if (m_host.GetRequestedState() != -1)
        return;
    ArmDeadline();
    const auto pageSize = m_descriptor.pageSize;
    const auto address = kFlashBase + m_nVerifyOffset;
    const auto expected = ImageWord(m_nVerifyOffset);
    if (retry)
    {
        m_host.DrainInput();
        m_host.Log(Hex("Retry at 0x%x expected 0x%08x", kFlashBase + m_nBatchStart, ImageWord(m_nBatchStart)), false);
        ResyncVerify();
        return;
    }
    // While the settle window is open, or when every issued read has been answered, a word has no
    // read it can belong to.
    if (m_tSettleUntil > 0 || m_nVerifyOffset >= m_nVerifyIssued)
        return; // a word from before the resynchronisation, or one nobody asked for: dropped
    m_nRetries = 0;

    if (word != expected)
    {
        // In a batch a mismatch may be a shifted reply, so it is re-read alone before it counts as
        // a failure.
        if (!ReadingAlone())
        {
            m_host.LogFileOnly(Hex("Verify: 0x%08x at 0x%x, expected 0x%08x; reading again word by word", word,
                                   address, expected));
            ResyncVerify();
            return;
        }
        const auto text = Hex("at 0x%x expected 0x%08x, got 0x%08x", address, expected, word);
        m_host.Log("<RED>Verify failed " + text, false);
        m_host.SetTrackerState(kTrackVerifyFailed);
        m_host.SetErrorState(text, 2);
        m_host.CloseProgressWindow();
        // The verify failure reports through its own error message instead of FailStep, but it
        // sets the same flags, so the reboot cannot proceed.
        m_bFailed = true;
        m_bImageVerified = false;
        ClearWords();
        m_host.ErrorMessage("An error has occurred",
                            "The firmware could not be verified: " + text + ".\n\n" + kStillInBootloader);
        return;
    }

    m_nVerifyOffset += 4;
    // Progress counts a page only when its boundary is first passed. After a rollback from 256
    // back to 0 with 256-byte pages, offset 256 reaches page 1 again, but 1 is not greater than
    // m_nPageIndex 1, so the page is not counted twice.
    if (m_nVerifyOffset % pageSize == 0 && m_nVerifyOffset / pageSize > m_nPageIndex)
        LogPageProgress("Verify Device...");
    if (m_nVerifyOffset >= (juce::uint32) m_image.getSize())
    {
        // Every word of the image has now been compared with its own reply.
        m_host.Log("<PROFILE>VERIFY DEVICE: " + ProfileSeconds() + " seconds.", false);
        m_bImageVerified = true;
        m_host.SetTrackerState(kTrackVerified);
        m_host.RequestState(kStateReboot);
        m_host.CloseProgressWindow();
        return;
    }
    IssueVerifyReads();
}

// True asks the caller to resend; false means either the deadline has not passed or the step
// failed on its last retry.
bool FlashProgrammer::OnStepTimeout()
{
    if (!DeadlinePassed())
        return false;
    const int state = m_host.GetState();
    LogStepTimeout(state);
    if (m_nRetries >= m_options.stepRetries)
    {
        // Never make an image bootable that was not read back whole.
        FailStep(kStepTimeoutText);
        return false;
    }
    ++m_nRetries;
    return true;
}

// ---- State 17: boot bit and reset ----

void FlashProgrammer::RebootDevice(bool entry)
{
    if (entry)
    {
        // m_bRebootDone distinguishes waiting for the boot-bit status from waiting for the chip to
        // leave after the reset.
        m_bRebootDone = false;
        m_host.ReleaseTooltips();
        // The reboot runs on a 100 ms tick instead of the 1 ms tick of the earlier states.
        m_host.SetTickMs(100);
        if (!m_bImageVerified)
        {
            FailStep("The firmware was not verified.\n\n" + juce::String(kStillInBootloader));
            return;
        }
        m_host.Log("Setting GPNVM1 bit...", false);
        BootloaderWriteWord(kEefcFcr, kFcrSetBootBit);
        PollStatus();
        return;
    }
    if (m_bRebootDone)
    {
        // The settling time is for the chip to leave the line; once its port
        // has gone there is nothing left to wait for.
        if (Now() >= m_tRebootDeadline || m_host.HasMonitorLeft())
            m_host.RequestState(kStateIdle);
        return;
    }
    if (!m_words.empty())
        ProcessWords();
    else
        BoundedWaitTick();
}

// Only the first ready status after the boot-bit command sends the reset; later words are ignored
// through m_bRebootDone.
void FlashProgrammer::RebootWord(juce::uint32 word)
{
    if (m_bRebootDone)
        return;
    if (!StatusReady(word))
        return;
    // The reset write gets no status poll.
    BootloaderWriteWord(kAircr, kAircrReset);
    m_host.Log(" - done!", false);
    m_bRebootDone = true;
    // A later reboot state needs a new complete verify before it will set the boot bit again.
    m_bImageVerified = false;
    m_tRebootDeadline = Now() + m_options.rebootSettleMs;
    ClearWords();
    // Recovery mode asks the user to power-cycle the device; the host is told which case applies.
    if (m_host.IsRecoveryMode())
    {
        m_host.Log("<RED>Reprogrammed. Please power-cycle the device.", false);
        m_host.AddLogLine("<RED>Reprogrammed. Please power-cycle the device.", true);
        m_host.OnReprogrammed(true, 10);
    }
    else
    {
        m_host.AddLogLine("<RED>Rebooting device.", true);
        m_host.OnReprogrammed(false, 1);
    }
}
