/*
 * Checks VersionNumber, which reads text such as "v1.04.011.0.master.<digits>" into four 16-bit
 * numbers, a branch of at most 127 bytes and a date and time. The last dot field is split into
 * date and time, the field before it is the branch, and the fields before that are the numbers.
 * ToString pads minor and build to two and three digits. Comparisons look only at the four
 * numbers. IsWellFormed accepts only text that Parse reads exactly as written.
 */
#include "support/VersionNumber.h"

#include <gtest/gtest.h>

namespace
{
struct ParseCase
{
    const char* text;
    int major, minor, build, revision;
    juce::uint32 date, time;
    const char* branch;
    // When this is nullptr, ToString must give back the input text unchanged.
    const char* printed; // ToString(); nullptr when it is the input itself
};

// The first character is skipped whether it is a 'v' or not, so "1.04..." loses its leading 1.
// Values wrap to 16 bits: 65536 reads as 0 and -1 as 65535, and non-numeric fields read as 0. The
// last field's final six digits are the time and the rest the date, so "123" gives date 0 and time
// 123. ToString prints the date unpadded, then the time padded to six digits, giving "0000004" for
// date 0 and time 4.
const ParseCase kParseCases[] = {
    { "v1.04.011.0.master.20210408140335", 1, 4, 11, 0, 20210408, 140335, "master", nullptr },
    { "v0.0.0.0.UNDEF.0", 0, 0, 0, 0, 0, 0, "UNDEF", "v0.00.000.0.UNDEF.0000000" },
    { "v1.04.5.0.UNDEF.0", 1, 4, 5, 0, 0, 0, "UNDEF", "v1.04.005.0.UNDEF.0000000" },
    { "v2.10.123.7.develop.20200101093000", 2, 10, 123, 7, 20200101, 93000, "develop", nullptr },
    { "1.04.011.0.master.20210408140335", 0, 4, 11, 0, 20210408, 140335, "master", "v0.04.011.0.master.20210408140335" },
    { "v1.04", 1, 0, 0, 0, 0, 4, "1", "v1.00.000.0.1.0000004" },
    { "v1.2.3.4.rel.ease.20210101000001", 1, 2, 3, 4, 20210101, 1, "ease", nullptr },
    { "v65536.1.2.3.b.0", 0, 1, 2, 3, 0, 0, "b", nullptr },
    { "v-1.1.2.3.b.0", 65535, 1, 2, 3, 0, 0, "b", nullptr },
    { "vx.y.z.w.b.123", 0, 0, 0, 0, 0, 123, "b", nullptr },
    { "", 0, 0, 0, 0, 0, 0, "", nullptr },
};
} // namespace

TEST(VersionNumber, ParseTable)
{
    for (const auto& c : kParseCases)
    {
        VersionNumber v(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
        EXPECT_EQ(v.revision, c.revision) << c.text;
        EXPECT_EQ(v.date, c.date) << c.text;
        EXPECT_EQ(v.time, c.time) << c.text;
        EXPECT_EQ(v.Branch(), juce::String(c.branch)) << c.text;
        if (c.printed != nullptr)
        {
            EXPECT_EQ(v.ToString(), juce::String(c.printed)) << c.text;
        }
    }
}

TEST(VersionNumber, TextFormRoundTrips)
{
    for (const auto& c : kParseCases)
    {
        const VersionNumber v(c.text);
        // Reparsing the printed form gives the same value, even for inputs like "v1.04" that are
        // not well formed to begin with.
        const VersionNumber again(v.ToString());
        EXPECT_EQ(again.ToString(), v.ToString()) << c.text;
        EXPECT_EQ(again.date, v.date) << c.text;
        EXPECT_EQ(again.time, v.time) << c.text;
        EXPECT_EQ(again.Branch(), v.Branch()) << c.text;
        EXPECT_FALSE(again != v) << c.text;
    }
    // A build time before 10:00:00 keeps its leading zeros in the text form.
    EXPECT_EQ(VersionNumber("v1.2.3.4.x.20200101000005").ToString(), "v1.02.003.4.x.20200101000005");
}

TEST(VersionNumber, ComparisonsLookAtTheFourPartsOnly)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order; // sign of a - b
    };
    // Branch, date and time are ignored. The four numbers compare in order, so 1.05.000 is above
    // 1.04.999.
    const Case cases[] = {
        { "v1.04.011.0.master.20210408140335", "v1.04.011.0.develop.20190101000000", 0 },
        { "v1.04.011.0.master.1", "v1.04.011.0.master.2", 0 },
        { "v1.04.011.0.a.0", "v1.04.012.0.a.0", -1 },
        { "v1.05.000.0.a.0", "v1.04.999.0.a.0", 1 },
        { "v2.0.0.0.a.0", "v1.99.999.9.a.0", 1 },
        { "v1.0.0.1.a.0", "v1.0.0.0.a.0", 1 },
        { "v-1.0.0.0.a.0", "v9.0.0.0.a.0", 1 }, // -1 is stored as 65535
        { "v0.0.0.0.UNDEF.0", "v0.0.0.1.a.0", -1 },
    };
    for (const auto& c : cases)
    {
        const VersionNumber a(c.a), b(c.b);
        // All five operators are checked against the same sign for each pair.
        EXPECT_EQ(a < b, c.order < 0) << c.a << " vs " << c.b;
        EXPECT_EQ(a <= b, c.order <= 0) << c.a << " vs " << c.b;
        EXPECT_EQ(a > b, c.order > 0) << c.a << " vs " << c.b;
        EXPECT_EQ(a >= b, c.order >= 0) << c.a << " vs " << c.b;
        EXPECT_EQ(a != b, c.order != 0) << c.a << " vs " << c.b;
    }
}

