#pragma once
// The firmware update's read of the pedal right before its automatic backup.
// The pedal was read when it connected, but the user may have changed a preset
// or a setting on the pedal itself since; so the update reads every setting
// and every preset again, and the backup holds what the pedal holds at that
// moment. A slot whose change the pedal has not acknowledged yet is not read:
// the backup keeps the change, which is owed to the pedal.
//
// The read again never leaves the backup with less than the connection's read
// had: when a slot or a setting that was read then can't be read now (a broken
// record, no answer, the pedal gone), the update stops before anything is
// written or erased, and the user is told what could not be read. A slot or a
// setting that could not be read at the connection either is no loss: the
// update asks about it as before.
#include <juce_core/juce_core.h>

#include <bitset>
#include <functional>

class DeviceEngine;
class PresetBank;

class ReadAgainBeforeBackup
{
public:
    using Then = std::function<void()>;

    // Notes what the reads so far got from the connected pedal (its slots and
    // settings); `then` goes on with the update once the read again has ended
    // with nothing lost.
    void Begin(DeviceEngine& engine, PresetBank& bank, Then then);
    bool IsPending() const { return static_cast<bool>(m_then); }
    // The read again has ended: its continuation when it lacks nothing that was
    // read before; otherwise none, and `missing` names what it lacks ("preset
    // 5 (02A) and the tempo display setting"). Nothing is pending afterwards.
    Then End(DeviceEngine& engine, PresetBank& bank, juce::String& missing);
    // The read again stopped short (the pedal left or stopped answering).
    void Drop() { m_then = nullptr; }

    // What the user is told when the update does not go on: `missing` could
    // not be read again.
    static juce::String NotStartedText(const juce::String& missing);

private:
    static std::bitset<128> SlotsRead(const DeviceEngine& engine, PresetBank& bank);
    static juce::StringArray SettingsUnread(DeviceEngine& engine);

    std::bitset<128> m_slotsRead;
    juce::StringArray m_settingsUnread;
    Then m_then;
};
