// ".psx" archive reader: bounded reads on any bytes; a refused archive changes
// nothing in the bank; what loaded is written out, and that archive reads back
// to the same slots and writes to the same bytes again.
#include "presets/PresetBank.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
std::vector<PresetRecord> Slots(PresetBank& bank)
{
    std::vector<PresetRecord> slots;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        slots.push_back(*bank.GetSlot(i));
    return slots;
}

bool SameSlots(PresetBank& bank, const std::vector<PresetRecord>& slots, bool withFlags)
{
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord& slot = *bank.GetSlot(i);
        const PresetRecord& other = slots[static_cast<size_t>(i)];
        if (!slot.HasSameContents(other) || slot.m_nModelId != other.m_nModelId
            || (withFlags && slot.IsPendingSend() != other.IsPendingSend()))
            return false;
    }
    return true;
}

// A bank with one slot of its own, not marked to be sent.
void Prepare(PresetBank& bank)
{
    bank.GetSlot(5)->Init(&bank, 1, true);
    bank.GetSlot(5)->SetName("Untouched");
    bank.GetSlot(5)->SetPendingSend(false);
    bank.SetModified(false);
    bank.SetCursor(9);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int modelId = data[0] % 4;
    const juce::MemoryBlock archive(data + 1, size - 1);

    PresetBank bank;
    Prepare(bank);
    const auto before = Slots(bank);

    juce::String error;
    if (!bank.LoadArchiveData(archive, modelId, error))
    {
        if (error.isEmpty() || !SameSlots(bank, before, true) || bank.IsModified() || bank.IsSettingsPresent()
            || bank.GetCursor() != 9)
            std::abort();
        return 0;
    }
    if (bank.GetCursor() != 0 || !bank.IsModified())
        std::abort();

    const juce::MemoryBlock written = bank.BuildArchiveData(modelId, 0);
    PresetBank again;
    Prepare(again);
    if (!again.LoadArchiveData(written, modelId, error))
        std::abort();
    if (!SameSlots(again, Slots(bank), false))
        std::abort();
    if (again.BuildArchiveData(modelId, 0) != written)
        std::abort();
    return 0;
}
