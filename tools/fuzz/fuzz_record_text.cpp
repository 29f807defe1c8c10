// Record text parser: any text either is refused with the record untouched or
// gives a record whose own text form parses back to the same contents.
#include "presets/PresetRecord.h"
#include "support/Utilities.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static bool SameContents(const PresetRecord& a, const PresetRecord& b)
{
    return std::memcmp(a.m_name, b.m_name, sizeof a.m_name) == 0 && a.m_head == b.m_head
        && std::memcmp(a.m_values, b.m_values, sizeof a.m_values) == 0 && a.m_tailA == b.m_tailA
        && a.m_tailB == b.m_tailB && a.m_bTailFlag == b.m_bTailFlag && a.m_tailC == b.m_tailC
        && a.m_rawBody == b.m_rawBody;
}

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
        if (!SameContents(record, before))
            std::abort();
        return 0;
    }
    PresetRecord again(nullptr, modelId, false);
    const juce::String text1 = record.Serialize();
    if (!again.ParseSerialized(text1.trimEnd(), -1, modelId) || again.Serialize() != text1)
        std::abort();
    return 0;
}
