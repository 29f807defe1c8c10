// The update-information reply: both parsers, the reply classification, the
// checks an image needs and the server-given file name; one rule for the
// firmware's offer and the tool's own.
#include "support/Utilities.h"
#include "update/AppSelfUpdate.h"
#include "update/ReplyBounds.h"
#include "update/UpdateInfoText.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A valid MD5 field: 32 lower-case hex digits.
const juce::String kMd5 = "0123456789abcdef0123456789abcdef";
// A version in the full form the verdict takes: "v", four dot-separated numbers, a branch word and
// a last number.
const juce::String kVersion = "v1.04.012.0.master.20220101120000";
}

TEST(UpdateInfoText, LenientParserCases)
{
    struct Case
    {
        const char* name;
        juce::String text;
        const char* version;
        const char* file;
        bool hasSize;
        juce::uint32 size;
        bool hasMd5;
        juce::String md5;
        bool eof;
    };
    // The lenient parser reads the header line, takes the next line as the version, then reads
    // File, Size and MD5 in any order and letter case, with CR, LF or CRLF line ends. Values are
    // kept as written after the colon, blanks included, and an empty or negative size counts as
    // present with size 0. Reading stops at EOF, and a later label wins over an earlier one:
    // Size:1 then Size:2 leaves 2, and the Size:3 after EOF is never read.
    const Case cases[] = {
        { "canonical", "[Veloran Update]\nv1.04.012.0.master.20220101120000\nFile:v.bin\nSize:1024\nMD5:" + kMd5 + "\nEOF\n",
          "v1.04.012.0.master.20220101120000", "v.bin", true, 1024, true, kMd5, true },
        { "lowerCaseLabels", "[Veloran Update]\nv1.05\nfile:a.bin\nsize:7\nmd5:" + kMd5 + "\neof", "v1.05", "a.bin",
          true, 7, true, kMd5, true },
        { "reordered", "[Veloran Update]\nv2\nMD5:" + kMd5 + "\nSize:9\nFile:b.bin\nEOF", "v2", "b.bin", true, 9, true,
          kMd5, true },
        { "noEof", "[Veloran Update]\nv3\nFile:c.bin\nSize:5", "v3", "c.bin", true, 5, false, "", false },
        { "crOnly", "[Veloran Update]\rv4\rFile:d.bin\rSize:6\rMD5:" + kMd5 + "\rEOF", "v4", "d.bin", true, 6, true,
          kMd5, true },
        { "crlf", "[Veloran Update]\r\nv5\r\nFile:e.bin\r\nSize:8\r\nMD5:" + kMd5 + "\r\nEOF\r\n", "v5", "e.bin", true,
          8, true, kMd5, true },
        { "blankAfterColon", "[Veloran Update]\nv6\nFile: f.bin\nSize: 12\nMD5: " + kMd5 + "\nEOF", "v6", " f.bin",
          true, 12, true, " " + kMd5, true },
        { "emptyValues", "[Veloran Update]\nv7\nFile:\nSize:\nMD5:\nEOF", "v7", "", true, 0, true, "", true },
        { "sizeMinusOne", "[Veloran Update]\nv8\nSize:-1\nEOF", "v8", "", true, 0, false, "", true },
        { "junkAndRepeats", "[Veloran Update]\nv9\nhello\nSize:1\nSize:2\nFile:g.bin\nEOF\nSize:3", "v9", "g.bin",
          true, 2, false, "", true },
        { "emptyVersion", "[Veloran Update]\n\n", "", "", false, 0, false, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto parsed = UpdateInfoText::ParseLenient(c.text);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.file, c.file);
        EXPECT_EQ(parsed.hasSize, c.hasSize);
        EXPECT_EQ(parsed.size, c.size);
        EXPECT_EQ(parsed.hasMd5, c.hasMd5);
        EXPECT_EQ(parsed.md5, c.md5);
        EXPECT_EQ(parsed.sawEof, c.eof);
    }
}

