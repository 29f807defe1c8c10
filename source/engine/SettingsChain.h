#pragma once
// The pedal settings states (28-33, 35, 36) as a state handler of the engine:
// - the GET chain, run on every connection after the serial number: MIDI
//   channel, then tempo display, Dry Kill and Ping Pong as the model and its
//   firmware offer them, ending in FinishSettingsQuery;
// - one SET when the user changes a setting in the settings panel, followed by
//   the GET chain, which reads the setting back;
// - the restore chain after a firmware update: every setting that the restored
//   archive carries is written back, MIDI channel first.
//
// The values and echo flags live in the engine (m_nMidiChannel ...,
// m_bIgnoreChannelSet ...); the settings panel shows them through
// SettingsDisplay.
#include "engine/SettingChangeCheck.h"
#include "engine/StateHandler.h"

#include <juce_core/juce_core.h>

class DeviceEngine;
class PresetBank;

// The combo boxes of the settings panel, as the chain sees them. Item ids are
// the setting's value + 1 (0: nothing selected).
class SettingsDisplay
{
public:
    virtual ~SettingsDisplay() = default;

    // The item id that the setting's combo box shows now.
    virtual int GetShownItemId(int setting) const = 0;
    // Selects `itemId` in the setting's combo box; its change notification
    // arrives later, on the message loop.
    virtual void ShowItemId(int setting, int itemId) = 0;
    // The pedal reported `value`, which is none of the setting's choices: the
    // combo box selects nothing and says so (nothing is sent back).
    virtual void ShowOutOfRange(int setting, int value)
    {
        juce::ignoreUnused(value);
        ShowItemId(setting, 0);
    }
    // What became of the user's change of the setting, in a few words ("not
    // made"); empty: nothing to say.
    virtual void ShowChangeNote(int setting, const juce::String& note) { juce::ignoreUnused(setting, note); }
};

class SettingsChain : public StateHandler
{
public:
    SettingsChain(DeviceEngine& engine, PresetBank& bank);
    ~SettingsChain() override;

    // The panel whose combo boxes show the values; null: none.
    void SetDisplay(SettingsDisplay* display) { m_pDisplay = display; }

    // ---- StateHandler ----
    bool HandlesState(int state) const override;
    void InitState(int state) override;
    void RunState(int state) override;

    // Apply a GET reply; a reply without the setting's prefix changes nothing.
    // Return whether the reply was taken.
    bool UpdateMidiCh(const juce::String& reply);
    bool UpdateBpmMode(const juce::String& reply);
    bool UpdateDryKill(const juce::String& reply);
    bool UpdatePingPong(const juce::String& reply);

    // The end of the GET chain: the return state, or, at the end of a
    // connection's chain for the pedal that the pending automatic backup was
    // taken from (and once that restore is armed), the restore of that backup,
    // or the rest of it when an earlier attempt was cut short.
    void FinishSettingsQuery();

    // The user chose `itemId` in the setting's combo box. An echo of a value
    // the pedal reported only clears the echo flag. Otherwise, with the engine
    // idle (or showing an error), the value is written to the pedal at once and
    // read back, and true is returned; in any other state (a preset transfer,
    // a firmware update) nothing is sent and the combo box goes back to the
    // pedal's value.
    bool OnSettingChosen(int setting, int itemId);

    // The settings of the connected pedal whose value is not known (not read,
    // or none of the choices), as the user reads them: "tempo display".
    juce::StringArray UnreadSettingNames() const;

    // What became of the user's changes of the settings.
    const SettingChangeCheck& GetChangeCheck() const { return m_changes; }

    // A setting id's name as the user reads it ("tempo display"); empty for
    // an unknown id.
    static const char* SettingName(int setting);

    // The engine's value field of a setting id (null for an unknown id).
    static int* ValueField(DeviceEngine& engine, int setting);
    // The engine states of a setting's GET and SET (-1 for an unknown setting).
    static int GetStateFor(int setting);
    static int SetStateFor(int setting);

    struct Spec;

private:
    bool Update(const Spec& spec, const juce::String& reply);
    bool IsSupported(int setting) const;
    void GetEntry(const Spec& spec);
    void GetTick(const Spec& spec);
    void SetEntry(const Spec& spec);
    void NextGet(const Spec& after);
    void NextRestoreSet(const Spec& after);
    void ShowValue(const Spec& spec, int value);
    // A GET that was sent three times without a reply: said on the status
    // line, the console and again when the presets have been read. The value
    // becomes unknown, so that no earlier value stands in for it.
    void ReportUnanswered(const Spec& spec);
    // Ends a chain that lost its pedal: the archive's settings are dropped so
    // that no later write uses them, and an automatic restore under way stops
    // (it stays pending and runs again on the next connection).
    void AbandonChain();
    void RequestReturnState();
    // The user's change of the setting on its row, and, when it did not take,
    // on the status line and the console. TellPedalLost: the pedal left while
    // a change was being made.
    void ShowChangeNote(int setting);
    void TellChange(int setting);
    void TellPedalLost();

    DeviceEngine& m_engine;
    PresetBank& m_bank;
    SettingsDisplay* m_pDisplay = nullptr;
    SettingChangeCheck m_changes;

    JUCE_DECLARE_NON_COPYABLE(SettingsChain)
};
