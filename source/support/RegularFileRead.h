#pragma once
#include <juce_core/juce_core.h>

// Why a file was not read.
enum class FileRefusal
{
    None,
    Missing,    // no file at that path
    CantOpen,   // there, but it can't be opened
    Folder,     // a folder, not a file
    NotRegular, // a device, a pipe, a socket
    TooLarge,   // larger than the caller takes
    CantRead,   // opened, but a read failed
};

// Reads a regular file of at most `maxBytes` bytes into `data`. Anything else
// (a device, a pipe, a socket, a directory, a file larger than `maxBytes`, one
// that can't be opened) is refused, with `data` left empty. It never waits on
// a pipe and never reads more than `maxBytes` + 1 bytes, whatever the file
// claims to be. `sizeSeen`, when given, receives the size the file had when it
// was looked at (0 when it could not be looked at).
FileRefusal ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                            juce::int64* sizeSeen = nullptr);

// The same, with the reason as text in `error`.
bool ReadRegularFile(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data, juce::String& error);
