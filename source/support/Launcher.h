#pragma once
// The one place where the tool hands an address or a file to the desktop:
// "xdg-open" started with an argument vector (never through a shell), detached
// so that it outlives nothing of ours and leaves no zombie behind.
#include <juce_core/juce_core.h>

namespace Launcher
{
// True for a well-formed "https://" or "http://" address: a host name (or an
// IPv4 / bracketed IPv6 address) with an optional port, then an optional path,
// query and fragment made only of the characters addresses may hold. Quotes,
// backslashes, blanks, control and non-ASCII characters are refused.
bool IsSafeWebAddress(const juce::String& address);

// Opens a safe web address in the user's browser. False when the address is
// refused or the opener could not be started.
bool OpenWebAddress(const juce::String& address);

// Opens an existing file with the application the desktop associates with it.
bool OpenFile(const juce::File& file);

// Replaces "xdg-open" by another program (tests); empty restores it.
void SetOpenerForTesting(const juce::String& programPath);
} // namespace Launcher
