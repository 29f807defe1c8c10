/*
 * Notes which slots and settings the connection's read got, lets the settings chain and the preset
 * walk read everything again, and then compares the two reads.
 * PresetTransferStates::ReadAgainForUpdate takes the snapshot with Begin and only then marks the
 * slots for reading. EndReadAgainForUpdate calls End, which hands back the continuation only when
 * nothing read before is lost now. Otherwise the update stops with an alert that names what is
 * lost.
 */
#include "engine/ReadAgainBeforeBackup.h"

#include "engine/DeviceEngine.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "presets/PresetBank.h"

std::bitset<128> ReadAgainBeforeBackup::SlotsRead(const DeviceEngine& engine, PresetBank& bank)
{
    std::bitset<128> read;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        // A slot counts as read only when it waits for no read and holds a preset of the connected
        // model.
        read.set(static_cast<size_t>(i), !slot->m_bPendingRead && slot->m_nModelId == engine.m_nDeviceIndex);
    }
    return read;
}

juce::StringArray ReadAgainBeforeBackup::SettingsUnread(DeviceEngine& engine)
{
    // The settings chain is found by the state of its first GET; without it no setting counts as
    // unread, so no setting can be found lost.
    const auto* chain = dynamic_cast<const SettingsChain*>(engine.FindStateHandler(COMM_GET_MIDI_CHANNEL));
    return chain != nullptr ? chain->UnreadSettingNames() : juce::StringArray();
}

void ReadAgainBeforeBackup::Begin(DeviceEngine& engine, PresetBank& bank, Then then)
{
    // Taken before ReadAgainForUpdate marks the slots pendingRead, so it holds the connection's
    // read and not an all-unread bank.
    m_slotsRead = SlotsRead(engine, bank);
    m_settingsUnread = SettingsUnread(engine);
    m_then = std::move(then);
}

ReadAgainBeforeBackup::Then ReadAgainBeforeBackup::End(DeviceEngine& engine, PresetBank& bank,
                                                       juce::String& missing)
{
    // The exchange empties m_then on every path, so IsPending is false afterwards whether or not
    // the continuation is returned.
    auto then = std::exchange(m_then, nullptr);
    // Only slots read before and unread now: slot 5 read at the connection but broken now sets bit
    // 5; a slot unread both times stays clear.
    const auto lostSlots = m_slotsRead & ~SlotsRead(engine, bank);
    juce::Array<int> slots;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        if (lostSlots.test(static_cast<size_t>(i)))
            slots.add(i);
    juce::StringArray settings;
    // A setting that was already unread at the connection is no loss and is left out.
    for (const auto& name : SettingsUnread(engine))
        if (!m_settingsUnread.contains(name))
            settings.add(name);

    juce::StringArray parts;
    if (!slots.isEmpty())
        parts.add((slots.size() == 1 ? "preset " : "presets ") + PresetTransferStates::SlotListText(slots));
    if (!settings.isEmpty())
    {
        // The last name is joined with "and": {"tempo display", "Dry Kill"} gives "the tempo
        // display and Dry Kill settings"; one name gives "the Dry Kill setting".
        const auto last = settings[settings.size() - 1];
        settings.remove(settings.size() - 1);
        parts.add("the " + (settings.isEmpty() ? last : settings.joinIntoString(", ") + " and " + last)
                  + (settings.isEmpty() ? " setting" : " settings"));
    }
    missing = parts.joinIntoString(" and ");
    // Any lost slot or setting makes `missing` non-empty and withholds the continuation.
    return missing.isEmpty() ? then : nullptr;
}

juce::String ReadAgainBeforeBackup::NotStartedText(const juce::String& missing)
{
    return "The update was not started: " + missing
           + " could not be read again just before the backup of your presets. Nothing on the pedal was changed;"
             " please try again.";
}

// ---------------------------------------------------------------------------
// The read again, as the preset transfer runs it

bool PresetTransferStates::ReadAgainForUpdate(ReadAgainBeforeBackup::Then then)
{
    const int device = m_engine.m_nDeviceIndex;
    if (device < DEVICE_VELORAN || device >= DEVICE_COUNT || m_engine.m_strPresetFolder.isEmpty()
        || !m_engine.IsPortOpen())
        return false;
    // Actions queued by an earlier read must not run when this read ends.
    ClearPendingActions();
    m_readAgain.Begin(m_engine, m_bank, std::move(then));
    int first = -1;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        PresetRecord* slot = m_bank.GetSlot(i);
        // A slot owed a send keeps its unacknowledged change instead of being overwritten by a
        // read.
        if (slot->IsPendingSend())
            continue;
        slot->m_bPendingRead = true;
        first = first < 0 ? i : first;
    }
    // With every slot owed a send, `first` stays -1 and the cursor goes to 0.
    m_bank.SetCursor(juce::jmax(0, first));
    const juce::String reading = "<ORANGE>Reading the pedal again before the update...";
    m_engine.Log(reading, false);
    m_engine.AddLogLine(reading, true);
    // The settings first, as on a connection, then the presets.
    m_engine.m_bSettingsChain = true;
    // FinishSettingsQuery sees IsReadingAgainForUpdate and goes on to the presets without starting
    // an automatic restore.
    m_engine.m_nReturnState = COMM_GET_PRESET;
    m_engine.SetState(m_engine.FindStateHandler(COMM_GET_MIDI_CHANNEL) != nullptr ? COMM_GET_MIDI_CHANNEL
                                                                                  : COMM_GET_PRESET,
                      false);
    m_engine.RefreshPresetLists();
    return true;
}

void PresetTransferStates::EndReadAgainForUpdate()
{
    juce::String missing;
    if (const auto then = m_readAgain.End(m_engine, m_bank, missing))
    {
        then();
        return;
    }
    const auto text = ReadAgainBeforeBackup::NotStartedText(missing);
    m_engine.Log("<RED>" + text, false);
    m_engine.AddLogLine("<RED>" + text, true);
    m_engine.m_bForcedUpdate = false;
    m_engine.ShowErrorAlert(text, 0);
}
