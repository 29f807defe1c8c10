// Record text parser: any text either is refused with the record untouched or
// gives a record whose own text form parses back to the same contents.
#include "presets/PresetRecord.h"
#include "support/Utilities.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int modelId = data[0] % 4;
    const juce::String text = SanitizeUtf8(data + 1, size - 1);

    PresetRecord record(nullptr, modelId, false);
    record.SetName("Untouched");
    record.m_rawBody.assign(3, 0xAB);
    const PresetRecord before = record;
    if (!record.ParseSerialized(text, 5, modelId))
    {
        if (!record.HasSameContents(before))
            std::abort();
        return 0;
    }
    PresetRecord again(nullptr, modelId, false);
    const juce::String text1 = record.Serialize();
    if (!again.ParseSerialized(text1.trimEnd(), -1, modelId) || again.Serialize() != text1)
        std::abort();
    return 0;
}
