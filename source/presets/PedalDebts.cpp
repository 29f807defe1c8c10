/*
 * Tracks, per pedal keyed by model and serial, what it is owed: a PendingRestore of the backup
 * taken before a firmware update, and marked slot changes not yet acknowledged, each with what the
 * slot held before. Update events reach the restores through BackupWritten, HandedOver, Erased,
 * UpdateEnded and PedalIdentified. A pedal without a serial is followed only as the board of its
 * update, by socket and model. SlotsNowOf names the connected pedal whose slots SlotRead and
 * RecordAcknowledged follow; KeepMarked saves its marked slots and PutBack returns them to the
 * bank. Every change calls onChange, flagged settled or not; ToText and FromText give the stored
 * JSON.
 */
#include "presets/PedalDebts.h"

#include "presets/PlatformTable.h"
#include "presets/PresetBank.h"
#include "support/BoundedJson.h"
#include "support/RegularFileRead.h"
#include "support/Utilities.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The stored form: 1 kept pedals by serial number alone, 2 by model and
// serial number, with what each owed slot held when its change was made.
constexpr int kEarlierFormVersion = 1;
constexpr int kFormVersion = 2;
// Models whose presets a pedal can be owed.
constexpr int kFirstModel = 1;
constexpr int kLastModel = 3;

bool IsModel(int model)
{
    return model >= kFirstModel && model <= kLastModel;
}

// The model whose platform key opens the archive `data`; 0 for none.
int ArchiveModel(const juce::MemoryBlock& data)
{
    // Tries each model's four platform key bytes against the archive's first four bytes; the first
    // match wins, and data shorter than four bytes matches nothing.
    for (int model = kFirstModel; model <= kLastModel; ++model)
    {
        std::uint8_t key[4];
        if (data.getSize() >= 4 && PlatformKeyBytes(model, key) && std::memcmp(data.getData(), key, 4) == 0)
            return model;
    }
    return 0;
}

juce::String RecordText(const PresetRecord& record)
{
    return juce::String(record.m_nModelId) + ":" + record.Serialize().trimEnd();
}

// A stored "model:record" of `model`; false when it is not one.
bool ReadRecordText(const juce::String& text, int model, PresetRecord& record)
{
    const juce::String stored = text.upToFirstOccurrenceOf(":", false, false);
    // The prefix must be digits spelling `model` exactly: for model 2, "2:..." passes while
    // "02:..." and "3:..." fail.
    if (!stored.containsOnly("0123456789") || stored != juce::String(model))
        return false;
    record = PresetRecord(nullptr, model, false);
    return record.ParseSerialized(text.fromFirstOccurrenceOf(":", false, false), -1, model);
}
} // namespace

bool PedalDebts::IsKnownSerial(const juce::String& serial)
{
    // Both the empty string and the literal "None" mean no serial number.
    return serial.isNotEmpty() && serial != "None";
}

bool PedalDebts::IsOwnAutomaticBackup(const juce::File& file, const juce::File& backupFolder)
{
    // Only AutoBackup*.psx files inside the backup folder pass; every restore read from the stored
    // settings must pass this.
    return IsPathInsideFolder(file, backupFolder) && file.getFileName().startsWith("AutoBackup")
        && file.hasFileExtension(".psx");
}

int PedalDebts::SlotFromKey(const juce::String& key)
{
    // At most three digits keep getIntValue in range. "7" gives 7; "07" gives -1 because String(7)
    // is "7"; any number at or past kNumSlots gives -1.
    if (key.isEmpty() || key.length() > 3 || !key.containsOnly("0123456789"))
        return -1;
    const int slot = key.getIntValue();
    // One spelling per slot: no leading zeros.
    return juce::String(slot) == key && slot < PresetBank::kNumSlots ? slot : -1;
}

PedalDebts::Key PedalDebts::KeyOf(const Pedal& pedal)
{
    // Unknown serials become empty, so every pedal of one model without a serial shares one key.
    return { pedal.model, IsKnownSerial(pedal.serial) ? pedal.serial : juce::String() };
}

juce::String PedalDebts::NameOf(const Key& key)
{
    return key.second.isEmpty() ? juce::String("the pedal without a serial number") : "S/N " + key.second;
}

