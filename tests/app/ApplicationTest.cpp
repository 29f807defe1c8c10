// The application object in this process: the fatal-error report with and
// without a main window, the deferred quit and its limit, and the shut-down
// order (installer, window, look and feel, end banner).
#include "AppHarness.h"
#include "ModalResponder.h"
#include "app/AppGlobals.h"
#include "app/MainComponent.h"
#include "app/QVPlatformUpdater.h"
#include "app/QvLookAndFeel.h"
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "support/Launcher.h"
#include "update/EventLogClient.h"
#include "update/EventReportQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

namespace
{
// Counts quit requests instead of quitting the process and sets the deferred-quit limit, so a test
// can see when and how often a quit is asked for.
class TestApplication : public QVPlatformUpdater
{
public:
    // The deferred-quit tests pass 300 ms to keep the wait short; the others keep
    // kDeferredQuitLimitMs.
    explicit TestApplication(int quitLimitMs = kDeferredQuitLimitMs) { m_nDeferredQuitLimitMs = quitLimitMs; }
    int quitRequests = 0;

protected:
    void RequestQuit() override { ++quitRequests; }
};

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The XDG base directory rules expect the runtime folder named by XDG_RUNTIME_DIR to have
        // mode 0700.
        chmod(m_runtime.path().toRawUTF8(), 0700);
        apptest::LogFile().getParentDirectory().createDirectory();
    }
    // One test sets the busy-thread count by hand; zeroing it here keeps that value out of later
    // tests.
    void TearDown() override { AppCommon::BusyThreadCount() = 0; }

    static juce::String Log() { return apptest::LogFile().loadFileAsString(); }

    qvtest::TempFolder m_deviceRoot { "qvtest-devroot" };
    qvtest::ScopedEnv m_deviceRootEnv { "QV_DEVICE_ROOT", m_deviceRoot.path() };
    qvtest::TempFolder m_runtime { "qvtest-rt" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
};

