#include "presets/PedalDebts.h"

#include "presets/PresetBank.h"
#include "support/RegularFileRead.h"
#include "support/Utilities.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
constexpr int kFormVersion = 1;
// Models whose presets a pedal can be owed.
constexpr int kFirstModel = 1;
constexpr int kLastModel = 3;
} // namespace

bool PedalDebts::IsKnownSerial(const juce::String& serial)
{
    return serial.isNotEmpty() && serial != "None";
}

PedalDebts::Debt& PedalDebts::DebtOf(const juce::String& serial)
{
    auto [it, created] = m_debts.try_emplace(serial);
    if (created)
        Hook(it->second.restore);
    return it->second;
}

void PedalDebts::Hook(PendingRestore& restore)
{
    restore.onLog = [this](const juce::String& text) { Say(text); };
    restore.onChange = [this] { Changed(!m_bAcknowledging); };
}

// ---------------------------------------------------------------------------
// The automatic restore

void PedalDebts::BackupWritten(const juce::File& file, const juce::String& serial, const juce::String& checksum)
{
    if (!IsKnownSerial(serial))
        return;
    DebtOf(serial).restore.BackupWritten(file, serial, checksum);
}

void PedalDebts::HandedOver(const juce::String& serial)
{
    if (auto it = m_debts.find(serial); IsKnownSerial(serial) && it != m_debts.end())
        it->second.restore.HandedOver();
}

void PedalDebts::Erased()
{
    bool anyAway = false;
    for (auto& [serial, debt] : m_debts)
        anyAway = anyAway || debt.restore.IsAway();
    for (auto& [serial, debt] : m_debts)
        if (!anyAway || debt.restore.IsAway())
            debt.restore.Erased();
}

void PedalDebts::UpdateEnded()
{
    for (auto& [serial, debt] : m_debts)
        debt.restore.UpdateEnded();
}

PedalDebts::Verdict PedalDebts::PedalIdentified(const juce::String& serial)
{
    Verdict own = Verdict::Nothing;
    bool others = false;
    for (auto& [owner, debt] : m_debts)
    {
        const auto verdict = debt.restore.PedalIdentified(serial);
        if (owner == serial && IsKnownSerial(serial))
            own = verdict;
        else
            others = others || verdict == Verdict::OtherPedal;
    }
    return own == Verdict::Nothing && others ? Verdict::OtherPedal : own;
}

PendingRestore* PedalDebts::RunningRestore()
{
    for (auto& [serial, debt] : m_debts)
        if (debt.restore.IsRestoring())
            return &debt.restore;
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

PedalDebts::State PedalDebts::RestoreStateOf(const juce::String& serial) const
{
    const auto it = m_debts.find(serial);
    return it != m_debts.end() ? it->second.restore.GetState() : State::None;
}

const PendingRestore* PedalDebts::RestoreOf(const juce::String& serial) const
{
    const auto it = m_debts.find(serial);
    return it != m_debts.end() && it->second.restore.IsPending() ? &it->second.restore : nullptr;
}

// ---------------------------------------------------------------------------
// Slot changes

void PedalDebts::KeepMarked(const PresetBank& bank, const juce::String& serial, int modelId)
{
    if (!IsKnownSerial(serial) || modelId < kFirstModel || modelId > kLastModel)
        return;
    bool changed = false;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        if (!slot->IsPendingSend() || slot->m_nModelId != modelId || slot->BuildImage().empty())
            continue;
        auto& unsent = DebtOf(serial).unsent;
        auto it = unsent.find(i);
        if (it != unsent.end() && it->second.HasSameContents(*slot))
            continue;
        PresetRecord kept(nullptr, modelId, false);
        kept.AssignContents(*slot);
        unsent.insert_or_assign(i, kept);
        changed = true;
    }
    if (changed)
        Changed();
}

void PedalDebts::SlotsNowOf(const PresetBank& bank, const juce::String& serial, int modelId)
{
    // The marks of a restore that stopped short are that restore's own
    // records: it sends them again itself.
    const auto* restore = RestoreOf(m_slotsSerial);
    if (restore == nullptr || !restore->IsArmed())
        KeepMarked(bank, m_slotsSerial, m_nSlotsModel);
    m_slotsSerial = IsKnownSerial(serial) ? serial : juce::String();
    m_nSlotsModel = modelId;
}

void PedalDebts::KeepMarkedSlots(const PresetBank& bank)
{
    const auto* running = Running();
    if (running != nullptr && running->GetSerial() == m_slotsSerial)
        return;
    KeepMarked(bank, m_slotsSerial, m_nSlotsModel);
}

void PedalDebts::RecordAcknowledged(int slot, const PresetRecord& sent)
{
    // One record moves a walk on by one: stored with the next settled change.
    m_bAcknowledging = true;
    if (auto* restore = RunningRestore())
        restore->RecordAcknowledged(slot);
    m_bAcknowledging = false;
    auto it = m_debts.find(m_slotsSerial);
    if (it == m_debts.end())
        return;
    auto& unsent = it->second.unsent;
    auto kept = unsent.find(slot);
    if (kept != unsent.end() && kept->second.HasSameContents(sent))
    {
        unsent.erase(kept);
        Changed(false);
    }
}

