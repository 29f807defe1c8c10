#pragma once
// The check key "pk" of an event report: the MD5, as 32 lower-case hexadecimal
// digits, of a text put together at run time from fixed pieces, the date and
// the reporting model's pid. The web server builds the same text to compare.
// The text and the key are never logged or stored.
#include <juce_core/juce_core.h>

namespace EventKey
{
// The key for `pid` on the given day (local date).
juce::String Make(const juce::String& pid, const juce::Time& day);
} // namespace EventKey
