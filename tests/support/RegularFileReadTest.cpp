// The bound of a regular file read: a file of exactly the largest size the
// caller takes is read whole; one byte more is refused as too large.
#include "common/TestSupport.h"
#include "support/RegularFileRead.h"

#include <gtest/gtest.h>

TEST(RegularFileRead, TheLargestSizeIsReadOneByteMoreIsTooLarge)
{
    constexpr juce::int64 kMax = 8199;
    qvtest::TempFolder folder("qvread");
    struct Case
    {
        juce::int64 size;
        FileRefusal refusal;
    };
    const Case cases[] = { { kMax - 1, FileRefusal::None }, { kMax, FileRefusal::None }, { kMax + 1, FileRefusal::TooLarge } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        const auto file = folder.file().getChildFile("f" + juce::String(c.size));
        juce::MemoryBlock bytes(static_cast<size_t>(c.size), true);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        juce::MemoryBlock data;
        juce::int64 seen = 0;
        EXPECT_EQ(ReadRegularFile(file, kMax, data, &seen), c.refusal);
        EXPECT_EQ(seen, c.size);
        EXPECT_EQ(static_cast<juce::int64>(data.getSize()), c.refusal == FileRefusal::None ? c.size : 0);
        juce::String error;
        EXPECT_EQ(ReadRegularFile(file, kMax, data, error), c.refusal == FileRefusal::None);
        EXPECT_EQ(error == "file too large", c.refusal == FileRefusal::TooLarge) << error;
    }
}
