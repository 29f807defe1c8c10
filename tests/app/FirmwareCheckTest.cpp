// The background check of every known model against a local download server:
// offers stored, notifications only for pedals that were connected before and
// whose offer is new, the user-manual address kept when it is served; the
// tool's own check, which the firmware check follows.
#include "AppHarness.h"
#include "ModalResponder.h"
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "app/UpdateAlerts.h"
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "update/AppSelfUpdate.h"
#include "update/UpdateCheckBound.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.06.000.0.master.20240101120000";

class FirmwareCheckTest : public ::testing::Test
{
protected:
    FirmwareCheckTest()
    {
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
        EXPECT_TRUE(server.Start());
        serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(server.BaseUrl()));
    }

    // A first start: no settings from an earlier test.
    void StartTool()
    {
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        view = std::make_unique<MainComponent>();
        view->StopEngineTimer();
    }

    // A model that was connected before, on the old firmware.
    void Known(int device, const char* key)
    {
        view->GetSettings()->setValue(juce::String(key) + "_ActiveSerial", "QV-00" + juce::String(device));
        view->GetDeviceKeys().SetActiveVersion(device, kOld);
    }

    void RunCheck()
    {
        view->GetDeviceKeys().LoadUpdateInfo();
        view->CheckAllActiveFirmwareAvailable(true);
        EXPECT_TRUE(view->IsFirmwareCheckRunning());
        EXPECT_TRUE(qvtest::pumpUntil(
            [&]
            {
                view->CheckAllActiveFirmwareAvailable(false);
                return !view->IsFirmwareCheckRunning();
            },
            60000));
    }

    // The tool's own update information and changelog.
    void ServeApp(const std::string& version)
    {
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
        view->CheckForNewAppUpdate(true, false);
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] {
                view->CheckForNewAppUpdate(false, false);
                return !view->GetAppSelfUpdate().IsChecking();
            },
            qvtest::kEventWaitMs));
    }

    bool Requested(const std::string& method, const std::string& path) const
    {
        for (const auto& r : server.Requests())
            if (r.method == method && r.path == path)
                return true;
        return false;
    }

    httpstub::HttpStub server;
    std::unique_ptr<qvtest::ScopedEnv> serverEnv;
    qvtest::TempFolder deviceRoot { "qvcheck-devroot" };
    qvtest::ScopedEnv deviceRootEnv { "QV_DEVICE_ROOT", deviceRoot.path() };
    LookAndFeelOwner lookAndFeel;
    std::unique_ptr<MainComponent> view;
};

TEST_F(FirmwareCheckTest, KnownPedalsWithANewOfferGetANotification)
{
    updateserver::Offer veloran;
    veloran.model = 1;
    veloran.version = kNew;
    veloran.image = updateserver::MakeImage(1000);
    updateserver::Publish(server, veloran);
    updateserver::Offer lowTide = veloran;
    lowTide.model = 3;
    lowTide.manualPath.clear();
    updateserver::Publish(server, lowTide);
    // Glass Moor: nothing on the server (404).

    StartTool();
    Known(1, "veloran");
    Known(2, "glass-moor");
    // Low Tide never connected: its offer is stored, but no notification.
    RunCheck();

    const auto& notifications = view->GetNotifications();
    EXPECT_EQ(notifications.Size(), 1);
    EXPECT_GE(notifications.IndexOf("VELORAN_UPDATE"), 0);
    EXPECT_EQ(view->GetDeviceKeys().Values(1).verAvailable.ToString(), VersionNumber(kNew).ToString());
    EXPECT_EQ(view->GetDeviceKeys().Values(1).nAvailableSize, 1000u);
    EXPECT_EQ(view->GetDeviceKeys().Values(3).verAvailable.ToString(), VersionNumber(kNew).ToString());
    EXPECT_TRUE(view->GetDeviceKeys().Values(2).verAvailable.IsZero());

    // The manual's address came from the ".ref" file and was looked at, not opened.
    EXPECT_EQ(view->GetDeviceKeys().Values(1).strDocUrl, juce::String(server.BaseUrl()) + "manuals/veloran.pdf");
    EXPECT_TRUE(Requested("POST", "/veloran.update"));
    EXPECT_TRUE(Requested("POST", "/veloran.changelog"));
    EXPECT_TRUE(Requested("POST", "/veloran.ref"));
    EXPECT_TRUE(Requested("GET", "/manuals/veloran.pdf"));
    for (const auto& r : server.Requests())
        EXPECT_EQ(r.headers.count("user-agent"), 1u) << r.path;
}