PedalDebts::Debt& PedalDebts::DebtOf(const Key& key)
{
    // A new debt gets the next age counter and has its restore's callbacks attached before any
    // use. It may also push the oldest other debt out past kMaxPedals.
    auto [it, created] = m_debts.try_emplace(key);
    if (created)
    {
        it->second.since = m_nextSince++;
        Hook(it->second.restore);
        DropOldestBeyondBound(key);
    }
    return it->second;
}

const PedalDebts::Debt* PedalDebts::Find(const Key& key) const
{
    const auto it = m_debts.find(key);
    return it != m_debts.end() ? &it->second : nullptr;
}

void PedalDebts::DropOldestBeyondBound(const Key& keep)
{
    while (static_cast<int>(m_debts.size()) > kMaxPedals)
    {
        // Never the pedal just added, the running restore's or the board's.
        const Key* running = RunningKey();
        // Picks the smallest `since` among the debts that may go; when all are protected, the loop
        // ends with more than kMaxPedals kept.
        auto oldest = m_debts.end();
        for (auto it = m_debts.begin(); it != m_debts.end(); ++it)
        {
            if (it->first == keep || (running != nullptr && it->first == *running)
                || (m_board && it->first == m_board->key))
                continue;
            if (oldest == m_debts.end() || it->second.since < oldest->second.since)
                oldest = it;
        }
        if (oldest == m_debts.end())
            return;
        juce::String what = "the changes it had not taken";
        if (oldest->second.restore.IsPending())
            what = "the restore of " + oldest->second.restore.GetFile().getFullPathName() + " (left on disk)";
        Tell("What " + NameOf(oldest->first) + " was owed is dropped (" + what + "): the tool keeps what at most "
             + juce::String(kMaxPedals) + " pedals are owed.");
        // The connected pedal's slot key is cleared with it, so KeepMarkedSlots cannot recreate
        // the dropped debt.
        if (m_slotsKey && *m_slotsKey == oldest->first)
            m_slotsKey.reset();
        m_debts.erase(oldest);
        Changed();
    }
}

void PedalDebts::Hook(PendingRestore& restore)
{
    // Log lines go to Say. Restore changes made during RecordAcknowledged are reported unsettled,
    // so they are saved with the next settled change.
    restore.onLog = [this](const juce::String& text) { Say(text); };
    restore.onChange = [this] { Changed(!m_bAcknowledging); };
}

void PedalDebts::MoveDebt(const Key& from, const Key& to)
{
    // The restore moves through its stored form and the unsent map is moved, because erasing the
    // old entry drops its hooks and DebtOf gives the new one fresh ones. A restore or slot already
    // under `to` is overwritten.
    auto it = m_debts.find(from);
    if (it == m_debts.end() || from == to)
        return;
    const juce::var restore = it->second.restore.ToVar();
    auto unsent = std::move(it->second.unsent);
    m_debts.erase(it);
    auto& debt = DebtOf(to);
    if (!restore.isVoid())
        debt.restore.FromVar(restore);
    // Unsent changes follow only to a known serial; moved to a serial-less key, they are dropped.
    if (IsKnownSerial(to.second))
        for (auto& [slot, owed] : unsent)
            debt.unsent.insert_or_assign(slot, std::move(owed));
    Changed();
}

// ---------------------------------------------------------------------------
// The automatic restore

void PedalDebts::BackupWritten(const juce::File& file, const Pedal& pedal, const juce::String& checksum)
{
    if (!IsModel(pedal.model))
        return;
    DebtOf(KeyOf(pedal)).restore.BackupWritten(file, checksum);
}

void PedalDebts::HandedOver(const Pedal& pedal)
{
    const Key key = KeyOf(pedal);
    auto it = m_debts.find(key);
    if (it == m_debts.end() || !it->second.restore.IsPending())
        return;
    it->second.restore.HandedOver();
    // The board remembers the key and USB socket, with back false until PedalIdentified sees the
    // same socket and model again.
    m_board = Board { key, pedal.socket, false };
    if (key.second.isEmpty())
        Tell("Your presets were backed up to " + it->second.restore.GetFile().getFullPathName()
             + ". This pedal gives no serial number: they go back into it when it comes back on the same USB "
               "socket during this update; if they don't, load that file with RESTORE.");
}

