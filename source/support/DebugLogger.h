#pragma once
// Mix-in that appends stamped, escaped lines to the application's log file.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

class DebugLogger
{
public:
    DebugLogger() = default;
    ~DebugLogger() = default;

    // ~/QuorinVelde/QVPlatformUpdater.log, worked out anew on every call.
    static juce::File GetLogFile();

    // Creates the log folder and deletes a log file larger than 1 MiB.
    static void CheckLogFileSize();

    // Appends one line: "0x%08x:\t" + escaped message + CR LF.
    static void Log(juce::String message);

    static void LogStartBanner();
    static void LogSystemInfo();
    // The system and application block that starts LogSystemInfo: rule,
    // "System:", the system line, rule, "Application:", the title with its
    // version, then `applicationExtra` when it is not empty, and a closing rule.
    static juce::StringArray SystemInfoLines(const juce::String& applicationExtra = {});
    static void LogEndBanner();

    // The escaped form of a message as it stands in the file (without stamp).
    static juce::String EscapeMessage(const juce::String& message);

    // The 61 "=" characters of the banners.
    static juce::String BannerRule();
};

// Colour of one on-screen status or console line (see the colour tags).
juce::Colour GetLogLineColour(const juce::String& line, bool* tagFound, juce::uint32 defaultArgb);

// The text of a status or console line as it is drawn (its colour tag left
// out); `colour` gets the line's colour.
juce::String GetLogLineText(const juce::String& line, juce::Colour& colour, juce::uint32 defaultArgb);
