#include "update/UpdateInfoText.h"

#include "support/Utilities.h"
#include "support/VersionNumber.h"
#include "update/ReplyBounds.h"

namespace UpdateInfoText
{
namespace
{
const juce::String kLineEnds = "\r\n";

bool HasPrefixIgnoreCase(const juce::String& line, const char* prefix)
{
    const juce::String p(prefix);
    return line.substring(0, p.length()).equalsIgnoreCase(p);
}

// The value after a line's first ':' (not trimmed further).
juce::String ValueAfterColon(const juce::String& line)
{
    return line.fromFirstOccurrenceOf(":", false, false);
}

} // namespace

bool IsEndLine(const juce::String& line)
{
    return line.trim().equalsIgnoreCase("EOF");
}

juce::uint32 ParseSize(const juce::String& value)
{
    auto digits = value.trim();
    if (digits.isEmpty() || !digits.containsOnly("0123456789"))
        return 0;
    digits = digits.trimCharactersAtStart("0");
    // More than ten digits is past 2^32-1 whatever they are (and past what
    // the conversion below holds without wrapping).
    if (digits.isEmpty() || digits.length() > 10)
        return 0;
    const auto size = digits.getLargeIntValue();
    return size >= 1 && size <= 0xFFFFFFFFLL ? static_cast<juce::uint32>(size) : 0u;
}

Parsed ParseLenient(const juce::String& text)
{
    Parsed info;
    // The lines as PopToken gives them one by one (trimmed, blank ones left
    // out), split in one pass: popping them one at a time copies the rest of
    // the text for each line.
    juce::StringArray lines;
    lines.addTokens(text, kLineEnds, "");
    lines.trim();
    lines.removeEmptyStrings(true);
    int next = 0;
    const auto pop = [&] { return next < lines.size() ? lines[next++] : juce::String(); };
    info.header = pop();
    info.version = pop();

    while (next < lines.size())
    {
        const auto line = pop();
        if (HasPrefixIgnoreCase(line, "File:"))
        {
            info.file = line.substring(5);
        }
        else if (HasPrefixIgnoreCase(line, "Size:"))
        {
            info.hasSize = true;
            info.size = ParseSize(line.substring(5));
        }
        else if (HasPrefixIgnoreCase(line, "MD5:"))
        {
            info.hasMd5 = true;
            info.md5 = line.substring(4);
        }
        else if (IsEndLine(line))
        {
            info.sawEof = true;
            break;
        }
        else
        {
            info.unknown.add(line);
        }
    }
    return info;
}

namespace
{
// A server-given value as a message quotes it: at most 40 characters, no
// control characters.
juce::String Quoted(const juce::String& value)
{
    constexpr int kShownChars = 40;
    juce::String shown;
    for (auto p = value.getCharPointer(); !p.isEmpty() && shown.length() < kShownChars; ++p)
        shown += *p < ' ' || *p == 0x7F ? juce::juce_wchar('?') : *p;
    return "\"" + shown + (value.length() > kShownChars ? "...\"" : "\"");
}

// Why the version line can't be used, or empty when it can.
juce::String RefuseVersion(const juce::String& version)
{
    const bool otherLine = version.isEmpty() || IsEndLine(version) || HasPrefixIgnoreCase(version, "File:")
                           || HasPrefixIgnoreCase(version, "Size:") || HasPrefixIgnoreCase(version, "MD5:");
    if (otherLine)
        return "The update information has no version line after its header: its second line reads " + Quoted(version)
             + ".";
    if (!VersionNumber::IsWellFormed(version))
        return "The update information's version " + Quoted(version) + " is not a version number.";
    return {};
}

// The verdict on a whole update information, with its values when it can be used.
juce::String Judge(const juce::String& text, Strict* out)
{
    auto rest = text;
    juce::String lines[5];
    for (auto& line : lines)
        line = PopToken(rest, kLineEnds);

    if (!lines[0].startsWith(kHeader))
        return juce::String("The update information does not begin with ") + Quoted(kHeader) + ".";
    // A version line left out shifts every line after it: that is what is said.
    const auto version = RefuseVersion(lines[1]);
    if (version.isNotEmpty())
        return version;
    const char* const labels[] = { "File:", "Size:", "MD5:" };
    for (int i = 0; i < 3; ++i)
        if (!lines[i + 2].startsWith(labels[i]))
            return "Line " + juce::String(i + 3) + " of the update information should begin with " + Quoted(labels[i])
                 + " but reads " + Quoted(lines[i + 2]) + ".";
    // The line after "MD5:" is the end line, in capitals like the labels.
    const auto end = PopToken(rest, kLineEnds);
    if (!IsEndLine(end) || !end.startsWith("EOF"))
        return "The update information does not end with \"EOF\" after its \"MD5:\" line.";

    const auto file = ValueAfterColon(lines[2]);
    const auto size = ValueAfterColon(lines[3]);
    const auto md5 = ValueAfterColon(lines[4]);
    const auto refusal = RefuseOffer(kFirmwareOffer, lines[1], file, size, md5);
    if (refusal.isEmpty() && out != nullptr)
    {
        out->version = lines[1];
        out->file = file;
        out->size = ParseSize(size);
        out->md5 = md5;
    }
    return refusal;
}
} // namespace

bool ParseStrict(const juce::String& text, Strict& out)
{
    return Judge(text, &out).isEmpty();
}

juce::String RefuseUpdateInfo(const juce::String& text)
{
    return Judge(text, nullptr);
}

ReplyKind Classify(int status, const juce::String& text)
{
    if (status == 404)
        return ReplyKind::NotFound;
    if (status != 200)
        return ReplyKind::ServerError;
    if (text.isEmpty())
        return ReplyKind::Empty;
    if (HasPrefixIgnoreCase(text, kOldVersion))
        return ReplyKind::OldVersion;
    if (HasPrefixIgnoreCase(text, kHeader))
        return ReplyKind::UpdateInfo;
    return ReplyKind::Unintelligible;
}

void SplitOldVersion(const juce::String& text, juce::String& firstLine, juce::String& message)
{
    message = text;
    firstLine = PopToken(message, kLineEnds);
}

bool IsMd5Text(const juce::String& md5)
{
    return md5.length() == 32 && md5.containsOnly("0123456789abcdefABCDEF");
}

bool SameMd5(const juce::String& expected, const juce::String& computed)
{
    return IsMd5Text(expected) && expected.equalsIgnoreCase(computed);
}

bool IsPlainFileName(const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 255
        && name.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") && !name.startsWith(".")
        && !name.contains("..");
}

juce::String RefuseOffer(const OfferSubject& subject, const juce::String& version, const juce::String& file,
                         const juce::String& size, const juce::String& md5)
{
    const juce::String noun = subject.fileNoun;
    const auto badVersion = RefuseVersion(version);
    if (badVersion.isNotEmpty())
        return badVersion;
    if (!IsPlainFileName(file))
        return "The update information names no usable " + noun + ": " + Quoted(file) + ".";
    const auto bytes = ParseSize(size);
    if (bytes == 0)
        return "The update information gives no usable size for the " + noun + ": " + Quoted(size) + ".";
    if (bytes > subject.maxSize)
        return "The update information gives a size of " + juce::String(bytes) + " bytes for the " + noun
             + ", more than " + juce::String(subject.maxSize) + " bytes.";
    if (!IsMd5Text(md5))
        return "The update information gives no usable MD5 checksum for the " + noun + ": " + Quoted(md5) + ".";
    return {};
}
} // namespace UpdateInfoText