void PedalDebts::Erased()
{
    // When any restore reports IsAway, only those hear of the erase; when none does, every restore
    // does.
    bool anyAway = false;
    for (auto& [key, debt] : m_debts)
        anyAway = anyAway || debt.restore.IsAway();
    for (auto& [key, debt] : m_debts)
        if (!anyAway || debt.restore.IsAway())
            debt.restore.Erased();
}

void PedalDebts::UpdateEnded()
{
    // Every restore hears the end first, so the checks below see their state after it.
    for (auto& [key, debt] : m_debts)
        debt.restore.UpdateEnded();
    // Below, each serial-less restore still pending is told to the user with its file and
    // forgotten, except the board's when it came back.
    const bool boardBack = m_board && m_board->back;
    for (auto& [key, debt] : m_debts)
    {
        // Nothing but its socket told such a board apart: once its update is
        // over without it, the tool can't know it again.
        if (!key.second.isEmpty() || !debt.restore.IsPending() || (boardBack && key == m_board->key))
            continue;
        Tell("Your presets were not restored by themselves: the pedal that gives no serial number did not come "
             "back on its USB socket during the update. They were backed up to "
             + debt.restore.GetFile().getFullPathName() + ": load that file with RESTORE.");
        debt.restore.Forget();
    }
    if (!m_board)
        return;
    const auto* debt = Find(m_board->key);
    // A board that is back keeps its socket while its restore goes on.
    if (!boardBack || debt == nullptr || !debt->restore.IsPending())
        ForgetBoard();
}

void PedalDebts::ForgetBoard()
{
    m_board.reset();
}

bool PedalDebts::IsHandedOverBoard(const Pedal& pedal) const
{
    return m_board && pedal.socket.isNotEmpty() && pedal.socket == m_board->socket
        && pedal.model == m_board->key.first;
}

PedalDebts::Verdict PedalDebts::PedalIdentified(const Pedal& pedal)
{
    const Key key = KeyOf(pedal);
    bool known = IsKnownSerial(pedal.serial) && IsModel(pedal.model);
    if (IsHandedOverBoard(pedal))
    {
        // The board of this update, back on its socket as the same model.
        if (m_board->key != key)
        {
            // Example: a board stored as model 2 without a serial returns reporting S/N 123. Its
            // debt moves to (2, "123") and the board key follows, so the lookup below finds it.
            Say("The pedal updated as " + NameOf(m_board->key) + " came back on its USB socket as " + NameOf(key)
                + ": what it was owed is its own.");
            MoveDebt(m_board->key, key);
            m_board->key = key;
        }
        // A returning board counts as known even without a serial, so its own restore is asked.
        m_board->back = true;
        known = true;
    }
    Verdict own = Verdict::Nothing;
    // The pedal's own restore decides first; only when it answers Nothing is every pending restore
    // logged as kept for its owner.
    if (known)
        if (auto it = m_debts.find(key); it != m_debts.end())
            own = it->second.restore.PedalIdentified();
    if (own != Verdict::Nothing)
        return own;
    bool others = false;
    for (const auto& [owner, debt] : m_debts)
    {
        if (!debt.restore.IsPending())
            continue;
        Say("Automatic backup " + debt.restore.GetFile().getFileName() + " kept for " + NameOf(owner)
            + " (model " + juce::String(owner.first) + "); not restored into " + NameOf(key) + " (model "
            + juce::String(pedal.model) + ")");
        others = true;
    }
    return others ? Verdict::OtherPedal : Verdict::Nothing;
}

PendingRestore* PedalDebts::RunningRestore()
{
    // Returns the first restoring debt in map order. The event forwarders below reach it alone,
    // and with none restoring they drop the event.
    for (auto& [key, debt] : m_debts)
        if (debt.restore.IsRestoring())
            return &debt.restore;
    return nullptr;
}

const PedalDebts::Key* PedalDebts::RunningKey() const
{
    for (const auto& [key, debt] : m_debts)
        if (debt.restore.IsRestoring())
            return &key;
    return nullptr;
}

const PendingRestore* PedalDebts::Running() const
{
    return const_cast<PedalDebts*>(this)->RunningRestore();
}

void PedalDebts::RestoreUnreadable(const juce::String& reason)
{
    if (auto* restore = RunningRestore())
        restore->Unreadable(reason);
}

void PedalDebts::SettingsSet()
{
    if (auto* restore = RunningRestore())
        restore->SettingsSet();
}

void PedalDebts::Stopped()
{
    if (auto* restore = RunningRestore())
        restore->Stopped();
}

