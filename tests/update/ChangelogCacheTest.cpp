// The changelog cache in the user directory: file names from server-given
// versions stay inside the cache, an existing file is kept unless forced.
#include "common/TestSupport.h"
#include "update/ChangelogCache.h"

#include <gtest/gtest.h>

// Each version is held to three rules whatever it holds. The file sits directly in
// ChangeLogs/Veloran under the user folder, its name starts with "Changelog.", and the rest uses
// only letters, digits, dot, underscore and hyphen. The exact name is checked only where a case
// gives one, so rows with path parts or an empty version only have to stay inside the cache.
TEST(ChangelogCache, FileNameKeepsOnlySafeCharactersOfThePrintedVersion)
{
    struct Case
    {
        const char* version;
        const char* name;
    };
    const Case cases[] = {
        { "v1.04.012.0.master.20220101120000", "Changelog.v1.04.012.0.master.20220101120000.txt" },
        { "v1.04.012.0.../../../etc.20220101120000", nullptr },
        { "v1.04.012.0.a/b\\c d.1", nullptr },
        { "../../x", nullptr },
        { "", nullptr },
    };
    qvtest::TempFolder user("qvchangelog");
    const auto cache = user.file().getChildFile("ChangeLogs").getChildFile("Veloran");
    for (const auto& c : cases)
    {
        const auto file = ChangelogCache::File(user.file(), "Veloran", c.version);
        EXPECT_EQ(file.getParentDirectory(), cache) << c.version;
        EXPECT_TRUE(file.getFileName().startsWith("Changelog.")) << c.version;
        // substring(10) skips the ten characters of "Changelog.", so only the part taken from the
        // version is checked.
        EXPECT_TRUE(file.getFileName().substring(10).containsOnly(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"))
            << file.getFileName();
        if (c.name != nullptr)
        {
            EXPECT_EQ(file.getFileName(), c.name);
        }
    }
}

TEST(ChangelogCache, SaveKeepsAnExistingFileUnlessForced)
{
    qvtest::TempFolder user("qvchangelog");
    const juce::String version = "v1.04.012.0.master.20220101120000";
    EXPECT_FALSE(ChangelogCache::IsCached(user.file(), "Veloran", version));
    EXPECT_EQ(ChangelogCache::Load(user.file(), "Veloran", version, "none"), "none");

    // The first text is built from UTF-8 bytes, so the Load three steps later matches only if the
    // file is read back as UTF-8.
    EXPECT_TRUE(ChangelogCache::Save(user.file(), "Veloran", version, juce::String::fromUTF8("first \xc3\xa9"), false));
    EXPECT_TRUE(ChangelogCache::IsCached(user.file(), "Veloran", version));
    // Without force, Save still returns true when a file exists but keeps the old text, as the
    // Load on the next line shows.
    EXPECT_TRUE(ChangelogCache::Save(user.file(), "Veloran", version, "second", false));
    EXPECT_EQ(ChangelogCache::Load(user.file(), "Veloran", version, "none"), juce::String::fromUTF8("first \xc3\xa9"));
    EXPECT_TRUE(ChangelogCache::Save(user.file(), "Veloran", version, "third", true));
    EXPECT_EQ(ChangelogCache::Load(user.file(), "Veloran", version, "none"), "third");

    // UTF-8 without a byte-order mark.
    const auto bytes = qvtest::readBytes(ChangelogCache::File(user.file(), "Veloran", version));
    EXPECT_EQ(bytes.toString(), "third");
}
