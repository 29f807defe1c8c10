// The start-up and shut-down of the main component as far as the settings go:
// key files confirmed before the stored update information is read, the user
// directory kept across a restart, and the preset folder following a new user
// directory at once.
#include "app/MainComponent.h"
#include "support/DebugLogger.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"

#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"

#include <gtest/gtest.h>

namespace
{
// Each test runs with a fresh temp working folder holding its key files, the beta base variable
// aimed at the stub, and a cleared settings store.
class MainComponentSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stub.Start());
        // The previous working directory is kept so TearDown can restore it for later tests.
        previousCwd = juce::File::getCurrentWorkingDirectory();
        cwd = temp.file().getChildFile("cwd");
        cwd.createDirectory();
        cwd.setAsCurrentWorkingDirectory();
        // Set before any MainComponent is built, so every instance's key check asks the stub.
        betaEnv = std::make_unique<qvtest::ScopedEnv>(ServerConfig::kBetaBaseEnv,
                                                      juce::String(stub.BaseUrl()) + "quorin/betaCode/");
        // Start from an empty store.
        MainComponent mc;
        // A throwaway instance clears the store, which later instances read, so values from
        // earlier tests cannot leak in.
        mc.GetSettings()->clear();
    }

    void TearDown() override { previousCwd.setAsCurrentWorkingDirectory(); }

    httpstub::HttpStub stub;
    qvtest::TempFolder temp { "qvmcsettings" };
    juce::File cwd, previousCwd;
    // Held by pointer because the stub's URL is known only after Start() in SetUp.
    std::unique_ptr<qvtest::ScopedEnv> betaEnv;
};

// Only the body is set; status and other fields keep their defaults, which these tests expect to
// confirm a key.
httpstub::Reply Echo(const std::string& text)
{
    httpstub::Reply r;
    r.body = text;
    return r;
}
} // namespace

// The first instance stores a release and a beta offer with no key file, so beta mode is off; the
// second finds the beta key file, confirms it with one request, and must then pick the beta offer,
// showing the key check ran before the stored update information was read.
TEST_F(MainComponentSettingsTest, BetaKeyIsConfirmedBeforeTheOfferIsRead)
{
    {
        MainComponent mc;
        auto* store = mc.GetSettings();
        store->setValue("veloran_AvailableUpdate", "v1.04.5.0.UNDEF.0");
        store->setValue("veloran_AvailableUpdate_beta", "v1.05.2.0.beta.0");
        store->setValue("testAppUpdate", true);
        EXPECT_FALSE(mc.IsBetaMode());
    }

    stub.SetReply("/quorin/betaCode/b-key", Echo("b-key"));
    cwd.getChildFile(KeyFileCheck::kBetaKeyFile).replaceWithText("\nb-key\n");

    MainComponent mc;
    EXPECT_TRUE(mc.IsBetaMode());
    EXPECT_FALSE(mc.IsDebugKeyValid());
    // Versions come back normalized: 'v1.05.2.0.beta.0' reads as 'v1.05.002.0.beta.0000000', the
    // third field padded to three digits and the last to seven.
    EXPECT_EQ(mc.GetDeviceKeys().Values(1).verAvailable.ToString(), "v1.05.002.0.beta.0000000");
    EXPECT_TRUE(mc.m_bTestAppUpdate);
    EXPECT_EQ(stub.RequestCount("/quorin/betaCode/b-key"), 1u);
}

