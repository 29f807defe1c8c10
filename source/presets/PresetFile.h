#pragma once
// What makes a ".pst" file a preset of a model: a regular file of at most one
// block's size whose block carries the model's platform key, is long enough
// for the model's image and has the right checksum. The library list, the drag
// onto a slot, the rename and every other path that takes a preset from a
// library file ask here, and only here.
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

namespace PresetFile
{
// A ".pst" file holds one block: the key and at most the decode area.
inline constexpr juce::int64 kMaxBytes = 4 + PresetRecord::kMaxImageBytes;

// Why a ".pst" block is no preset of the model, in words for the user; empty
// when its key and length are right (the checksum is the parser's to check).
juce::String BlockProblem(const juce::MemoryBlock& block, int modelId);

// Reads the file into `record` (name and body, in the record's own model);
// reads at most one byte more than a block can hold, whatever the file's size.
// Returns why the file can't be read, in words for the user, with the record
// unchanged; empty when it was read.
juce::String Read(const juce::File& file, PresetRecord& record);
} // namespace PresetFile
