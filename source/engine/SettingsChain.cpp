#include "engine/SettingsChain.h"

#include "engine/DeviceEngine.h"
#include "engine/PresetTransferStates.h"
#include "presets/PresetBank.h"
#include "support/Utilities.h"

struct SettingsChain::Spec
{
    int setting;
    int getState;
    int setState;
    const char* getCommand;
    const char* setCommand;
    const char* replyPrefix;
    const char* getLog;
    const char* setLog;
    const char* updateLog;
    const char* echoName;
    int DeviceEngine::*value;
    bool DeviceEngine::*echo;
    int (PresetBank::*saved)() const;
};

namespace
{
using Spec = SettingsChain::Spec;

// In chain order: the MIDI channel first, then tempo display, Dry Kill and
// Ping Pong.
const Spec kSpecs[] = {
    { SETTING_MIDI_CHANNEL, COMM_GET_MIDI_CHANNEL, COMM_SET_MIDI_CHANNEL, "GetMCh", "SetMCh", "MidiCh:",
      "<ORANGE>Get MIDI Channel", "<ORANGE>Set MIDI Channel ", "Update MidiCh: ", "m_bIgnoreChannelSet",
      &DeviceEngine::m_nMidiChannel, &DeviceEngine::m_bIgnoreChannelSet, &PresetBank::GetMidiChannel },
    { SETTING_BPM_MODE, COMM_GET_BPM_MODE, COMM_SET_BPM_MODE, "GetBPM", "SetBPM", "BmpMode:", "<ORANGE>Get BPM Mode",
      "<ORANGE>Set BPM Mode ", "Update BpmMode: ", "m_bIgnoreBpmModeSet", &DeviceEngine::m_nBpmMode,
      &DeviceEngine::m_bIgnoreBpmModeSet, &PresetBank::GetTempoMode },
    { SETTING_DRY_KILL, COMM_GET_DRY_KILL, COMM_SET_DRY_KILL, "GetDrK", "SetDrK", "DryKill:", "<ORANGE>Get Dry Kill",
      "<ORANGE>Set Dry Kill ", "Update DryKill: ", "m_bIgnoreDryKillSet", &DeviceEngine::m_nDryKill,
      &DeviceEngine::m_bIgnoreDryKillSet, &PresetBank::GetDryKill },
    { SETTING_PING_PONG, COMM_GET_PING_PONG, COMM_SET_PING_PONG, "GetPng", "SetPng", "PingPong:",
      "<ORANGE>Get Ping Pong", "<ORANGE>Set Ping Pong ", "Update PingPong: ", "m_bIgnorePingPongSet",
      &DeviceEngine::m_nPingPong, &DeviceEngine::m_bIgnorePingPongSet, &PresetBank::GetPingPong },
};
constexpr int kNumSpecs = static_cast<int>(sizeof(kSpecs) / sizeof(kSpecs[0]));
// The settings as the user reads them, in the order of kSpecs.
const char* const kSettingNames[] = { "MIDI channel", "tempo display", "Dry Kill", "Ping Pong" };

int IndexOf(const Spec& spec)
{
    return static_cast<int>(&spec - kSpecs);
}

const Spec* SpecForState(int state)
{
    for (const auto& spec : kSpecs)
        if (spec.getState == state || spec.setState == state)
            return &spec;
    return nullptr;
}

const Spec* SpecForSetting(int setting)
{
    for (const auto& spec : kSpecs)
        if (spec.setting == setting)
            return &spec;
    return nullptr;
}

// The value after the reply's first ":" as hexadecimal digits; -1 when it is
// not a hexadecimal number.
int ParseHexValue(const juce::String& reply)
{
    const auto digits = reply.fromFirstOccurrenceOf(":", false, false).trim();
    if (digits.isEmpty() || digits.length() > 8 || !digits.containsOnly("0123456789abcdefABCDEF"))
        return -1;
    return digits.getHexValue32();
}
} // namespace

SettingsChain::SettingsChain(DeviceEngine& engine, PresetBank& bank) : m_engine(engine), m_bank(bank) {}

SettingsChain::~SettingsChain() = default;

int* SettingsChain::ValueField(DeviceEngine& engine, int setting)
{
    const auto* spec = SpecForSetting(setting);
    return spec != nullptr ? &(engine.*(spec->value)) : nullptr;
}

int SettingsChain::GetStateFor(int setting)
{
    const auto* spec = SpecForSetting(setting);
    return spec != nullptr ? spec->getState : -1;
}