TEST(VersionNumber, ShortAndFallbackForms)
{
    // An all-zero value gives an empty short form unless zeros are asked for. ToStringNoPrefix
    // returns a non-empty fallback in its place, and with an empty fallback it prints the full
    // text without the 'v'.
    const VersionNumber absent("v0.0.0.0.UNDEF.0");
    EXPECT_TRUE(absent.IsZero());
    EXPECT_EQ(absent.ToShortString(false), "");
    EXPECT_EQ(absent.ToShortString(true), "0.00.000");
    EXPECT_EQ(absent.ToStringNoPrefix("none"), "none");
    EXPECT_EQ(absent.ToStringNoPrefix(""), "0.00.000.0.UNDEF.0000000");

    const VersionNumber v(GetBuildVersion());
    EXPECT_FALSE(v.IsZero());
    EXPECT_EQ(v.ToShortString(false), "1.04.011");
    EXPECT_EQ(v.MinorText(), "04");
    EXPECT_EQ(v.BuildText(), "011");
    EXPECT_EQ(v.ToStringNoPrefix("none"), "1.04.011.0.master.20210408140335");

    // Only the branch set: still zero.
    EXPECT_TRUE(VersionNumber("v0.0.0.0.something.0").IsZero());
}

TEST(VersionNumber, LongBranchIsCutToTheField)
{
    const juce::String longBranch = juce::String::repeatedString("b", 200);
    // The branch field holds 127 bytes and a terminating zero, so 200 'b' are cut to 127.
    const VersionNumber v("v1.2.3.4." + longBranch + ".0");
    EXPECT_EQ(v.Branch(), longBranch.substring(0, 127));
    EXPECT_EQ(v.branch[127], 0);

    // A cut never splits a multi-byte character.
    const juce::String wide = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 100); // 200 bytes
    const VersionNumber w("v1.2.3.4." + wide + ".0");
    // Each é takes two bytes: 63 of them fill 126 bytes, and a 64th would need bytes 127 and 128,
    // so the cut stops at 63.
    EXPECT_EQ(w.Branch(), wide.substring(0, 63));
}

TEST(VersionNumber, BuildTexts)
{
    EXPECT_EQ(GetBuildVersion(), "v1.04.011.0.master.20210408140335");
    // The app version keeps only the four numbers, and the settings line wraps that text in
    // parentheses.
    EXPECT_EQ(GetAppVersion(), "v1.04.011.0");
    EXPECT_EQ(GetSettingsVersionLine(), "(v1.04.011.0)");
}

// A text is well formed only when Parse reads it as written: the texts of the
// parse table that come apart into other numbers are not, and the text form of
// a value is.
TEST(VersionNumber, WellFormedTextIsReadAsWritten)
{
    struct Case
    {
        juce::String text;
        bool wellFormed;
    };
    // Accepted texts include the largest values, a 14-digit last field, and branches with '/', '-'
    // and '_' up to 127 bytes. Refused are a 128-byte branch, a 15-digit or non-digit last field,
    // empty fields, whitespace, non-ASCII, too few or too many fields, a missing or uppercase 'v',
    // out-of-range or signed numbers, a major written with six digits, a leading space and empty
    // text.
    const Case cases[] = {
        { "v1.04.011.0.master.20210408140335", true },
        { "v0.0.0.0.UNDEF.0", true },
        { "v1.04.5.0.UNDEF.0", true },
        { "v65535.65535.65535.65535.b.99999999999999", true },
        { "v1.04.011.0.feature/x-1_2.20210408140335", true },
        { "v1.04.011.0." + juce::String::repeatedString("b", 127) + ".0", true },
        { "v1.04.011.0." + juce::String::repeatedString("b", 128) + ".0", false },
        { "v1.04.011.0.master.202104081403351", false }, // 15 digits
        { "v1.04.011.0.master.2021x", false },
        { "v1.04.011.0.master.", false },
        { "v1.04.011.0..20210408140335", false },
        { "v1.04.011.0.mas ter.0", false },
        { "v1.04.011.0.mas\tter.0", false },
        { juce::String(juce::CharPointer_UTF8("v1.04.011.0.m\xc3\xa4ster.0")), false },
        { "v1.04", false },
        { "1.04.011.0.master.20210408140335", false },
        { "V1.04.011.0.master.20210408140335", false },
        { "v65536.1.2.3.b.0", false },
        { "v-1.1.2.3.b.0", false },
        { "v+1.1.2.3.b.0", false },
        { "v000001.1.2.3.b.0", false },
        { "vx.y.z.w.b.123", false },
        { "v1.2.3.4.rel.ease.20210101000001", false },
        { " v1.04.011.0.master.0", false },
        { "banana", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionNumber::IsWellFormed(c.text), c.wellFormed) << c.text.substring(0, 80);

    // Every printed form from the parse table is well formed, except where the branch is empty and
    // the text holds an empty field.
    for (const auto& c : kParseCases)
        EXPECT_TRUE(VersionNumber::IsWellFormed(VersionNumber(c.text).ToString()) || VersionNumber(c.text).Branch().isEmpty())
            << c.text;
}
