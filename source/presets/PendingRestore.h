#pragma once
// The automatic backup that a firmware update writes before it erases one
// pedal, from the moment it is written until that pedal has taken it back.
// Each pedal has its own (see PedalDebts, which keeps them by model and serial
// number and decides which pedal an identification is).
//
//   None      nothing to restore
//   Made      the backup is written; the pedal's chip may still hold the presets
//   Armed     the pedal's chip was erased since: the backup goes back into the
//             pedal when it is next identified
//   Restoring the restore runs now (its records, then its settings)
//   Done      the pedal took it all (the file stays on disk)
//
// The rule: the backup goes back into the pedal it came from whenever that
// pedal's chip was erased after the backup was made, by the update or by a
// recovery that follows it. It is dropped only when the pedal is found again
// as itself with nothing erased in between (its presets are still on it, and
// later edits are kept), or when the update ends before the pedal ever left
// for its bootloader.
//
// The state (file and its checksum, armed or not, the records
// acknowledged so far) is written out through `onChange`, so that a restore
// that was not finished when the tool closed goes on after the next start.
#include <juce_core/juce_core.h>

#include <bitset>
#include <functional>

class PendingRestore
{
public:
    static constexpr int kNumSlots = 128;

    enum class State
    {
        None,
        Made,
        Armed,
        Restoring,
        Done
    };

    // What an identified pedal does to the pending restore.
    enum class Verdict
    {
        Nothing,    // nothing pending
        OtherPedal, // pending for another pedal: kept
        Dropped,    // its own pedal, never erased: dropped
        Restore,    // its own pedal, erased: the restore starts
        Resume      // ... and an earlier attempt was cut short
    };

    // ---- events ----
    // An automatic backup of the pedal was written; `checksum` is the MD5 of
    // the bytes written.
    void BackupWritten(const juce::File& file, const juce::String& checksum);
    // The pedal was told to start its bootloader.
    void HandedOver();
    // The pedal's chip was erased (by the update or a recovery).
    void Erased();
    // The update flow ended (the engine went idle or showed an error).
    void UpdateEnded();
    // Its own pedal was identified at the end of its connection's settings
    // read (never OtherPedal: which pedal it is, PedalDebts decides).
    Verdict PedalIdentified();
    // The pedal acknowledged the restore's record of `slot`.
    void RecordAcknowledged(int slot);
    // The pedal answered the first command after the restore's last setting:
    // every record and setting was taken.
    void SettingsSet();
    // The restore stopped before its end (cut, refused record): it goes on at
    // the next identification of its pedal.
    void Stopped();
    // The restore's file can't be used (gone, not a regular file, not the
    // backup that was written, not an archive of the pedal): it never will
    // be. Said once; nothing is pending any more; the file stays where it is.
    void Unreadable(const juce::String& reason);
    // The tool gives the restore up: it can't tell its pedal again (said by
    // the caller). Nothing is pending any more; the file stays where it is.
    void Forget();
    // The tool closes.
    void ToolClosed();

    // ---- state ----
    State GetState() const { return m_state; }
    bool IsPending() const { return m_state == State::Made || m_state == State::Armed || m_state == State::Restoring; }
    bool IsArmed() const { return m_state == State::Armed || m_state == State::Restoring; }
    bool IsRestoring() const { return m_state == State::Restoring; }
    // An earlier attempt of this restore began.
    bool HasBegun() const { return m_bBegun; }
    // The file of the pending backup; a default File when none is pending.
    const juce::File& GetFile() const { return m_file; }
    // The MD5 of the backup as it was written (hexadecimal).
    const juce::String& GetChecksum() const { return m_checksum; }
    // The pedal left for its bootloader and was not identified since.
    bool IsAway() const { return IsPending() && m_bAway; }
    bool IsSlotAcknowledged(int slot) const;

    // The stored form, and back. A form that lacks the file or its checksum
    // leaves nothing pending. Whether the file can still be read is found out
    // when its pedal is identified.
    juce::var ToVar() const;
    void FromVar(const juce::var& stored);

    // Lines for the log (what was dropped or kept and why).
    std::function<void(const juce::String&)> onLog;
    // Called after every change of what would be stored.
    std::function<void()> onChange;

private:
    void Clear(State state);
    void Changed();
    void Say(const juce::String& text) const;

    State m_state = State::None;
    juce::File m_file;
    juce::String m_checksum;
    bool m_bHandedOver = false;
    bool m_bAway = false;
    bool m_bBegun = false;
    std::bitset<kNumSlots> m_acknowledged;
};