PedalDebts::State PedalDebts::RestoreStateOf(const Pedal& pedal) const
{
    // Looks up the plain key, so a serial-less pedal gets the state of its model's shared entry.
    const auto* debt = Find(KeyOf(pedal));
    return debt != nullptr ? debt->restore.GetState() : State::None;
}

const PendingRestore* PedalDebts::RestoreOf(const Pedal& pedal) const
{
    // A pedal without a serial number is owed only as the board of its update.
    const bool board = IsHandedOverBoard(pedal);
    if (!IsKnownSerial(pedal.serial) && !board)
        return nullptr;
    // The board's stored key is used even when the pedal now reports another serial; any restore
    // not pending gives null.
    const auto* debt = Find(board ? m_board->key : KeyOf(pedal));
    return debt != nullptr && debt->restore.IsPending() ? &debt->restore : nullptr;
}

// ---------------------------------------------------------------------------
// Slot changes

void PedalDebts::KeepMarked(const PresetBank& bank, const Key& key)
{
    // Slot changes are kept only for known serials of models 1 to 3, which alone tell pedals
    // apart.
    if (!IsKnownSerial(key.second) || !IsModel(key.first))
        return;
    bool changed = false;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        // A slot qualifies when it is marked for sending, of this model and with a nonempty image.
        // A change already kept with the same contents is left as it is.
        if (!slot->IsPendingSend() || slot->m_nModelId != key.first || slot->BuildImage().empty())
            continue;
        auto& unsent = DebtOf(key).unsent;
        auto it = unsent.find(i);
        if (it != unsent.end() && it->second.sends.HasSameContents(*slot))
            continue;
        // `over` starts empty. It takes the earlier kept change's `over`, else this session's read
        // of the slot; otherwise it stays empty, and PutBack then puts the change back unchecked.
        Owed owed { PresetRecord(nullptr, key.first, false), std::nullopt };
        owed.sends.AssignContents(*slot);
        // An earlier change not yet taken leaves the pedal's slot as it was then.
        if (it != unsent.end())
            owed.over = it->second.over;
        else if (const auto held = m_held.find(i); held != m_held.end())
            owed.over = held->second;
        unsent.insert_or_assign(i, std::move(owed));
        changed = true;
    }
    if (changed)
        Changed();
}

void PedalDebts::SlotsNowOf(const PresetBank& bank, const Pedal& pedal)
{
    // The marks of a restore that stopped short are that restore's own
    // records: it sends them again itself.
    if (m_slotsKey)
    {
        // Before switching, the previous pedal's marked slots are kept unless its restore is
        // armed.
        const auto* debt = Find(*m_slotsKey);
        if (debt == nullptr || !debt->restore.IsArmed())
            KeepMarked(bank, *m_slotsKey);
    }
    // Reads and the key are reset for the new pedal. Without a known serial and model no key is
    // set, and slot events are ignored until the next call.
    m_held.clear();
    m_slotsKey.reset();
    if (IsKnownSerial(pedal.serial) && IsModel(pedal.model))
        m_slotsKey = KeyOf(pedal);
}

void PedalDebts::SlotRead(int slot, const PresetRecord& read)
{
    if (!m_slotsKey || slot < 0 || slot >= PresetBank::kNumSlots)
        return;
    PresetRecord held(nullptr, read.m_nModelId, false);
    held.AssignContents(read);
    m_held.insert_or_assign(slot, held);
}

void PedalDebts::KeepMarkedSlots(const PresetBank& bank)
{
    const Key* running = RunningKey();
    if (!m_slotsKey || (running != nullptr && *running == *m_slotsKey))
        return;
    KeepMarked(bank, *m_slotsKey);
}

void PedalDebts::RecordAcknowledged(int slot, const PresetRecord& sent)
{
    // One record moves a walk on by one: stored with the next settled change.
    m_bAcknowledging = true;
    if (auto* restore = RunningRestore())
        restore->RecordAcknowledged(slot);
    m_bAcknowledging = false;
    // Next, the sent record counts as what the slot holds, and a kept change with exactly these
    // contents is settled and removed.
    if (!m_slotsKey)
        return;
    SlotRead(slot, sent);
    auto it = m_debts.find(*m_slotsKey);
    if (it == m_debts.end())
        return;
    auto& unsent = it->second.unsent;
    auto kept = unsent.find(slot);
    if (kept != unsent.end() && kept->second.sends.HasSameContents(sent))
    {
        unsent.erase(kept);
        Changed(false);
    }
}

