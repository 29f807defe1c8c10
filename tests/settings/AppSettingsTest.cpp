/*
 * Tests what AppSettings does at start-up against a temporary store. LoadSettings picks or creates
 * the user directory, writes the build version, reads flags, and drops any pending installer
 * entry. Load builds a fresh AppSettings over the same store each time, so a later Load sees what
 * an earlier one wrote. Reopen rereads the store from disk. Console lines are collected through
 * the logging callback, so tests can check them.
 */
#include "app/AppSettings.h"
#include "support/VersionNumber.h"

#include "SettingsStore.h"

#include <gtest/gtest.h>

namespace
{
juce::File Home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

class AppSettingsTest : public ::testing::Test
{
protected:
    // The default folder lives in the real home directory, so it is deleted first, making every
    // test start as a first run. userDir sits inside the temporary folder and is not created here.
    AppSettingsTest()
    {
        Home().getChildFile("QuorinVelde").deleteRecursively();
        userDir = s.folder.file().getChildFile("User Dir");
    }

    // The returned object is the only owner. The store keeps whatever LoadSettings wrote after the
    // object is destroyed.
    std::unique_ptr<AppSettings> Load()
    {
        auto settings = std::make_unique<AppSettings>(*s.store, [this](const juce::String& t) { console.add(t); });
        settings->LoadSettings();
        return settings;
    }

    settingstest::TempStore s;
    juce::File userDir;
    juce::StringArray console;
};
} // namespace

TEST_F(AppSettingsTest, FirstRunCreatesTheDefaultUserDirectory)
{
    auto settings = Load();
    const auto expected = Home().getChildFile("QuorinVelde");
    EXPECT_TRUE(expected.isDirectory());
    EXPECT_EQ(settings->UserDirectory(), expected.getFullPathName());
    EXPECT_EQ(s.store->getValue("userDirectory"), expected.getFullPathName());
    EXPECT_EQ(s.store->getValue("appVersion"), VersionNumber(GetBuildVersion()).ToString());
    EXPECT_FALSE(settings->IsLogFileOn());
    EXPECT_EQ(settings->LastUpdateFetch(), 0);
    EXPECT_FALSE(s.store->containsKey("installer"));
    EXPECT_TRUE(console.contains("User dir not set. Create."));
    EXPECT_TRUE(console.contains("userDir: " + expected.getFullPathName()));
}

// An empty value, a relative path and the "NOT_SET" marker are all treated as no directory. Each
// one falls back to the default folder under home, and that folder is written back to the store.
TEST_F(AppSettingsTest, UnusableStoredDirectoryCountsAsUnset)
{
    for (const char* stored : { "", "relative/folder", "NOT_SET" })
    {
        s.store->setValue("userDirectory", stored);
        auto settings = Load();
        EXPECT_EQ(settings->UserDirectory(), Home().getChildFile("QuorinVelde").getFullPathName()) << stored;
        EXPECT_EQ(s.store->getValue("userDirectory"), settings->UserDirectory());
    }
}

// An absolute stored path that no longer exists is recreated where it was. The default under home
// is never created in this case.
TEST_F(AppSettingsTest, DeletedUserDirectoryIsCreatedAgainAndKept)
{
    s.store->setValue("userDirectory", userDir.getFullPathName());
    ASSERT_FALSE(userDir.exists());
    auto settings = Load();
    EXPECT_TRUE(userDir.isDirectory());
    EXPECT_EQ(settings->UserDirectory(), userDir.getFullPathName());
    EXPECT_FALSE(Home().getChildFile("QuorinVelde").exists());
}

