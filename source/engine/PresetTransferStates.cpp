#include "engine/PresetTransferStates.h"

#include "engine/DeviceEngine.h"
#include "engine/SettingsChain.h"
#include "presets/PresetBank.h"

#include <vector>

namespace
{
constexpr int kNumSlots = PresetBank::kNumSlots;
constexpr int kPollMs = 1;
constexpr float kPresetSeconds = 2.0f;
constexpr float kSendSeconds = 0.5f;
// While a reply is awaited the port is checked for a hang-up this often.
constexpr int kHangUpCheckTicks = 50;

juce::String Hex2(int value)
{
    return juce::String::toHexString(value & 0xFF).paddedLeft('0', 2).toUpperCase();
}
} // namespace

PresetTransferStates::PresetTransferStates(DeviceEngine& engine, PresetBank& bank) : m_engine(engine), m_bank(bank)
{
}

bool PresetTransferStates::HandlesState(int state) const
{
    return state >= COMM_RESTORE_PRESETS_FROM_ARCHIVE && state <= COMM_SET_PRESET_SEND;
}

void PresetTransferStates::InitState(int state)
{
    switch (state)
    {
        case COMM_RESTORE_PRESETS_FROM_ARCHIVE: RestorePresetsFromArchive(); break;
        case COMM_GET_PRESET: GetPresetsEntry(); break;
        case COMM_SET_PRESET: PutPresetsEntry(); break;
        default: break; // 27 is entered without an entry action
    }
}