// Returns the indices put back into the bank. notSent collects dropped changes whose contents the
// pedal does not show.
juce::Array<int> PedalDebts::PutBack(PresetBank& bank, juce::Array<int>* notSent)
{
    juce::Array<int> slots;
    if (!m_slotsKey)
        return slots;
    const auto it = m_debts.find(*m_slotsKey);
    if (it == m_debts.end())
        return slots;
    auto& unsent = it->second.unsent;
    bool dropped = false;
    for (auto owed = unsent.begin(); owed != unsent.end();)
    {
        const int index = owed->first;
        PresetRecord* slot = bank.GetSlot(index);
        if (slot == nullptr)
        {
            ++owed;
            continue;
        }
        const auto& over = owed->second.over;
        // `read` means the slot was read as the change's model. Example: held A, change B. If the
        // pedal now shows C, the change is dropped and listed in notSent; if it shows B, it is
        // dropped silently; if it shows A, B goes back. Unread slots and changes without `over`
        // always go back.
        const bool read = !slot->m_bPendingRead && slot->m_nModelId == owed->second.sends.m_nModelId;
        if (read && over && !slot->HasSameContents(*over))
        {
            // Changed since, on the pedal (or the change itself was taken
            // unacknowledged): the pedal's preset stays.
            if (notSent != nullptr && !slot->HasSameContents(owed->second.sends))
                notSent->add(index);
            owed = unsent.erase(owed);
            dropped = true;
            continue;
        }
        // The slot is reinitialised for the change's model before taking its contents, then marked
        // changed with no read pending.
        slot->Init(&bank, owed->second.sends.m_nModelId, true);
        slot->AssignContents(owed->second.sends);
        slot->m_bPendingRead = false;
        slot->MarkChanged();
        slots.add(index);
        ++owed;
    }
    // Only drops change the stored debt; changes put back stay in `unsent` until acknowledged.
    if (dropped)
        Changed();
    return slots;
}

int PedalDebts::CountUnsent(const Pedal& pedal) const
{
    if (!IsKnownSerial(pedal.serial))
        return 0;
    const auto* debt = Find(KeyOf(pedal));
    return debt != nullptr ? static_cast<int>(debt->unsent.size()) : 0;
}

void PedalDebts::ToolClosed(const PresetBank& bank)
{
    // An empty pedal keeps the current pedal's marks and clears the slot key before the running
    // restore hears of the close.
    SlotsNowOf(bank, {});
    if (auto* restore = RunningRestore())
        restore->ToolClosed();
}

// ---------------------------------------------------------------------------
// Stored form

juce::String PedalDebts::ToText() const
{
    // Each entry carries its debt's age, so the list can be sorted oldest first.
    std::vector<std::pair<juce::uint64, juce::var>> entries;
    for (const auto& [key, debt] : m_debts)
    {
        const juce::var restore = debt.restore.ToVar();
        if (restore.isVoid() && debt.unsent.empty())
            continue;
        auto* entry = new juce::DynamicObject();
        // Each new DynamicObject is held by a var at once, whose reference count then owns it.
        const juce::var keepEntry(entry);
        entry->setProperty("model", key.first);
        entry->setProperty("serial", key.second);
        if (!restore.isVoid())
            entry->setProperty("restore", restore);
        if (!debt.unsent.empty())
        {
            auto* slots = new juce::DynamicObject();
            const juce::var keepSlots(slots);
            auto* over = new juce::DynamicObject();
            const juce::var keepOver(over);
            for (const auto& [index, owed] : debt.unsent)
            {
                slots->setProperty(juce::String(index), RecordText(owed.sends));
                if (owed.over)
                    over->setProperty(juce::String(index), RecordText(*owed.over));
            }
            entry->setProperty("unsent", keepSlots);
            if (!over->getProperties().isEmpty())
                entry->setProperty("over", keepOver);
        }
        entries.emplace_back(debt.since, keepEntry);
    }
    if (entries.empty())
        return {};
    // The longest owed first: the bound drops from the front.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    juce::Array<juce::var> pedals;
    for (const auto& entry : entries)
        pedals.add(entry.second);
    auto* root = new juce::DynamicObject();
    const juce::var keepRoot(root);
    root->setProperty("version", kFormVersion);
    root->setProperty("pedals", pedals);
    // Gives one-line JSON, e.g. {"version": 2, "pedals": [{"model": 1, "serial": "123", "unsent":
    // {"5": "1:..."}}]}.
    return juce::JSON::toString(keepRoot, true);
}

