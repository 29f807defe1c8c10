// ".tsv" table importer: any text fills at most the 128 slots, each as model 1.
#include "presets/PresetBank.h"
#include "support/Utilities.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    PresetBank bank;
    bank.ImportPresetTable(SanitizeUtf8(data, size));
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        if (slot->IsPendingSend() && slot->m_nModelId != 1)
            std::abort();
        if (slot->Serialize().isNotEmpty() && slot->m_nModelId != 1)
            std::abort();
    }
    if (bank.GetCursor() != 0)
        std::abort();
    return 0;
}
