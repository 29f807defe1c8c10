#pragma once
#include <juce_core/juce_core.h>

// Writes the bytes to a temporary file beside the target, checks the write and
// the size, syncs it to the disk and then renames it into the target's place.
// False (target untouched, temporary file removed) on any failure.
bool WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data);

// Syncs `from` to the disk and renames it into the target's place (replacing
// it). False (target untouched) on any failure.
bool MoveFileSafely(const juce::File& from, const juce::File& target);