// appVersion is rewritten whenever the stored numbers differ from the build, whether they are
// older or newer. When only the branch and timestamp differ, the stored text is kept as it was.
TEST_F(AppSettingsTest, StoredAppVersionIsReplacedOnlyWhenTheNumbersDiffer)
{
    const VersionNumber build(GetBuildVersion());
    // This has the same four numbers as the build but a different branch and timestamp, so it must
    // survive Load unchanged.
    const juce::String sameNumbersOtherBranch = "v" + juce::String(build.major) + "." + build.MinorText() + "."
                                              + build.BuildText() + "." + juce::String(build.revision)
                                              + ".develop.20990101000000";
    struct Case
    {
        juce::String stored; // empty: key absent
        juce::String expected;
    };
    const Case cases[] = {
        { {}, build.ToString() },
        { "v1.03.002.0.master.20200101000000", build.ToString() },
        { "v9.00.000.0.master.20300101000000", build.ToString() },
        { sameNumbersOtherBranch, sameNumbersOtherBranch },
    };
    for (const auto& c : cases)
    {
        s.store->clear();
        s.store->setValue("userDirectory", userDir.getFullPathName());
        if (c.stored.isNotEmpty())
            s.store->setValue("appVersion", c.stored);
        Load();
        EXPECT_EQ(s.store->getValue("appVersion"), c.expected) << c.stored;
    }
}

TEST_F(AppSettingsTest, FetchTimeIsSixtyFourBitAcrossARestart)
{
    // The values cover zero, a typical millisecond time, one just past 32 bits and the largest
    // int64, so any truncation to 32 bits would show.
    for (juce::int64 t : { juce::int64(0), juce::int64(1765500000123), juce::int64(0x100000001LL),
                           juce::int64(0x7fffffffffffffffLL) })
    {
        {
            // The inner scope destroys the settings object before the store is checked, so the
            // check cannot depend on that object still being alive.
            auto settings = Load();
            settings->SetLastUpdateFetch(t);
        }
        EXPECT_EQ(s.store->getValue("lastUpdateFetchTime"), juce::String(t));
        s.Reopen();
        // Reopen rereads the store from disk, which proves the value survives a restart and not
        // just the in-memory store.
        EXPECT_EQ(Load()->LastUpdateFetch(), t);
    }
}

TEST_F(AppSettingsTest, FlagsReadFromTheStore)
{
    s.store->setValue("logfile", true);
    s.store->setValue("testAppUpdate", "1");
    auto settings = Load();
    EXPECT_TRUE(settings->IsLogFileOn());
    // The test-update flag is read only by this separate call, not by LoadSettings.
    settings->LoadTestAppUpdate();
    EXPECT_TRUE(settings->IsTestAppUpdate());

    settings->SetLogFile(false);
    // SetLogFile writes the flag as the text "0" or "1".
    EXPECT_EQ(s.store->getValue("logfile"), "0");
    settings->SetLogFile(true);
    EXPECT_EQ(s.store->getValue("logfile"), "1");
}

// A stored installer is deleted only when it lies below User Dir/Updates. The sibling "Updates2"
// shares that prefix but is left alone. The key is removed in every case, whether or not the file
// is deleted.
TEST_F(AppSettingsTest, InstallerIsDeletedOnlyInsideTheUpdatesFolder)
{
    struct Case
    {
        const char* path; // relative to the folder that holds the user directory
        bool deleted;
    };
    const Case cases[] = {
        { "User Dir/Updates/QVPlatformUpdater-1.05.pkg", true },
        { "User Dir/Updates/sub/installer.pkg", true },
        { "User Dir/presets.psx", false },
        { "User Dir/Updates2/installer.pkg", false },
        { "User Dir/Updates/../victim.txt", false },
        { "elsewhere/installer.pkg", false },
    };
    for (const auto& c : cases)
    {
        const auto target = s.folder.file().getFullPathName() + "/" + c.path;
        juce::File(target).create();
        ASSERT_TRUE(juce::File(target).existsAsFile()) << c.path;
        s.store->setValue("userDirectory", userDir.getFullPathName());
        s.store->setValue("installer", target);

        Load();

        EXPECT_EQ(juce::File(target).existsAsFile(), !c.deleted) << c.path;
        EXPECT_FALSE(s.store->containsKey("installer")) << c.path;
    }
    // "Updates/../victim.txt" resolves to a file directly in userDir. It still exists, so the ".."
    // path was not treated as inside Updates.
    EXPECT_TRUE(userDir.getChildFile("victim.txt").existsAsFile());
    EXPECT_TRUE(userDir.getChildFile("Updates").isDirectory());
}