// ParseSize takes only decimal digits, with blanks around them and leading zeros allowed, giving 1
// to 4294967295. Zero, signs, other characters and anything past 32 bits give 0, so a value of
// 2^32 + 4096 must not come out as 4096 after wrapping.
TEST(UpdateInfoText, SizeIsAWholeNumberFrom1To2To32Minus1)
{
    struct Case
    {
        const char* value;
        juce::uint32 size; // 0: refused like a missing size
    };
    const Case cases[] = {
        { "4096", 4096 },
        { "1", 1 },
        { "4294967295", 0xFFFFFFFFu },
        { " 4096 ", 4096 },
        { "0004096", 4096 },
        { "0", 0 },
        { "-1", 0 },
        { "4294967296", 0 },
        { "4294971392", 0 },   // 2^32 + 4096: must not wrap to 4096
        { "-4294963200", 0 },  // -(2^32 - 4096): must not wrap to 4096
        { "1000000000000", 0 },
        { "18446744073709555712", 0 }, // 2^64 + 4096
        { "12abc", 0 },
        { "+12", 0 },
        { "1 2", 0 },
        { "", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(UpdateInfoText::ParseSize(c.value), c.size);

        // The same value goes into an otherwise canonical text, so both parsers see it in context.
        const juce::String info = "[Veloran Update]\n" + kVersion + "\nFile:v.bin\nSize:" + juce::String(c.value)
                                + "\nMD5:" + kMd5 + "\nEOF";
        // The lenient parser must give the size ParseSize gives.
        EXPECT_EQ(UpdateInfoText::ParseLenient(info).size, c.size);
        // The background check stores no offer whose size is unusable.
        UpdateInfoText::Strict out;
        // The strict parser takes the offer only when the size is usable and no more than
        // ReplyBounds::kFirmwareImageBytes, and only then is out.size compared.
        EXPECT_EQ(UpdateInfoText::ParseStrict(info, out), c.size != 0 && c.size <= ReplyBounds::kFirmwareImageBytes);
        if (c.size != 0 && c.size <= ReplyBounds::kFirmwareImageBytes)
        {
            EXPECT_EQ(out.size, c.size);
        }
    }
}

TEST(UpdateInfoText, StrictParserTakesOnlyTheCanonicalForm)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool ok;
    };
    // Only the exact header, the labels File, Size and MD5 in that order and letter case, and an
    // upper-case EOF are taken, with LF or CRLF. Beyond the form, the file name must be plain, the
    // size present and within the bound, and the MD5 32 hex digits.
    const Case cases[] = {
        { "canonical", "[Veloran Update]\n" + kVersion + "\nFile:v.bin\nSize:1024\nMD5:" + kMd5 + "\nEOF", true },
        { "crlf", "[Veloran Update]\r\n" + kVersion + "\r\nFile:v.bin\r\nSize:1024\r\nMD5:" + kMd5 + "\r\nEOF\r\n", true },
        { "lowerCaseLabels", "[Veloran Update]\nv1\nfile:v.bin\nsize:1\nmd5:" + kMd5 + "\nEOF", false },
        { "lowerCaseEof", "[Veloran Update]\nv1\nFile:v.bin\nSize:1\nMD5:" + kMd5 + "\neof", false },
        { "reordered", "[Veloran Update]\nv1\nSize:1\nFile:v.bin\nMD5:" + kMd5 + "\nEOF", false },
        { "noEof", "[Veloran Update]\nv1\nFile:v.bin\nSize:1\nMD5:" + kMd5, false },
        { "oldVersion", "[Old Version]\nPlease update the tool.", false },
        { "lowerCaseHeader", "[veloran update]\nv1\nFile:v.bin\nSize:1\nMD5:" + kMd5 + "\nEOF", false },
        { "junk", "<html>502</html>", false },
        // An offer that could never be fetched or checked is no offer.
        { "hiddenFile", "[Veloran Update]\nv1\nFile:.hidden\nSize:1024\nMD5:" + kMd5 + "\nEOF", false },
        { "dotFile", "[Veloran Update]\nv1\nFile:.\nSize:1024\nMD5:" + kMd5 + "\nEOF", false },
        { "pathFile", "[Veloran Update]\nv1\nFile:a/b\nSize:1024\nMD5:" + kMd5 + "\nEOF", false },
        { "noFile", "[Veloran Update]\nv1\nFile:\nSize:1024\nMD5:" + kMd5 + "\nEOF", false },
        { "noSize", "[Veloran Update]\nv1\nFile:v.bin\nSize:\nMD5:" + kMd5 + "\nEOF", false },
        { "largerThanFlash", "[Veloran Update]\nv1\nFile:v.bin\nSize:2097153\nMD5:" + kMd5 + "\nEOF", false },
        { "shortMd5", "[Veloran Update]\nv1\nFile:v.bin\nSize:1024\nMD5:abc\nEOF", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdateInfoText::Strict out;
        // For taken texts, each strict field must hold exactly the canonical value.
        EXPECT_EQ(UpdateInfoText::ParseStrict(c.text, out), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(out.version, kVersion);
            EXPECT_EQ(out.file, "v.bin");
            EXPECT_EQ(out.size, 1024u);
            EXPECT_EQ(out.md5, kMd5);
        }
    }
}

