#pragma once
// Small text, byte and system helpers used across the tool.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// The multi-line system report written to the log at start (lines end in CR LF).
juce::String SystemInfoReport();
// The parts of the report: everything that needs no display, the display lines
// (empty when no display can be reached), and the network lines.
juce::String SystemInfoCoreLines();
juce::String SystemInfoDisplayLines();
juce::String SystemInfoNetworkLines();

juce::String ShortSystemString();
juce::String HttpStatusText(int code);
juce::String EncodeQueryPair2(const juce::String& key, const juce::String& value, bool isLast);
juce::String PopToken(juce::String& source, const juce::String& delimiters);

// Replaces every invalid UTF-8 sequence (stray continuation bytes, truncated or
// over-long sequences, overlong forms, UTF-16 surrogates, lead bytes of four-byte
// forms) by U+FFFD. The byte forms take raw received bytes.
juce::String SanitizeUtf8(const juce::String& text);
juce::String SanitizeUtf8(const void* data, size_t size);
juce::String SanitizeUtf8(const juce::MemoryBlock& bytes);

juce::String TodayString();
// The whole file as text (TextFromFileBytes); empty when it can't be read.
juce::String ReadFileAsString(const juce::File& file);
// True when `file` lies somewhere below `folder`, both named by absolute paths
// without "." or ".." parts (a path taken from a stored setting, say).
bool IsPathInsideFolder(const juce::File& file, const juce::File& folder);
// The text of a whole file's bytes: a UTF-8 byte-order mark is dropped, UTF-16
// with its byte-order mark (either byte order) is decoded, anything else is read
// as UTF-8 (as Windows-1252 when it is no valid UTF-8). The text ends at the
// first NUL character.
juce::String TextFromFileBytes(const void* data, size_t size);
// Whether those bytes hold a NUL character, where their text would be cut short.
bool TextBytesHoldNul(const void* data, size_t size);
bool IsWindows10();
juce::uint16 ReadU16(const juce::uint8* p);
juce::String ByteToHex(juce::uint8 b);
juce::String IntsToString(const int values[4]);

void DrawShadowedText(juce::Graphics& g, juce::Colour colour, const juce::String& text, int x, int y, int width,
                      int height, juce::Justification justification, bool useEllipses);
void DrawShadowedText(juce::Graphics& g, juce::Colour colour, const juce::String& text, juce::Rectangle<int> box,
                      juce::Justification justification, bool useEllipses);
void DrawShadowedImage(juce::Graphics& g, juce::Colour colour, const juce::Image& image, int x, int y, int width,
                       int height, juce::RectanglePlacement placement, bool fillAlphaWithColour);
