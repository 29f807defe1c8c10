#include "update/EventKey.h"

#include <juce_cryptography/juce_cryptography.h>

namespace EventKey
{
namespace
{
// The fixed pieces; some are used changed in letter case or cut short.
const char* const kPieceA = "QuorinVelde";
const char* const kPieceB = "plog";
const char* const kPieceC = "UpdateTool";
} // namespace

juce::String Make(const juce::String& pid, const juce::Time& day)
{
    juce::String text;
    text << juce::String(kPieceA).substring(0, 6).toLowerCase() << juce::String(kPieceB).toUpperCase()
         << day.formatted("%Y%m%d") << pid << juce::String(kPieceC).substring(0, 4);
    return juce::MD5(text.toUTF8()).toHexString();
}
} // namespace EventKey