TEST(UpdateInfoText, StatusIsJudgedBeforeTheBody)
{
    using Kind = UpdateInfoText::ReplyKind;
    struct Case
    {
        int status;
        const char* text;
        Kind kind;
    };
    // A 404 or 500 status decides whatever the body holds. With 200, an empty body is Empty, both
    // headers are recognised without regard to letter case, and a cut-off header or any other text
    // is Unintelligible.
    const Case cases[] = {
        { 404, "", Kind::NotFound },
        { 404, "[Veloran Update]\nv1", Kind::NotFound },
        { 500, "", Kind::ServerError },
        { 500, "[Veloran Update]\nv1", Kind::ServerError },
        { 200, "", Kind::Empty },
        { 200, "[Old Version]\nToo old", Kind::OldVersion },
        { 200, "[old version]\nToo old", Kind::OldVersion },
        { 200, "[Veloran Update]\nv1", Kind::UpdateInfo },
        { 200, "[VELORAN UPDATE]\nv1", Kind::UpdateInfo },
        { 200, "[Veloran Updat", Kind::Unintelligible },
        { 200, "<html>", Kind::Unintelligible },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateInfoText::Classify(c.status, c.text), c.kind) << c.status << " " << c.text;

    juce::String first, message;
    // The text is split at its first line break, CRLF counting as one, and the message keeps its
    // later line breaks as they are.
    UpdateInfoText::SplitOldVersion("[Old Version]\r\nPlease install the new tool.\nThanks", first, message);
    EXPECT_EQ(first, "[Old Version]");
    EXPECT_EQ(message, "Please install the new tool.\nThanks");
}

