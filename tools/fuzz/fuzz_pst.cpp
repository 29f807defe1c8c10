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

    // A record with contents of its own must keep them when the block is refused.
    PresetRecord held(nullptr, modelId, false);
    held.SetName("Untouched");
    held.m_rawBody.assign(3, 0xAB);
    held.SetPendingSend(false);
    const PresetRecord before = held;
    const bool heldRead = held.ReadPresetFileBlock(block);

    PresetRecord record(nullptr, modelId, false);
    if (record.ReadPresetFileBlock(block) != heldRead)
        std::abort();
    if (!heldRead)
    {
        if (held.IsPendingSend() || !held.HasSameContents(before))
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
