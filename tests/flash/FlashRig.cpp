/*
 * Drives the flash programmer step by step on a fake clock, feeding its monitor writes into the
 * bootloader model and queueing the model's replies as bytes due at a later time. Each Step enters
 * a new state if needed, moves due replies into the input and hands them over as text lines or
 * binary chunks, answers a pending recovery question, ticks the programmer, then applies any
 * requested state and advances the clock. Host callbacks record what the programmer did, and state
 * requests go through m_next, which takes effect only at the end of a step.
 */
#include "flash/FlashRig.h"

#include "updateserver/UpdateOffer.h"

namespace flashtest
{
FakeEngine::FakeEngine(const qvsim::BootloaderConfig& chip, FlashProgrammer::Options options)
    : model(chip), programmer(*this, options, [this] { return now; })
{
}

juce::MemoryBlock MakeImage(size_t size, juce::uint32 seed)
{
    return updateserver::MakeImage(size, seed);
}

juce::uint32 FakeEngine::DevicePlatformKey(int device)
{
    // Devices 1 to 3 get the base plus their number, so device 2 gives 0x7B3DA1C5; any other
    // device gets all ones.
    return device >= 1 && device <= 3 ? 0x7B3DA1C3u + (juce::uint32) device : 0xFFFFFFFFu;
}

void FakeEngine::WriteMonitor(const std::string& bytes)
{
    for (const auto& reply : model.feed(bytes.data(), bytes.size()))
    {
        double delay = 0.5; // a reply never arrives within the step that asked for it
        const auto it = replyDelayMs.find(reply.readNumber);
        // Only positive read numbers take extra latency: a delay of 3 for read 2 makes that reply
        // due at now + 3.5.
        if (reply.readNumber > 0 && it != replyDelayMs.end())
            delay += it->second;
        m_wire.push_back({ now + delay, reply.bytes });
    }
}

void FakeEngine::DrainInput()
{
    Deliver(); // what is due has arrived and goes with the rest
    // Clearing without delivering first would leave due replies on the wire, to turn up after the
    // drain.
    m_input.reset();
    m_textBuffer.reset();
}

void FakeEngine::Deliver()
{
    for (auto it = m_wire.begin(); it != m_wire.end();)
    {
        if (it->due <= now)
        {
            m_input.append(it->bytes.getData(), it->bytes.getSize());
            it = m_wire.erase(it);
        }
        else
            ++it;
    }
}

void FakeEngine::DeliverText(const juce::MemoryBlock& bytes)
{
    m_textBuffer.append(bytes.getData(), bytes.getSize());
    // Splits off complete lines; a tail with no newline stays buffered for the next call.
    for (;;)
    {
        const auto* p = static_cast<const char*>(m_textBuffer.getData());
        const auto size = m_textBuffer.getSize();
        size_t lf = 0;
        while (lf < size && p[lf] != '\n')
            ++lf;
        if (lf == size)
            return;
        const auto line = juce::String(juce::CharPointer_UTF8(p), lf).trim();
        m_textBuffer.removeSection(0, lf + 1);
        // The trimmed line, without a trailing carriage return, goes to OnLine only if the
        // programmer wants lines in the current state.
        if (programmer.WantsLine(m_state, line))
            programmer.OnLine(line);
        // OnLine may switch to binary; the bytes after that line go in front of m_input so they
        // come before later replies.
        if (!m_textMode)
        {
            // The rest is binary now.
            m_input.insert(m_textBuffer.getData(), m_textBuffer.getSize(), 0);
            m_textBuffer.reset();
            return;
        }
    }
}

void FakeEngine::Step()
{
    if (m_state != m_prev)
    {
        m_prev = m_state;
        // Late bytes are queued before the entry action, so an entry that drains input discards
        // them.
        const auto late = bytesOnEntry.find(m_state);
        if (late != bytesOnEntry.end())
            m_input.append(late->second.data(), late->second.size());
        statesVisited.push_back(m_state);
        programmer.Enter(m_state);
    }

    Deliver();
    // Coalesced input is handed over only every fourth step: steps 1 to 3 hold, step 4 passes all
    // that arrived.
    const bool hold = delivery == Delivery::Coalesced && (++m_coalesceSteps % 4) != 0;
    if (m_input.getSize() > 0 && !hold)
    {
        juce::MemoryBlock bytes;
        // Swapping empties m_input, so bytes arriving during the callbacks wait for the next step.
        bytes.swapWith(m_input);
        if (m_textMode)
            DeliverText(bytes);
        else if (delivery == Delivery::ByteByByte)
        {
            for (size_t i = 0; i < bytes.getSize(); ++i)
                programmer.OnBinaryBytes(static_cast<const char*>(bytes.getData()) + i, 1);
        }
        else
            programmer.OnBinaryBytes(bytes.getData(), bytes.getSize());
    }

    // The answer stays set, so it is given on each step while the programmer waits and no state
    // change is pending.
    if ((answer != 0 || answerAsGiven) && programmer.IsWaitingForAnswer() && m_next == -1)
    {
        if (answer > 0 || answerAsGiven)
            programmer.AcceptRecovery(answer);
        else
            programmer.CancelRecovery();
    }
    programmer.Tick(m_state);
    // A state requested during the step takes effect only after Tick, so Tick runs with the state
    // the step began in.
    if (m_next != -1)
    {
        m_state = m_next;
        m_next = -1;
    }
    now += m_tickMs;
}

int FakeEngine::RunFrom(int state, int maxSteps)
{
    m_state = state;
    m_prev = -1;
    m_next = -1;
    for (int i = 0; i < maxSteps; ++i)
    {
        Step();
        // Stops once the state leaves the range from found-bootloader to reboot, such as the state
        // 0 that SetErrorState requests.
        if (m_state < FlashProgrammer::kStateFoundBootloader || m_state > FlashProgrammer::kStateReboot)
            return m_state;
    }
    return m_state;
}

void FakeEngine::SetErrorState(const juce::String& message, int stateAfter)
{
    errorStates.push_back({ message, stateAfter });
    m_next = 0;
}

void FakeEngine::ShowBootloaderError(const juce::String& text)
{
    bootloaderErrors.add(text);
    ShowBootloaderFatalError();
}

void FakeEngine::ShowBootloaderFatalError()
{
    ++fatalErrors;
    m_next = FlashProgrammer::kStateIdle;
}

void FakeEngine::OnReprogrammed(bool, int quiet)
{
    reprogrammedAt = now;
    ++reprogrammed;
    quietDisconnects += quiet;
}

void FakeEngine::OnRecoveryDeviceIdentified(int device)
{
    identifiedDevice = device;
    if (identifiedLeavesTo >= 0)
        m_next = identifiedLeavesTo;
}

bool FakeEngine::OnBlankSignature()
{
    ++blankSignatureReports;
    return blankSignatureHandled;
}

void FakeEngine::OnUpdateCancelled()
{
    ++cancelled;
    m_next = FlashProgrammer::kStateIdle;
}

bool FakeEngine::LoggedContaining(const juce::String& text) const
{
    for (const auto& l : consoleLines)
        if (l.text.contains(text))
            return true;
    // Joining the file lines lets text spanning lines match, unlike CountLogged, which counts per
    // line.
    return fileLines.joinIntoString("\n").contains(text);
}

int FakeEngine::CountLogged(const juce::String& text) const
{
    int n = 0;
    for (const auto& l : consoleLines)
        n += l.text.contains(text) ? 1 : 0;
    for (const auto& l : fileLines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

int FakeEngine::ReadCommandsOf(juce::uint32 address) const
{
    int n = 0;
    // Counts the model's logged 'w' accesses at that address.
    for (const auto& a : model.accesses())
        n += (a.kind == 'w' && a.address == address) ? 1 : 0;
    return n;
}
} // namespace flashtest
