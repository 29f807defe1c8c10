#pragma once
// What each pedal is owed: the automatic restore of its backup after a
// firmware update (PendingRestore), and the slot changes it has not
// acknowledged yet (a move, a rename, an import, a restore from a file cut by
// an unplug). Both are kept across other pedals and restarts.
//
// Which pedal is which: a pedal is its model and its serial number. Within
// one update, the board that was backed up and handed to its bootloader is
// also known by its USB socket: the same model coming back on that socket is
// that board, whatever serial number it gives now (none, or one changed by the
// flash). A pedal without a serial number is known only that way: outside
// its update the tool can't tell it from another one, and says where its
// backup is instead of restoring it.
//
// The rule at identification: the pedal that is identified gets its own
// debts -- its restore when its chip was erased since the backup, then, once
// its presets have been read, its unsent changes back into their slots, marked
// to be sent, unless the pedal's slot was changed on the pedal since; every
// other pedal's debts are kept as they are. A debt is paid only by the pedal
// acknowledging it.
//
// What was stored is outside input (the settings file is the user's): it is
// read within bounds, a restore only of one of the tool's own automatic
// backups, and for at most kMaxPedals pedals.
#include "presets/PendingRestore.h"
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

class PresetBank;

class PedalDebts
{
public:
    using State = PendingRestore::State;
    using Verdict = PendingRestore::Verdict;

    // The most pedals whose debts are kept; the one owed the longest goes first.
    static constexpr int kMaxPedals = 8;
    // The stored text: no longer than the debts of kMaxPedals pedals can be
    // (every slot owed with its largest record, twice), and no deeper than
    // its form nests.
    static constexpr int kMaxStoredChars = kMaxPedals * (128 * 2 * (2 * PresetRecord::kMaxImageBytes + 32) + 4096);
    static constexpr int kMaxStoredDepth = 6;

    // A pedal as the tool sees it: its model, its serial number ("None" or
    // empty when it gives none), and the USB socket of its port (empty when
    // not known).
    struct Pedal
    {
        Pedal(int modelId = 0, juce::String serialNumber = {}, juce::String usbSocket = {})
            : model(modelId), serial(std::move(serialNumber)), socket(std::move(usbSocket))
        {
        }
        int model = 0;
        juce::String serial;
        juce::String socket;
    };

    static bool IsKnownSerial(const juce::String& serial);
    // Whether `file` is one of the tool's own automatic backups: an
    // "AutoBackup*.psx" inside `backupFolder` (the tool writes nowhere else).
    static bool IsOwnAutomaticBackup(const juce::File& file, const juce::File& backupFolder);
    // A slot's stored key: "0" to "127" exactly; -1 for anything else.
    static int SlotFromKey(const juce::String& key);

    // ---- the automatic restore ----
    // A backup of `pedal`'s presets was written; it replaces only that pedal's.
    void BackupWritten(const juce::File& file, const Pedal& pedal, const juce::String& checksum);
    // `pedal` was told to start its bootloader: until the update ends it is
    // the board that comes back on its socket.
    void HandedOver(const Pedal& pedal);
    // A chip was erased: the one of the pedal(s) that left for the bootloader
    // and were not identified since; when none did (a board found in its
    // bootloader with nothing known), every pending restore counts as erased.
    void Erased();
    // The update flow ended (or the wait for the pedal after it): a backup
    // whose pedal never left is dropped; the backup of a board that did not
    // come back and can't be known by anything else is said, with how to load
    // it, and dropped.
    void UpdateEnded();
    // Whether `pedal` is the board handed over in this update, back.
    bool IsHandedOverBoard(const Pedal& pedal) const;
    // `pedal` was identified at the end of its connection's settings read:
    // the verdict on its own restore (every other one is kept).
    Verdict PedalIdentified(const Pedal& pedal);
    // The running restore's file can't be used: dropped, said once.
    void RestoreUnreadable(const juce::String& reason);
    // The running restore's last command was answered: it is paid.
    void SettingsSet();
    // The running restore stopped before its end.
    void Stopped();