TEST_F(FirmwareCheckTest, NoNotificationForASkippedOfferOrAnUnsafeManualAddress)
{
    updateserver::Offer veloran;
    veloran.version = kNew;
    veloran.image = updateserver::MakeImage(500);
    veloran.manualPath.clear();
    updateserver::Publish(server, veloran);
    httpstub::Reply ref;
    ref.body = "file:///etc/passwd";
    server.SetReply("/veloran.ref", ref);

    StartTool();
    Known(1, "veloran");
    view->SetIgnoredUpdate(1, VersionNumber(kNew));
    RunCheck();
    EXPECT_EQ(view->GetNotifications().Size(), 0);
    EXPECT_EQ(view->GetDeviceKeys().Values(1).strDocUrl, "");
    EXPECT_EQ(server.RequestCount("/etc/passwd"), 0u);
}

// A request that does not end in its time means the server is not answering:
// the check ends there (logged) rather than wait for it model by model; the
// models not asked keep the offers stored by earlier checks.
TEST_F(FirmwareCheckTest, AStalledRequestIsGivenUpOnItsOwnClockAndEndsTheCheck)
{
    httpstub::Reply stall;
    stall.stall = true;
    server.SetReply("/veloran.update", stall);
    updateserver::Offer glassMoor;
    glassMoor.model = 2;
    glassMoor.version = kNew;
    glassMoor.image = updateserver::MakeImage(100);
    glassMoor.manualPath.clear();
    updateserver::Publish(server, glassMoor);

    StartTool();
    Known(1, "veloran");
    Known(2, "glass-moor");
    // An earlier check stored the Glass Moor's offer.
    view->GetDeviceKeys().SetAvailableUpdate(2, kNew);
    juce::int64 now = 5000000;
    view->SetClock([&] { return now; });
    view->GetDeviceKeys().LoadUpdateInfo();
    view->CheckAllActiveFirmwareAvailable(true);
    ASSERT_TRUE(qvtest::pumpUntil(
        [&]
        {
            view->CheckAllActiveFirmwareAvailable(false);
            return server.RequestCount("/veloran.update") > 0;
        },
        30000));
    for (int i = 0; i < 20; ++i)
    {
        view->CheckAllActiveFirmwareAvailable(false);
        qvtest::pumpFor(10);
    }
    EXPECT_TRUE(view->IsFirmwareCheckRunning()) << "waiting for the stalled reply";

    now += 300001; // the request's own limit, counted from its start
    // Given up at once, well before the request's 30 s connect bound would end it.
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            view->CheckAllActiveFirmwareAvailable(false);
            return !view->IsFirmwareCheckRunning();
        },
        15000));
    EXPECT_TRUE(view->GetDeviceKeys().Values(1).verAvailable.IsZero());
    EXPECT_EQ(server.RequestCount(std::string("/") + updateserver::FilesOf(2).infoFile), 0u) << "asked on";
    EXPECT_EQ(server.RequestCount(std::string("/") + updateserver::FilesOf(3).infoFile), 0u) << "asked on";
    EXPECT_TRUE(apptest::LogFile().loadFileAsString().contains(AppSelfUpdate::kServerSilentLine));
    EXPECT_GE(view->GetNotifications().IndexOf("RERUZEZIV_UPDATE"), 0) << "the stored offer still counts";
    EXPECT_LT(view->GetNotifications().IndexOf("VELORAN_UPDATE"), 0);
}

