/*
 * Checks a set of small helpers against fixed expectations. These cover HTTP status texts,
 * query-pair encoding, line splitting with PopToken, UTF-8 repair, number and byte formatting,
 * whole-file reading and the system report strings. Each helper is called directly, and there is
 * no shared state between the tests.
 */
#include "support/Utilities.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(HttpStatusText, KnownAndUnknownCodes)
{
    struct Case
    {
        int code;
        const char* text;
    };
    // Codes without a known text, including 306, 0 and negative values, print as "Undefined" after
    // the number.
    const Case cases[] = {
        { 404, "404 - Not Found" },
        { 200, "200 - OK" },
        { 418, "418 - I'm a teapot" },
        { 599, "599 - Network Connect Timeout Error" },
        { 306, "306 - Undefined" },
        { 0, "0 - Undefined" },
        { -1, "-1 - Undefined" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpStatusText(c.code), c.text);
}

TEST(EncodeQueryPair2, EscapesKeyAndValue)
{
    // The flag marks the last pair: false adds a trailing '&' for a following pair, and true
    // leaves it off.
    EXPECT_EQ(EncodeQueryPair2("os", "Linux 6.1", false), "os=Linux%206.1&");
    EXPECT_EQ(EncodeQueryPair2("os", "Linux 6.1", true), "os=Linux%206.1");
    // Space, '&' and '=' are percent-escaped in both the key and the value, while parentheses are
    // kept as they are.
    EXPECT_EQ(EncodeQueryPair2("a&b", "c=d", true), "a%26b=c%3Dd");
    EXPECT_EQ(EncodeQueryPair2("k", "(x)", true), "k=(x)");
}

TEST(PopToken, TakesLinesApart)
{
    // The token ends at the first delimiter character. Once the source is used up, further calls
    // return an empty string.
    juce::String source = "first line\r\nsecond line";
    EXPECT_EQ(PopToken(source, "\r\n"), "first line");
    EXPECT_EQ(source, "second line");
    EXPECT_EQ(PopToken(source, "\r\n"), "second line");
    EXPECT_EQ(source, "");
    EXPECT_EQ(PopToken(source, "\r\n"), "");

    // A leading delimiter gives an empty token, and the remainder comes back with the surrounding
    // spaces and line breaks stripped.
    juce::String leading = "\r\n  rest of it \r\n";
    EXPECT_EQ(PopToken(leading, "\r\n"), "");
    EXPECT_EQ(leading, "rest of it");

    // Repeated calls skip empty lines.
    juce::String text = "a\r\n\r\n\r\nb\nc";
    juce::StringArray tokens;
    // An empty token is followed by one more call. Each character of "\r\n" counts as a break on
    // its own, so the bare LF between b and c splits too.
    for (int i = 0; i < 3; ++i)
    {
        auto t = PopToken(text, "\r\n");
        if (t.isEmpty())
            t = PopToken(text, "\r\n");
        tokens.add(t);
    }
    EXPECT_EQ(tokens.joinIntoString(","), "a,b,c");
}

TEST(SanitizeUtf8, RawBytes)
{
    // The UTF-8 bytes of the replacement character, which is what each invalid sequence turns
    // into.
    const juce::String fffd = juce::String::fromUTF8("\xef\xbf\xbd");
    struct Case
    {
        std::vector<unsigned char> bytes;
        juce::String expected;
    };
    // Valid two- and three-byte characters are kept. A four-byte sequence becomes one replacement.
    // A valid two-byte character followed by stray continuation bytes becomes a single
    // replacement, with the character gone. A cut-off sequence gives one replacement, and each
    // 0xFF byte gives its own.
    const std::vector<Case> cases = {
        { { 'a', 'b', 'c' }, "abc" },
        { { 0xC3, 0xA9 }, juce::String::fromUTF8("\xc3\xa9") },
        { { 0xE2, 0x82, 0xAC }, juce::String::fromUTF8("\xe2\x82\xac") },
        { { 0xC3, 'A' }, fffd + "A" },
        { { 0x80 }, fffd },
        { { 0xBF, 'x' }, fffd + "x" },
        { { 0xF0, 0x9F, 0x98, 0x80 }, fffd },
        { { 0xC3, 0xA9, 0x80, 0x80, 'z' }, fffd + "z" },
        { { 0xE2, 0x82 }, fffd },
        { { 0xE2, 0x82, 'q' }, fffd + "q" },
        // Overlong forms and surrogates are invalid too.
        { { 0xC0, 0xAF }, fffd },
        { { 0xC1, 0xBF }, fffd },
        { { 0xE0, 0x80, 0xAF }, fffd },
        { { 0xED, 0xA0, 0x80 }, fffd },
        { { 0xED, 0xBF, 0xBF }, fffd },
        { { 0xEF, 0xBF, 0xBD }, fffd },
        { { 0xF4, 0x80, 0x80 }, fffd },
        { { 0xFF, 0xFF, 0xFF }, fffd + fffd + fffd },
        { {}, "" },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto result = SanitizeUtf8(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(result, c.expected) << "case " << i;
        // Whatever the input, the output must itself be valid UTF-8.
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(result.toRawUTF8(), 1 << 20)) << "case " << i;
    }
}

TEST(SanitizeUtf8, StringFormKeepsValidText)
{
    const auto text = juce::String::fromUTF8("v1.0 \xc3\xa9t\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(SanitizeUtf8(text), text);
    // The MemoryBlock overload gives the same result as the raw-byte form.
    EXPECT_EQ(SanitizeUtf8(juce::MemoryBlock("ok", 2)), "ok");
}

TEST(SmallFormatters, BytesAndNumbers)
{
    // Always two uppercase hex digits.
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    EXPECT_EQ(ByteToHex(0xFF), "FF");
    EXPECT_EQ(ByteToHex(0), "00");
    const juce::uint8 bytes[] = { 0x34, 0x12 };
    // The low byte comes first: 0x34 then 0x12 reads as 0x1234.
    EXPECT_EQ(ReadU16(bytes), 0x1234);
    const int values[4] = { 0, -5, 1920, 1080 };
    EXPECT_EQ(IntsToString(values), "0 -5 1920 1080");
    EXPECT_EQ(TodayString(), juce::Time::getCurrentTime().formatted("%Y%m%d"));
    EXPECT_EQ(TodayString().length(), 8);
    EXPECT_FALSE(IsWindows10());
}

TEST(ReadFileAsString, MissingFileIsEmpty)
{
    qvtest::TempFolder dir;
    // A missing file gives an empty string. An existing file comes back byte for byte, trailing LF
    // included.
    EXPECT_EQ(ReadFileAsString(dir.file().getChildFile("nope.txt")), "");
    dir.file().getChildFile("k.txt").replaceWithData("key\n", 4);
    EXPECT_EQ(ReadFileAsString(dir.file().getChildFile("k.txt")), "key\n");
}

TEST(SystemReport, ShortStringAndCoreLines)
{
    const auto s = ShortSystemString();
    EXPECT_TRUE(s.startsWith("[App:v1.04.011.0.master.20210408140335] [Sys:")) << s;
    const auto sys = s.fromFirstOccurrenceOf("[Sys:", false, false).upToFirstOccurrenceOf("]", false, false);
    // The system part has no spaces and ends in "x64" on a 64-bit system.
    EXPECT_FALSE(sys.containsChar(' ')) << sys;
    if (juce::SystemStats::isOperatingSystem64Bit())
    {
        EXPECT_TRUE(sys.endsWith("x64")) << sys;
    }
    EXPECT_TRUE(s.contains("mb] [Cpu:")) << s;
    EXPECT_TRUE(s.endsWith("MHz]")) << s;

    const auto core = SystemInfoCoreLines();
    EXPECT_TRUE(core.startsWith("Time and date:    "));
    EXPECT_TRUE(core.contains("\r\nUser home folder:               /"));
    EXPECT_TRUE(core.contains("\r\nCPU has AVX2:    "));
    EXPECT_TRUE(core.endsWith("\r\n\r\n"));
    // Every line break in the core report is a CRLF, with no bare LF anywhere.
    EXPECT_FALSE(core.replace("\r\n", "").containsChar('\n'));

    const auto net = SystemInfoNetworkLines();
    EXPECT_TRUE(net.startsWith("Network IP addresses: \r\n"));
    EXPECT_TRUE(net.contains("Network card MAC addresses: \r\n"));
}
