#pragma once
// JSON text that comes from outside the tool (the settings file the user may
// edit or damage) is parsed only within bounds: the framework's reader
// recurses once per nested array or object, and reads any length.
#include <juce_core/juce_core.h>

// Parses `text` into `result` when it is at most `maxChars` characters long
// and nests arrays and objects at most `maxDepth` deep. False, with `result`
// void and the reason in `error`, for text beyond the bounds or not JSON.
bool ParseBoundedJson(const juce::String& text, int maxChars, int maxDepth, juce::var& result, juce::String& error);