// The path is cut after the first exact qv_platform_updater\source\, so
// C:\dev\qv_platform_updater\source\engine\X.cpp gives engine\X.cpp. A null exception drops the
// message line, and a path without that text is kept whole.
TEST(UnhandledExceptionText, NamesExceptionFileAndLine)
{
    const std::runtime_error boom("boom");
    struct Case
    {
        const std::exception* e;
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        { &boom, "C:\\dev\\qv_platform_updater\\source\\engine\\X.cpp",
          "unhandledException()\n\tboom\n\tFile: engine\\X.cpp\n\tLine: 42\n" },
        { nullptr, "C:\\dev\\qv_platform_updater\\source\\engine\\X.cpp",
          "unhandledException()\n\tFile: engine\\X.cpp\n\tLine: 42\n" },
        // The containment test is case-sensitive: another case is not cut.
        { &boom, "C:\\dev\\QV_Platform_Updater\\Source\\X.cpp",
          "unhandledException()\n\tboom\n\tFile: C:\\dev\\QV_Platform_Updater\\Source\\X.cpp\n\tLine: 42\n" },
        // Cut after the first occurrence only.
        { &boom, "a\\qv_platform_updater\\source\\b\\qv_platform_updater\\source\\c.cpp",
          "unhandledException()\n\tboom\n\tFile: b\\qv_platform_updater\\source\\c.cpp\n\tLine: 42\n" },
        { &boom, "/work/source/app/Main.cpp", "unhandledException()\n\tboom\n\tFile: /work/source/app/Main.cpp\n\tLine: 42\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVPlatformUpdater::UnhandledExceptionText(c.e, c.file, 42), c.expected) << c.file;
}

TEST_F(ApplicationTest, FatalErrorWithoutAMainWindowIsShownStandAloneThenQuits)
{
    // Without initialise there is no main window, so the report has to open its own alert.
    TestApplication app;
    ASSERT_EQ(app.GetMainComponent(), nullptr);
    // Seeding the clipboard shows that the report text checked below was copied there.
    juce::SystemClipboard::copyTextToClipboard("untouched");

    // The responder answers the alert titled "An error has occurred" by pressing Return.
    apptest::ModalResponder responder("An error has occurred", [](juce::AlertWindow& alert) {
        apptest::ModalResponder::Press(alert, juce::KeyPress::returnKey);
    });
    const std::runtime_error boom("boom during start-up");
    app.unhandledException(&boom, "Startup.cpp", 7);

    EXPECT_TRUE(responder.Answered());
    EXPECT_EQ(app.quitRequests, 1);
    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    // The clipboard text is a fixed lead-in, then the exception text, then a bracketed block that
    // starts with [App: and ends with [LastActive:none].
    EXPECT_TRUE(copied.startsWith("A fatal error has occurred.\n\nPlease use the \"Copy Message\" button below to "
                                  "report this issue.\n\nunhandledException()\n\tboom during start-up\n\tFile: "
                                  "Startup.cpp\n\tLine: 7\n\n\n[App:"))
        << copied;
    EXPECT_TRUE(copied.endsWith("[LastActive:none]")) << copied;
    // In the log, newline and tab appear escaped as {\n} and {\t}, as the expected text shows.
    EXPECT_TRUE(Log().contains("unhandledException(){\\n}{\\t}boom during start-up"));
}

TEST_F(ApplicationTest, FatalErrorWithAMainWindowUsesItsDialogAndShutdownIsOrderly)
{
    TestApplication app;
    app.initialise({});
    auto* main = app.GetMainComponent();
    ASSERT_NE(main, nullptr);
    // After initialise the tool's look and feel is the default, the window has its title, and the
    // main component is 576 by 480.
    EXPECT_NE(dynamic_cast<qv_lookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ(main->getTopLevelComponent()->getName(), "Quorin Velde Update Tool");
    EXPECT_EQ(main->getWidth(), 576);
    EXPECT_EQ(main->getHeight(), 480);

    apptest::ModalResponder responder("An error has occurred", [](juce::AlertWindow& alert) {
        apptest::ModalResponder::Press(alert, juce::KeyPress::escapeKey);
    });
    app.unhandledException(nullptr, "Callback.cpp", 99);
    EXPECT_TRUE(responder.Answered());
    EXPECT_EQ(app.quitRequests, 1);

    // Shut-down removes the main component and the look and feel, and the log ends with the end
    // banner; no installer is pending, so no Launch: line is written.
    app.shutdown();
    EXPECT_EQ(app.GetMainComponent(), nullptr);
    EXPECT_EQ(dynamic_cast<qv_lookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "the look and feel is no longer the default once it is gone";
    const auto lines = apptest::ReadLogLines();
    EXPECT_TRUE(apptest::LogEndsWithEndBanner(lines));
    EXPECT_FALSE(lines.joinIntoString("\n").contains("Launch: "));
}

TEST_F(ApplicationTest, QuitWaitsForDownloadsButNotForever)
{
    // With a 300 ms limit, the test checks that no second quit comes at 100 ms but that one comes
    // later.
    TestApplication app(300);
    app.initialise({});
    auto* main = app.GetMainComponent();
    ASSERT_NE(main, nullptr);

    // No download running: the close button quits at once.
    auto* window = dynamic_cast<juce::DocumentWindow*>(main->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    window->closeButtonPressed();
    EXPECT_EQ(app.quitRequests, 1);

    // A download running: the progress window closes, none opens again, and
    // the quit comes after the limit even though the download never ends.
    main->ShowProgress("Download", "running", -1.0f);
    // A busy-thread count of one stands for a running download and defers the next quit.
    AppCommon::BusyThreadCount() = 1;
    app.systemRequestedQuit();
    EXPECT_EQ(app.quitRequests, 1);
    EXPECT_TRUE(main->m_bShuttingDown);
    EXPECT_FALSE(main->IsProgressWindowOpen());
    main->ShowProgress("Download", "again", 0.5f);
    EXPECT_FALSE(main->IsProgressWindowOpen());

    qvtest::pumpFor(100);
    EXPECT_EQ(app.quitRequests, 1) << "too early";
    // The second quit comes when the 300 ms limit runs out, and the log names that limit.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return app.quitRequests == 2; }, qvtest::kEventWaitMs));
    EXPECT_TRUE(Log().contains("downloads still running after 300 ms, quitting"));

    app.shutdown();
}

TEST_F(ApplicationTest, QuitWaitsForAnEventReportAsForADownloadThenEndsIt)
{
    // The stub stalls every request, so the report never gets an answer.
    httpstub::HttpStub events;
    ASSERT_TRUE(events.Start());
    httpstub::Reply silent;
    silent.stall = true;
    events.SetDefaultReply(silent);

    TestApplication app(300);
    app.initialise({});
    ASSERT_NE(app.GetMainComponent(), nullptr);

    // A report to a server that never answers (each may wait 10 s).
    EventLogClient client(juce::String(events.BaseUrl()), "veloran", SystemInfoQuery(), false, false);
    client.QueueEvent("Start Update", "QV-1", "v1.04.011.0");
    // Waiting for the request to reach the stub makes sure the report is under way when the quit
    // is asked for.
    ASSERT_TRUE(events.WaitForRequests(1, qvtest::kEventWaitMs));

    app.systemRequestedQuit();
    EXPECT_EQ(app.quitRequests, 0) << "the report under way defers the quit";
    EXPECT_TRUE(qvtest::pumpUntil([&] { return app.quitRequests == 1; }, qvtest::kEventWaitMs));
    // The quit comes at the 300 ms limit while the report queue still waits.
    EXPECT_FALSE(EventReportQueue::Instance().IsIdle()) << "still waiting for its answer when the quit comes";

    // The shut-down gives the report up; its worker ends before the process would.
    app.shutdown();
    // After shut-down the queue is idle and the busy-thread count falls to zero; the stub saw only
    // the one request.
    EXPECT_TRUE(EventReportQueue::Instance().IsIdle());
    EXPECT_TRUE(qvtest::pumpUntil([] { return AppCommon::BusyThreadCount() == 0; }, qvtest::kEventWaitMs));
    EXPECT_EQ(events.RequestCount(), 1u);
    EXPECT_FALSE(Log().contains("Start+Update")) << "reports are not logged";
    EXPECT_FALSE(Log().contains("plog")) << "reports are not logged";
}

TEST_F(ApplicationTest, PendingInstallerIsOpenedAtShutdown)
{
    qvtest::TempFolder work("qvtest-installer");
    const auto record = work.file().getChildFile("opened");
    const auto opener = work.file().getChildFile("opener");
    // The opener is a shell script that writes its first argument, the path it was asked to open,
    // into the record file.
    opener.replaceWithText("#!/bin/sh\nprintf '%s' \"$1\" > '" + record.getFullPathName() + "'\n", false, false, "\n");
    opener.setExecutePermission(true);
    // Launcher uses this script in place of its own opener until it is reset at the end.
    Launcher::SetOpenerForTesting(opener.getFullPathName());
    const auto installer = work.file().getChildFile("QVPlatformUpdater-v1.05.run");
    installer.replaceWithText("installer");

    TestApplication app;
    app.initialise({});
    // The installer is set after initialise and cleared after shutdown, so only the shut-down sees
    // it pending.
    InstallerToLaunch = std::make_unique<juce::File>(installer);
    app.shutdown();
    InstallerToLaunch.reset();

    // The opener writes the record in its own time.
    qvtest::pumpUntil([&] { return record.loadFileAsString() == installer.getFullPathName(); }, qvtest::kEventWaitMs);
    EXPECT_EQ(record.loadFileAsString(), installer.getFullPathName());
    const auto log = Log();
    EXPECT_TRUE(log.contains("Launch: QVPlatformUpdater-v1.05.run"));
    // Launch: coming before the last END line shows the installer was launched before the end
    // banner was written.
    EXPECT_LT(log.indexOf("Launch: "), log.lastIndexOf("END ")) << "the installer starts before the window goes";
    Launcher::SetOpenerForTesting({});
}
} // namespace