std::map<int, PedalDebts::Owed> PedalDebts::ReadOwed(const juce::var& unsent, const juce::var& over,
                                                      int onlyModel) const
{
    std::map<int, Owed> owed;
    auto* slots = unsent.getDynamicObject();
    if (slots == nullptr)
        return owed;
    for (const auto& stored : slots->getProperties())
    {
        // A bad slot key, a non-string value or a record of another model skips that entry alone.
        const int index = SlotFromKey(stored.name.toString());
        Owed entry;
        if (index < 0 || !stored.value.isString() || !ReadRecordText(stored.value.toString(), onlyModel, entry.sends))
            continue;
        // `over` is matched by the same slot key; a missing or unreadable one leaves the change
        // without it.
        const juce::var before = over.getProperty(stored.name, {});
        PresetRecord held;
        if (before.isString() && ReadRecordText(before.toString(), onlyModel, held))
            entry.over = held;
        owed.insert_or_assign(index, std::move(entry));
    }
    return owed;
}

void PedalDebts::TakeStored(const Key& key, const juce::var& restoreVar, const juce::var& unsentVar,
                            const juce::var& overVar, const juce::File& backupFolder)
{
    if (!IsModel(key.first))
        return;
    PendingRestore restore;
    restore.FromVar(restoreVar);
    bool withRestore = restore.IsPending();
    const juce::String path = restore.GetFile().getFullPathName();
    // A restore is taken only for one of the tool's own automatic backups and a pedal with a
    // serial. Otherwise the user is told of the file, and the slot changes alone may still be
    // taken.
    if (withRestore && !IsOwnAutomaticBackup(restore.GetFile(), backupFolder))
    {
        Tell("The stored restore of " + path + " into " + NameOf(key)
             + " is not taken: that file is not one of the tool's automatic backups.");
        withRestore = false;
    }
    if (withRestore && key.second.isEmpty())
    {
        Tell("Your presets were not restored by themselves: the tool was closed during the update of a pedal that "
             "gives no serial number. They were backed up to "
             + path + ": load that file with RESTORE.");
        withRestore = false;
    }
    // Slot changes are read only for known serials; a key with neither a restore nor changes
    // creates no debt.
    auto unsent = IsKnownSerial(key.second) ? ReadOwed(unsentVar, overVar, key.first) : std::map<int, Owed>();
    if (!withRestore && unsent.empty())
        return;
    auto& debt = DebtOf(key);
    // Read again into the pedal's own entry, which keeps the hook that stores
    // its changes (a copy would bring none).
    if (withRestore)
        debt.restore.FromVar(restoreVar);
    for (auto& [slot, owed] : unsent)
        debt.unsent.insert_or_assign(slot, std::move(owed));
}

// Each model is offered the same unsent map. ReadRecordText keeps only records of that model, so
// each change lands under its own model.
void PedalDebts::TakeStoredV1(const juce::String& serial, const juce::var& entry, const juce::File& backupFolder)
{
    if (!IsKnownSerial(serial))
        return;
    // The restore, for the model its archive names.
    const juce::var restore = entry.getProperty("restore", {});
    // Form 1 stored no model: the restore is checked in a probe, and its model is read from the
    // archive's key bytes.
    PendingRestore probe;
    probe.FromVar(restore);
    // The restore's own serial must match the serial it was stored under.
    if (probe.IsPending() && restore.getProperty("serial", {}).toString() == serial)
    {
        juce::MemoryBlock data;
        juce::String error;
        int model = 0;
        if (IsOwnAutomaticBackup(probe.GetFile(), backupFolder)
            && ReadRegularFile(probe.GetFile(), PresetBank::kMaxArchiveBytes, data, error))
            model = ArchiveModel(data);
        // Model 0 means the file is not an automatic backup, is unreadable, or is opened by no
        // model's key.
        if (model == 0)
            Tell("The stored restore of " + probe.GetFile().getFullPathName() + " into S/N " + serial
                 + " is not taken: that file is not one of the tool's automatic backups that it can read.");
        else
            TakeStored({ model, serial }, restore, {}, {}, backupFolder);
    }
    // Each change, for the model of its record.
    for (int model = kFirstModel; model <= kLastModel; ++model)
        TakeStored({ model, serial }, {}, entry.getProperty("unsent", {}), {}, backupFolder);
}