int SettingsChain::SetStateFor(int setting)
{
    const auto* spec = SpecForSetting(setting);
    return spec != nullptr ? spec->setState : -1;
}

bool SettingsChain::HandlesState(int state) const
{
    return SpecForState(state) != nullptr;
}

void SettingsChain::InitState(int state)
{
    if (const auto* spec = SpecForState(state))
    {
        if (state == spec->getState)
            GetEntry(*spec);
        else
            SetEntry(*spec);
    }
}

void SettingsChain::RunState(int state)
{
    // The SET states have no tick: their entry moves on at once.
    if (const auto* spec = SpecForState(state))
        if (state == spec->getState)
            GetTick(*spec);
}

// ---------------------------------------------------------------------------
// Replies

bool SettingsChain::UpdateMidiCh(const juce::String& reply)
{
    return Update(kSpecs[0], reply);
}

bool SettingsChain::UpdateBpmMode(const juce::String& reply)
{
    return Update(kSpecs[1], reply);
}

bool SettingsChain::UpdateDryKill(const juce::String& reply)
{
    return Update(kSpecs[2], reply);
}

bool SettingsChain::UpdatePingPong(const juce::String& reply)
{
    return Update(kSpecs[3], reply);
}

bool SettingsChain::Update(const Spec& spec, const juce::String& reply)
{
    if (!reply.upToFirstOccurrenceOf(":", true, false).equalsIgnoreCase(spec.replyPrefix))
        return false;

    const int value = ParseHexValue(reply);
    if (!AppCommon::IsValidDeviceSetting(spec.setting, value))
    {
        // None of the choices: shown as such, and the value stays unknown so
        // that nothing writes a stand-in back to the pedal.
        m_engine.*(spec.value) = -1;
        m_engine.DebugLogger::Log(spec.updateLog + juce::String(value) + " (out of range)");
        if (m_pDisplay != nullptr)
        {
            if (m_pDisplay->GetShownItemId(spec.setting) != 0)
                m_engine.*(spec.echo) = true;
            m_pDisplay->ShowOutOfRange(spec.setting, value);
        }
    }
    else
    {
        m_engine.*(spec.value) = value;
        m_engine.DebugLogger::Log(spec.updateLog + juce::String(value));
        ShowValue(spec, value);
    }
    if (m_changes.Read(spec.setting, m_engine.*(spec.value), m_engine.m_strSerialNumber))
        TellChange(spec.setting);
    else
        ShowChangeNote(spec.setting); // another pedal's change is not shown
    return true;
}

void SettingsChain::ShowValue(const Spec& spec, int value)
{
    if (m_pDisplay == nullptr)
        return;
    // The combo box reports a change only when its selection really changes;
    // only then may the echo flag be set, or it would swallow the user's next
    // choice.
    if (m_pDisplay->GetShownItemId(spec.setting) != value + 1)
        m_engine.*(spec.echo) = true;
    m_pDisplay->ShowItemId(spec.setting, value + 1);
}

// ---------------------------------------------------------------------------
// The GET chain

bool SettingsChain::IsSupported(int setting) const
{
    // Tempo display is there from any firmware version: its flag decides.
    const VersionNumber version = setting == SETTING_BPM_MODE ? VersionNumber(kAbsentVersion) : m_engine.m_deviceVersion;
    return AppCommon::IsFeatureSupported(m_engine.m_nDeviceIndex, setting, version);
}

void SettingsChain::GetEntry(const Spec& spec)
{
    if (!m_engine.SendCommand(spec.getCommand, true, 100, 2.0f))
    {
        TellPedalLost();
        AbandonChain();
        return;
    }
    m_engine.Log(spec.getLog, false);
}

void SettingsChain::GetTick(const Spec& spec)
{
    if (m_engine.HasSerialResponse())
    {
        // A reply without the prefix changes nothing; the chain still moves on.
        Update(spec, m_engine.GetSerialResponse());
        if (!m_engine.m_bSettingsChain)
            m_engine.SetState(COMM_STATE_IDLE, false);
        else
            NextGet(spec);
        return;
    }

    switch (m_engine.ApplyRetryRule(spec.getState))
    {
        case DeviceEngine::RequestOutcome::Waiting:
        case DeviceEngine::RequestOutcome::Resent: break;
        case DeviceEngine::RequestOutcome::Exhausted:
            ReportUnanswered(spec);
            AbandonChain();
            // The pedal is still there: the other settings are asked all the
            // same, and then the chain ends as it would have.
            if (m_engine.m_bSettingsChain)
                NextGet(spec);
            else
                m_engine.SetState(COMM_STATE_IDLE, false);
            break;
        case DeviceEngine::RequestOutcome::PortGone:
            TellPedalLost();
            AbandonChain();
            m_engine.HandleRequestPortGone(COMM_SCAN_FOR_DEVICES);
            break;
    }
}

