/*
 * Collects helpers shared across the tool. It builds a plain-text system report from JUCE system,
 * file, display and network queries, and formats HTTP statuses and URL query pairs. It also cuts
 * tokens off the front of a string, repairs or decodes raw text bytes, and checks that a path lies
 * inside a folder. The drawing helpers paint text or images with a one-pixel shadow.
 * SystemInfoReport joins the core, display and network parts in that order, and each part ends in
 * a blank line. No function keeps state between calls; the only statics are constant tables.
 */
#include "support/Utilities.h"

#include "support/VersionNumber.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
const juce::String kCrLf = "\r\n";
// ARGB value: black with an alpha of 0x3F out of 0xFF, drawn under text and images by the shadow
// helpers.
const juce::Colour kShadowColour(0x3F000000);
// The shadow is drawn this many pixels right and down of the real text or image.
constexpr int kShadowOffset = 1;

juce::String YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Gives x, y, width and height separated by single spaces; for example, a 1920 by 1080 area at the
// origin gives "0 0 1920 1080".
juce::String RectToString(juce::Rectangle<int> r)
{
    const int values[4] = { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
    return IntsToString(values);
}
} // namespace

juce::String SystemInfoCoreLines()
{
    using SS = juce::SystemStats;
    juce::String s;
    s << "Time and date:    " << juce::Time::getCurrentTime().toString(true, true, true, false) << kCrLf;
    // The millisecond counter runs from system start, so it serves as the up-time; getDescription
    // prints "0" when the time is zero.
    s << "System up-time:   "
      << juce::RelativeTime::milliseconds(static_cast<juce::int64>(juce::Time::getMillisecondCounterHiRes()))
             .getDescription("0")
      << kCrLf;
    s << "Compilation date: " << juce::Time::getCompilationDate().toString(true, false) << kCrLf;
    s << kCrLf;
    s << "Host name:        " << SS::getComputerName() << kCrLf;
    s << "Device type:      " << SS::getDeviceDescription() << kCrLf;
    s << "User logon name:  " << SS::getLogonName() << kCrLf;
    s << "Full user name:   " << SS::getFullUserName() << kCrLf;
    s << "User region:      " << SS::getUserRegion() << kCrLf;
    s << "User language:    " << SS::getUserLanguage() << kCrLf;
    s << "Display language: " << SS::getDisplayLanguage() << kCrLf;
    s << kCrLf;
    s << "Number of logical CPUs:  " << SS::getNumCpus() << kCrLf;
    s << "Memory size:     " << SS::getMemorySizeInMegabytes() << " MB" << kCrLf;
    s << "CPU vendor:      " << SS::getCpuVendor() << kCrLf;
    s << "CPU speed:       " << SS::getCpuSpeedInMegahertz() << " MHz" << kCrLf;
    s << "CPU has MMX:     " << YesNo(SS::hasMMX()) << kCrLf;
    s << "CPU has SSE:     " << YesNo(SS::hasSSE()) << kCrLf;
    s << "CPU has SSE2:    " << YesNo(SS::hasSSE2()) << kCrLf;
    s << "CPU has SSE3:    " << YesNo(SS::hasSSE3()) << kCrLf;
    s << "CPU has SSSE3:   " << YesNo(SS::hasSSSE3()) << kCrLf;
    s << "CPU has SSE4.1:  " << YesNo(SS::hasSSE41()) << kCrLf;
    s << "CPU has SSE4.2:  " << YesNo(SS::hasSSE42()) << kCrLf;
    s << "CPU has 3DNOW:   " << YesNo(SS::has3DNow()) << kCrLf;
    s << "CPU has AVX:     " << YesNo(SS::hasAVX()) << kCrLf;
    s << "CPU has AVX2:    " << YesNo(SS::hasAVX2()) << kCrLf;
    s << kCrLf;

    using F = juce::File;
    s << "Current working directory:  " << F::getCurrentWorkingDirectory().getFullPathName() << kCrLf;
    s << "Current application file:   " << F::getSpecialLocation(F::currentApplicationFile).getFullPathName() << kCrLf;
    s << "Current executable file:    " << F::getSpecialLocation(F::currentExecutableFile).getFullPathName() << kCrLf;
    s << "Invoked executable file:    " << F::getSpecialLocation(F::invokedExecutableFile).getFullPathName() << kCrLf;
    s << kCrLf;

    // Pairs each label, padded so the paths line up in one column, with the special location it
    // reports.
    struct Folder
    {
        const char* label;
        F::SpecialLocationType type;
    };
    static const Folder folders[] = {
        { "User home folder:               ", F::userHomeDirectory },
        { "User desktop folder:            ", F::userDesktopDirectory },
        { "User documents folder:          ", F::userDocumentsDirectory },
        { "User application data folder:   ", F::userApplicationDataDirectory },
        { "User music folder:              ", F::userMusicDirectory },
        { "User movies folder:             ", F::userMoviesDirectory },
        { "User pictures folder:           ", F::userPicturesDirectory },
        { "Common application data folder: ", F::commonApplicationDataDirectory },
        { "Common documents folder:        ", F::commonDocumentsDirectory },
        { "Local temp folder:              ", F::tempDirectory },
    };
    for (const auto& folder : folders)
        s << folder.label << F::getSpecialLocation(folder.type).getFullPathName() << kCrLf;
    s << kCrLf;

    juce::Array<F> roots;
    // The roots are joined on one line with ", " between them.
    F::findFileSystemRoots(roots);
    juce::StringArray rootPaths;
    for (const auto& root : roots)
        rootPaths.add(root.getFullPathName());
    s << "File System roots: " << rootPaths.joinIntoString(", ") << kCrLf;
    s << "Free space in home folder: "
      << F::descriptionOfSizeInBytes(F::getSpecialLocation(F::userHomeDirectory).getBytesFreeOnVolume()) << kCrLf;
    s << kCrLf;
    return s;
}

