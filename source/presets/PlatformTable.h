#pragma once
// The per-model record code and platform key that open every preset image,
// ".pst" block and ".psx" archive. Indexed directly by model id (0 to 3).
#include <juce_core/juce_core.h>

#include <cstdint>

struct PlatformTableRow
{
    std::uint8_t modelId;
    std::uint16_t recordCode;
    const char* platformKey;
};

// The row of a model id, or null for ids outside 0 to 3.
const PlatformTableRow* PlatformRowForModel(int modelId);

// The row's platform key text ("56454C4F" for model 1); empty for ids without a row.
juce::String PlatformKeyForModel(int modelId);

// The four bytes that the key's eight hex digits spell. False (and nothing
// written) for a model without a row or with a key that is not eight hex digits.
bool PlatformKeyBytes(int modelId, std::uint8_t out[4]);