void SettingsChain::ReportUnanswered(const Spec& spec)
{
    m_engine.*(spec.value) = -1;
    ShowValue(spec, -1);
    const juce::String text = "The pedal did not answer the request for its "
                              + juce::String(kSettingNames[IndexOf(spec)]) + " setting (" + spec.getCommand + ").";
    m_engine.Log("<RED>" + text, false);
    m_engine.AddLogLine("<RED>" + text, true);
    if (auto* transfer = dynamic_cast<PresetTransferStates*>(m_engine.FindStateHandler(COMM_GET_PRESET)))
        transfer->AddNoticeAfterRead(text);
    if (m_changes.Unanswered(spec.setting, m_engine.m_strSerialNumber))
        TellChange(spec.setting);
}

void SettingsChain::ShowChangeNote(int setting)
{
    if (m_pDisplay != nullptr)
        m_pDisplay->ShowChangeNote(setting, m_changes.ShortNote(setting, m_engine.m_strSerialNumber));
}

void SettingsChain::TellChange(int setting)
{
    ShowChangeNote(setting);
    const auto sentence = m_changes.Sentence(setting, m_engine.m_strSerialNumber);
    if (sentence.isEmpty())
        return;
    m_engine.Log("<RED>" + sentence, false);
    m_engine.SayStatusLine("<RED>" + sentence);
}

void SettingsChain::TellPedalLost()
{
    for (const int setting : m_changes.PedalLost(m_engine.m_strSerialNumber))
        TellChange(setting);
}

const char* SettingsChain::SettingName(int setting)
{
    for (const auto& spec : kSpecs)
        if (spec.setting == setting)
            return kSettingNames[IndexOf(spec)];
    return "";
}

juce::StringArray SettingsChain::UnreadSettingNames() const
{
    juce::StringArray names;
    for (const auto& spec : kSpecs)
        if (IsSupported(spec.setting) && !AppCommon::IsValidDeviceSetting(spec.setting, m_engine.*(spec.value)))
            names.add(kSettingNames[IndexOf(spec)]);
    return names;
}

void SettingsChain::NextGet(const Spec& after)
{
    for (int i = IndexOf(after) + 1; i < kNumSpecs; ++i)
    {
        if (IsSupported(kSpecs[i].setting))
        {
            m_engine.SetState(kSpecs[i].getState, false);
            return;
        }
    }
    FinishSettingsQuery();
}

void SettingsChain::RequestReturnState()
{
    int next = m_engine.m_nReturnState;
    // A state whose handler is not registered would never end: idle instead.
    if (next >= COMM_RESTORE_PRESETS_FROM_ARCHIVE && m_engine.FindStateHandler(next) == nullptr)
        next = COMM_STATE_IDLE;
    m_engine.SetState(next, false);
}

void SettingsChain::FinishSettingsQuery()
{
    // A chain that a connection started returns to the preset read; a user's
    // change returns to idle, and the read again before an update goes on to
    // the presets. Only the first may restore a backup, and only into the
    // pedal it was taken from.
    const bool connectionChain = m_engine.m_nReturnState == COMM_GET_PRESET
                                 && !m_engine.GetPresetTransfer().IsReadingAgainForUpdate();
    auto& debts = m_bank.Debts();
    if (!connectionChain)
    {
        RequestReturnState();
        return;
    }
    const auto verdict = debts.PedalIdentified(m_engine.ConnectedPedal());
    const PendingRestore* pending = debts.Running();
    if ((verdict != PendingRestore::Verdict::Restore && verdict != PendingRestore::Verdict::Resume)
        || pending == nullptr)
    {
        RequestReturnState();
        return;
    }

    const bool resuming = verdict == PendingRestore::Verdict::Resume;
    const juce::String title = resuming ? "Resuming the preset restore..." : "Restoring presets...";
    m_engine.ShowDeviceUpdateProgress(title, 0.0f);
    if (resuming)
    {
        m_engine.Log("<ORANGE>" + title, false);
        m_engine.AddLogLine("<ORANGE>" + title, true);
    }
    const juce::File file = pending->GetFile();
    m_bank.SetLastArchive(file, pending->GetChecksum());
    if (!m_bank.LoadPresetsFromArchiveFile(juce::File(m_engine.m_strPresetFolder), m_engine.m_nDeviceIndex, true))
    {
        // Nothing was loaded, and a file that can't be loaded now never will
        // be: the restore is given up, said once. The pedal's presets are read.
        const juce::String said = "The automatic backup " + file.getFullPathName() + " can't be read ("
                                  + m_bank.GetLoadError()
                                  + "): your presets were not restored from it. The file is left on disk.";
        debts.RestoreUnreadable(m_bank.GetLoadError());
        m_bank.SetLastArchive({}, {});
        m_engine.CloseProgressWindow();
        m_engine.AddLogLine("<RED>" + said, true);
        m_engine.ShowErrorAlert(said, 0);
        m_engine.GetPresetTransfer().AddNoticeAfterRead(said);
        RequestReturnState();
        return;
    }
    // What the pedal acknowledged before the cut is not sent again.
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        if (pending->IsSlotAcknowledged(i))
            m_bank.GetSlot(i)->SetPendingSend(false);
    m_engine.m_nQuietDisconnects = 1;
    m_engine.RefreshPresetLists();
    m_engine.BeginPresetSend();
    m_engine.SetState(COMM_SET_PRESET, false);
    m_engine.m_bProfiling = true;
    m_engine.m_tProfileStart = m_engine.Now();
}

