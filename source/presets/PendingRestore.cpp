/*
 * Tracks one pedal's automatic restore of a backup through its states: BackupWritten makes it
 * Made, HandedOver marks the pedal gone to its bootloader, and Erased arms it. PedalIdentified
 * then starts or resumes it as Restoring, RecordAcknowledged marks slots, and SettingsSet finishes
 * it as Done, while Stopped returns it to Armed. ToVar and FromVar carry it across restarts, and
 * every method that alters it calls Changed.
 */
#include "presets/PendingRestore.h"

void PendingRestore::BackupWritten(const juce::File& file, const juce::String& checksum)
{
    // Clearing first means a call without a file or checksum leaves nothing owed, and any earlier
    // backup's progress is dropped.
    Clear(State::None);
    if (file != juce::File() && checksum.isNotEmpty())
    {
        m_state = State::Made;
        m_file = file;
        m_checksum = checksum;
    }
    Changed();
}

void PendingRestore::HandedOver()
{
    // Only a Made restore is handed over, and only once; later calls change nothing.
    if (m_state != State::Made || m_bHandedOver)
        return;
    m_bHandedOver = true;
    m_bAway = true;
    Changed();
}

void PendingRestore::Erased()
{
    // The records that an earlier attempt put back are gone again too.
    if (m_state != State::Made && m_state != State::Armed)
        return;
    m_state = State::Armed;
    m_acknowledged.reset();
    Changed();
}

void PendingRestore::UpdateEnded()
{
    // A pedal that never left keeps its own presets, which may be newer.
    if (m_state != State::Made || m_bHandedOver)
        return;
    Say("Automatic backup " + m_file.getFileName()
        + " kept on disk; not restored: the update ended before the pedal was erased.");
    Clear(State::None);
    Changed();
}

PendingRestore::Verdict PendingRestore::PedalIdentified()
{
    if (!IsPending())
        return Verdict::Nothing;
    // The pedal counts as back whatever the verdict below.
    m_bAway = false;
    if (m_state == State::Made)
    {
        Say("Automatic backup " + m_file.getFileName()
            + " kept on disk; not restored: the pedal came back with nothing erased.");
        Clear(State::None);
        Changed();
        return Verdict::Dropped;
    }
    // m_bBegun is set by the first identification of an armed restore, so that one returns
    // Restore; after Stopped the flag is still set and the next identification returns Resume.
    const bool resume = m_bBegun;
    m_state = State::Restoring;
    m_bBegun = true;
    Changed();
    return resume ? Verdict::Resume : Verdict::Restore;
}

void PendingRestore::RecordAcknowledged(int slot)
{
    // Acknowledgements count only while Restoring; slots outside 0..kNumSlots-1 are ignored.
    if (m_state != State::Restoring || slot < 0 || slot >= kNumSlots)
        return;
    m_acknowledged.set(static_cast<size_t>(slot));
    Changed();
}

void PendingRestore::SettingsSet()
{
    if (m_state != State::Restoring)
        return;
    Say("Automatic backup " + m_file.getFileName() + " restored.");
    // Done rather than None, so the state still shows that a restore finished once its file is
    // dropped.
    Clear(State::Done);
    Changed();
}

void PendingRestore::Stopped()
{
    if (m_state != State::Restoring)
        return;
    // The acknowledged slots and m_bBegun are kept, so the next identification resumes where this
    // one stopped.
    m_state = State::Armed;
    Changed();
}

void PendingRestore::Unreadable(const juce::String& reason)
{
    if (!IsPending())
        return;
    Say("Automatic backup " + m_file.getFullPathName() + " can't be read (" + reason
        + "); not restored. The file is left on disk.");
    Clear(State::None);
    Changed();
}

void PendingRestore::Forget()
{
    if (!IsPending())
        return;
    Clear(State::None);
    Changed();
}

void PendingRestore::ToolClosed()
{
    // The next start resumes it.
    Stopped();
}

bool PendingRestore::IsSlotAcknowledged(int slot) const
{
    return slot >= 0 && slot < kNumSlots && m_acknowledged.test(static_cast<size_t>(slot));
}

juce::var PendingRestore::ToVar() const
{
    if (!IsPending())
        return {};
    // The var holds the object by reference count, so the object lives as long as the returned
    // value.
    auto* object = new juce::DynamicObject();
    const juce::var keep(object);
    object->setProperty("file", m_file.getFullPathName());
    object->setProperty("md5", m_checksum);
    object->setProperty("armed", IsArmed());
    object->setProperty("handedOver", m_bHandedOver);
    object->setProperty("away", m_bAway);
    object->setProperty("begun", m_bBegun);
    juce::String acknowledged;
    // One character per slot, slot i at index i, for example "110…0" when slots 0 and 1 were
    // acknowledged.
    for (int i = 0; i < kNumSlots; ++i)
        acknowledged << (m_acknowledged.test(static_cast<size_t>(i)) ? "1" : "0");
    object->setProperty("acknowledged", acknowledged);
    return keep;
}

void PendingRestore::FromVar(const juce::var& parsed)
{
    Clear(State::None);
    const juce::String path = parsed.getProperty("file", {}).toString();
    const juce::String checksum = parsed.getProperty("md5", {}).toString();
    // The stored text is the user's: a restore is taken only with an absolute path and a checksum
    // of exactly 32 lowercase hex digits, otherwise the state stays None.
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && checksum.length() == 32
        && checksum.containsOnly("0123456789abcdef"))
    {
        m_file = juce::File(path);
        m_checksum = checksum;
        // Only Armed or Made is read back.
        m_state = static_cast<bool>(parsed.getProperty("armed", false)) ? State::Armed : State::Made;
        m_bHandedOver = static_cast<bool>(parsed.getProperty("handedOver", false));
        m_bAway = static_cast<bool>(parsed.getProperty("away", false));
        m_bBegun = static_cast<bool>(parsed.getProperty("begun", false));
        const juce::String acknowledged = parsed.getProperty("acknowledged", {}).toString();
        // A shorter string leaves the remaining slots unacknowledged, and extra characters are
        // ignored.
        for (int i = 0; i < kNumSlots && i < acknowledged.length(); ++i)
            m_acknowledged.set(static_cast<size_t>(i), acknowledged[i] == '1');
    }
    Changed();
}

void PendingRestore::Clear(State state)
{
    // Clear does not notify, so each caller calls Changed itself after its own steps.
    m_state = state;
    m_file = juce::File();
    m_checksum.clear();
    m_bHandedOver = false;
    m_bAway = false;
    m_bBegun = false;
    m_acknowledged.reset();
}

void PendingRestore::Changed()
{
    if (onChange)
        onChange();
}

void PendingRestore::Say(const juce::String& text) const
{
    if (onLog)
        onLog(text);
}