TEST_F(AppSettingsTest, InstallerAlreadyGoneOrNotAFile)
{
    // The installer entry is a missing file, the Updates directory itself, or a relative path.
    // Each entry must be dropped without deleting the Updates directory.
    for (const juce::String& value :
         { userDir.getFullPathName() + "/Updates/missing.pkg", userDir.getFullPathName() + "/Updates",
           juce::String("Updates/relative.pkg") })
    {
        userDir.getChildFile("Updates").createDirectory();
        s.store->setValue("userDirectory", userDir.getFullPathName());
        s.store->setValue("installer", value);
        Load();
        EXPECT_FALSE(s.store->containsKey("installer")) << value;
        EXPECT_TRUE(userDir.getChildFile("Updates").isDirectory());
    }
}

// SetDefaultUserDirectory passes the current directory and a title to the callback and creates the
// returned folder, including missing parents. It then fires the listener once. The listener calls
// back into PresetFolder, which must already give paths under the new folder.
TEST_F(AppSettingsTest, ChangingTheUserDirectoryMovesThePresetFolderAtOnce)
{
    s.store->setValue("userDirectory", userDir.getFullPathName());
    auto settings = Load();

    juce::File presetFolder = settings->PresetFolder("Glass Moor");
    int changes = 0;
    settings->SetDirectoryChangedListener([&](const juce::File&) {
        ++changes;
        presetFolder = settings->PresetFolder("Glass Moor");
    });

    const auto chosen = s.folder.file().getChildFile("Chosen/Deeper");
    juce::File startFolder;
    juce::String title;
    const auto result = settings->SetDefaultUserDirectory([&](const juce::File& start, const juce::String& t) {
        startFolder = start;
        title = t;
        return std::optional<juce::File>(chosen);
    });

    EXPECT_EQ(startFolder, userDir);
    EXPECT_EQ(title, "Set default user directory...\n");
    EXPECT_EQ(result, chosen.getFullPathName());
    EXPECT_TRUE(chosen.isDirectory());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(presetFolder, chosen.getChildFile("Glass Moor"));
    EXPECT_EQ(settings->UpdatesFolder(), chosen.getChildFile("Updates"));
    EXPECT_TRUE(console.contains("SetDefaultUserDirectory()"));

    // The store learns the new folder only at shut-down.
    EXPECT_EQ(s.store->getValue("userDirectory"), userDir.getFullPathName());
    settings->StoreUserDirectory();
    EXPECT_EQ(s.store->getValue("userDirectory"), chosen.getFullPathName());
}

// A cancelled choice (nullopt) and a path under a plain file, which cannot be created, both return
// the old directory and never fire the listener.
TEST_F(AppSettingsTest, CancelledOrImpossibleChoiceChangesNothing)
{
    s.store->setValue("userDirectory", userDir.getFullPathName());
    auto settings = Load();
    int changes = 0;
    settings->SetDirectoryChangedListener([&](const juce::File&) { ++changes; });

    const auto blocker = s.folder.file().getChildFile("plainfile");
    blocker.create();
    const std::optional<juce::File> choices[] = { std::nullopt, blocker.getChildFile("sub") };
    for (const auto& choice : choices)
    {
        const auto result = settings->SetDefaultUserDirectory(
            [&](const juce::File&, const juce::String&) { return choice; });
        EXPECT_EQ(result, userDir.getFullPathName());
    }
    EXPECT_EQ(changes, 0);
}
