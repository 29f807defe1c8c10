/*
 * Checks the debug logger's file handling and line format. The log file sits at a fixed path under
 * the home folder. Every physical line starts with a "0x%08x:\t" stamp and ends in CRLF, with
 * tabs, CR and LF in messages escaped as {\t}, {\r} and {\n}, and {END} breaking the line.
 * CheckLogFileSize creates the folder and removes a file larger than one mebibyte, and Log writes
 * nothing until that has run. The banners and GetLogLineColour, which maps a leading tag to a
 * colour, are checked against fixed expectations.
 */
#include "support/DebugLogger.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::String readLog()
{
    // Reads the raw bytes and decodes them as UTF-8, so a stray byte-order mark or a bad encoding
    // would show up in the text.
    auto block = qvtest::readBytes(DebugLogger::GetLogFile());
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()), static_cast<int>(block.getSize()));
}

// Removes the "0x%08x:\t" stamp from the start of a physical line, checking its form.
bool stripStamp(juce::String& line)
{
    // The stamp is "0x", eight lowercase hex digits and ":\t", 12 characters in all. For example,
    // "0x0000001f:\tplain" becomes "plain". A line of 11 characters fails because its substring
    // from 10 to 12 is only one character.
    if (line.length() < 11 || !line.startsWith("0x") || line.substring(10, 12) != ":\t")
        return false;
    if (!line.substring(2, 10).containsOnly("0123456789abcdef"))
        return false;
    line = line.substring(12);
    return true;
}

class DebugLoggerTest : public ::testing::Test
{
protected:
    // Each fixture test starts without a log file, so it reads only its own output.
    void SetUp() override { DebugLogger::GetLogFile().deleteFile(); }
};
} // namespace

TEST_F(DebugLoggerTest, LogFileLivesInHomeFolder)
{
    const auto expected = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                              .getChildFile("QuorinVelde/QVPlatformUpdater.log");
    EXPECT_EQ(DebugLogger::GetLogFile(), expected);
}

TEST_F(DebugLoggerTest, LinesAreStampedEscapedAndEndInCrLf)
{
    struct Case
    {
        const char* message;
        const char* expectedAfterStamp; // the bytes after "0x%08x:\t"
    };
    // Control characters are escaped, but text that is already escaped is left as it is. {END}
    // ends the line with CRLF, and the text after it follows on the next line with no stamp of its
    // own. Colour tags and multi-byte UTF-8 pass through unchanged.
    const Case cases[] = {
        { "plain", "plain\r\n" },
        { "", "\r\n" },
        { "a\tb", "a{\\t}b\r\n" },
        { "a\rb", "a{\\r}b\r\n" },
        { "a\nb", "a{\\n}b\r\n" },
        { "a\r\nb", "a{\\r}{\\n}b\r\n" },
        { "already {\\t} escaped", "already {\\t} escaped\r\n" },
        { "one{END}two", "one\r\ntwo\r\n" },
        { "<RED>tagged", "<RED>tagged\r\n" },
        { "tab\t{END}", "tab{\\t}\r\n\r\n" },
        { "caf\xc3\xa9", "caf\xc3\xa9\r\n" },
    };

    for (const auto& c : cases)
    {
        // The size check runs each round because Log alone does not create the folder or the file.
        DebugLogger::GetLogFile().deleteFile();
        DebugLogger::CheckLogFileSize();
        DebugLogger::Log(juce::String::fromUTF8(c.message));
        auto bytes = qvtest::readBytes(DebugLogger::GetLogFile());
        auto text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
        ASSERT_TRUE(stripStamp(text)) << c.message;
        EXPECT_EQ(text, juce::String::fromUTF8(c.expectedAfterStamp)) << "message: " << c.message;
        // No byte-order mark.
        ASSERT_GT(bytes.getSize(), 2u);
        // The file's first byte is the '0' of the stamp, which shows that nothing comes before it.
        EXPECT_EQ(static_cast<const char*>(bytes.getData())[0], '0');
    }
}

TEST_F(DebugLoggerTest, AppendsAndCreatesFolder)
{
    // The whole folder is removed, so the first Log call finds no place to write.
    DebugLogger::GetLogFile().getParentDirectory().deleteRecursively();
    DebugLogger::Log("first"); // the folder is created by the size check, not by Log
    EXPECT_FALSE(DebugLogger::GetLogFile().exists());

    DebugLogger::CheckLogFileSize();
    DebugLogger::Log("first");
    DebugLogger::Log("second");
    juce::StringArray lines;
    // Splitting on LF alone leaves the CR at the end of each line, which proves the CRLF ending.
    lines.addTokens(readLog(), "\n", {});
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last LF
    EXPECT_TRUE(lines[0].endsWith("first\r"));
    EXPECT_TRUE(lines[1].endsWith("second\r"));
}

