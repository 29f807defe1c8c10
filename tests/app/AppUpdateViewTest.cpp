// The tool's own update in the main window, against a local download server:
// the check gives the "APP_UPDATE" notification and is followed by the
// firmware check of the known models.
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "update/AppSelfUpdate.h"

#include <gtest/gtest.h>

namespace
{
// Each test builds a fresh MainComponent that downloads from a local stub server; the members are
// built before the constructor body runs, so QV_DEVICE_ROOT is already set when the view is made.
class AppUpdateViewTest : public ::testing::Test
{
protected:
    AppUpdateViewTest()
    {
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
        EXPECT_TRUE(server.Start());
        // The download base is set before the view exists, so every check the view makes goes to
        // the stub.
        serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(server.BaseUrl()));
        // Removing the stored settings file lets each test start from default settings.
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<MainComponent>();
        // With the engine timer stopped, checks run only when a test drives them.
        view->StopEngineTimer();
    }

    void ServeApp(const std::string& version)
    {
        // The info gives Size:100 and the MD5 of these 100 bytes, so the size and checksum in the
        // reply agree.
        const std::string installer(100, 'i');
        httpstub::Reply info;
        info.body = "[QVPlatformUpdater Update]\n" + version + "\nFile:QVPlatformUpdater-new.deb\nSize:100\nMD5:"
                  + juce::MD5(installer.data(), installer.size()).toHexString().toStdString() + "\n";
        server.SetReply("/QVPlatformUpdater.linux.update", info);
        httpstub::Reply changelog;
        changelog.body = "notes";
        server.SetReply("/QVPlatformUpdater.changelog", changelog);
    }

    // Runs the tool's check the way the tick does and waits for its end.
    void RunAppCheck()
    {
        // The first call passes true, then the loop repeats the call with false each round until
        // the self-update object stops checking.
        view->CheckForNewAppUpdate(true, false);
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] {
                view->CheckForNewAppUpdate(false, false);
                return !view->GetAppSelfUpdate().IsChecking();
            },
            qvtest::kEventWaitMs));
    }

    httpstub::HttpStub server;
    std::unique_ptr<qvtest::ScopedEnv> serverEnv;
    qvtest::TempFolder deviceRoot { "qvappupdate-devroot" };
    qvtest::ScopedEnv deviceRootEnv { "QV_DEVICE_ROOT", deviceRoot.path() };
    LookAndFeelOwner lookAndFeel;
    // Declared last, the view is destroyed first, while the look and feel and the stub server
    // still exist.
    std::unique_ptr<MainComponent> view;
};
} // namespace

TEST_F(AppUpdateViewTest, NewerToolGivesTheNotificationAndTheFirmwareCheckFollows)
{
    ServeApp("v9.00.000.0.master.20300101000000");
    RunAppCheck();

    const auto& notifications = view->GetNotifications();
    const int index = notifications.IndexOf(AppSelfUpdate::kNotificationName);
    ASSERT_GE(index, 0);
    EXPECT_EQ(view->m_btnNotifications[notifications[index].place]->getButtonText(),
              "An application update is available (v9.00.000.0.master.20300101000000)");
    EXPECT_TRUE(view->IsFirmwareCheckRunning()) << "the firmware check follows the tool's check";
    // One request shows that the repeated calls in RunAppCheck fetched the info only once.
    EXPECT_EQ(server.RequestCount("/QVPlatformUpdater.linux.update"), 1u);
}

TEST_F(AppUpdateViewTest, TheSameVersionRemovesTheNotification)
{
    ServeApp("v9.00.000.0.master.20300101000000");
    RunAppCheck();
    ASSERT_GE(view->GetNotifications().IndexOf(AppSelfUpdate::kNotificationName), 0);

    // Serving the running build's own version makes the second check take away the notification
    // the first one added.
    ServeApp(GetBuildVersion().toStdString());
    RunAppCheck();
    EXPECT_LT(view->GetNotifications().IndexOf(AppSelfUpdate::kNotificationName), 0);
}