    // ---- slot changes ----
    // The bank's slots become `pedal`'s; the changes still marked in them are
    // kept first for the pedal they were made for.
    void SlotsNowOf(const PresetBank& bank, const Pedal& pedal);
    // The pedal's `slot` was read as `read`.
    void SlotRead(int slot, const PresetRecord& read);
    // A send walk begins: its marked slots are owed to the pedal until it
    // acknowledges them (a walk of the running restore is owed by the restore).
    void KeepMarkedSlots(const PresetBank& bank);
    // The pedal acknowledged `sent` into `slot`.
    void RecordAcknowledged(int slot, const PresetRecord& sent);
    // After the pedal's read: its unsent changes back into their slots,
    // marked to be sent. Returns their slots. A slot that the pedal now holds
    // otherwise than when the change was made was changed on the pedal: it
    // keeps the pedal's preset, and the change is dropped (in `notSent`).
    juce::Array<int> PutBack(PresetBank& bank, juce::Array<int>* notSent = nullptr);

    // The tool closes: what the bank still had to send is kept, a running
    // restore goes on at the next start.
    void ToolClosed(const PresetBank& bank);

    // ---- state ----
    // The restore owed to `pedal`; null when none is pending.
    const PendingRestore* RestoreOf(const Pedal& pedal) const;
    // The state of `pedal`'s restore (None when it never had one).
    State RestoreStateOf(const Pedal& pedal) const;
    // The restore that runs now; null when none does.
    const PendingRestore* Running() const;
    bool IsRestoring() const { return Running() != nullptr; }
    // The number of changes owed to `pedal`.
    int CountUnsent(const Pedal& pedal) const;
    // The number of pedals owed anything.
    int CountPedals() const { return static_cast<int>(m_debts.size()); }

    // The stored form, and back. Text beyond the bounds or that does not
    // parse leaves nothing owed (said); entries that don't parse are left
    // out; a restore is taken only of an automatic backup inside
    // `backupFolder`. The form of the earlier version (by serial number only)
    // is taken over: a restore for the model its archive names, a change for
    // the model of its record.
    juce::String ToText() const;
    void FromText(const juce::String& text, const juce::File& backupFolder);
    // The stored form of an older version: one pending restore, without the
    // backup's checksum. Taken only for an automatic backup inside
    // `backupFolder`; its checksum is taken now.
    void TakeSingleRestore(const juce::String& text, const juce::File& backupFolder);

    // Lines for the log.
    std::function<void(const juce::String&)> onLog;
    // What the user must read in the window (and the log): where a backup is
    // that the tool can't put back by itself, what was dropped and why.
    std::function<void(const juce::String&)> onTell;
    // Called after every change of what would be stored; `settled` is false
    // for a change that only moves a running restore on by one record.
    std::function<void(bool settled)> onChange;

private:
    // A pedal's key: its model and serial number; an empty serial number is
    // the board of this update that gives none.
    using Key = std::pair<int, juce::String>;

    struct Owed
    {
        PresetRecord sends;
        // What the pedal held in the slot when the change was made (none when
        // not known).
        std::optional<PresetRecord> over;
    };

    struct Debt
    {
        PendingRestore restore;
        std::map<int, Owed> unsent;
        juce::uint64 since = 0;
    };

    // The board handed over in this update.
    struct Board
    {
        Key key;
        juce::String socket;
        bool back = false;
    };

    static Key KeyOf(const Pedal& pedal);
    static juce::String NameOf(const Key& key);
    Debt& DebtOf(const Key& key);
    const Debt* Find(const Key& key) const;
    void MoveDebt(const Key& from, const Key& to);
    void DropOldestBeyondBound(const Key& keep);
    PendingRestore* RunningRestore();
    const Key* RunningKey() const;
    void KeepMarked(const PresetBank& bank, const Key& key);
    void Hook(PendingRestore& restore);
    void ForgetBoard();
    void TakeStored(const Key& key, const juce::var& restore, const juce::var& unsent, const juce::var& over,
                    const juce::File& backupFolder);
    void TakeStoredV1(const juce::String& serial, const juce::var& entry, const juce::File& backupFolder);
    std::map<int, Owed> ReadOwed(const juce::var& unsent, const juce::var& over, int onlyModel) const;
    void Changed(bool settled = true);
    void Say(const juce::String& text) const;
    void Tell(const juce::String& text) const;

    std::map<Key, Debt> m_debts;
    juce::uint64 m_nextSince = 1;
    std::optional<Board> m_board;
    // The pedal whose presets the bank's slots hold (none: no known pedal),
    // and what that pedal holds as far as the tool knows.
    std::optional<Key> m_slotsKey;
    std::map<int, PresetRecord> m_held;
    // A record acknowledgement is in progress (not a settled change).
    bool m_bAcknowledging = false;
};
