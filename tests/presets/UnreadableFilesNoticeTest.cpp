// What the user is told of library files that hold no preset: each file once
// while it stays so, and an alert that names a few and counts the rest.
#include "presets/UnreadableFilesNotice.h"

#include <gtest/gtest.h>

namespace
{
using File = UnreadableFilesNotice::File;

juce::StringArray Names(const std::vector<File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.name);
    return names;
}

std::vector<File> FilesNamed(const juce::StringArray& names)
{
    std::vector<File> files;
    for (const auto& name : names)
        files.push_back({ name, "too short (30 bytes)" });
    return files;
}

TEST(UnreadableFilesNotice, EachFileIsSaidOnceWhileItStaysUnreadable)
{
    struct Step
    {
        const char* what;
        juce::StringArray library; // the unreadable files now
        juce::StringArray said;    // those said now
    };
    const Step steps[] = {
        { "the first scan", { "A.pst", "B.pst", "C.pst" }, { "A.pst", "B.pst", "C.pst" } },
        { "filled again", { "A.pst", "B.pst", "C.pst" }, {} },
        { "one cleaned", { "A.pst", "C.pst" }, {} },
        { "another cleaned", { "C.pst" }, {} },
        { "a new one beside", { "C.pst", "D.pst" }, { "D.pst" } },
        { "a cleaned one broken again", { "A.pst", "C.pst", "D.pst" }, { "A.pst" } },
        { "all cleaned", {}, {} },
        { "one back after all were cleaned", { "C.pst" }, { "C.pst" } },
    };
    UnreadableFilesNotice notice;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Names(notice.Update(FilesNamed(step.library))), step.said);
    }
}

TEST(UnreadableFilesNotice, TheAlertNamesAFewAndCountsTheRest)
{
    const auto header = "These files in your library could not be read, so they are not offered as presets:";
    const juce::String longName = juce::String::repeatedString("x", 196) + ".pst";
    struct Case
    {
        const char* what;
        int count;
        juce::String name; // of the first file
        int lines;         // of the list
        const char* last;  // the list's last line
    };
    const Case cases[] = {
        { "one file", 1, "A.pst", 1, "A.pst: too short (30 bytes)" },
        { "as many as are named", UnreadableFilesNotice::kListed, "A.pst", UnreadableFilesNotice::kListed,
          "F7.pst: too short (30 bytes)" },
        { "one more", UnreadableFilesNotice::kListed + 1, "A.pst", UnreadableFilesNotice::kListed + 1, "and 1 more." },
        { "300 files", 300, "A.pst", UnreadableFilesNotice::kListed + 1, "and 292 more." },
        { "a 200-character name", 1, longName, 1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<File> files { { c.name, "too short (30 bytes)" } };
        for (int i = 1; i < c.count; ++i)
            files.push_back({ "F" + juce::String(i) + ".pst", "too short (30 bytes)" });
        const auto text = UnreadableFilesNotice::AlertText(files);
        auto lines = juce::StringArray::fromLines(text);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], header);
        EXPECT_EQ(lines[1], "");
        lines.removeRange(0, 2);
        EXPECT_EQ(lines.size(), c.lines) << text;
        if (juce::String(c.last).isNotEmpty())
        {
            EXPECT_EQ(lines[lines.size() - 1], c.last);
        }
        for (const auto& line : lines)
            EXPECT_LE(line.length(), UnreadableFilesNotice::kLongestName + 30) << "a line too wide to read: " << line;
        EXPECT_TRUE(lines[0].endsWith(": too short (30 bytes)")) << "why it was not read";
    }
    // A long name keeps its beginning and its end.
    const auto line = UnreadableFilesNotice::Line({ longName, "empty" });
    EXPECT_TRUE(line.startsWith("xxxxxxxx"));
    EXPECT_TRUE(line.endsWith("x.pst: empty")) << line;
    EXPECT_TRUE(line.contains("...")) << line;
}
} // namespace
