#pragma once
#include <juce_core/juce_core.h>

// Reads a regular file of at most `maxBytes` bytes into `data`. Anything else
// (a device, a pipe, a socket, a directory, a file larger than `maxBytes`, one
// that can't be opened) is refused with the reason in `error` and `data` left
// empty. It never waits on a pipe and never reads more than `maxBytes` + 1
// bytes, whatever the file claims to be.
bool ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data, juce::String& error);
