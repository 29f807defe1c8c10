// ".pst" block reader: a refused block leaves the record as it was; an accepted
// one writes back to a block that reads to the same contents and writes to the
// same bytes again.
#include "presets/PresetRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int modelId = data[0] % 4;
    const juce::MemoryBlock block(data + 1, size - 1);

    PresetRecord record(nullptr, modelId, false);
    record.SetName("Untouched");
    record.m_rawBody.assign(3, 0xAB);
    const PresetRecord before = record;
    if (!record.ReadPresetFileBlock(block))
    {
        if (record.IsPendingSend() || !record.HasSameContents(before))
            std::abort();
        return 0;
    }
    if (!record.IsPendingSend())
        std::abort();

    // Model 0 (the bootloader) has no key to write a block with.
    juce::MemoryBlock written;
    record.WritePresetFileBlock(written);
    if (modelId == 0)
    {
        if (!written.isEmpty())
            std::abort();
        return 0;
    }
    PresetRecord again(nullptr, modelId, false);
    if (!again.ReadPresetFileBlock(written) || !again.HasSameContents(record))
        std::abort();
    juce::MemoryBlock writtenAgain;
    again.WritePresetFileBlock(writtenAgain);
    if (writtenAgain != written)
        std::abort();
    return 0;
}