// ---------------------------------------------------------------------------
// SET: a user's change or the restore chain

void SettingsChain::SetEntry(const Spec& spec)
{
    const bool restoring = m_bank.IsSettingsPresent();
    if (restoring && !m_bank.HasArchiveSetting(spec.setting))
    {
        // The archive doesn't carry this one: the pedal keeps its own value.
        NextRestoreSet(spec);
        return;
    }

    int value = m_engine.*(spec.value);
    if (!AppCommon::IsValidDeviceSetting(spec.setting, value))
        value = 0;

    if (!m_engine.SendCommand(spec.setCommand + ByteToHex(static_cast<juce::uint8>(value)), true, 100, 2.0f))
    {
        TellPedalLost();
        AbandonChain();
        return;
    }
    m_engine.Log(spec.setLog + juce::String(value), false);

    if (!restoring)
    {
        // A change by the user: read it back, then the rest of the chain.
        m_engine.SetState(spec.getState, false);
        return;
    }

    ShowValue(spec, value);
    NextRestoreSet(spec);
}

void SettingsChain::NextRestoreSet(const Spec& after)
{
    for (int i = IndexOf(after) + 1; i < kNumSpecs; ++i)
    {
        const auto& spec = kSpecs[i];
        if (IsSupported(spec.setting) && m_bank.HasArchiveSetting(spec.setting))
        {
            m_engine.*(spec.value) = (m_bank.*(spec.saved))();
            m_engine.SetState(spec.setState, false);
            return;
        }
    }
    m_bank.ClearArchiveSettings();
    // An automatic restore is over once the pedal answers the next command (the
    // preset read that follows): the SET commands get no reply of their own.
    RequestReturnState();
}

void SettingsChain::AbandonChain()
{
    m_bank.ClearArchiveSettings();
    m_bank.Debts().Stopped();
}

// ---------------------------------------------------------------------------
// The settings panel

bool SettingsChain::OnSettingChosen(int setting, int itemId)
{
    const auto* spec = SpecForSetting(setting);
    if (spec == nullptr)
        return false;

    bool& echo = m_engine.*(spec->echo);
    m_engine.Log(juce::String("   ") + spec->echoName + ": " + juce::String(echo ? 1 : 0), false);
    if (echo)
    {
        echo = false;
        return false;
    }
    if (itemId <= 0)
        return false;

    const int state = m_engine.m_nCommState;
    if (state != COMM_STATE_IDLE && state != COMM_STATE_ERROR)
    {
        // Busy with presets or a firmware update: nothing may be sent now.
        m_engine.Log("<RED>Busy: setting not sent.", false);
        ShowValue(*spec, juce::jmax(-1, m_engine.*(spec->value)));
        m_changes.NotSent(setting, itemId - 1, m_engine.m_strSerialNumber);
        TellChange(setting);
        return false;
    }

    m_changes.Sent(setting, itemId - 1, m_engine.m_strSerialNumber);
    ShowChangeNote(setting);
    m_engine.*(spec->value) = itemId - 1;
    m_engine.SetReturnState(COMM_STATE_IDLE);
    m_engine.SetState(spec->setState, true);
    return true;
}
