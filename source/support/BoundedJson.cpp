/*
 * Checks JSON text against a length bound and a nesting bound before the framework's parser sees
 * it, so that parser only gets text within both bounds. A quick character scan counts nesting
 * while skipping string contents, and the full parse runs only on text that passed both checks.
 */
#include "support/BoundedJson.h"

namespace
{
// The deepest nesting of arrays and objects in `text`, counted outside
// strings; stops counting once past `limit`.
int NestingDepth(const juce::String& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            // Brackets inside strings don't count: the text "[[" written as a JSON string adds no
            // depth, and an escaped quote does not end the string.
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Depth rises on each opener: "[{[" reaches 3. With a limit of 2 the scan returns 3 at
            // the third bracket and reads no further.
            deepest = juce::jmax(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}
} // namespace

bool ParseBoundedJson(const juce::String& text, int maxChars, int maxDepth, juce::var& result, juce::String& error)
{
    // Result is voided first, so every failure path below leaves it void, as the header states.
    result = juce::var();
    if (text.length() > maxChars)
    {
        error = "longer than " + juce::String(maxChars) + " characters";
        return false;
    }
    if (NestingDepth(text, maxDepth) > maxDepth)
    {
        error = "nested deeper than " + juce::String(maxDepth) + " levels";
        return false;
    }
    juce::var parsed;
    const auto parse = juce::JSON::parse(text, parsed);
    if (parse.failed())
    {
        error = "not JSON: " + parse.getErrorMessage();
        return false;
    }
    result = parsed;
    return true;
}
