// ".tsv" table importer, from the file's bytes: a refused table changes no
// slot; an accepted one fills at most the 128 slots, each as model 1, and the
// slots it filled go through an archive and read back the same.
#include "presets/PresetBank.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    PresetBank bank;
    std::vector<PresetRecord> before;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        before.push_back(*bank.GetSlot(i));

    juce::String error;
    const bool imported = bank.ImportPresetTableData(juce::MemoryBlock(data, size), error);
    if (bank.GetCursor() != 0)
        std::abort();
    if (!imported)
    {
        if (error.isEmpty() || bank.IsModified())
            std::abort();
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
        {
            const PresetRecord& slot = *bank.GetSlot(i);
            if (slot.IsPendingSend() || !slot.HasSameContents(before[static_cast<size_t>(i)]))
                std::abort();
        }
        return 0;
    }

    int filled = 0;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        if (slot->IsPendingSend() && slot->m_nModelId != 1)
            std::abort();
        if (slot->Serialize().isNotEmpty() && slot->m_nModelId != 1)
            std::abort();
        filled += slot->IsPendingSend() ? 1 : 0;
    }
    if (filled == 0)
        std::abort();

    PresetBank again;
    if (!again.LoadArchiveData(bank.BuildArchiveData(1, 0), 1, error))
        std::abort();
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        if (bank.GetSlot(i)->IsPendingSend() && !again.GetSlot(i)->HasSameContents(*bank.GetSlot(i)))
            std::abort();
    return 0;
}