// The beta key's server answers 'wrong', so only the debug key is confirmed though both are
// requested; neither key may appear in the log file or in the console and status lines.
TEST_F(MainComponentSettingsTest, KeysReachNeitherLogNorConsole)
{
    stub.SetReply("/quorin/betaCode/Dbg-Key_31", Echo("Dbg-Key_31"));
    stub.SetReply("/quorin/betaCode/Beta-Key_32", Echo("wrong"));
    cwd.getChildFile(KeyFileCheck::kDebugKeyFile).replaceWithText("Dbg-Key_31\n");
    cwd.getChildFile(KeyFileCheck::kBetaKeyFile).replaceWithText("Beta-Key_32\n");

    MainComponent mc;
    ASSERT_TRUE(mc.IsDebugKeyValid());
    EXPECT_FALSE(mc.IsBetaMode());
    EXPECT_EQ(stub.RequestCount("/quorin/betaCode/Beta-Key_32"), 1u);

    const auto log = DebugLogger::GetLogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("Keys: debug"));
    const auto console = mc.m_consoleLines.joinIntoString("\n") + mc.m_statusLines.joinIntoString("\n");
    for (const char* key : { "Dbg-Key_31", "Beta-Key_32" })
    {
        EXPECT_FALSE(log.contains(key)) << key;
        EXPECT_FALSE(console.contains(key)) << key;
    }
}

// ChangeUserDirectory moves a connected device's preset folder at once and creates it, while the
// store keeps the old directory until the instance is destroyed; the next instance opens in the
// chosen directory with no preset folder, as no device is connected.
TEST_F(MainComponentSettingsTest, UserDirectoryIsCreatedAndStoredAtShutDown)
{
    const auto defaultDir =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
    const auto chosen = temp.file().getChildFile("Library");
    {
        MainComponent mc;
        EXPECT_EQ(mc.GetUserDirectory(), defaultDir.getFullPathName());
        EXPECT_TRUE(defaultDir.isDirectory());
        EXPECT_EQ(mc.GetSettings()->getValue("userDirectory"), defaultDir.getFullPathName());

        // A pedal is connected: its library folder moves with the user directory.
        mc.m_nDeviceIndex = DEVICE_GLASS_MOOR;
        mc.m_strPresetFolder = defaultDir.getChildFile("Glass Moor").getFullPathName();
        ASSERT_TRUE(mc.GetAppSettings().ChangeUserDirectory(chosen));
        EXPECT_EQ(mc.m_strPresetFolder, chosen.getChildFile("Glass Moor").getFullPathName());
        EXPECT_TRUE(chosen.getChildFile("Glass Moor").isDirectory());
        EXPECT_EQ(mc.GetSettings()->getValue("userDirectory"), defaultDir.getFullPathName());
        mc.m_nDeviceIndex = DEVICE_NONE;
    }
    MainComponent mc;
    EXPECT_EQ(mc.GetUserDirectory(), chosen.getFullPathName());
    EXPECT_TRUE(mc.m_strPresetFolder.isEmpty());
}

// The local download override gains a trailing slash, the beta entry returns the beta base, and
// the bootloader has no download address.
TEST_F(MainComponentSettingsTest, CatalogueTakesTheServerAddresses)
{
    qvtest::ScopedEnv download(ServerConfig::kDownloadBaseEnv, "http://127.0.0.1:1/dl");
    MainComponent mc;
    EXPECT_EQ(mc.DeviceURL(DEVICE_VELORAN, false), "http://127.0.0.1:1/dl/");
    EXPECT_EQ(mc.DeviceURL(DEVICE_LOW_TIDE, true), ServerConfig::BetaBase());
    EXPECT_EQ(mc.DeviceURL(DEVICE_BOOTLOADER, false), "");
}

TEST_F(MainComponentSettingsTest, VersionReplyBecomesTheActiveVersion)
{
    // The using-declaration makes the protected OnFirmwareVersionRead callable here without
    // changing MainComponent.
    struct View : MainComponent
    {
        using MainComponent::OnFirmwareVersionRead;
    };
    View mc;
    mc.SetBetaMode(true);
    mc.m_deviceVersion.Parse("v1.04.5.0.UNDEF.0");
    // The parsed version is stored normalized both under the device's _ActiveVersion key and in
    // the device keys.
    mc.OnFirmwareVersionRead(DEVICE_LOW_TIDE);
    EXPECT_EQ(mc.GetSettings()->getValue("low-tide_ActiveVersion"), "v1.04.005.0.UNDEF.0000000");
    EXPECT_EQ(mc.GetDeviceKeys().Values(DEVICE_LOW_TIDE).verActive.ToString(), "v1.04.005.0.UNDEF.0000000");
}
