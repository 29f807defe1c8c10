#pragma once
// The device states that move presets between the pedal and the preset bank,
// as a state handler of the engine:
//   24 loads an archive into the slots and starts a send walk,
//   25 reads the slots marked pendingRead ("Preset" + nn -> record line),
//   26 / 27 send the slots marked pendingSend ("StPrst" -> "GO", record -> "OK").
// A read walk may carry one action that runs when it ends (archive backup,
// rename, move or export of one slot). Every walk is bounded: a slot that fails
// three times in a row ends the walk in idle with the slot named, and the bank
// keeps its marks. A read walk passes over a slot whose three replies were all
// broken records (the pedal answers, the record is bad) and reads the rest;
// it then ends as failed with every such slot named, unless three slots in a
// row failed so (the walk stops there).
#include "engine/ReadAgainBeforeBackup.h"
#include "engine/StateHandler.h"
#include "presets/UnsentSlotChanges.h"

#include <juce_core/juce_core.h>

class DeviceEngine;
class PresetBank;
class PresetRecord;

class PresetTransferStates : public StateHandler
{
public:
    static constexpr int kMaxSlotFailures = 3;

    PresetTransferStates(DeviceEngine& engine, PresetBank& bank);

    // ---- StateHandler ----
    bool HandlesState(int state) const override;
    void InitState(int state) override;
    void RunState(int state) override;

    // ---- Started by the buttons and the lists ----
    // BACKUP: reads all 128 slots again and then asks where to save the archive.
    bool BackupPresets();
    // The automatic backup before a firmware update: writes the slots as read in
    // this connection to an "AutoBackup" archive at once; a slot that could not
    // be read gets an empty entry. False when nothing was written (no preset
    // read, no folder, write failure).
    bool WriteAutomaticBackup();
    // A firmware update that was accepted reads every setting and preset again
    // before its automatic backup (see ReadAgainBeforeBackup); `then` goes on
    // with the update when that read lacks nothing the earlier one had. False
    // when no pedal is there to read.
    bool ReadAgainForUpdate(ReadAgainBeforeBackup::Then then);
    bool IsReadingAgainForUpdate() const { return m_readAgain.IsPending(); }
    // RESTORE: asks for an archive or table and sends what it changes.
    bool RestorePresets();
    // REFRESH, and every connection: reads all 128 slots.
    void ReadAllPresets(bool backupAfterRead);
    // Re-read one slot (or the range a move touches) and then act on it.
    bool RenameSlotAfterRead(int slot);
    bool ExportSlotAfterRead(int slot);
    bool MoveSlotAfterRead(int from, int to);

    // The next entry of state 26 begins a new send walk from slot 0.
    void BeginSendWalk();

    // Drops the actions queued for the end of a read (the read did not complete).
    void ClearPendingActions();

    // A connection identified the pedal as `serial`, and every slot is about
    // to be read: changes that this same pedal has not acknowledged are kept
    // and sent again after the read (see UnsentSlotChanges).
    void OnPedalIdentified(const juce::String& serial);

    // A line said once more on the status line when the current read of all
    // presets has ended (a setting the pedal did not report, say).
    void AddNoticeAfterRead(const juce::String& text) { m_noticesAfterRead.add(text); }

    // The slots whose presets were not read from the connected pedal.
    juce::Array<int> UnreadSlots() const;
    // Slot numbers as the user reads them, runs joined: "5 (02A), 9 (03A) to
    // 12 (03D)".
    static juce::String SlotListText(const juce::Array<int>& slots);
    static juce::String SlotName(int slot);
    // What an automatic restore stopped now still has to send: "It goes on
    // when the pedal is plugged in again." included; empty when none runs.
    juce::String UnfinishedRestoreText() const;

    bool IsBackupPending() const { return m_bBackupAfterRead; }
    int GetRenameSlot() const { return m_nRenameSlot; }
    int GetExportSlot() const { return m_nExportSlot; }
    bool IsMovePending() const { return m_bMovePending; }

private:
    // Reads one slot again and then runs the action whose slot field is `actionSlot`.
    bool ReadSlotForAction(int slot, int& actionSlot);
    // ---- State actions ----
    void RestorePresetsFromArchive();
    void GetPresetsEntry();
    void GetPresetsTick();
    void PutPresetsEntry();
    void SendTick(int state);
    void PutNextPreset();

    // ---- Steps of the walks ----
    bool SendPresetRequest(int slot);
    bool SendStartRecord();
    bool SendRecord();
    void ShowGetProgress(int slot);
    void ShowPutProgress();
    void FinishRead();
    void RunActionAfterRead();
    // The read again before an update has ended whole: the update goes on, or
    // stops with the user told what it lacks.
    void EndReadAgainForUpdate();
    void FinishSend();
    // Moves the cursor past slots that can't be sent to the connected pedal
    // (never read, another model). False when no slot is left.
    bool SkipUnsendableSlots();
    bool IsSendable(const PresetRecord& slot) const;
    // A reply that was not the expected one, or none in time: one failure of
    // the slot. Below the limit the step is tried again; at the limit the walk
    // ends. Returns true when the walk ended.
    bool CountSlotFailure(const juce::String& what);
    // A read slot's third broken record: the walk passes over it (true) or,
    // after three such slots in a row, ends failed (false).
    bool PassOverUnreadableSlot();
    juce::String FailedReadText() const;
    // A read of every slot that passed over some ends failed, with the rows
    // that were read shown.
    void EndReadPartly();
    // Puts the changes kept over a reconnect back into their slots.
    void PutBackUnsentChanges();
    void ReadNextSlot();
    // Records the send walk starting now will send.
    int CountRecordsToSend() const;
    void EndWalkFailed(const juce::String& what, bool alert = true);
    // A time-out or an unanswered wait: true when the walk ended because the
    // pedal's port has gone.
    bool EndWalkIfPortGone(bool fullCheck);
    // A tick without a reply: counts the time-out down. True when it has run out
    // and the walk goes on (the caller counts the slot's failure); false while it
    // runs, or when the walk ended because the port has gone.
    bool ReplyTimedOut();
    void EndWalk();
    void StartProfiling();
    void EndProfiling(const juce::String& label);
    bool IsIdleWithPedal() const;

    DeviceEngine& m_engine;
    PresetBank& m_bank;

    bool m_bBackupAfterRead = false;
    int m_nRenameSlot = -1;
    bool m_bMovePending = false;
    int m_nMoveFrom = -1;
    int m_nMoveTo = -1;
    int m_nExportSlot = -1;
    // The last slot the current read walk may visit.
    int m_nLastSlotToRead = 127;
    bool m_bPutStart = false;
    int m_nPutCount = 0;
    int m_nPutSent = 0;
    // Failures of the slot at the cursor since it was last advanced.
    int m_nSlotFailures = 0;
    // Ticks spent waiting for the current reply.
    int m_nWaitTicks = 0;
    // Slots of this read walk that were passed over, and how many in a row.
    juce::Array<int> m_skippedReads;
    int m_nSkippedInRow = 0;
    juce::StringArray m_noticesAfterRead;
    UnsentSlotChanges m_unsentChanges;
    ReadAgainBeforeBackup m_readAgain;
};