void PedalDebts::FromText(const juce::String& text, const juce::File& backupFolder)
{
    // The text replaces every debt, and no board survives a load.
    m_debts.clear();
    m_board.reset();
    if (text.isEmpty())
        return;
    juce::var parsed;
    juce::String error;
    // Length and nesting are bounded by kMaxStoredChars and kMaxStoredDepth; any failure leaves no
    // debts.
    if (!ParseBoundedJson(text, kMaxStoredChars, kMaxStoredDepth, parsed, error))
    {
        Tell("What the pedals were owed could not be read from the settings (" + error
             + "): nothing is restored or sent again by itself.");
        return;
    }
    // Form 1 is an object keyed by serial, form 2 an array of pedal objects; any other version or
    // shape is reported and taken as nothing.
    const int version = static_cast<int>(parsed.getProperty("version", 0));
    const juce::var pedals = parsed.getProperty("pedals", {});
    if (version == kEarlierFormVersion && pedals.getDynamicObject() != nullptr)
    {
        for (const auto& pedal : pedals.getDynamicObject()->getProperties())
            TakeStoredV1(pedal.name.toString(), pedal.value, backupFolder);
    }
    else if (version == kFormVersion && pedals.isArray())
    {
        for (const auto& pedal : *pedals.getArray())
        {
            const juce::var model = pedal.getProperty("model", {});
            const juce::var serial = pedal.getProperty("serial", {});
            // An entry whose model is not an int or whose serial is not a string is skipped.
            if (!model.isInt() || !serial.isString())
                continue;
            const juce::String stored = serial.toString();
            // A stored unknown serial such as "None" becomes the serial-less key, whose restore
            // TakeStored refuses with a message.
            TakeStored({ static_cast<int>(model), IsKnownSerial(stored) ? stored : juce::String() },
                       pedal.getProperty("restore", {}),
                       pedal.getProperty("unsent", {}), pedal.getProperty("over", {}), backupFolder);
        }
    }
    else
    {
        Tell("What the pedals were owed could not be read from the settings (a form this version does not know): "
             "nothing is restored or sent again by itself.");
    }
}

// Takes over the earlier version's single restore record. It needs an absolute path, a known
// serial and a readable automatic backup whose key bytes give the model.
void PedalDebts::TakeSingleRestore(const juce::String& text, const juce::File& backupFolder)
{
    juce::var parsed;
    juce::String error;
    if (!ParseBoundedJson(text, kMaxStoredChars, kMaxStoredDepth, parsed, error))
    {
        Say("The pending restore of the earlier version is not taken over (" + error + ").");
        return;
    }
    const juce::String path = parsed.getProperty("file", {}).toString();
    const juce::String serial = parsed.getProperty("serial", {}).toString();
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !IsKnownSerial(serial))
        return;
    const juce::File file(path);
    juce::MemoryBlock data;
    int model = 0;
    if (IsOwnAutomaticBackup(file, backupFolder) && ReadRegularFile(file, PresetBank::kMaxArchiveBytes, data, error))
        model = ArchiveModel(data);
    if (model == 0)
    {
        Say("Automatic backup " + path + " not taken over from the earlier version: not an automatic backup "
            + "the tool can read.");
        return;
    }
    auto* object = parsed.getDynamicObject();
    // A restore already pending for that pedal is kept over the earlier version's record.
    if (object == nullptr || RestoreOf({ model, serial, {} }) != nullptr)
        return;
    // The backup's MD5 is added to the record before the restore reads it.
    object->setProperty("md5", juce::MD5(data).toHexString());
    DebtOf({ model, serial }).restore.FromVar(parsed);
    Changed();
}

void PedalDebts::Changed(bool settled)
{
    if (onChange)
        onChange(settled);
}

void PedalDebts::Say(const juce::String& text) const
{
    if (onLog)
        onLog(text);
}

void PedalDebts::Tell(const juce::String& text) const
{
    // Messages for the user go to onTell, falling back to the log when none is set.
    if (onTell)
        onTell(text);
    else
        Say(text);
}