void PresetTransferStates::RunState(int state)
{
    switch (state)
    {
        case COMM_GET_PRESET: GetPresetsTick(); break;
        case COMM_SET_PRESET:
        case COMM_SET_PRESET_SEND: SendTick(state); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// Buttons and lists

bool PresetTransferStates::IsIdleWithPedal() const
{
    return m_engine.m_nCommState == COMM_STATE_IDLE && m_engine.m_nNextCommState == -1
        && m_engine.m_nDeviceIndex >= DEVICE_VELORAN && m_engine.m_nDeviceIndex < DEVICE_COUNT
        && m_engine.m_strPresetFolder.isNotEmpty();
}

bool PresetTransferStates::BackupPresets()
{
    if (!IsIdleWithPedal())
    {
        DebugLogger::Log("BackupPresets: no pedal ready");
        return false;
    }
    m_engine.AddLogLine(juce::String("<ORANGE>") + "Backup presets...", true);
    m_engine.repaint();
    ReadAllPresets(true);
    return true;
}

bool PresetTransferStates::WriteAutomaticBackup()
{
    const int device = m_engine.m_nDeviceIndex;
    const bool pedal = m_engine.m_strPresetFolder.isNotEmpty() && device >= DEVICE_VELORAN && device < DEVICE_COUNT;
    if (!pedal || UnreadSlots().size() == kNumSlots)
    {
        m_engine.Log("<RED>Automatic backup skipped: the presets were not read.", false);
        return false;
    }
    // A slot still waiting for its read is left out (an empty entry); one that
    // holds a preset of another model was never read from this pedal at all.
    for (int i = 0; i < kNumSlots; ++i)
    {
        const PresetRecord* slot = m_bank.GetSlot(i);
        if (!slot->m_bPendingRead && slot->m_nModelId != device)
        {
            m_engine.Log("<RED>Automatic backup skipped: preset " + SlotName(i) + " was not read.", false);
            return false;
        }
    }
    if (!m_bank.ExportPresetsToArchiveFile(juce::File(m_engine.m_strPresetFolder), device, true))
        return false;
    // The backup goes back only into the pedal it was taken from (PedalDebts
    // knows which that is).
    m_bank.Debts().BackupWritten(m_bank.GetLastArchive(), m_engine.ConnectedPedal(),
                                 m_bank.GetLastArchiveChecksum());
    return true;
}

bool PresetTransferStates::RestorePresets()
{
    if (!IsIdleWithPedal())
    {
        DebugLogger::Log("RestorePresets: no pedal ready");
        return false;
    }
    m_engine.AddLogLine(juce::String("<ORANGE>") + "Restoring presets...", true);
    m_engine.SetState(COMM_RESTORE_PRESETS_FROM_ARCHIVE, false);
    return true;
}

void PresetTransferStates::ReadAllPresets(bool backupAfterRead)
{
    ClearPendingActions();
    m_bank.SetCursor(0);
    m_bBackupAfterRead = backupAfterRead;
    m_bank.MarkAllForRead();
    m_engine.RefreshPresetLists();
    m_engine.SetState(COMM_GET_PRESET, false);
}

bool PresetTransferStates::RenameSlotAfterRead(int slot)
{
    return ReadSlotForAction(slot, m_nRenameSlot);
}

bool PresetTransferStates::ExportSlotAfterRead(int slot)
{
    return ReadSlotForAction(slot, m_nExportSlot);
}

bool PresetTransferStates::ReadSlotForAction(int slot, int& actionSlot)
{
    PresetRecord* record = m_bank.GetSlot(slot);
    if (record == nullptr || !IsIdleWithPedal())
        return false;
    ClearPendingActions();
    m_nLastSlotToRead = slot;
    actionSlot = slot;
    m_bank.SetCursor(slot);
    record->m_bPendingRead = true;
    m_engine.SetState(COMM_GET_PRESET, false);
    return true;
}

bool PresetTransferStates::MoveSlotAfterRead(int from, int to)
{
    if (m_bank.GetSlot(from) == nullptr || m_bank.GetSlot(to) == nullptr || from == to || !IsIdleWithPedal())
        return false;
    ClearPendingActions();
    m_nLastSlotToRead = juce::jmax(from, to);
    m_bMovePending = true;
    m_nMoveFrom = from;
    m_nMoveTo = to;
    const int first = juce::jmin(from, to);
    for (int i = first; i <= juce::jmax(from, to); ++i)
        m_bank.GetSlot(i)->m_bPendingRead = true;
    m_bank.SetCursor(first);
    m_engine.SetState(COMM_GET_PRESET, false);
    m_engine.RefreshPresetLists();
    return true;
}

void PresetTransferStates::BeginSendWalk()
{
    m_bank.SetCursor(0);
    m_bPutStart = true;
}

void PresetTransferStates::ClearPendingActions()
{
    if (m_readAgain.IsPending())
        DebugLogger::Log("The read before the update stopped short: the update does not go on.");
    m_readAgain.Drop();
    m_skippedReads.clear();
    m_nSkippedInRow = 0;
    m_noticesAfterRead.clear();
    m_bBackupAfterRead = false;
    m_nRenameSlot = -1;
    m_bMovePending = false;
    m_nMoveFrom = m_nMoveTo = -1;
    m_nExportSlot = -1;
    m_nLastSlotToRead = kNumSlots - 1;
}

void PresetTransferStates::PutBackUnsentChanges()
{
    juce::Array<int> notSent;
    const auto slots = m_bank.Debts().PutBack(m_bank, &notSent);
    if (!notSent.isEmpty())
    {
        const bool one = notSent.size() == 1;
        const auto said = (one ? "Preset " : "Presets ") + SlotListText(notSent) + (one ? " was" : " were")
                          + " changed on the pedal since: kept as the pedal has "
                          + (one ? "it" : "them") + "; the tool's older change is not sent again.";
        m_engine.Log("<ORANGE>" + said, false);
        m_engine.SayStatusLine("<ORANGE>" + said);
    }
    if (slots.isEmpty())
        return;
    m_engine.Log("<ORANGE>Changes not yet on the pedal are sent again: " + SlotListText(slots), false);
    m_engine.RefreshPresetLists();
}

// ---------------------------------------------------------------------------
// 24: restore from an archive

void PresetTransferStates::RestorePresetsFromArchive()
{
    const int device = m_engine.m_nDeviceIndex;
    // Settings left from an earlier archive never ride along with this one.
    m_bank.ClearArchiveSettings();

    // What the pedal holds, as read in this connection: slots that the archive
    // leaves as they are need not be written again.
    std::vector<std::vector<std::uint8_t>> known(kNumSlots);
    for (int i = 0; i < kNumSlots; ++i)
    {
        const PresetRecord* slot = m_bank.GetSlot(i);
        if (m_engine.m_bPresetsRead && !slot->m_bPendingRead && !slot->IsPendingSend() && slot->m_nModelId == device)
            known[static_cast<size_t>(i)] = slot->BuildImage();
    }

    if (!m_bank.LoadPresetsFromArchiveFile(juce::File(m_engine.m_strPresetFolder), device, false))
    {
        m_engine.SetState(COMM_STATE_IDLE, false);
        return;
    }

    for (int i = 0; i < kNumSlots; ++i)
    {
        PresetRecord* slot = m_bank.GetSlot(i);
        const auto& before = known[static_cast<size_t>(i)];
        if (!before.empty() && slot->m_nModelId == device && slot->BuildImage() == before)
            slot->SetPendingSend(false);
    }

    m_engine.m_nQuietDisconnects = 1;
    m_engine.RefreshPresetLists();
    BeginSendWalk();
    m_engine.m_nReturnState = COMM_STATE_IDLE;
    m_engine.SetState(COMM_SET_PRESET, false);
    StartProfiling();
}

// ---------------------------------------------------------------------------
// 25: read walk

void PresetTransferStates::GetPresetsEntry()
{
    const int slot = m_bank.GetCursor();
    // A read again before an update finds every slot holding a change owed to the pedal: nothing to read.
    if (m_readAgain.IsPending() && m_bank.GetSlot(slot) != nullptr && !m_bank.GetSlot(slot)->m_bPendingRead)
        return FinishRead();
    if (slot == 0)
        StartProfiling();
    if (m_bank.GetSlot(slot) == nullptr)
    {
        EndWalkFailed("Preset read stopped: no preset " + juce::String(slot + 1) + ".");
        return;
    }
    if (SendPresetRequest(slot))
        ShowGetProgress(slot);
}

bool PresetTransferStates::SendPresetRequest(int slot)
{
    m_nWaitTicks = 0;
    if (m_engine.SendCommand("Preset" + Hex2(slot), false, kPollMs, kPresetSeconds))
        return true;
    // The port has gone: SendCommand already requested scanning.
    EndWalk();
    m_engine.ResetConnection();
    return false;
}

void PresetTransferStates::ShowGetProgress(int slot)
{
    m_engine.Log("<ORANGE>Get Presets (" + juce::String(slot + 1) + "/" + juce::String(kNumSlots) + ")", true);
    m_engine.AddLogLine(juce::String("<ORANGE>") + "Get Presets" + " (" + juce::String((slot * 100 + 100) >> 7) + "%)",
                        false);
}

bool PresetTransferStates::ReplyTimedOut()
{
    if (EndWalkIfPortGone(false))
        return false;
    if (--m_engine.m_nTimeoutTicks > 0)
        return false;
    m_engine.m_nTimeoutTicks = m_engine.m_nTimeoutReload;
    return !EndWalkIfPortGone(true);
}

void PresetTransferStates::GetPresetsTick()
{
    if (!m_engine.HasSerialResponse())
    {
        if (ReplyTimedOut() && !CountSlotFailure("no reply"))
            m_engine.SetStateForced(COMM_GET_PRESET);
        return;
    }

    const juce::String reply = m_engine.GetSerialResponse();
    // Any answer to the read after an automatic restore answers a command sent
    // after the restore's last one: the pedal has taken all of it, whatever
    // the record says.
    m_bank.Debts().SettingsSet();
    PresetRecord* slot = m_bank.GetCurrentSlot();
    if (slot == nullptr)
    {
        EndWalkFailed("Preset read stopped.");
        return;
    }

    // A record is taken only when it is whole and its checksum holds; anything
    // else leaves the slot as it was and counts against it.
    if (!slot->ParseSerialized(reply, m_bank.GetCursor(), m_engine.m_nDeviceIndex))
    {
        if (m_nSlotFailures + 1 >= kMaxSlotFailures)
            PassOverUnreadableSlot();
        else if (!CountSlotFailure("bad record"))
            m_engine.SetStateForced(COMM_GET_PRESET);
        return;
    }

    m_bank.Debts().SlotRead(m_bank.GetCursor(), *slot);
    m_nSlotFailures = 0;
    m_nSkippedInRow = 0;
    ReadNextSlot();
}

void PresetTransferStates::ReadNextSlot()
{
    // A walk for one action reads only the slots of that action, not the slots
    // that an earlier read passed over.
    if (m_bank.NextSlotToRead() && m_bank.GetCursor() <= m_nLastSlotToRead)
    {
        const int next = m_bank.GetCursor();
        if (SendPresetRequest(next) && (next & 3) == 3)
            ShowGetProgress(next);
        return;
    }
    m_bank.SetCursor(0);
    FinishRead();
}

bool PresetTransferStates::PassOverUnreadableSlot()
{
    const int slot = m_bank.GetCursor();
    DebugLogger::Log("Preset " + SlotName(slot) + ": bad record (" + juce::String(kMaxSlotFailures) + "/"
                     + juce::String(kMaxSlotFailures) + "); passed over");
    m_skippedReads.add(slot);
    m_nSlotFailures = 0;
    if (++m_nSkippedInRow >= kMaxSlotFailures)
    {
        EndReadPartly();
        return false;
    }
    ReadNextSlot();
    return true;
}

void PresetTransferStates::EndReadPartly()
{
    // What was read is shown; the slots passed over or not reached stay marked.
    m_engine.m_bPresetsPartlyRead = true;
    // Before an update, slots that could not be read at the connection either
    // are no loss: the update goes on (and asks about them).
    juce::String missing;
    const auto then = m_readAgain.IsPending() ? m_readAgain.End(m_engine, m_bank, missing) : nullptr;
    // When the update goes on, its question about unread presets says it all.
    EndWalkFailed(FailedReadText()
                      + (missing.isEmpty() ? juce::String() : "\n\n" + ReadAgainBeforeBackup::NotStartedText(missing)),
                  then == nullptr);
    PutBackUnsentChanges();
    if (then)
        then();
}

juce::String PresetTransferStates::FailedReadText() const
{
    return (m_skippedReads.size() == 1 ? "Preset " : "Presets ") + SlotListText(m_skippedReads)
           + " could not be read (bad record).";
}

void PresetTransferStates::FinishRead()
{
    if (!m_skippedReads.isEmpty())
    {
        // The read is not complete: the slots stay marked, nothing waits for it.
        EndReadPartly();
        return;
    }
    EndProfiling("GET PRESETS: ");
    m_engine.m_nQuietDisconnects = 1;
    m_engine.AddLogLine("Presets received.", true);
    for (const auto& notice : m_noticesAfterRead)
        m_engine.AddLogLine("<RED>" + notice, true);
    m_noticesAfterRead.clear();
    // A read of a few slots after a read that passed over others leaves those
    // unread.
    m_engine.m_bPresetsRead = UnreadSlots().isEmpty();
    m_engine.SetState(COMM_STATE_IDLE, false);
    m_bank.ClearArchiveSettings();
    PutBackUnsentChanges();
    m_engine.RefreshPresetLists();
    RunActionAfterRead();
}

void PresetTransferStates::RunActionAfterRead()
{
    const juce::File folder(m_engine.m_strPresetFolder);
    const int device = m_engine.m_nDeviceIndex;

    if (m_readAgain.IsPending())
        EndReadAgainForUpdate();
    else if (m_bBackupAfterRead)
    {
        m_bBackupAfterRead = false;
        if (m_bank.ExportPresetsToArchiveFile(folder, device, false))
            m_engine.m_nQuietDisconnects = 1;
    }
    else if (m_nRenameSlot >= 0)
    {
        const int slot = m_nRenameSlot;
        m_nRenameSlot = -1;
        if (m_bank.RenamePresetAlert(slot))
            m_engine.RefreshPresetLists();
    }
    else if (m_bMovePending)
    {
        m_bMovePending = false;
        m_bank.MoveSlot(m_nMoveFrom, m_nMoveTo);
        m_engine.RefreshPresetLists();
    }
    else if (m_nExportSlot >= 0)
    {
        const int slot = m_nExportSlot;
        m_nExportSlot = -1;
        if (PresetRecord* record = m_bank.GetSlot(slot))
        {
            if (m_bank.ExportSinglePreset(folder, *record))
            {
                m_engine.m_nQuietDisconnects = 1;
                m_engine.RefreshComputerPresetList(-2);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 26 and 27: send walk

bool PresetTransferStates::IsSendable(const PresetRecord& slot) const
{
    // A slot that was not read holds nothing of the pedal's unless something
    // was put into it since.
    if (slot.m_bPendingRead && !slot.IsPendingSend())
        return false;
    return slot.m_nModelId == m_engine.m_nDeviceIndex && !slot.BuildImage().empty();
}

bool PresetTransferStates::SkipUnsendableSlots()
{
    for (;;)
    {
        const PresetRecord* slot = m_bank.GetCurrentSlot();
        if (slot != nullptr && IsSendable(*slot))
            return true;
        if (slot != nullptr && slot->IsPendingSend())
            m_engine.Log("<RED>Preset " + SlotName(m_bank.GetCursor()) + " does not fit this pedal; not sent.", false);
        if (!m_bank.NextSlotToSend())
            return false;
    }
}

int PresetTransferStates::CountRecordsToSend() const
{
    // The walk visits the slot at the cursor and then the marked ones; a
    // resumed restore only the marked ones.
    const bool markedOnly = m_bank.Debts().IsRestoring();
    int count = 0;
    for (int i = m_bank.GetCursor(); i < kNumSlots; ++i)
    {
        const PresetRecord* slot = m_bank.GetSlot(i);
        const bool visited = slot->IsPendingSend() || (i == m_bank.GetCursor() && !markedOnly);
        count += visited && IsSendable(*slot) ? 1 : 0;
    }
    return count;
}

void PresetTransferStates::PutPresetsEntry()
{
    m_engine.SetProgress(static_cast<float>(m_bank.GetCursor()) / kNumSlots);
    if (m_bPutStart)
    {
        m_bPutStart = false;
        m_nPutSent = 0;
        m_nPutCount = CountRecordsToSend();
        m_nSlotFailures = 0;
        // What the walk sends is owed to the pedal until it acknowledges it.
        m_bank.Debts().KeepMarkedSlots(m_bank);
        // A resumed restore sends only what the pedal has not acknowledged.
        const PresetRecord* first = m_bank.GetCurrentSlot();
        if (m_bank.Debts().IsRestoring() && first != nullptr && !first->IsPendingSend()
            && !m_bank.NextSlotToSend())
        {
            FinishSend();
            return;
        }
        if (!SkipUnsendableSlots())
        {
            FinishSend();
            return;
        }
    }
    if (SendStartRecord())
        ShowPutProgress();
}

bool PresetTransferStates::SendStartRecord()
{
    m_nWaitTicks = 0;
    if (m_engine.SendCommand("StPrst", false, kPollMs, kSendSeconds))
        return true;
    EndWalk();
    m_engine.ResetConnection();
    return false;
}

bool PresetTransferStates::SendRecord()
{
    m_nWaitTicks = 0;
    const PresetRecord* slot = m_bank.GetCurrentSlot();
    if (slot == nullptr)
    {
        EndWalkFailed("Preset send stopped.");
        return false;
    }
    if (m_engine.SendCommand(slot->SerializeWithPrefix(m_bank.GetCursor()), false, kPollMs, kSendSeconds))
        return true;
    EndWalk();
    m_engine.ResetConnection();
    return false;
}

void PresetTransferStates::ShowPutProgress()
{
    const int percent = m_nPutCount == 0 ? 0 : m_nPutSent * 100 / m_nPutCount;
    m_engine.Log(juce::String("<ORANGE>") + "Put Presets (" + juce::String(m_nPutSent + 1) + "/"
                     + juce::String(m_nPutCount) + ")",
                 true);
    m_engine.AddLogLine(juce::String("<ORANGE>") + "Put Presets (" + juce::String(percent) + "%)", false);
}

void PresetTransferStates::SendTick(int state)
{
    if (state == COMM_SET_PRESET)
        m_engine.SetProgress(static_cast<float>(m_bank.GetCursor()) / kNumSlots);

    if (!m_engine.HasSerialResponse())
    {
        if (!ReplyTimedOut())
            return;
        m_engine.Log("<RED>" + juce::String("Preset SEND timeout (") + juce::String(m_bank.GetCursor() + 1)
                         + (state == COMM_SET_PRESET_SEND ? "b) " : "a) ") + juce::String(m_engine.m_nTimeoutReload)
                         + " " + juce::String(m_engine.m_nTickMs),
                     false);
        m_engine.m_bErrorFlag = true;
        if (!CountSlotFailure("no reply"))
        {
            if (state == COMM_SET_PRESET_SEND)
                m_engine.SetState(COMM_SET_PRESET, false);
            else
                m_engine.SetStateForced(COMM_SET_PRESET);
        }
        return;
    }

    const juce::String reply = m_engine.GetSerialResponse();
    if (reply == "GO")
    {
        // "GO" asks for the record. To "StPrst" it is the expected answer; to
        // the record itself it asks again, which the slot may do only so often.
        if (state == COMM_SET_PRESET_SEND && CountSlotFailure("GO to the record"))
            return;
        m_engine.m_nCommState = m_engine.m_nPrevCommState = COMM_SET_PRESET_SEND;
        SendRecord();
        return;
    }
    if (reply == "OK" && state == COMM_SET_PRESET_SEND)
    {
        PutNextPreset();
        return;
    }

    m_engine.Log("<RED>" + reply, false);
    m_engine.m_bErrorFlag = true;
    if (CountSlotFailure("reply " + reply))
        return;
    if (state == COMM_SET_PRESET_SEND)
        m_engine.SetState(COMM_SET_PRESET, false);
    else
        m_engine.SetStateForced(COMM_SET_PRESET);
}

void PresetTransferStates::PutNextPreset()
{
    m_nSlotFailures = 0;
    if (const PresetRecord* sent = m_bank.GetCurrentSlot())
        m_bank.Debts().RecordAcknowledged(m_bank.GetCursor(), *sent);
    const bool another = m_bank.NextSlotToSend() && SkipUnsendableSlots();
    m_engine.RefreshPresetLists();
    if (!another)
    {
        FinishSend();
        return;
    }
    m_engine.m_nCommState = m_engine.m_nPrevCommState = COMM_SET_PRESET;
    if (SendStartRecord())
    {
        ++m_nPutSent;
        if (m_nPutSent % 4 == 3)
            ShowPutProgress();
    }
}

void PresetTransferStates::FinishSend()
{
    EndProfiling("PUT PRESETS: ");
    m_engine.m_nQuietDisconnects = 1;
    m_engine.AddLogLine(juce::String("<ORANGE>") + "Presets transfered.", true);

    int next = m_engine.m_nReturnState;
    // The archive's settings go to the pedal through the settings chain, when
    // there is one to take them.
    if (m_bank.IsSettingsPresent() && m_engine.FindStateHandler(COMM_SET_MIDI_CHANNEL) != nullptr)
    {
        if (m_bank.HasArchiveSetting(kSettingMidiChannel))
            m_engine.SetPresetSettingValue(kSettingMidiChannel, m_bank.GetMidiChannel());
        next = COMM_SET_MIDI_CHANNEL;
    }
    else
    {
        m_bank.ClearArchiveSettings();
    }
    m_engine.SetState(next, false);
    m_engine.CloseProgressWindow();
}

// ---------------------------------------------------------------------------
// Failures and endings

juce::Array<int> PresetTransferStates::UnreadSlots() const
{
    juce::Array<int> unread;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const PresetRecord* slot = m_bank.GetSlot(i);
        if (slot->m_bPendingRead || slot->m_nModelId != m_engine.m_nDeviceIndex)
            unread.add(i);
    }
    return unread;
}

bool PresetTransferStates::CountSlotFailure(const juce::String& what)
{
    ++m_nSlotFailures;
    DebugLogger::Log("Preset " + SlotName(m_bank.GetCursor()) + ": " + what + " (" + juce::String(m_nSlotFailures)
                     + "/" + juce::String(kMaxSlotFailures) + ")");
    if (m_nSlotFailures < kMaxSlotFailures)
        return false;

    const bool reading = m_engine.m_nCommState == COMM_GET_PRESET;
    const juce::String failed = "Preset " + SlotName(m_bank.GetCursor())
                                + (reading ? " could not be read" : " could not be sent") + " (" + what + ").";
    const juce::String unfinished = reading ? juce::String() : UnfinishedRestoreText();
    EndWalkFailed(unfinished.isEmpty() ? failed : failed + "\n\n" + unfinished);
    return true;
}

juce::String PresetTransferStates::UnfinishedRestoreText() const
{
    if (!m_bank.Debts().IsRestoring())
        return {};
    int presets = 0;
    for (int i = m_bank.GetCursor(); i < kNumSlots; ++i)
    {
        const PresetRecord* slot = m_bank.GetSlot(i);
        presets += (slot->IsPendingSend() || i == m_bank.GetCursor()) && IsSendable(*slot) ? 1 : 0;
    }
    juce::StringArray settings;
    for (int setting : { SETTING_MIDI_CHANNEL, SETTING_BPM_MODE, SETTING_DRY_KILL, SETTING_PING_PONG })
    {
        // Tempo display is there from any firmware version: its flag decides.
        const VersionNumber version = setting == SETTING_BPM_MODE ? VersionNumber(kAbsentVersion)
                                                                  : m_engine.m_deviceVersion;
        if (m_bank.HasArchiveSetting(setting)
            && AppCommon::IsFeatureSupported(m_engine.m_nDeviceIndex, setting, version))
            settings.add(SettingsChain::SettingName(setting));
    }
    juce::String left = juce::String(presets) + (presets == 1 ? " preset" : " presets");
    if (!settings.isEmpty())
    {
        const juce::String last = settings[settings.size() - 1];
        settings.remove(settings.size() - 1);
        left << " and the " << (settings.isEmpty() ? last : settings.joinIntoString(", ") + " and " + last)
             << (settings.isEmpty() ? " setting" : " settings");
    }
    return "The restore of your presets is not finished: " + left
           + (presets == 1 && settings.isEmpty() ? " is" : " are")
           + " still to come. It goes on when the pedal is plugged in again.";
}

void PresetTransferStates::EndWalkFailed(const juce::String& reason, bool alert)
{
    // A read again before an update that stops here stops the update.
    const auto what = reason + (m_readAgain.IsPending()
                                    ? "\n\n" + ReadAgainBeforeBackup::NotStartedText("the presets of your pedal")
                                    : juce::String());
    EndWalk();
    m_engine.Log("<RED>" + what, false);
    m_engine.AddLogLine("<RED>" + what, true);
    m_engine.m_bErrorFlag = true;
    // Idle leaves the line on the status display.
    m_engine.m_nQuietDisconnects = 1;
    if (alert)
        m_engine.ShowErrorAlert(what, 0);
    // The slots keep their marks; the bank stops asking for a send by itself
    // until the next change.
    m_bank.SetModified(false);
    m_bank.SetCursor(0);
    m_engine.RefreshPresetLists();
    m_engine.SetState(COMM_STATE_IDLE, false);
}

bool PresetTransferStates::EndWalkIfPortGone(bool fullCheck)
{
    if (!fullCheck && ++m_nWaitTicks % kHangUpCheckTicks != 0)
        return false;
    const bool gone = fullCheck ? !m_engine.IsConnectedPortPresent() : m_engine.IsPortHungUp();
    if (!gone)
        return false;
    EndWalk();
    m_engine.LostConnection(m_engine.m_nDeviceIndex);
    m_engine.SetState(COMM_SCAN_FOR_DEVICES, false);
    return true;
}

void PresetTransferStates::EndWalk()
{
    // An automatic restore stops here and stays pending for the next connection.
    m_bank.Debts().Stopped();
    m_engine.m_bProfiling = false;
    m_nSlotFailures = 0;
    m_bPutStart = false;
    ClearPendingActions();
    m_bank.ClearArchiveSettings();
    m_engine.CloseProgressWindow();
}

void PresetTransferStates::StartProfiling()
{
    m_engine.m_bProfiling = true;
    m_engine.m_tProfileStart = m_engine.Now();
}

void PresetTransferStates::EndProfiling(const juce::String& label)
{
    if (!m_engine.m_bProfiling)
        return;
    m_engine.m_bProfiling = false;
    const double seconds = static_cast<double>(m_engine.Now() - m_engine.m_tProfileStart) / 1000.0;
    m_engine.Log("<PROFILE>" + label + juce::String(seconds) + " seconds.", false);
}
