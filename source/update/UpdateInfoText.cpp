#include "update/UpdateInfoText.h"

#include "support/Utilities.h"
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
        else if (line.equalsIgnoreCase("EOF"))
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

bool ParseStrict(const juce::String& text, Strict& out)
{
    auto rest = text;
    juce::String lines[5];
    for (auto& line : lines)
        line = PopToken(rest, kLineEnds);

    if (!lines[0].startsWith(kHeader) || !lines[2].startsWith("File:") || !lines[3].startsWith("Size:")
        || !lines[4].startsWith("MD5:") || !rest.startsWith("EOF"))
        return false;

    // An offer that can't be fetched and checked is no offer.
    const auto size = ParseSize(ValueAfterColon(lines[3]));
    if (RefuseOffer(ValueAfterColon(lines[2]), size, ValueAfterColon(lines[4]), ReplyBounds::kFirmwareImageBytes)
            .isNotEmpty())
        return false;

    out.version = lines[1];
    out.file = ValueAfterColon(lines[2]);
    out.size = size;
    out.md5 = ValueAfterColon(lines[4]);
    return true;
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

juce::String MissingImageChecks(juce::uint32 size, const juce::String& md5)
{
    if (size == 0)
        return "The update information gives no size for the update file.";
    if (md5.length() != 32 || !md5.containsOnly("0123456789abcdefABCDEF"))
        return "The update information gives no MD5 checksum for the update file.";
    return {};
}

bool IsPlainFileName(const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 255
        && name.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") && !name.startsWith(".")
        && !name.contains("..");
}

juce::String RefuseOffer(const juce::String& file, juce::uint32 size, const juce::String& md5, juce::uint32 maxSize)
{
    if (!IsPlainFileName(file))
        return "The update information names no usable update file.";
    if (size > maxSize)
        return "The update information gives a size of " + juce::String(size) + " bytes for the update file, more than "
             + juce::String(maxSize) + " bytes.";
    return MissingImageChecks(size, md5);
}
} // namespace UpdateInfoText