// Every request keeps to its own limits (each reply trickles in, never
// stalling), yet the check as a whole - the tool's own, then the firmware
// check - ends at its own bound: logged, nothing more asked, the models not
// asked keep the offers earlier checks stored, UPDATE usable again.
TEST_F(FirmwareCheckTest, TheWholeCheckEndsAtItsOwnBoundThoughNoRequestStalls)
{
    httpstub::Reply trickle;
    trickle.status = 404;
    trickle.body = "gone";
    trickle.trickleIntervalMs = 5000;
    server.SetReply("/veloran.update", trickle);
    updateserver::Offer glassMoor;
    glassMoor.model = 2;
    glassMoor.version = kNew;
    glassMoor.image = updateserver::MakeImage(100);
    updateserver::Publish(server, glassMoor);

    StartTool();
    Known(1, "veloran");
    Known(2, "glass-moor");
    view->GetDeviceKeys().SetAvailableUpdate(2, kNew);
    view->GetDeviceKeys().LoadUpdateInfo();
    view->GetAppSelfUpdate().SetWholeCheckMs(2000);
    view->CheckForNewAppUpdate(true, false);
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            // As the tick does.
            if (view->GetAppSelfUpdate().IsChecking())
                view->CheckForNewAppUpdate(false, false);
            else
                view->CheckAllActiveFirmwareAvailable(false);
            return !view->GetAppSelfUpdate().IsChecking() && !view->IsFirmwareCheckRunning();
        },
        qvtest::kEventWaitMs));
    EXPECT_EQ(server.RequestCount("/veloran.update"), 1u);
    EXPECT_EQ(server.RequestCount(std::string("/") + updateserver::FilesOf(2).infoFile), 0u) << "asked on";
    EXPECT_EQ(server.RequestCount(std::string("/") + updateserver::FilesOf(3).infoFile), 0u) << "asked on";
    EXPECT_TRUE(apptest::LogFile().loadFileAsString().contains(UpdateCheckBound::kEndedLine));
    EXPECT_EQ(view->GetDeviceKeys().Values(2).verAvailable.ToString(), juce::String(kNew)) << "the stored offer";
    EXPECT_GE(view->GetNotifications().IndexOf("RERUZEZIV_UPDATE"), 0) << "the stored offer still counts";
}

// The tool's own check reports a silent server while a firmware check that
// started earlier is under way: that check keeps its own course and asks on;
// only a check started with the report asks nothing.
TEST_F(FirmwareCheckTest, ASilentServerReportedDuringACheckLeavesThatCheckAlone)
{
    updateserver::Offer veloran;
    veloran.model = 1;
    veloran.version = kNew;
    veloran.image = updateserver::MakeImage(1000);
    updateserver::Publish(server, veloran);

    StartTool();
    Known(1, "veloran");
    view->GetDeviceKeys().LoadUpdateInfo();
    view->CheckAllActiveFirmwareAvailable(true);
    view->CheckAllActiveFirmwareAvailable(true, true);
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            view->CheckAllActiveFirmwareAvailable(false);
            return !view->IsFirmwareCheckRunning();
        },
        60000));
    EXPECT_GT(server.RequestCount("/veloran.update"), 0u) << "the running check asked on";
    EXPECT_EQ(view->GetDeviceKeys().Values(1).verAvailable.ToString(), juce::String(kNew));

    server.ClearRequests();
    view->CheckAllActiveFirmwareAvailable(true, true);
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            view->CheckAllActiveFirmwareAvailable(false);
            return !view->IsFirmwareCheckRunning();
        },
        60000));
    EXPECT_EQ(server.RequestCount("/veloran.update"), 0u) << "a check started silent asks nothing";
}

