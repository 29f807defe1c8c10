/*
 * Provides the tool's fixed build texts and the VersionNumber value. Parse splits text of the form
 * "v" + four dotted numbers + branch + date-time into fields, after Clear zeroes everything, so
 * nothing from an earlier parse survives. The text builders assemble the fields back into strings
 * with zero-padded minor and build numbers. Ordering compares the four numbers only.
 */
#include "support/VersionNumber.h"

#include <cstring>

juce::String GetBuildVersion() { return "v1.04.011.0.master.20210408140335"; }
juce::String GetAppVersion() { return "v1.04.011.0"; }
juce::String GetShortVersion() { return "v1.04"; }
juce::String GetBuildBranch() { return "master"; }
juce::String GetBuildNumber() { return "011"; }
juce::String GetBuildRevision() { return "0"; }

juce::String GetSettingsVersionLine()
{
    return "(" + GetShortVersion() + "." + GetBuildNumber() + "." + GetBuildRevision() + ")";
}

VersionNumber::VersionNumber() = default;

VersionNumber::VersionNumber(const juce::String& text)
{
    Parse(text);
}

void VersionNumber::Clear()
{
    major = minor = build = revision = 0;
    date = time = 0;
    std::memset(branch, 0, sizeof(branch));
}

namespace
{
// Splits off the text after the last "." (the whole text when there is none) and
// cuts `text` back to what precedes that ".".
juce::String TakeLastField(juce::String& text)
{
    const int dot = text.lastIndexOfChar('.');
    // When there is no dot, `text` stays as it is, so a second call returns that same text again.
    if (dot < 0)
        return text;
    auto field = text.substring(dot + 1);
    text = text.substring(0, dot);
    return field;
}

juce::uint16 TakeNumber(juce::String& numbers)
{
    // Text that is not a number reads as 0. The cast keeps only the low 16 bits, and IsWellFormed
    // bounds each number to 65535.
    const auto value = static_cast<juce::uint16>(numbers.upToFirstOccurrenceOf(".", false, false).getIntValue());
    numbers = numbers.fromFirstOccurrenceOf(".", false, false);
    return value;
}
} // namespace

void VersionNumber::Parse(juce::String text)
{
    Clear();
    // Drops the first character, which is expected to be the "v"; it is not checked here.
    text = text.substring(1);

    const auto dateTime = TakeLastField(text);
    const auto branchField = TakeLastField(text);
    // The padding makes missing numbers read as 0. For example, "v1.2.b.5" leaves "1.2", which
    // pads to "1.2.0.0.0.0" and reads as 1, 2, 0, 0.
    auto numbers = text + ".0.0.0.0";

    const int len = dateTime.length();
    // The last six digits are the time and any digits before them are the date. For example,
    // "20210408140335" gives date 20210408 and time 140335; a field of six digits or fewer leaves
    // the date at 0.
    time = static_cast<juce::uint32>(dateTime.substring(juce::jmax(0, len - 6)).getIntValue());
    date = static_cast<juce::uint32>(len > 6 ? dateTime.substring(0, len - 6).getIntValue() : 0);

    // Keep at most 127 bytes of the branch, cut at a character boundary.
    const char* utf8 = branchField.toRawUTF8();
    size_t size = std::strlen(utf8);
    // A branch of 128 bytes or more is cut to 127 bytes. The cut then moves back past continuation
    // bytes, so no multi-byte character is split.
    if (size >= kBranchCapacity)
    {
        size = kBranchCapacity - 1;
        while (size > 0 && (static_cast<unsigned char>(utf8[size]) & 0xC0) == 0x80)
            --size;
    }
    std::memcpy(branch, utf8, size);
    branch[size] = 0;

    major = TakeNumber(numbers);
    minor = TakeNumber(numbers);
    build = TakeNumber(numbers);
    revision = TakeNumber(numbers);
}

bool VersionNumber::IsWellFormed(const juce::String& text)
{
    if (!text.startsWithChar('v'))
        return false;
    juce::StringArray fields;
    fields.addTokens(text.substring(1), ".", "");
    if (fields.size() != 6)
        return false;
    for (int i = 0; i < 4; ++i)
    {
        const auto& number = fields[i];
        // The five-digit cap keeps getIntValue within int before the 65535 test.
        if (number.isEmpty() || number.length() > 5 || !number.containsOnly("0123456789") || number.getIntValue() > 0xFFFF)
            return false;
    }
    const auto& branchField = fields[4];
    if (branchField.isEmpty() || branchField.getNumBytesAsUTF8() >= kBranchCapacity)
        return false;
    for (auto p = branchField.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= ' ' || *p > '~')
            return false;
    const auto& dateTime = fields[5];
    // At most 14 digits means at most 8 for the date and 6 for the time, so both fit the uint32
    // fields.
    return dateTime.isNotEmpty() && dateTime.length() <= 14 && dateTime.containsOnly("0123456789");
}

bool VersionNumber::IsZero() const
{
    return major == 0 && minor == 0 && build == 0 && revision == 0 && date == 0 && time == 0;
}

juce::String VersionNumber::MinorText() const
{
    return juce::String(minor).paddedLeft('0', 2);
}

juce::String VersionNumber::BuildText() const
{
    return juce::String(build).paddedLeft('0', 3);
}

juce::String VersionNumber::ToShortString(bool keepZero) const
{
    if (!keepZero && IsZero())
        return {};
    return juce::String(major) + "." + MinorText() + "." + BuildText();
}

juce::String VersionNumber::ToStringNoPrefix(const juce::String& fallback) const
{
    if (fallback.isNotEmpty() && IsZero())
        return fallback;
    // The time is zero-padded to six digits after the date. For example, an all-zero value with
    // branch "UNDEF" gives "0.00.000.0.UNDEF.0000000".
    return juce::String(major) + "." + MinorText() + "." + BuildText() + "." + juce::String(revision) + "."
         + Branch() + "." + juce::String(date) + juce::String(time).paddedLeft('0', 6);
}

juce::String VersionNumber::ToString() const
{
    return "v" + ToStringNoPrefix({});
}

int VersionNumber::Compare(const VersionNumber& other) const
{
    const juce::uint16 mine[] = { major, minor, build, revision };
    const juce::uint16 theirs[] = { other.major, other.minor, other.build, other.revision };
    for (int i = 0; i < 4; ++i)
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    return 0;
}

bool VersionNumber::operator<(const VersionNumber& other) const { return Compare(other) < 0; }
bool VersionNumber::operator<=(const VersionNumber& other) const { return Compare(other) <= 0; }
bool VersionNumber::operator>(const VersionNumber& other) const { return Compare(other) > 0; }
bool VersionNumber::operator>=(const VersionNumber& other) const { return Compare(other) >= 0; }
bool VersionNumber::operator!=(const VersionNumber& other) const { return Compare(other) != 0; }