TEST_F(DebugLoggerTest, TrimBoundaryIsOneMebibyte)
{
    struct Case
    {
        juce::int64 size;
        bool kept;
    };
    // Exactly one mebibyte is kept, one byte more is not, and a small file is kept too.
    for (const auto& c : { Case { 1048576, true }, Case { 1048577, false }, Case { 10, true } })
    {
        auto file = DebugLogger::GetLogFile();
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        {
            juce::FileOutputStream out(file);
            // The true argument zero-fills the block, so the file holds c.size zero bytes.
            juce::HeapBlock<char> zeros(static_cast<size_t>(c.size), true);
            out.write(zeros, static_cast<size_t>(c.size));
        }
        ASSERT_EQ(file.getSize(), c.size);
        DebugLogger::CheckLogFileSize();
        // A file over the boundary no longer exists after the check.
        EXPECT_EQ(file.exists(), c.kept) << c.size;
    }
}

TEST_F(DebugLoggerTest, BannersHaveTheirLinesInOrder)
{
    DebugLogger::CheckLogFileSize();
    DebugLogger::LogStartBanner();
    DebugLogger::LogSystemInfo();
    DebugLogger::LogEndBanner();

    juce::StringArray lines;
    // addTokens treats CR and LF as separate breaks, which leaves empty tokens between them. The
    // next line removes those.
    lines.addTokens(readLog(), "\r\n", {});
    lines.removeEmptyStrings(false);
    // Every physical line carries a stamp except the empty line after the end banner.
    juce::StringArray texts;
    for (auto line : lines)
    {
        ASSERT_TRUE(stripStamp(line)) << line;
        texts.add(line);
    }

    // The rule line is 61 '=' characters.
    const auto rule = juce::String::repeatedString("=", 61);
    ASSERT_GE(texts.size(), 15);
    // The banner opens with a stamped line that has no text after the stamp.
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], rule);
    EXPECT_EQ(texts[2], "DI Reroredo Zazodod (v1.04.011.0.master)");
    EXPECT_TRUE(texts[3].startsWith("START ")) << texts[3];
    // Only the length is compared because the timestamp changes from run to run.
    EXPECT_EQ(texts[3].length(), juce::String("START 2026.12.12 18.35.10").length());
    EXPECT_EQ(texts[4], rule);
    EXPECT_EQ(texts[5], "System:");
    EXPECT_TRUE(texts[6].startsWith("  ")) << texts[6];
    EXPECT_TRUE(texts[6].contains("mb RAM, ")) << texts[6];
    EXPECT_TRUE(texts[6].endsWith("MHz")) << texts[6];
    EXPECT_EQ(texts[7], rule);
    EXPECT_EQ(texts[8], "Application:");
    EXPECT_EQ(texts[9], "  DI Reroredo Zazodod (v1.04.011.0.master)");
    EXPECT_EQ(texts[10], rule);
    // The whole system report stands on one physical line.
    EXPECT_TRUE(texts[11].startsWith("Time and date:    ")) << texts[11];
    // The line breaks inside the report are escaped, which is why the whole report stays on one
    // physical line.
    EXPECT_TRUE(texts[11].contains("{\\r}{\\n}Host name:        "));
    EXPECT_EQ(texts[12], rule);
    EXPECT_TRUE(texts[13].startsWith("END "));
    EXPECT_EQ(texts[14], rule);
    // The end banner is followed by CRLF and then a bare CRLF line without a stamp.
    EXPECT_TRUE(readLog().endsWith(rule + "\r\n\r\n"));
}

TEST(LogLineColour, TagsAndErrorLines)
{
    struct Case
    {
        const char* line;
        juce::uint32 colour;
        bool tagFound;
    };
    // The fallback is a colour no tag uses, so a result equal to it means no tag was matched.
    const juce::uint32 fallback = 0xFF123456;
    // A tag is matched in any case, but only at the very start of the line and only with its
    // closing '>'. An unknown tag gives the fallback. A line starting "Error:" gets its own colour
    // without counting as a tag, while "error:" in lowercase does not.
    const Case cases[] = {
        { "<RED>x", 0xFFFF3F3F, true },
        { "<red>x", 0xFFFF3F3F, true },
        { "<BLUE>x", 0xFF7F7FFF, true },
        { "<GREY>x", 0xFFD3D3D3, true },
        { "<MDGREY>x", 0xFF808080, true },
        { "<DKGREY>x", 0xFF555555, true },
        { "<ORANGE>x", 0xFFFFA500, true },
        { "<GREEN>x", 0xFF00FF00, true },
        { "<PROFILE>x", 0xFFCF3FFF, true },
        { " <RED>x", fallback, false },
        { "<RED x", fallback, false },
        { "<PURPLE>x", fallback, false },
        { "Error: bad", 0xFFFF0000, false },
        { "error: bad", fallback, false },
        { "", fallback, false },
    };
    for (const auto& c : cases)
    {
        // The flag starts at the opposite of the expected value, so the check proves the function
        // writes it.
        bool found = !c.tagFound;
        EXPECT_EQ(GetLogLineColour(c.line, &found, fallback).getARGB(), c.colour) << c.line;
        EXPECT_EQ(found, c.tagFound) << c.line;
        GetLogLineColour(c.line, nullptr, fallback); // a null flag is allowed
    }
}