juce::Array<int> PedalDebts::PutBack(PresetBank& bank)
{
    juce::Array<int> slots;
    const auto it = m_debts.find(m_slotsSerial);
    if (it == m_debts.end())
        return slots;
    for (const auto& [index, kept] : it->second.unsent)
    {
        PresetRecord* slot = bank.GetSlot(index);
        if (slot == nullptr)
            continue;
        slot->Init(&bank, kept.m_nModelId, true);
        slot->AssignContents(kept);
        slot->m_bPendingRead = false;
        slot->MarkChanged();
        slots.add(index);
    }
    return slots;
}

int PedalDebts::CountUnsent(const juce::String& serial) const
{
    const auto it = m_debts.find(serial);
    return it != m_debts.end() ? static_cast<int>(it->second.unsent.size()) : 0;
}

void PedalDebts::ToolClosed(const PresetBank& bank)
{
    SlotsNowOf(bank, {}, -1);
    if (auto* restore = RunningRestore())
        restore->ToolClosed();
}

// ---------------------------------------------------------------------------
// Stored form

juce::String PedalDebts::ToText() const
{
    auto* pedals = new juce::DynamicObject();
    const juce::var keepPedals(pedals);
    for (const auto& [serial, debt] : m_debts)
    {
        const juce::var restore = debt.restore.ToVar();
        if (restore.isVoid() && debt.unsent.empty())
            continue;
        auto* entry = new juce::DynamicObject();
        const juce::var keepEntry(entry);
        if (!restore.isVoid())
            entry->setProperty("restore", restore);
        if (!debt.unsent.empty())
        {
            auto* slots = new juce::DynamicObject();
            const juce::var keepSlots(slots);
            for (const auto& [index, record] : debt.unsent)
                slots->setProperty(juce::String(index),
                                   juce::String(record.m_nModelId) + ":" + record.Serialize().trimEnd());
            entry->setProperty("unsent", keepSlots);
        }
        pedals->setProperty(serial, keepEntry);
    }
    if (pedals->getProperties().isEmpty())
        return {};
    auto* root = new juce::DynamicObject();
    const juce::var keepRoot(root);
    root->setProperty("version", kFormVersion);
    root->setProperty("pedals", keepPedals);
    return juce::JSON::toString(keepRoot, true);
}

void PedalDebts::FromText(const juce::String& text)
{
    m_debts.clear();
    const juce::var parsed = juce::JSON::parse(text);
    auto* pedals = parsed.getProperty("pedals", {}).getDynamicObject();
    if (pedals == nullptr || static_cast<int>(parsed.getProperty("version", 0)) != kFormVersion)
        return;
    for (const auto& pedal : pedals->getProperties())
    {
        const juce::String serial = pedal.name.toString();
        if (!IsKnownSerial(serial))
            continue;
        PendingRestore restore;
        restore.FromVar(pedal.value.getProperty("restore", {}));
        std::map<int, PresetRecord> unsent;
        if (auto* slots = pedal.value.getProperty("unsent", {}).getDynamicObject())
        {
            for (const auto& slot : slots->getProperties())
            {
                const juce::String key = slot.name.toString();
                const int index = key.getIntValue();
                const juce::String value = slot.value.toString();
                const int model = value.upToFirstOccurrenceOf(":", false, false).getIntValue();
                PresetRecord record(nullptr, model, false);
                if (!key.containsOnly("0123456789") || index < 0 || index >= PresetBank::kNumSlots
                    || model < kFirstModel || model > kLastModel
                    || !record.ParseSerialized(value.fromFirstOccurrenceOf(":", false, false), -1, model))
                    continue;
                unsent.insert_or_assign(index, record);
            }
        }
        if (!restore.IsPending() && unsent.empty())
            continue;
        // The stored restore must belong to the pedal it is stored under.
        if (restore.IsPending() && restore.GetSerial() != serial)
            continue;
        // Read again into the pedal's own entry, which keeps the hook that
        // stores its changes (a copy would bring none).
        auto& debt = DebtOf(serial);
        debt.restore.FromVar(pedal.value.getProperty("restore", {}));
        debt.unsent = std::move(unsent);
    }
}

void PedalDebts::TakeSingleRestore(const juce::String& text, const juce::File& backupFolder)
{
    const juce::var parsed = juce::JSON::parse(text);
    const juce::String path = parsed.getProperty("file", {}).toString();
    const juce::String serial = parsed.getProperty("serial", {}).toString();
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !IsKnownSerial(serial) || RestoreOf(serial) != nullptr)
        return;
    const juce::File file(path);
    juce::MemoryBlock data;
    juce::String error;
    if (!IsPathInsideFolder(file, backupFolder) || !file.getFileName().startsWith("AutoBackup")
        || !file.hasFileExtension(".psx") || !ReadRegularFile(file, PresetBank::kMaxArchiveBytes, data, error))
    {
        Say("Automatic backup " + path + " not taken over from the earlier version: not an automatic backup "
            + "the tool can read.");
        return;
    }
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;
    object->setProperty("md5", juce::MD5(data).toHexString());
    DebtOf(serial).restore.FromVar(parsed);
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
