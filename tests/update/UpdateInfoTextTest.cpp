// The update-information reply: both parsers, the reply classification, the
// checks an image needs and the server-given file name.
#include "update/ReplyBounds.h"
#include "update/UpdateInfoText.h"

#include <gtest/gtest.h>

namespace
{
const juce::String kMd5 = "0123456789abcdef0123456789abcdef";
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

        const juce::String info = "[Veloran Update]\nv1.04.012.0\nFile:v.bin\nSize:" + juce::String(c.value) + "\nMD5:"
                                + kMd5 + "\nEOF";
        EXPECT_EQ(UpdateInfoText::ParseLenient(info).size, c.size);
        // The background check stores no offer whose size is unusable.
        UpdateInfoText::Strict out;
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
    const Case cases[] = {
        { "canonical", "[Veloran Update]\nv1.04.012.0\nFile:v.bin\nSize:1024\nMD5:" + kMd5 + "\nEOF", true },
        { "crlf", "[Veloran Update]\r\nv1.04.012.0\r\nFile:v.bin\r\nSize:1024\r\nMD5:" + kMd5 + "\r\nEOF\r\n", true },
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
        EXPECT_EQ(UpdateInfoText::ParseStrict(c.text, out), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(out.version, "v1.04.012.0");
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
    UpdateInfoText::SplitOldVersion("[Old Version]\r\nPlease install the new tool.\nThanks", first, message);
    EXPECT_EQ(first, "[Old Version]");
    EXPECT_EQ(message, "Please install the new tool.\nThanks");
}

TEST(UpdateInfoText, ImageNeedsSizeAndMd5AndAPlainFileName)
{
    EXPECT_EQ(UpdateInfoText::MissingImageChecks(1024, kMd5), "");
    EXPECT_NE(UpdateInfoText::MissingImageChecks(0, kMd5), "");
    EXPECT_EQ(UpdateInfoText::MissingImageChecks(0xFFFFFFFFu, kMd5), "");
    EXPECT_NE(UpdateInfoText::MissingImageChecks(1024, ""), "");
    EXPECT_NE(UpdateInfoText::MissingImageChecks(1024, kMd5.substring(1)), "");
    EXPECT_NE(UpdateInfoText::MissingImageChecks(1024, "z" + kMd5.substring(1)), "");

    struct Case
    {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        { "veloran_1_04_012.bin", true }, { "v-1.2.bin", true }, { "", false },        { "../x.bin", false },
        { "a/b.bin", false },             { "a\\b.bin", false }, { "..", false },      { "x..bin", false },
        { "a\nb.bin", false },            { "a\tb", false },      { ".hidden", false }, { ".", false },
        { "v 1.bin", false },             { "a%2Fb", false },    { "a:b", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateInfoText::IsPlainFileName(c.name), c.safe) << c.name;
}