TEST_F(FirmwareCheckTest, AChangelogCutShortIsNotCachedAndIsFetchedAgain)
{
    updateserver::Offer veloran;
    veloran.version = kNew;
    veloran.image = updateserver::MakeImage(500);
    veloran.manualPath.clear();
    updateserver::Publish(server, veloran);
    httpstub::Reply cut;
    cut.body = std::string(5000, 'n');
    cut.closeAfterBytes = 200;
    server.SetReply("/veloran.changelog", cut);

    StartTool();
    Known(1, "veloran");
    RunCheck();
    const auto offered = VersionNumber(kNew).ToString();
    EXPECT_EQ(view->GetDeviceKeys().Values(1).verAvailable.ToString(), offered);
    EXPECT_FALSE(view->ChangelogCached(1, offered));
    // The log says why, not only the status and the length of the error text.
    EXPECT_TRUE(apptest::LogFile().loadFileAsString().contains(UrlRequestErrors::kBroken));

    httpstub::Reply whole;
    whole.body = "What is new";
    server.SetReply("/veloran.changelog", whole);
    server.ClearRequests();
    RunCheck();
    EXPECT_EQ(server.RequestCount("/veloran.changelog"), 1u);
    EXPECT_EQ(view->LoadChangelog(1, offered, "none"), "What is new");
}