juce::String SystemInfoDisplayLines()
{
    // Without an X display (a headless run) there is nothing to describe.
    const char* display = std::getenv("DISPLAY");
    // Desktop is only queried when a message manager already exists; none is created just for this
    // report.
    if (display == nullptr || *display == 0 || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return {};

    juce::String s;
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    // Displays are numbered from 1 in the order JUCE lists them, and the main one is marked
    // "(main)".
    int number = 1;
    for (const auto& d : displays)
    {
        s << "Display " << number++ << (d.isMain ? " (main)" : "") << ":" << kCrLf;
        s << "  Total area: " << RectToString(d.totalArea) << kCrLf;
        s << "  User area:  " << RectToString(d.userArea) << kCrLf;
        s << "  DPI: " << juce::String(d.dpi) << kCrLf;
        s << "  Scale: " << juce::String(d.scale) << kCrLf;
        s << kCrLf;
    }
    // Linux desktops report no orientation; the screen is upright.
    s << "Orientation: " << "Upright" << kCrLf;
    s << kCrLf;
    return s;
}

juce::String SystemInfoNetworkLines()
{
    juce::String s;
    s << "Network IP addresses: " << kCrLf;
    // Each address goes on its own line, indented three spaces under its heading; the MAC list
    // below follows the same layout.
    for (const auto& address : juce::IPAddress::getAllAddresses())
        s << "   " << address.toString() << kCrLf;
    s << kCrLf;
    s << "Network card MAC addresses: " << kCrLf;
    for (const auto& mac : juce::MACAddress::getAllAddresses())
        s << "   " << mac.toString() << kCrLf;
    s << kCrLf;
    return s;
}

juce::String SystemInfoReport()
{
    return SystemInfoCoreLines() + SystemInfoDisplayLines() + SystemInfoNetworkLines();
}

juce::String ShortSystemString()
{
    using SS = juce::SystemStats;
    juce::String s;
    s << "[App:" << GetBuildVersion() << "] ";
    // Spaces in the OS name become underscores so the bracketed field holds no blank; "x64" is
    // appended with no separator, and only on a 64-bit OS.
    s << "[Sys:" << SS::getOperatingSystemName().replace(" ", "_") << (SS::isOperatingSystem64Bit() ? "x64" : "")
      << "] ";
    s << "[Ram:" << SS::getMemorySizeInMegabytes() << "mb" << "] ";
    // For example, 8 CPUs at 2400 MHz give "[Cpu:8x2400MHz]"; this last field has no trailing
    // space.
    s << "[Cpu:" << SS::getNumCpus() << "x" << SS::getCpuSpeedInMegahertz() << "MHz" << "]";
    return s;
}

juce::String HttpStatusText(int code)
{
    struct Entry
    {
        int code;
        const char* phrase;
    };
    static const Entry table[] = {
        { 100, "Continue" },
        { 101, "Switching Protocols" },
        { 102, "Processing" },
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 203, "Non-authoritative Information" },
        { 204, "No Content" },
        { 205, "Reset Content" },
        { 206, "Partial Content" },
        { 207, "Multi-Status" },
        { 208, "Already Reported" },
        { 226, "IM Used" },
        { 300, "Multiple Choices" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 305, "Use Proxy" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 402, "Payment Required" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 411, "Length Required" },
        { 412, "Precondition Failed" },
        { 413, "Payload Too Large" },
        { 414, "Request-URI Too Long" },
        { 415, "Unsupported Media Type" },
        { 416, "Requested Range Not Satisfiable" },
        { 417, "Expectation Failed" },
        { 418, "I'm a teapot" },
        { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" },
        { 423, "Locked" },
        { 424, "Failed Dependency" },
        { 426, "Upgrade Required" },
        { 428, "Precondition Required" },
        { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" },
        { 444, "Connection Closed Without Response" },
        { 451, "Unavailable For Legal Reasons" },
        { 499, "Client Closed Request" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" },
        { 508, "Loop Detected" },
        { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
        { 599, "Network Connect Timeout Error" },
    };
    // Linear search over the table; for example, 404 gives "404 - Not Found", and a code not
    // listed, such as 299, gives "299 - Undefined".
    for (const auto& entry : table)
        if (entry.code == code)
            return juce::String(code) + " - " + entry.phrase;
    return juce::String(code) + " - " + "Undefined";
}

juce::String EncodeQueryPair2(const juce::String& key, const juce::String& value, bool isLast)
{
    // Key and value are escaped separately, so only the joining "=" and the trailing "&" stay raw;
    // ("a", "b", false) gives "a=b&".
    auto pair = juce::URL::addEscapeChars(key, true, true) + "=" + juce::URL::addEscapeChars(value, true, true);
    if (!isLast)
        pair << "&";
    return pair;
}

juce::String PopToken(juce::String& source, const juce::String& delimiters)
{
    // The token runs up to the first delimiter, or to the end when there is none. For example,
    // with "\r\n" as delimiters, "a\r\nb" yields "a" and leaves "b".
    const int end = source.indexOfAnyOf(delimiters);
    const auto token = (end < 0 ? source : source.substring(0, end)).trim();
    // An empty token only trims the source. With CR/LF delimiters, the trim drops a leading blank
    // line, so the next call reaches the following text.
    if (token.isEmpty())
        source = source.trim();
    else
        source = source.fromFirstOccurrenceOf(token, false, false).trim();
    return token;
}

juce::String SanitizeUtf8(const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*>(data);
    const juce::uint8 replacement[] = { 0xEF, 0xBF, 0xBD };
    // The output is reserved at the input size plus a little, since each replacement of a single
    // byte grows it by two bytes.
    juce::MemoryOutputStream out(size + 16);
    // The bounds test comes first, so a lookahead past the end counts as "not a continuation" and
    // never reads outside the buffer.
    auto isContinuation = [&](size_t i) { return i < size && (bytes[i] & 0xC0) == 0x80; };

    size_t i = 0;
    while (i < size)
    {
        const juce::uint8 lead = bytes[i];
        // ASCII bytes are copied as they are.
        if (lead < 0x80)
        {
            out.writeByte(static_cast<char>(lead));
            ++i;
            continue;
        }
        // A byte from 0x80 to 0xBF here has no lead before it, so each such stray continuation
        // byte becomes one U+FFFD.
        if (lead < 0xC0)
        {
            out.write(replacement, sizeof(replacement));
            ++i;
            continue;
        }

        // Leads 0xC0 to 0xDF expect one continuation byte; every higher lead expects two.
        // Four-byte leads are therefore caught below, as too many continuations or as a value over
        // 0xFFFF.
        const size_t continuations = lead < 0xE0 ? 1 : 2;
        // For three-byte leads 0xE0 to 0xEF, bit 4 is clear, so this keeps their low four bits.
        // Leads from 0xF0 up keep bit 4, which pushes their two-continuation value above 0xFFFF.
        juce::uint32 value = lead & 0x1F;
        size_t j = i + 1;
        bool complete = true;
        for (size_t k = 0; k < continuations; ++k, ++j)
        {
            if (!isContinuation(j))
            {
                complete = false;
                break;
            }
            value = (value << 6) | (bytes[j] & 0x3F);
        }

        if (!complete)
        {
            // Go on at the byte that is not a continuation byte.
            out.write(replacement, sizeof(replacement));
            // The byte at j is not consumed here, so the next round decodes it on its own.
            i = j;
            continue;
        }
        // For example, F0 9F 98 80 takes two continuations, then finds 80 still a continuation,
        // and all four bytes become one U+FFFD.
        if (isContinuation(j))
        {
            // Too many continuation bytes: the whole run is one bad character.
            while (isContinuation(j))
                ++j;
            out.write(replacement, sizeof(replacement));
            i = j;
            continue;
        }

        // For example, C0 AF decodes to 0x2F, below 0x80, so it is overlong. ED A0 80 decodes to
        // 0xD800, which is a surrogate.
        const bool overlong = (continuations == 1 && value < 0x80) || (continuations == 2 && value < 0x800);
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (overlong || surrogate || value > 0xFFFF)
            out.write(replacement, sizeof(replacement));
        else
            out.write(bytes + i, j - i);
        i = j;
    }
    return out.toUTF8();
}

juce::String SanitizeUtf8(const juce::MemoryBlock& bytes)
{
    return SanitizeUtf8(bytes.getData(), bytes.getSize());
}

juce::String SanitizeUtf8(const juce::String& text)
{
    // The raw UTF-8 of a juce::String ends at its first NUL, so strlen gives its full byte length.
    const char* utf8 = text.toRawUTF8();
    return SanitizeUtf8(utf8, std::strlen(utf8));
}

juce::String TodayString()
{
    // Eight digits: year, month and day, with no separators.
    return juce::Time::getCurrentTime().formatted("%Y%m%d");
}

bool IsPathInsideFolder(const juce::File& file, const juce::File& folder)
{
    // Paths are split on "/" only. A "." or ".." part would let the name-based isAChildOf test
    // pass for a path that leads elsewhere.
    const auto hasDotParts = [](const juce::String& path)
    {
        juce::StringArray parts;
        parts.addTokens(path, "/", "");
        return parts.contains(".") || parts.contains("..");
    };
    const auto path = file.getFullPathName();
    const auto parent = folder.getFullPathName();
    if (!juce::File::isAbsolutePath(path) || !juce::File::isAbsolutePath(parent) || hasDotParts(path)
        || hasDotParts(parent))
        return false;
    return file.isAChildOf(folder);
}

juce::String ReadFileAsString(const juce::File& file)
{
    std::unique_ptr<juce::FileInputStream> in(file.createInputStream());
    // A missing or unreadable file gives an empty string, the same as an empty file.
    if (in == nullptr || in->failedToOpen())
        return {};
    juce::MemoryOutputStream bytes;
    // A length of -1 copies the stream to its end.
    bytes.writeFromInputStream(*in, -1);
    return TextFromFileBytes(bytes.getData(), bytes.getDataSize());
}

namespace
{
bool HasUtf16ByteOrderMark(const void* data, size_t size)
{
    // Only the first two bytes are looked at; a buffer shorter than two bytes has no mark.
    return size >= 2
        && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(data)
            || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(data));
}
} // namespace

juce::String TextFromFileBytes(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    // The cap keeps the length within int for the decoder, with room for the two NUL bytes
    // appended below.
    const auto limited = std::min(size, static_cast<size_t>(std::numeric_limits<int>::max() - 2));
    // The decoder looks one character past the end of UTF-8 text: give it a
    // terminator to find.
    juce::MemoryBlock terminated(data, limited);
    terminated.append("\0\0", 2);
    // The length passed excludes the two appended NULs, so they lie past the text and serve only
    // as the terminator the decoder looks for.
    return juce::String::createStringFromData(terminated.getData(), static_cast<int>(limited));
}

bool TextBytesHoldNul(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    const auto* bytes = static_cast<const juce::uint8*>(data);
    if (HasUtf16ByteOrderMark(data, size))
    {
        // After the two-byte mark, the bytes are taken as 16-bit units; only a unit whose two
        // bytes are both zero is a NUL. A trailing odd byte is ignored.
        for (size_t i = 2; i + 1 < size; i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0)
                return true;
        return false;
    }
    // Any other text is a byte encoding, where a single zero byte is a NUL.
    return std::memchr(bytes, 0, size) != nullptr;
}

bool IsWindows10()
{
    return false;
}

juce::uint16 ReadU16(const juce::uint8* p)
{
    // Reads two bytes at p as little-endian; for example, 0x34 0x12 gives 0x1234. p must point at
    // two readable bytes.
    return juce::ByteOrder::littleEndianShort(p);
}

juce::String ByteToHex(juce::uint8 b)
{
    // Always two upper-case digits; for example, 0x0A gives "0A" and 255 gives "FF".
    return juce::String::toHexString(static_cast<int>(b)).paddedLeft('0', 2).toUpperCase();
}

juce::String IntsToString(const int values[4])
{
    return juce::String(values[0]) + " " + juce::String(values[1]) + " " + juce::String(values[2]) + " "
         + juce::String(values[3]);
}

void DrawShadowedText(juce::Graphics& g, juce::Colour colour, const juce::String& text, int x, int y, int width,
                      int height, juce::Justification justification, bool useEllipses)
{
    // The shadow is painted first so the text covers it; afterwards the context's colour is left
    // set to `colour`.
    g.setColour(kShadowColour);
    g.drawText(text, x + kShadowOffset, y + kShadowOffset, width, height, justification, useEllipses);
    g.setColour(colour);
    g.drawText(text, x, y, width, height, justification, useEllipses);
}

void DrawShadowedText(juce::Graphics& g, juce::Colour colour, const juce::String& text, juce::Rectangle<int> box,
                      juce::Justification justification, bool useEllipses)
{
    // This is the rectangle form of the call above, with the same drawing order and shadow.
    DrawShadowedText(g, colour, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification,
                     useEllipses);
}

void DrawShadowedImage(juce::Graphics& g, juce::Colour colour, const juce::Image& image, int x, int y, int width,
                       int height, juce::RectanglePlacement placement, bool fillAlphaWithColour)
{
    g.setColour(kShadowColour);
    // The shadow always fills the image's alpha with the shadow colour, giving a flat silhouette.
    // The main draw follows the caller's fillAlphaWithColour.
    g.drawImageWithin(image, x + kShadowOffset, y + kShadowOffset, width, height, placement, true);
    g.setColour(colour);
    g.drawImageWithin(image, x, y, width, height, placement, fillAlphaWithColour);
}
