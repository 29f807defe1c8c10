/*
 * Writes the application's log file under the user's home folder. Each Log call opens the file
 * afresh, prefixes a hexadecimal millisecond stamp and escapes control characters, so one message
 * stays on one line. The banner and system-info helpers build their lines through Log.
 * CheckLogFileSize keeps the file bounded by deleting it once it passes 1 MiB. The two free
 * functions at the end read colour tags at the head of on-screen lines.
 */
#include "support/DebugLogger.h"

#include "support/AppInfo.h"
#include "support/Utilities.h"
#include "support/VersionNumber.h"

namespace
{
// 1024 * 1024 bytes; only CheckLogFileSize enforces it, Log never does.
constexpr juce::int64 kMaxLogFileSize = 1024 * 1024;
const char* const kTimeFormat = "%Y.%m.%d %H.%M.%S";

juce::String AppTitleWithVersion()
{
    return juce::String(AppInfo::kAppName) + " (" + GetAppVersion() + "." + GetBuildBranch() + ")";
}
} // namespace

juce::File DebugLogger::GetLogFile()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(AppInfo::kHomeFolderName)
        .getChildFile(juce::String(AppInfo::kAppFileName) + ".log");
}

void DebugLogger::CheckLogFileSize()
{
    const auto file = GetLogFile();
    // The folder is created here so that later Log calls can open the file. An oversized file is
    // deleted whole, not trimmed.
    file.getParentDirectory().createDirectory();
    if (file.existsAsFile() && file.getSize() > kMaxLogFileSize)
        file.deleteFile();
}

juce::String DebugLogger::EscapeMessage(const juce::String& message)
{
    // Tabs and line breaks become visible markers. "{END}" is turned into a real line break only
    // after that, so only the marker can break a line. For example, "a\nb{END}" becomes "a{\n}b"
    // followed by CR LF.
    return message.replace("\t", "{\\t}")
        .replace("\r", "{\\r}")
        .replace("\n", "{\\n}")
        .replace("{END}", "\r\n");
}

juce::String DebugLogger::BannerRule()
{
    return juce::String::repeatedString("=", 61);
}

void DebugLogger::Log(juce::String message)
{
    const auto file = GetLogFile();
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream(32768));
    if (stream == nullptr || stream->failedToOpen())
        return;

    // Only the low 32 bits of the epoch milliseconds are kept, so the stamp wraps about every 49.7
    // days. The START and END banners carry the wall-clock time.
    const auto stamp = static_cast<juce::uint32>(juce::Time::currentTimeMillis() & 0xffffffff);
    const auto line = juce::String::formatted("0x%08x", stamp) + ":\t" + EscapeMessage(message) + "\n";
    // The "\r\n" line-ending argument turns the trailing "\n" into CR LF.
    stream->writeText(line, false, false, "\r\n");
}

void DebugLogger::LogStartBanner()
{
    // An empty message writes a stamped blank line that separates runs in the file.
    Log({});
    Log(BannerRule());
    Log(AppTitleWithVersion());
    Log("START " + juce::Time::getCurrentTime().formatted(kTimeFormat));
}

juce::StringArray DebugLogger::SystemInfoLines(const juce::String& applicationExtra)
{
    juce::String system = "  ";
    system << (IsWindows10() ? juce::String("Windows 10") : juce::SystemStats::getOperatingSystemName());
    if (juce::SystemStats::isOperatingSystem64Bit())
        system << " (64 bit)";
    system << ", " << juce::SystemStats::getMemorySizeInMegabytes() << "mb RAM"
           << ", " << juce::SystemStats::getNumCpus() << " cores"
           << ", " << juce::SystemStats::getCpuSpeedInMegahertz() << "MHz";

    juce::StringArray lines { BannerRule(), "System:", system, BannerRule(), "Application:",
                              "  " + AppTitleWithVersion() };
    if (applicationExtra.isNotEmpty())
        lines.add(applicationExtra);
    lines.add(BannerRule());
    return lines;
}

void DebugLogger::LogSystemInfo()
{
    for (const auto& line : SystemInfoLines())
        Log(line);
    Log(SystemInfoReport());
}

void DebugLogger::LogEndBanner()
{
    Log(BannerRule());
    Log("END " + juce::Time::getCurrentTime().formatted(kTimeFormat));
    // The "{END}" marker adds an extra line break after the closing rule of each run.
    Log(BannerRule() + "{END}");
}

juce::Colour GetLogLineColour(const juce::String& line, bool* tagFound, juce::uint32 defaultArgb)
{
    struct Tag
    {
        const char* text;
        juce::uint32 argb;
    };
    static const Tag tags[] = {
        { "<RED>", 0xFFFF3F3F },    { "<BLUE>", 0xFF7F7FFF },   { "<GREY>", 0xFFD3D3D3 },
        { "<MDGREY>", 0xFF808080 }, { "<DKGREY>", 0xFF555555 }, { "<ORANGE>", 0xFFFFA500 },
        { "<GREEN>", 0xFF00FF00 },  { "<PROFILE>", 0xFFCF3FFF },
    };

    if (tagFound != nullptr)
        *tagFound = false;

    // A line starting with "Error" is red whatever follows, and it reports no tag, so
    // GetLogLineText keeps its text whole.
    if (line.startsWith("Error"))
        return juce::Colour(0xFFFF0000);

    // The head includes the '>', so only a whole tag at the very start matches, ignoring case.
    // "<red>Done" matches "<RED>"; "x<RED>y" matches nothing.
    const auto head = line.upToFirstOccurrenceOf(">", true, false);
    for (const auto& tag : tags)
    {
        if (head.equalsIgnoreCase(tag.text))
        {
            if (tagFound != nullptr)
                *tagFound = true;
            return juce::Colour(tag.argb);
        }
    }
    return juce::Colour(defaultArgb);
}

juce::String GetLogLineText(const juce::String& line, juce::Colour& colour, juce::uint32 defaultArgb)
{
    bool tagged = false;
    colour = GetLogLineColour(line, &tagged, defaultArgb);
    // Drops everything up to and including the first '>': "<GREEN>ok" is drawn as "ok".
    return tagged ? line.fromFirstOccurrenceOf(">", false, false) : line;
}