TEST_F(FirmwareCheckTest, UpdateSaysUpToDateOnlyAfterTheServerSaidSo)
{
    struct Case
    {
        const char* name;
        const char* served; // the offered version, or nullptr: the server can't be reached
        const char* caption;
        const char* tooltip;
        bool enabled;
    };
    const Case cases[] = {
        { "server unreachable", nullptr, "UPDATE", "Check for firmware updates.", true },
        { "reachable, nothing newer", kOld, "UP TO DATE", "Your firmware is up to date.", false },
        { "reachable, newer offer", kNew, "Update available", "An update is available. Click for more info.", true },
        // A version that is not one says nothing about the pedal's firmware.
        { "reachable, version banana", "banana", "UPDATE", "Check for firmware updates.", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        httpstub::Reply dropped;
        dropped.dropConnection = true;
        server.SetDefaultReply(dropped);
        if (c.served != nullptr)
        {
            updateserver::Offer veloran;
            veloran.version = c.served;
            veloran.image = updateserver::MakeImage(500);
            veloran.manualPath.clear();
            updateserver::Publish(server, veloran);
        }
        else
        {
            server.SetReply("/veloran.update", dropped);
        }

        StartTool();
        Known(1, "veloran");
        // An earlier run's record: the offer was the version on the pedal.
        view->GetDeviceKeys().SetAvailableUpdate(1, kOld);
        // The Veloran on the old firmware, idle.
        view->m_nDeviceIndex = 1;
        view->m_deviceVersion.Parse(kOld);
        view->m_nCommState = view->m_nPrevCommState = COMM_STATE_IDLE;
        RunCheck();
        ASSERT_GE(server.RequestCount("/veloran.update"), 1u);

        EXPECT_EQ(view->m_btnUpdate->getButtonText(), c.caption);
        EXPECT_EQ(view->m_btnUpdate->getTooltip(), c.tooltip);
        EXPECT_EQ(view->m_btnUpdate->isEnabled(), c.enabled);
        if (c.served == nullptr)
        {
            // UPDATE asks the server again.
            view->m_btnUpdate->triggerClick();
            ASSERT_TRUE(qvtest::pumpUntil([&] { return view->m_nNextCommState == COMM_GET_CHANGELOG; },
                                          qvtest::kEventWaitMs));
        }
        view.reset();
    }
}

TEST_F(FirmwareCheckTest, MalformedOfferIsNotStored)
{
    httpstub::Reply info;
    info.body = "[Veloran Update]\nv1.06.000.0.master.0\nfile:x.bin\nSize:1\nMD5:00\nEOF\n"; // lower-case label
    server.SetReply("/veloran.update", info);

    StartTool();
    Known(1, "veloran");
    RunCheck();
    EXPECT_TRUE(view->GetDeviceKeys().Values(1).verAvailable.IsZero());
    EXPECT_EQ(view->GetNotifications().Size(), 0);
}

TEST_F(FirmwareCheckTest, AnOfferThatCannotBeUsedIsNeitherStoredNorAdvertised)
{
    const std::string md5(32, 'a');
    struct Case
    {
        const char* name;
        std::string file, size, md5;
        std::string version = kNew;
    };
    const Case cases[] = {
        { "hidden file", ".hidden", "4096", md5 },  { "dot", ".", "4096", md5 },
        { "path", "a/b", "4096", md5 },             { "no name", "", "4096", md5 },
        { "larger than the flash", "v.bin", "2097153", md5 }, { "no MD5", "v.bin", "4096", "" },
        { "version banana", "v.bin", "4096", md5, "banana" },
        { "version and 60 000 characters", "v.bin", "4096", md5, kNew + std::string(60000, '7') },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        httpstub::Reply info;
        info.body = "[Veloran Update]\n" + c.version + "\nFile:" + c.file + "\nSize:" + c.size + "\nMD5:" + c.md5
                  + "\nEOF\n";
        server.SetReply("/veloran.update", info);
        StartTool();
        Known(1, "veloran");
        // Checked twice, as after a refused download: never offered.
        for (int run = 0; run < 2; ++run)
        {
            RunCheck();
            EXPECT_TRUE(view->GetDeviceKeys().Values(1).verAvailable.IsZero());
            EXPECT_EQ(view->GetNotifications().Size(), 0);
        }
        view.reset();
    }
}

TEST_F(FirmwareCheckTest, NewerToolGivesTheNotificationAndTheFirmwareCheckFollows)
{
    StartTool();
    ServeApp("v9.00.000.0.master.20300101000000");
    RunAppCheck();

    const auto& notifications = view->GetNotifications();
    const int index = notifications.IndexOf(AppSelfUpdate::kNotificationName);
    ASSERT_GE(index, 0);
    EXPECT_EQ(view->m_btnNotifications[notifications[index].place]->getButtonText(),
              "An application update is available (v9.00.000.0.master.20300101000000)");
    EXPECT_TRUE(view->IsFirmwareCheckRunning()) << "the firmware check follows the tool's check";
    EXPECT_EQ(server.RequestCount("/QVPlatformUpdater.linux.update"), 1u);
}

TEST_F(FirmwareCheckTest, ACheckTheUserAskedForThatCannotReachTheServerSaysSo)
{
    httpstub::Reply dropped;
    dropped.dropConnection = true;
    server.SetReply("/QVPlatformUpdater.linux.update", dropped);
    StartTool();

    juce::StringArray buttons;
    apptest::ModalResponder responder(UpdateAlerts::kAppCheckFailedTitle,
                                      [&](juce::AlertWindow& alert)
                                      {
                                          buttons = apptest::ModalResponder::ButtonTexts(alert);
                                          apptest::ModalResponder::Click(alert, "Close");
                                      });
    view->CheckForNewAppUpdate(true, true); // the About box's "Check for Updates"
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] {
            view->CheckForNewAppUpdate(false, false);
            return responder.Answered();
        },
        qvtest::kEventWaitMs));
    // The alert's text, as the log keeps it (line breaks escaped).
    const auto log = apptest::LogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("[Alert: App Update Check Failed] The Quorin Velde Update Tool could not check for a new "
                             "version.{\\n}{\\n}The update server could not be reached.{\\n}{\\n}Please try again later."))
        << log;
    EXPECT_EQ(buttons, juce::StringArray({ "Close" }));
    EXPECT_FALSE(view->GetAppSelfUpdate().IsChecking());
    EXPECT_FALSE(view->IsProgressWindowOpen());
    EXPECT_TRUE(view->IsFirmwareCheckRunning()) << "the firmware check follows";
}

TEST_F(FirmwareCheckTest, TheSameVersionRemovesTheNotification)
{
    StartTool();
    ServeApp("v9.00.000.0.master.20300101000000");
    RunAppCheck();
    ASSERT_GE(view->GetNotifications().IndexOf(AppSelfUpdate::kNotificationName), 0);

    ServeApp(GetBuildVersion().toStdString());
    RunAppCheck();
    EXPECT_LT(view->GetNotifications().IndexOf(AppSelfUpdate::kNotificationName), 0);
}
} // namespace
