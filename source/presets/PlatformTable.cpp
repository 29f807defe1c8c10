/*
 * Maps a model id straight to its row of a fixed four-row table and turns that row's key text into
 * four bytes. PlatformKeyBytes goes through PlatformRowForModel, so both keep the same 0-to-3
 * range.
 */
#include "presets/PlatformTable.h"

namespace
{
const PlatformTableRow kPlatformTable[4] = {
    { 0, 0, "INVALID" },
    { 1, 3, "56454C4F" },
    { 2, 1, "474C4153" },
    { 3, 0, "4C4F5754" },
};
} // namespace

const PlatformTableRow* PlatformRowForModel(int modelId)
{
    if (modelId < 0 || modelId > 3)
        return nullptr;
    return &kPlatformTable[modelId];
}

juce::String PlatformKeyForModel(int modelId)
{
    const PlatformTableRow* row = PlatformRowForModel(modelId);
    return row != nullptr ? juce::String(row->platformKey) : juce::String();
}

bool PlatformKeyBytes(int modelId, std::uint8_t out[4])
{
    const PlatformTableRow* row = PlatformRowForModel(modelId);
    if (row == nullptr)
        return false;
    const char* key = row->platformKey;
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
    {
        // The zero check stops at the end of the string, so a key shorter than eight digits fails
        // before anything past it is read. Row 0's key fails at its first character, which is not
        // a hex digit.
        if (key[2 * i] == 0 || key[2 * i + 1] == 0)
            return false;
        const int hi = juce::CharacterFunctions::getHexDigitValue(key[2 * i]);
        const int lo = juce::CharacterFunctions::getHexDigitValue(key[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // Two digits make one byte, the high digit first. For example, "A5" gives 10 * 16 + 5 =
        // 165.
        bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    // A ninth character means the key is too long. The key is copied to out only after this check,
    // so a failure leaves out untouched.
    if (key[8] != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = bytes[i];
    return true;
}
