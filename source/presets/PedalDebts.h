#pragma once
// What each pedal is owed, by serial number: the automatic restore of its
// backup after a firmware update (PendingRestore), and the slot changes it has
// not acknowledged yet (a move, a rename, an import, a restore from a file cut
// by an unplug). Both are kept across other pedals and restarts.
//
// The rule at identification: the pedal that is identified gets its own
// debts -- its restore when its chip was erased since the backup, then, once
// its presets have been read, its unsent changes back into their slots, marked
// to be sent; every other pedal's debts are kept as they are. A debt is paid
// only by the pedal acknowledging it. A pedal without a serial number can't be
// told from another one: it is owed nothing and gets nothing.
#include "presets/PendingRestore.h"
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

class PresetBank;

class PedalDebts
{
public:
    using State = PendingRestore::State;
    using Verdict = PendingRestore::Verdict;

    static bool IsKnownSerial(const juce::String& serial);

    // ---- the automatic restore ----
    // A backup of `serial`'s presets was written; it replaces only that pedal's.
    void BackupWritten(const juce::File& file, const juce::String& serial, const juce::String& checksum);
    // `serial` was told to start its bootloader.
    void HandedOver(const juce::String& serial);
    // A chip was erased: the one of the pedal(s) that left for the bootloader
    // and were not identified since; when none did (a board found in its
    // bootloader with nothing known), every pending restore counts as erased.
    void Erased();
    // The update flow ended: a backup whose pedal never left is dropped.
    void UpdateEnded();
    // `serial` was identified at the end of its connection's settings read:
    // the verdict on its own restore (every other one is kept).
    Verdict PedalIdentified(const juce::String& serial);
    // The running restore's file can't be used: dropped, said once.
    void RestoreUnreadable(const juce::String& reason);
    // The running restore's last command was answered: it is paid.
    void SettingsSet();
    // The running restore stopped before its end.
    void Stopped();

    // ---- slot changes ----
    // The bank's slots become `serial`'s (model `modelId`); the changes still
    // marked in them are kept first for the pedal they were made for.
    void SlotsNowOf(const PresetBank& bank, const juce::String& serial, int modelId);
    // A send walk begins: its marked slots are owed to the pedal until it
    // acknowledges them (a walk of the running restore is owed by the restore).
    void KeepMarkedSlots(const PresetBank& bank);
    // The pedal acknowledged `sent` into `slot`.
    void RecordAcknowledged(int slot, const PresetRecord& sent);
    // After the pedal's read: its unsent changes back into their slots,
    // marked to be sent. Returns their slots.
    juce::Array<int> PutBack(PresetBank& bank);

    // The tool closes: what the bank still had to send is kept, a running
    // restore goes on at the next start.
    void ToolClosed(const PresetBank& bank);

    // ---- state ----
    // The restore owed to `serial`; null when none is pending.
    const PendingRestore* RestoreOf(const juce::String& serial) const;
    // The state of `serial`'s restore (None when it never had one).
    State RestoreStateOf(const juce::String& serial) const;
    // The restore that runs now; null when none does.
    const PendingRestore* Running() const;
    bool IsRestoring() const { return Running() != nullptr; }
    // The changes owed to `serial` (slot -> record).
    int CountUnsent(const juce::String& serial) const;
    const juce::String& SlotsSerial() const { return m_slotsSerial; }

    // The stored form, and back. Entries that don't parse are left out.
    juce::String ToText() const;
    void FromText(const juce::String& text);
    // The stored form of an older version: one pending restore, without the
    // backup's checksum. Taken only for an automatic backup inside
    // `backupFolder` (the tool writes nowhere else); its checksum is taken now.
    void TakeSingleRestore(const juce::String& text, const juce::File& backupFolder);

    std::function<void(const juce::String&)> onLog;
    // Called after every change of what would be stored; `settled` is false
    // for a change that only moves a running restore on by one record.
    std::function<void(bool settled)> onChange;

private:
    struct Debt
    {
        PendingRestore restore;
        std::map<int, PresetRecord> unsent;
    };

    Debt& DebtOf(const juce::String& serial);
    PendingRestore* RunningRestore();
    void KeepMarked(const PresetBank& bank, const juce::String& serial, int modelId);
    void Hook(PendingRestore& restore);
    void Changed(bool settled = true);
    void Say(const juce::String& text) const;

    std::map<juce::String, Debt> m_debts;
    // The pedal whose presets the bank's slots hold, and its model.
    juce::String m_slotsSerial;
    int m_nSlotsModel = -1;
    // A record acknowledgement is in progress (not a settled change).
    bool m_bAcknowledging = false;
};