TEST(UpdateInfoText, ImageNeedsSizeAndMd5AndAPlainFileName)
{
    const auto refuse = [](juce::uint32 size, const juce::String& md5)
    {
        // The subject allows sizes up to 0xFFFFFFFF, so only size 0 is refused for its size and
        // the MD5 rule is tested on its own.
        const UpdateInfoText::OfferSubject anySize { "file", 0xFFFFFFFFu };
        return UpdateInfoText::RefuseOffer(anySize, kVersion, "v.bin", juce::String(size), md5);
    };
    // An empty string means the offer is taken; any refusal is a non-empty reason.
    EXPECT_EQ(refuse(1024, kMd5), "");
    EXPECT_NE(refuse(0, kMd5), "");
    EXPECT_EQ(refuse(0xFFFFFFFFu, kMd5), "");
    EXPECT_NE(refuse(1024, ""), "");
    EXPECT_NE(refuse(1024, kMd5.substring(1)), "");
    EXPECT_NE(refuse(1024, "z" + kMd5.substring(1)), "");

    struct Case
    {
        const char* name;
        bool safe;
    };
    // Taken rows hold only letters, digits, underscores, hyphens and single dots. Refused rows
    // include a leading dot, two dots in a row even inside a name like "x..bin", either slash,
    // blanks, tab and newline, '%', ':' and the empty name.
    const Case cases[] = {
        { "veloran_1_04_012.bin", true }, { "v-1.2.bin", true }, { "", false },        { "../x.bin", false },
        { "a/b.bin", false },             { "a\\b.bin", false }, { "..", false },      { "x..bin", false },
        { "a\nb.bin", false },            { "a\tb", false },      { ".hidden", false }, { ".", false },
        { "v 1.bin", false },             { "a%2Fb", false },    { "a:b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateInfoText::IsPlainFileName(c.name), c.safe) << c.name;
}

// One verdict for the background check (the strict parser) and for UPDATE:
// each defect is named, and the strict parser takes exactly what the verdict
// takes, with the values the lenient parser reads.
TEST(UpdateInfoText, OneVerdictOnEveryOffer)
{
    // Info assembles a canonical text, and each case changes one field.
    struct Info
    {
        juce::String header = "[Veloran Update]";
        juce::String version = kVersion;
        juce::String file = "File:veloran_1_06.bin";
        juce::String size = "Size:4096";
        juce::String md5 = "MD5:" + kMd5;
        juce::String end = "EOF";
        juce::String extra; // a line between MD5 and EOF

        juce::String Text() const
        {
            // Lines are joined and ended with CRLF, so the LF-only row converts the finished text
            // afterwards. An empty extra or end leaves its line out.
            juce::String text = header + "\r\n" + version + "\r\n" + file + "\r\n" + size + "\r\n" + md5 + "\r\n";
            if (extra.isNotEmpty())
                text << extra << "\r\n";
            if (end.isNotEmpty())
                text << end << "\r\n";
            return text;
        }
    };
    // with takes any function that changes an Info and returns the resulting text; the helpers
    // below each change a single line.
    const auto with = [](auto change)
    {
        Info info;
        change(info);
        return info.Text();
    };
    const auto withFile = [&](const juce::String& name) { return with([&](Info& i) { i.file = "File:" + name; }); };
    const auto withSize = [&](const juce::String& size) { return with([&](Info& i) { i.size = "Size:" + size; }); };
    const auto withMd5 = [&](const juce::String& md5) { return with([&](Info& i) { i.md5 = "MD5:" + md5; }); };
    const auto withVersion = [&](const juce::String& v) { return with([&](Info& i) { i.version = v; }); };
    // These are parts of the refusal wording: a row passes if its refusal contains the part, so
    // the rest of the message may vary.
    const juce::String noFile = "names no usable update file";
    const juce::String noSize = "no usable size";
    const juce::String noMd5 = "no usable MD5";
    const juce::String noVersion = "is not a version number";

    struct Case
    {
        const char* name;
        juce::String text;
        juce::String refusal; // a part of the reason; empty: usable
    };
    const Case cases[] = {
        { "valid", Info().Text(), "" },
        { "upper-case MD5", withMd5(kMd5.toUpperCase()), "" },
        { "mixed-case MD5", withMd5("0123456789ABCDEF0123456789abcdef"), "" },
        { "LF only, blank lines between", with([](Info& i) { i.file = "\n" + i.file; }).replace("\r\n", "\n"), "" },
        { "largest image", withSize("2097152"), "" },
        { "size with leading zeros", withSize("0004096"), "" },
        { "version without date", withVersion("v1.06.000.0.UNDEF.0"), "" },
        // Size
        { "size 0", withSize("0"), noSize },
        { "size +4096", withSize("+4096"), noSize },
        { "size 0x1000", withSize("0x1000"), noSize },
        { "size -0", withSize("-0"), noSize },
        { "size empty", withSize(""), noSize },
        { "size 4096 bytes", withSize("4096 bytes"), noSize },
        { "size larger than the flash", withSize("2097153"), "more than 2097152 bytes" },
        // MD5
        { "MD5 of 31 digits", withMd5(kMd5.substring(1)), noMd5 },
        { "MD5 of 33 digits", withMd5(kMd5 + "0"), noMd5 },
        { "MD5 not hex", withMd5("g" + kMd5.substring(1)), noMd5 },
        { "MD5 with a leading blank", withMd5(" " + kMd5), noMd5 },
        { "MD5 missing", withMd5(""), noMd5 },
        // File names
        { "division slash U+2215", withFile(juce::CharPointer_UTF8("a\xe2\x88\x95" "b.bin")), noFile },
        { "fullwidth solidus U+FF0F", withFile(juce::CharPointer_UTF8("a\xef\xbc\x8f" "b.bin")), noFile },
        { "fraction slash U+2044", withFile(juce::CharPointer_UTF8("a\xe2\x81\x84" "b.bin")), noFile },
        { "%2F", withFile("a%2Fb.bin"), noFile },
        { "backslash", withFile("a\\b.bin"), noFile },
        { "question mark", withFile("a.bin?x=1"), noFile },
        { "10 000 characters", withFile(juce::String::repeatedString("a", 10000)), noFile },
        { "slash", withFile("a/b.bin"), noFile },
        { "blank after the colon", withFile(" a.bin"), noFile },
        { "no name", withFile(""), noFile },
        // Versions
        { "banana", withVersion("banana"), noVersion },
        { "version and 60 000 characters", withVersion(kVersion + juce::String::repeatedString("9", 60000)), noVersion },
        { "version and a word", withVersion(kVersion + " beta"), noVersion },
        { "short version", withVersion("v1.06"), noVersion },
        { "four numbers only", withVersion("v1.06.000.0"), noVersion },
        { "part above 65535", withVersion("v1.65536.000.0.master.20240101120000"), noVersion },
        { "negative part", withVersion("v1.-1.000.0.master.20240101120000"), noVersion },
        { "no leading v", withVersion("1.06.000.0.master.20240101120000"), noVersion },
        { "branch with a dot", withVersion("v1.06.000.0.a.b.20240101120000"), noVersion },
        // The form: what the background check has always refused
        { "lower-case keys", with([](Info& i) { i.file = i.file.replace("File:", "file:"); }), "Line 3" },
        { "lower-case size key", with([](Info& i) { i.size = i.size.replace("Size:", "size:"); }), "Line 4" },
        { "lower-case MD5 key", with([](Info& i) { i.md5 = i.md5.replace("MD5:", "md5:"); }), "Line 5" },
        { "missing EOF", with([](Info& i) { i.end = ""; }), "\"EOF\"" },
        { "lower-case eof", with([](Info& i) { i.end = "eof"; }), "\"EOF\"" },
        { "duplicate File: line", with([](Info& i) { i.size = "File:other.bin\r\n" + i.size; }), "Line 4" },
        { "a line before EOF", with([](Info& i) { i.extra = "Note:hello"; }), "\"EOF\"" },
        { "reordered", with([](Info& i) { std::swap(i.file, i.size); }), "Line 3" },
        { "lower-case header", with([](Info& i) { i.header = "[veloran update]"; }), "[Veloran Update" },
        // The end line: "EOF" alone ends the information, and nothing after it is read
        { "blanks around EOF", with([](Info& i) { i.end = " EOF\t"; }), "" },
        { "a second offer after EOF", with([](Info& i) { i.end = "EOF\r\nFile:other.bin\r\nMD5:0123"; }), "" },
        { "EOF running on into a second offer",
          with([](Info& i) { i.end = "EOFUpdate]\r\n" + kVersion + "\r\nFile:other.bin\r\nSize:1\r\nMD5:0123"; }),
          "\"EOF\"" },
        { "EOF and a word", with([](Info& i) { i.end = "EOF now"; }), "\"EOF\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto refusal = UpdateInfoText::RefuseUpdateInfo(c.text);
        UpdateInfoText::Strict strict;
        const bool stored = UpdateInfoText::ParseStrict(c.text, strict);
        if (c.refusal.isEmpty())
        {
            EXPECT_EQ(refusal, "");
            ASSERT_TRUE(stored);
            const auto lenient = UpdateInfoText::ParseLenient(c.text);
            EXPECT_EQ(strict.version, lenient.version);
            EXPECT_EQ(strict.file, lenient.file);
            EXPECT_EQ(strict.size, lenient.size);
            EXPECT_EQ(strict.md5, lenient.md5);
        }
        else
        {
            EXPECT_TRUE(refusal.contains(c.refusal)) << refusal;
            EXPECT_FALSE(stored);
            // Quoted values are cut short and hold no line breaks.
            EXPECT_LT(refusal.length(), 200) << refusal;
            EXPECT_FALSE(refusal.containsAnyOf("\r\n"));
        }
    }
}

// The firmware's offer and the tool's own are judged by one rule: the same
// rows give the same message, naming each one's file, with a value the server
// sent quoted short and each one's largest size.
TEST(UpdateInfoText, BothOffersAreRefusedByOneRuleInOneWording)
{
    // Each subject pairs an OfferSubject, which gives the file noun and the largest size, with its
    // own header, end line and whole-text verdict; the tool's text has no EOF line.
    struct Subject
    {
        const char* name;
        const UpdateInfoText::OfferSubject& subject;
        juce::String header;
        juce::String end;
        std::function<juce::String(const juce::String&)> refuse; // the whole information's verdict
    };
    const Subject subjects[] = {
        { "firmware", UpdateInfoText::kFirmwareOffer, "[Veloran Update]", "EOF\n",
          [](const juce::String& text) { return UpdateInfoText::RefuseUpdateInfo(text); } },
        { "tool", UpdateInfoText::kToolOffer, "[QVPlatformUpdater Update]", "",
          [](const juce::String& text) { return AppSelfUpdate::RefuseOffer(AppSelfUpdate::ParseAppUpdateInfo(text)); } },
    };
    struct Lines
    {
        juce::String version = kVersion, file = "File:offered.bin", size = "Size:4096", md5 = "MD5:" + kMd5;
    };
    const juce::String longName = juce::String::repeatedString("a", 10000);
    struct Case
    {
        const char* name;
        std::function<void(Lines&, juce::uint32 maxSize)> change;
        juce::String refusal; // "%file%" stands for the subject's file
    };
    // The 10 000-character name is quoted as its first 40 characters followed by "...", while the
    // 31-digit MD5, kMd5.substring(1, 41), is short enough to be quoted whole. The
    // one-past-the-largest size is computed in 64 bits, so it cannot wrap.
    const Case cases[] = {
        { "usable", [](Lines&, juce::uint32) {}, "" },
        { "size 0x10000", [](Lines& l, juce::uint32) { l.size = "Size:0x10000"; },
          "The update information gives no usable size for the %file%: \"0x10000\"." },
        { "size -5", [](Lines& l, juce::uint32) { l.size = "Size:-5"; },
          "The update information gives no usable size for the %file%: \"-5\"." },
        { "size 4294967297", [](Lines& l, juce::uint32) { l.size = "Size:4294967297"; },
          "The update information gives no usable size for the %file%: \"4294967297\"." },
        { "size 0", [](Lines& l, juce::uint32) { l.size = "Size:0"; },
          "The update information gives no usable size for the %file%: \"0\"." },
        { "size one past the largest",
          [](Lines& l, juce::uint32 maxSize) { l.size = "Size:" + juce::String(static_cast<juce::int64>(maxSize) + 1); },
          "The update information gives a size of %max+1% bytes for the %file%, more than %max% bytes." },
        { "MD5 of 31 digits", [](Lines& l, juce::uint32) { l.md5 = "MD5:" + kMd5.substring(1); },
          "The update information gives no usable MD5 checksum for the %file%: \"" + kMd5.substring(1, 41) + "\"." },
        { "a name of 10 000 characters", [&](Lines& l, juce::uint32) { l.file = "File:" + longName; },
          "The update information names no usable %file%: \"" + longName.substring(0, 40) + "...\"." },
        { "version banana", [](Lines& l, juce::uint32) { l.version = "banana"; },
          "The update information's version \"banana\" is not a version number." },
        { "version line missing", [](Lines& l, juce::uint32) { l.version.clear(); },
          "The update information has no version line after its header: its second line reads \"File:offered.bin\"." },
    };
    for (const auto& s : subjects)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(s.name) + ": " + c.name);
            Lines lines;
            // Each case gets the subject's own largest size, so the one-past-the-largest row
            // differs per subject.
            c.change(lines, s.subject.maxSize);
            juce::String text = s.header + "\n";
            // An empty line is left out, so clearing the version makes the File line the second
            // line, as the last row's message quotes.
            for (const auto& line : { lines.version, lines.file, lines.size, lines.md5 })
                if (line.isNotEmpty())
                    text << line << "\n";
            text << s.end;
            // The placeholders are filled with the subject's file noun, its largest size and that
            // size plus one, again in 64 bits.
            const auto expected = c.refusal.replace("%file%", s.subject.fileNoun)
                                      .replace("%max+1%", juce::String(static_cast<juce::int64>(s.subject.maxSize) + 1))
                                      .replace("%max%", juce::String(s.subject.maxSize));
            const auto refusal = s.refuse(text);
            EXPECT_EQ(refusal, expected);
            EXPECT_LT(refusal.length(), 200);
        }
    }
}

// SameMd5 compares the digits without regard to case. It is false for two empty texts, and for
// blank-led values even when both sides are identical.
TEST(UpdateInfoText, Md5DigitsCompareWithoutRegardToCase)
{
    const auto computed = kMd5; // as the checksum is computed: lower case
    EXPECT_TRUE(UpdateInfoText::SameMd5(kMd5, computed));
    EXPECT_TRUE(UpdateInfoText::SameMd5(kMd5.toUpperCase(), computed));
    EXPECT_FALSE(UpdateInfoText::SameMd5("1" + kMd5.substring(1), computed));
    EXPECT_FALSE(UpdateInfoText::SameMd5("", ""));
    EXPECT_FALSE(UpdateInfoText::SameMd5(" " + kMd5.substring(1), " " + kMd5.substring(1)));
}

// Every input the update-information fuzzer ever failed on (the regression
// corpus scripts/fuzz runs) gets one verdict and one reading from both parsers.
TEST(UpdateInfoText, FuzzFindingsHaveOneReading)
{
    // QV_TEST_FIXTURES gives the fixture folder. The corpus must not be empty, so a missing or
    // misplaced folder fails the test instead of passing with nothing read.
    const auto corpus = juce::File(QV_TEST_FIXTURES).getChildFile("fuzz-regression/update_info");
    const auto findings = corpus.findChildFiles(juce::File::findFiles, false);
    ASSERT_FALSE(findings.isEmpty()) << corpus.getFullPathName();
    for (const auto& file : findings)
    {
        SCOPED_TRACE(file.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        // Raw bytes go through SanitizeUtf8 first, because both parsers take text.
        const auto text = SanitizeUtf8(bytes.getData(), bytes.getSize());
        UpdateInfoText::Strict strict;
        const bool stored = UpdateInfoText::ParseStrict(text, strict);
        EXPECT_EQ(stored, UpdateInfoText::RefuseUpdateInfo(text).isEmpty());
        if (stored)
        {
            const auto lenient = UpdateInfoText::ParseLenient(text);
            EXPECT_EQ(strict.version, lenient.version);
            EXPECT_EQ(strict.file, lenient.file);
            EXPECT_EQ(strict.size, lenient.size);
            EXPECT_EQ(strict.md5, lenient.md5);
        }
    }
}
