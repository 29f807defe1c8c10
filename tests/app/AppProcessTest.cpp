// The real executable under the test's X display: window, single instance,
// clean quit, and the window with a simulated pedal connected.
#include "AppHarness.h"
#include "app/NotificationList.h"
#include "common/TestSupport.h"
#include "app/ViewRegions.h"
#include "engine/AppCommon.h"
#include "update/AppSelfUpdate.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"

#include <gtest/gtest.h>

#if __has_include("sim/PedalSim.h")
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"
#include "updateserver/UpdateOffer.h"
#define QV_HAVE_PEDAL_SIM 1
#endif

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/stat.h>

namespace
{
using apptest::Xdotool;
const char* const kTitle = "Quorin Velde Update Tool";

// The debug console's set-up: a debug key file that the beta-code server
// answers with `reply`, and a fake USB tree with one port that no pedal uses.
struct DebugConsoleSetUp
{
    explicit DebugConsoleSetUp(const std::string& reply)
    {
        started = stub.Start();
        httpstub::Reply r;
        r.body = reply;
        stub.SetReply("/quorin/betaCode/console-key", r);
        betaEnv = std::make_unique<qvtest::ScopedEnv>(ServerConfig::kBetaBaseEnv,
                                                      juce::String(stub.BaseUrl()) + "quorin/betaCode/");
        const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        apptest::LogFile().deleteFile();
        home.getChildFile("pellix_ports.log").deleteFile();
        const auto userDir = home.getChildFile("QuorinVelde");
        userDir.createDirectory();
        userDir.getChildFile(KeyFileCheck::kDebugKeyFile).replaceWithText("console-key\n");
        started = started && tree.addPort({ "ttyACM7", "1234", "abcd", fakeusb::PortShape::Acm, "/dev/null", {} });
    }

    httpstub::HttpStub stub;
    bool started = false;
    std::unique_ptr<qvtest::ScopedEnv> betaEnv;
    qvtest::TempFolder root { "qvtest-devroot" };
    qvtest::ScopedEnv rootEnv { "QV_DEVICE_ROOT", root.path() };
    fakeusb::FakeUsbTree tree { root.file() };
};

// Each test gets an X display and a runtime folder (instance lock and socket)
// of its own, so nothing else that runs on the machine meets its tool.
class AppProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsRunning()) << "no Xvfb";
        ASSERT_TRUE(m_x.IsOpen()) << "no X display";
        chmod(m_runtime.path().toRawUTF8(), 0700);
    }

    bool LogContains(const juce::String& text)
    {
        return apptest::LogFile().loadFileAsString().contains(text);
    }

    bool WaitForLog(const juce::String& text)
    {
        return qvtest::pumpUntil([&] { return LogContains(text); }, apptest::kEventWaitMs);
    }

    // How often a text stands in the log.
    static int LogCount(const juce::String& text)
    {
        const auto log = apptest::LogFile().loadFileAsString();
        int n = 0;
        for (int at = log.indexOf(text); at >= 0; at = log.indexOf(at + text.length(), text))
            ++n;
        return n;
    }

    unsigned long WaitForMainWindow(apptest::AppProcess& app) { return apptest::WaitForMainWindow(m_x, app); }

    // Waits until no window of that name of the process is shown.
    bool WaitForWindowGone(const std::string& name, pid_t pid, int timeoutMs)
    {
        return qvtest::pumpUntil([&] { return m_x.FindWindows(name, pid).empty(); }, timeoutMs);
    }

    // Closes the running copy's "Warning" as a window manager asks, else with
    // Escape (the display is this test's own). True once it has gone.
    bool CloseWarning(unsigned long warning, pid_t pid)
    {
        m_x.RequestClose(warning);
        if (WaitForWindowGone("Warning", pid, 10000))
            return true;
        Xdotool("key --clearmodifiers Escape");
        return WaitForWindowGone("Warning", pid, apptest::kEventWaitMs);
    }

    // A click of the first mouse button at that point of the window.
    static bool ClickAt(unsigned long window, int x, int y)
    {
        return Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " "
                       + std::to_string(y) + " click 1");
    }

    // The SETTINGS button's middle.
    static constexpr int kSettingsX = 290;
    static constexpr int kSettingsY = 317;

    // A first start shows its window; a second start hands its command line
    // over and ends by itself, and the first shows it in a "Warning" whose
    // modal loop does not keep the tool from quitting.
    // `beforeSecond` changes the environment the second start sees.
    void ExpectSecondStartHandsOver(const std::function<void()>& beforeSecond = {})
    {
        apptest::AppProcess first;
        ASSERT_TRUE(first.Start());
        const auto window = WaitForMainWindow(first);
        ASSERT_NE(window, 0u) << "running: " << first.IsRunning();

        if (beforeSecond)
            beforeSecond();
        apptest::AppProcess second;
        ASSERT_TRUE(second.Start({ "--from", "second start" }));
        ASSERT_EQ(second.WaitForExit(apptest::kEventWaitMs), 0) << "the second start must end by itself";

        const auto warning = m_x.WaitForWindow("Warning", apptest::kEventWaitMs, first.Pid());
        EXPECT_NE(warning, 0u) << "the running instance shows no warning";
        EXPECT_EQ(m_x.FindWindows(kTitle, first.Pid()).size(), 1u);
        EXPECT_TRUE(m_x.FindWindows(kTitle, second.Pid()).empty());
        EXPECT_TRUE(first.IsRunning());
        EXPECT_TRUE(LogContains("anotherInstanceStarted()"));
        EXPECT_TRUE(LogContains("WarnMultipleAppInstance( --from \"second start\" )"));

        if (warning != 0)
        {
            EXPECT_TRUE(CloseWarning(warning, first.Pid()));
        }
        m_x.RequestClose(window);
        EXPECT_EQ(first.WaitForExit(apptest::kEventWaitMs), 0);
    }

    // Starts the tool and waits for its window and the end of the key check.
    unsigned long StartToolAfterKeyCheck(const DebugConsoleSetUp& setUp, apptest::AppProcess& app)
    {
        if (!setUp.started || !app.Start())
            return 0;
        const auto window = WaitForMainWindow(app);
        if (window == 0 || !WaitForLog("Keys:"))
            return 0;
        return window;
    }

#ifdef QV_HAVE_PEDAL_SIM
    // A pedal with an unreadable preset, the update started, and `answer`
    // typed into the question that names the preset.
    void AnswerTheUnreadPresetsQuestionWithAKey(const char* answer);
#endif

    apptest::PrivateDisplay m_display;
    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    apptest::X11Probe m_x;
};

TEST_F(AppProcessTest, StartsWithFixedSizeWindowAndQuitsCleanlyOnClose)
{
    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto window = WaitForMainWindow(app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();

    const auto info = m_x.Describe(window);
    EXPECT_EQ(info.width, 576);
    EXPECT_EQ(info.height, 480);
    // Move, minimise and close; no resize and no maximise.
    EXPECT_EQ(info.motifFlags & 1, 1);
    EXPECT_EQ(info.motifFunctions, 4 | 8 | 32);
    EXPECT_EQ(m_x.FindWindows(kTitle, app.Pid()).size(), 1u);

    ASSERT_TRUE(WaitForLog("InitState( COMM_SCAN_FOR_DEVICES )"));
    const auto startLines = apptest::ReadLogLines();
    EXPECT_TRUE(startLines.joinIntoString("\n").contains("START ")) << "start banner missing";

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);

    const auto lines = apptest::ReadLogLines();
    EXPECT_TRUE(lines.joinIntoString("\n").contains("systemRequestedQuit()"));
    EXPECT_TRUE(lines.joinIntoString("\n").contains("shutdown()"));
    EXPECT_TRUE(apptest::LogEndsWithEndBanner(lines)) << lines.joinIntoString("\n").getLastCharacters(600);
}

TEST_F(AppProcessTest, SecondStartLeavesOneWindowAndWarnsTheFirst)
{
    ExpectSecondStartHandsOver();
}

// A burst of second starts: each hands over and ends, the running copy shows
// one "Warning" at a time that tells of the later starts, and once the user
// has closed it the window takes clicks again.
TEST_F(AppProcessTest, BurstOfSecondStartsShowsOneWarningAtATime)
{
    apptest::LogFile().deleteFile();
    apptest::AppProcess first;
    ASSERT_TRUE(first.Start());
    const auto window = WaitForMainWindow(first);
    ASSERT_NE(window, 0u) << "running: " << first.IsRunning();
    ASSERT_TRUE(WaitForLog("InitState( COMM_SCAN_FOR_DEVICES )"));
    m_x.ParkPointer();

    constexpr int kStarts = 50;
    std::vector<std::unique_ptr<apptest::AppProcess>> starts;
    for (int i = 0; i < kStarts; ++i)
    {
        starts.push_back(std::make_unique<apptest::AppProcess>());
        ASSERT_TRUE(starts.back()->Start({ "--burst", std::to_string(i) }));
    }
    size_t mostWarnings = 0;
    const auto countWarnings = [&] {
        mostWarnings = std::max(mostWarnings, m_x.FindWindows("Warning", first.Pid()).size());
    };
    const bool allHandedOver = qvtest::pumpUntil(
        [&] {
            countWarnings();
            return mostWarnings > 1 || LogCount("anotherInstanceStarted()") == kStarts;
        },
        apptest::kEventWaitMs * 2);
    ASSERT_LE(mostWarnings, 1u) << "warnings open at once";
    EXPECT_TRUE(allHandedOver) << LogCount("anotherInstanceStarted()") << " of " << kStarts << " handed over";
    for (auto& start : starts)
        EXPECT_EQ(start->WaitForExit(apptest::kEventWaitMs), 0) << "a second start must end by itself";
    // Late windows of nested alerts would show up now.
    qvtest::pumpUntil([&] { countWarnings(); return mostWarnings > 1; }, 2000);
    EXPECT_EQ(mostWarnings, 1u) << "warnings open at once";

    // Closed, no other warning is left and SETTINGS opens the settings panel
    // (its grey outline along its left edge).
    const auto warning = m_x.WaitForWindow("Warning", apptest::kEventWaitMs, first.Pid());
    ASSERT_NE(warning, 0u);
    ASSERT_TRUE(CloseWarning(warning, first.Pid()));
    const juce::Rectangle<int> panelEdge { 168, 108, 1, 264 };
    EXPECT_LT(m_x.CountColour(window, panelEdge, 0x808080), 100);
    ASSERT_TRUE(ClickAt(window, kSettingsX, kSettingsY));
    EXPECT_TRUE(qvtest::pumpUntil([&] { return m_x.CountColour(window, panelEdge, 0x808080) > 200; },
                                  apptest::kEventWaitMs))
        << "the settings panel did not open";

    m_x.RequestClose(window);
    EXPECT_EQ(first.WaitForExit(apptest::kEventWaitMs), 0);
}

// One copy per user whatever the environment of each start: a desktop start
// and a shell start (with and without a runtime folder), with and without a
// temporary folder of its own, a link planted where a temporary instance
// folder would be, a home folder too long for a socket address. The second
// start always hands over to the first.
TEST_F(AppProcessTest, SecondStartHandsOverWhateverTheEnvironmentOfEachStart)
{
    const auto uid = juce::String(static_cast<int>(getuid()));
    qvtest::TempFolder privateDir("qvtest-rt-own");
    chmod(privateDir.path().toRawUTF8(), 0700);
    const auto priv = privateDir.path().toStdString();
    struct Env
    {
        const char* runtimeDir; // nullptr: unset
        const char* tmpDir;     // nullptr: unset
    };
    struct Case
    {
        const char* what;
        Env first, second;
        bool plantLink;    // a link to another folder at $TMPDIR/QVPlatformUpdater-<uid>
        bool longHome;     // a settings folder whose socket path is too long for an address
    };
    const Case cases[] = {
        { "runtime folder, then none", { priv.c_str(), nullptr }, { nullptr, nullptr }, false, false },
        { "none, then a runtime folder", { nullptr, nullptr }, { priv.c_str(), nullptr }, false, false },
        { "TMPDIR set, then unset", { nullptr, priv.c_str() }, { nullptr, nullptr }, false, false },
        { "TMPDIR unset, then set", { nullptr, nullptr }, { nullptr, priv.c_str() }, false, false },
        { "a link planted at the temporary instance folder", { nullptr, nullptr }, { nullptr, nullptr }, true, false },
        { "a long home folder", { priv.c_str(), nullptr }, { nullptr, nullptr }, false, true },
    };
    const auto apply = [](const Env& env) {
        qvtest::SetOrUnsetEnv("XDG_RUNTIME_DIR", env.runtimeDir);
        qvtest::SetOrUnsetEnv("TMPDIR", env.tmpDir);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder config("qvtest-config");
        auto configFolder = config.file();
        if (c.longHome)
            for (int i = 0; i < 4; ++i)
                configFolder = configFolder.getChildFile(juce::String::repeatedString("long", 10));
        ASSERT_TRUE(configFolder.createDirectory());
        qvtest::ScopedEnv configEnv("XDG_CONFIG_HOME", configFolder.getFullPathName());
        qvtest::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", "");
        qvtest::ScopedEnv tmpEnv("TMPDIR", "");
        qvtest::TempFolder linkTarget("qvtest-link-target");
        const juce::String planted = "/tmp/QVPlatformUpdater-" + uid;
        if (c.plantLink)
        {
            juce::File(planted).deleteRecursively();
            unlink(planted.toRawUTF8());
            ASSERT_EQ(symlink(linkTarget.path().toRawUTF8(), planted.toRawUTF8()), 0);
        }
        apply(c.first);
        apptest::LogFile().deleteFile();

        ExpectSecondStartHandsOver([&] { apply(c.second); });
        EXPECT_FALSE(LogContains("running without one"));
        EXPECT_FALSE(LogContains("could not be handed"));
        if (c.plantLink)
        {
            EXPECT_EQ(linkTarget.file().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0)
                << "the planted link is used";
            unlink(planted.toRawUTF8());
        }
    }
}

// An instance folder that is not the user's alone: the tool does not start
// without its lock, and says why.
TEST_F(AppProcessTest, AnUnsafeInstanceFolderIsRefusedWithAMessage)
{
    qvtest::TempFolder config("qvtest-config");
    qvtest::ScopedEnv configEnv("XDG_CONFIG_HOME", config.path());
    const auto folder = config.file().getChildFile("DI Reroredo Zazodod").getChildFile(
        "instance-" + juce::SystemStats::getComputerName());
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_EQ(chmod(folder.getFullPathName().toRawUTF8(), 0755), 0);
    apptest::LogFile().deleteFile();

    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto alert = m_x.WaitForWindow("Not started", apptest::kEventWaitMs, app.Pid());
    ASSERT_NE(alert, 0u) << "no message; running: " << app.IsRunning();
    EXPECT_TRUE(m_x.FindWindows(kTitle, app.Pid()).empty()) << "a main window without the lock";
    m_x.RequestClose(alert);
    if (!WaitForWindowGone("Not started", app.Pid(), 10000))
        Xdotool("key --clearmodifiers Return");
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 1);
}

TEST_F(AppProcessTest, DebugConsoleOpensWithConfirmedKeyAndLogsThePorts)
{
    DebugConsoleSetUp setUp("console-key");
    apptest::AppProcess app;
    const auto window = StartToolAfterKeyCheck(setUp, app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
    EXPECT_TRUE(LogContains("Keys: debug"));

    ASSERT_TRUE(m_x.TypeText(window, "bramket"));
    EXPECT_NE(m_x.WaitForWindow(kTitle, apptest::kEventWaitMs, app.Pid(), 926), 0u) << "the console did not widen the window";
    ASSERT_TRUE(qvtest::pumpUntil([&] { return LogContains("<ORANGE>Debug Command List:"); }, apptest::kEventWaitMs));
    EXPECT_TRUE(LogContains("<ORANGE>Debug mode enabled."));
    m_x.ParkPointer();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return m_x.CountColour(window, { 600, 300, 300, 150 }, 0x1F1F1F) > 20000; },
                                  apptest::kEventWaitMs))
        << "console panel not painted";

    const auto portsFile =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log");
    const juce::String expected = "VID_1234+PID_abcd\r\n\r" + setUp.tree.devNode("ttyACM7").getFullPathName() + "\r\n\r";
    ASSERT_TRUE(m_x.TypeText(window, "logports"));
    EXPECT_TRUE(qvtest::pumpUntil([&] { return qvtest::readBytes(portsFile).toString() == expected; }, apptest::kEventWaitMs))
        << qvtest::readBytes(portsFile).toString();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return LogContains("<ORANGE>VID_1234+PID_abcd"); }, apptest::kEventWaitMs));

    ASSERT_TRUE(m_x.TypeText(window, "bramket"));
    EXPECT_NE(m_x.WaitForWindow(kTitle, apptest::kEventWaitMs, app.Pid(), 576), 0u) << "the console did not close";

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
}

TEST_F(AppProcessTest, DebugConsoleStaysClosedWithoutConfirmedKey)
{
    DebugConsoleSetUp setUp("some other text");
    apptest::AppProcess app;
    const auto window = StartToolAfterKeyCheck(setUp, app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
    EXPECT_FALSE(LogContains("Keys: debug"));

    ASSERT_TRUE(m_x.TypeText(window, "bramketlogports"));
    // The close request reaches the tool after the typed keys.
    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);

    EXPECT_FALSE(LogContains("Debug mode enabled."));
    EXPECT_FALSE(LogContains("Logging ports"));
    EXPECT_FALSE(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log").exists());
}

// The tool's own update information offering `installer` as "qvtool_9.deb",
// padded with ignored lines to `length` bytes when that is longer.
std::string AppInfoText(const std::string& installer, size_t length = 0)
{
    std::string text = "[QVPlatformUpdater Update]\nv9.00.000.0.master.20300101000000\nFile:qvtool_9.deb\nSize:"
                     + std::to_string(installer.size()) + "\nMD5:"
                     + juce::MD5(installer.data(), installer.size()).toHexString().toStdString() + "\n";
    while (text.size() < length)
        text += "# more to come\n";
    return text;
}

juce::File UpdatesFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde/Updates");
}

// The partial installers in the user directory's Updates folder.
juce::Array<juce::File> PartialDownloads()
{
    return UpdatesFolder().findChildFiles(juce::File::findFiles, false, ".download-*");
}

// A 64 KiB installer dripping at 2 KB/s, behind a redirect whose Location is
// its first header line: the tool is closed (it waits 10 s for the download,
// then quits) or killed while it arrives. No partial installer is left after
// the quit, nor after the next start; the user's own files in Updates whose
// names begin the same way, a file and a link, stay.
TEST_F(AppProcessTest, NoPartialInstallerIsLeftAfterACloseOrAKillMidDownload)
{
    httpstub::HttpStub stub;
    ASSERT_TRUE(stub.Start());
    qvtest::ScopedEnv serverEnv(ServerConfig::kDownloadBaseEnv, juce::String(stub.BaseUrl()));
    const std::string installer(64 * 1024, 'q');
    httpstub::Reply info;
    info.body = AppInfoText(installer);
    stub.SetReply("/" + AppSelfUpdate::InfoFileName().toStdString(), info);
    httpstub::Reply moved;
    moved.status = 302;
    moved.headers.push_back({ "Location", "/files/qvtool_9.deb" });
    stub.SetReply("/qvtool_9.deb", moved);
    httpstub::Reply drip;
    drip.body = installer;
    drip.trickleIntervalMs = 250;
    drip.trickleBytes = 512;
    stub.SetReply("/files/qvtool_9.deb", drip);
    httpstub::Reply none;
    none.status = 404;
    stub.SetDefaultReply(none);

    for (const bool kill : { false, true })
    {
        SCOPED_TRACE(kill ? "killed" : "closed");
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        apptest::LogFile().deleteFile();
        stub.ClearRequests();
        {
            apptest::AppProcess app;
            ASSERT_TRUE(app.Start());
            const auto window = WaitForMainWindow(app);
            ASSERT_NE(window, 0u);
            ASSERT_TRUE(WaitForLog("AddNotification( APP_UPDATE )"));
            // The notification takes a click once the checks at start have ended.
            const auto offer = apptest::ClickUntilShown(m_x, app, window, NotificationList::BoundsAt(0).getCentre(),
                                                        "Quorin Velde Update Tool - update available");
            ASSERT_NE(offer, 0u);
            // Return, once the offer is armed, starts the download. xdotool may
            // report a failure when the key closed the window before its
            // release; what the key did is looked at instead.
            ASSERT_TRUE(qvtest::pumpUntil(
                [&]
                {
                    if (!m_x.FindWindows("Quorin Velde Update Tool - update available", app.Pid()).empty())
                    {
                        qvtest::pumpFor(1500);
                        Xdotool("key --window " + std::to_string(offer) + " Return");
                    }
                    return PartialDownloads().size() == 1 && PartialDownloads()[0].getSize() > 0;
                },
                apptest::kEventWaitMs))
                << "the download did not start";
            EXPECT_EQ(stub.RequestCount("/files/qvtool_9.deb"), 1u) << "the redirect was followed";

            if (kill)
            {
                ::kill(app.Pid(), SIGKILL);
                app.WaitForExit(apptest::kEventWaitMs);
                EXPECT_EQ(PartialDownloads().size(), 1u) << "a kill leaves what it leaves";
            }
            else
            {
                m_x.RequestClose(window);
                EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
                EXPECT_TRUE(LogContains("downloads still running after 10000 ms, quitting"));
                EXPECT_EQ(PartialDownloads().size(), 0u) << "left by the quit";
            }
        }
        // The user's own files.
        const qvtest::TempFolder elsewhere { "qvtest-elsewhere" };
        const auto target = elsewhere.file().getChildFile("target.txt");
        ASSERT_TRUE(target.replaceWithText("the user's"));
        const auto notes = UpdatesFolder().getChildFile(".download-notes.txt");
        const auto link = UpdatesFolder().getChildFile(".download-link");
        ASSERT_TRUE(notes.replaceWithText("the user's notes"));
        ASSERT_TRUE(target.createSymbolicLink(link, true));
        const auto ownPartial = UpdatesFolder().getChildFile(".download-qvtool_9.deb");

        // The next start, and its quit.
        apptest::AppProcess again;
        ASSERT_TRUE(again.Start());
        const auto window = WaitForMainWindow(again);
        ASSERT_NE(window, 0u);
        EXPECT_FALSE(ownPartial.exists()) << "left after the next start";
        m_x.RequestClose(window);
        EXPECT_EQ(again.WaitForExit(apptest::kEventWaitMs), 0);
        EXPECT_FALSE(ownPartial.exists());
        EXPECT_EQ(notes.loadFileAsString(), "the user's notes");
        EXPECT_TRUE(link.isSymbolicLink());
        EXPECT_EQ(target.loadFileAsString(), "the user's");
        notes.deleteFile();
        link.deleteFile();
    }
}

// A reply of 8 bytes a second is no stall, however long it takes; a reply
// that falls silent is one, after the stall time-out. The tool runs with the
// time-out that tests may set (6 s instead of a minute), and the information
// trickles for more than three times as long (155 bytes, some 20 s).
TEST_F(AppProcessTest, ASteadyTrickleIsNoStallASilentReplyIsOne)
{
    constexpr int kStallMs = 6000;
    constexpr int kWaitMs = 150000;
    qvtest::ScopedEnv stallEnv(UrlRequestLimits::kTestStallEnv, juce::String(kStallMs));
    httpstub::HttpStub stub;
    ASSERT_TRUE(stub.Start());
    qvtest::ScopedEnv serverEnv(ServerConfig::kDownloadBaseEnv, juce::String(stub.BaseUrl()));
    httpstub::Reply info;
    info.body = AppInfoText(std::string(100, 'q'), 152);
    info.trickleIntervalMs = 1000;
    info.trickleBytes = 8;
    stub.SetReply("/" + AppSelfUpdate::InfoFileName().toStdString(), info);
    httpstub::Reply silent;
    silent.body = std::string(1000, 'c');
    silent.stallAfterBytes = 10;
    const auto changelogPath = "/" + AppSelfUpdate::ChangelogFileName().toStdString();
    stub.SetReply(changelogPath, silent);
    httpstub::Reply none;
    none.status = 404;
    stub.SetDefaultReply(none);
    AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
    apptest::LogFile().deleteFile();

    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto window = WaitForMainWindow(app);
    ASSERT_NE(window, 0u);
    // The changelog is asked for once the information was read whole.
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] { return stub.RequestCount(changelogPath) > 0 || LogContains(UrlRequestErrors::kStalled); }, kWaitMs));
    EXPECT_FALSE(LogContains(UrlRequestErrors::kStalled)) << "the trickling information was called stalled";
    ASSERT_EQ(stub.RequestCount(changelogPath), 1u) << "the information was not taken";

    const auto silentSince = juce::Time::getMillisecondCounterHiRes();
    const juce::String stalled = juce::String("App changelog not fetched: ") + UrlRequestErrors::kStalled;
    ASSERT_TRUE(qvtest::pumpUntil([&] { return LogContains(stalled); }, kWaitMs));
    const auto silentFor = juce::Time::getMillisecondCounterHiRes() - silentSince;
    EXPECT_GE(silentFor, kStallMs - 1000.0) << "a stall before the time-out of silence";
    EXPECT_LT(silentFor, kStallMs * 5.0) << "the tool did not take the stall time-out the test set";
    EXPECT_TRUE(WaitForLog("updateAppVersion: v9.00.000.0")) << "the offer read whole is kept";
    // The server is not answering: the firmware check asks it nothing.
    EXPECT_TRUE(LogContains(AppSelfUpdate::kServerSilentLine));
    EXPECT_EQ(stub.RequestCount("/veloran.update"), 0u);

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
}

#if QV_HAVE_PEDAL_SIM
// A Veloran of that serial number plugged into a fake USB tree of its own,
// which a tool started now finds.
struct PluggedVeloran
{
    explicit PluggedVeloran(const char* serial) : pedal(tree, Config(serial)) { plugged = pedal.plug(); }

    static qvsim::PedalConfig Config(const char* serial)
    {
        qvsim::PedalConfig config;
        config.model = 1;
        config.serialNumber = serial;
        return config;
    }

    qvtest::TempFolder root { "qvtest-devroot" };
    fakeusb::FakeUsbTree tree { root.file() };
    qvsim::PedalSim pedal;
    qvtest::ScopedEnv deviceRoot { "QV_DEVICE_ROOT", root.path() };
    bool plugged = false;
};

TEST_F(AppProcessTest, ShowsConnectedPedalInItsThemeColours)
{
    PluggedVeloran veloran("QV-000777");
    ASSERT_TRUE(veloran.plugged);

    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto window = WaitForMainWindow(app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
    m_x.ParkPointer();

    ASSERT_TRUE(WaitForLog("QV-000777")) << "serial number never read";
    EXPECT_TRUE(LogContains("Found Veloran"));

    // Fixed colours: the first model's text colour in the title and the status
    // line, the base colour inside the preset lists, the console grey nowhere.
    // The window shows them once it has repainted after the pedal was found.
    const juce::uint32 green = 0x00BF00;
    qvtest::pumpUntil([&] {
        return m_x.CountColour(window, { 85, 15, 300, 40 }, green) > 40
            && m_x.CountColour(window, { 40, 480 - 18, 400, 14 }, green) > 20
            && m_x.CountColour(window, { 85, 15, 300, 40 }, 0x555555) == 0;
    }, apptest::kEventWaitMs);
    EXPECT_GT(m_x.CountColour(window, { 85, 15, 300, 40 }, green), 40) << "device name not drawn in theme colour 1";
    EXPECT_GT(m_x.CountColour(window, { 40, 480 - 18, 400, 14 }, green), 20) << "status text not in theme colour 1";
    EXPECT_EQ(m_x.Pixel(window, 120, 260), 0x000000u) << "device list background";
    EXPECT_EQ(m_x.Pixel(window, 450, 260), 0x000000u) << "computer list background";
    EXPECT_EQ(m_x.CountColour(window, { 85, 15, 300, 40 }, 0x555555), 0) << "\"NO DEVICE FOUND\" still shown";

    // A picture for people to look at (scripts/screenshot prints where it is).
    const auto shot = juce::File(QV_SCREENSHOT_DIR).getChildFile("main-window-pedal.png");
    shot.getParentDirectory().createDirectory();
    shot.deleteFile();
    juce::FileOutputStream out(shot);
    juce::PNGImageFormat png;
    EXPECT_TRUE(out.openedOk() && png.writeImageToStream(m_x.Capture(window), out)) << shot.getFullPathName();

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
    EXPECT_TRUE(apptest::LogEndsWithEndBanner(apptest::ReadLogLines()));
}

// The forced update of the debug console acts once per typing of its keyword:
// arrow and function keys pressed afterwards, as a user does to look around,
// never start another one. The pedal's wire record shows one "Update" and the
// bootloader one flash.
TEST_F(AppProcessTest, ForceKeywordFlashesOnceWhateverKeysFollow)
{
    DebugConsoleSetUp setUp("console-key");
    updateserver::Offer offer;
    offer.model = 1;
    offer.version = "v1.06.000.0.master.20240101120000";
    offer.image = updateserver::MakeImage(5000, 7);
    updateserver::Publish(setUp.stub, offer);
    qvtest::ScopedEnv downloads("QV_DOWNLOAD_BASE", juce::String(setUp.stub.BaseUrl()));

    qvsim::PedalConfig config;
    config.model = 1;
    config.firmwareVersion = "v1.04.005.0.master.20210408140335";
    config.serialNumber = "QV-FORCE-1";
    qvsim::PedalSim pedal(setUp.tree, config);
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(setUp.tree, bootConfig);
    boot.port().setRecord(pedal.port().recordPtr());
    pedal.setUpdateHandler([&] { boot.plug(); });
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            pedal.setFirmwareVersion(offer.version);
            pedal.plug();
        });
    ASSERT_TRUE(pedal.plug());

    apptest::AppProcess app;
    const auto window = StartToolAfterKeyCheck(setUp, app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
    ASSERT_TRUE(LogContains("Keys: debug"));
    // Idle with the pedal: its serial number read, then the idle state's line.
    const auto idleWithPedal = [&]
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int serial = log.lastIndexOf("QV-FORCE-1");
        return serial >= 0 && log.lastIndexOf("Idle.") > serial;
    };
    ASSERT_TRUE(qvtest::pumpUntil(idleWithPedal, apptest::kEventWaitMs)) << pedal.record().dump();

    ASSERT_TRUE(m_x.TypeText(window, "bramket"));
    ASSERT_TRUE(WaitForLog("<ORANGE>Debug Command List:"));
    ASSERT_TRUE(m_x.TypeText(window, "force"));
    ASSERT_TRUE(WaitForLog("<ORANGE>Forcing update..."));
    // The whole update: the pedal back on the new version, idle again.
    const auto backOnTheNewVersion = [&]
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int reset = log.lastIndexOf("Forcing update...");
        return boot.resets() == 1 && log.lastIndexOf("Idle.") > reset && log.lastIndexOf("v1.06.000") > reset;
    };
    ASSERT_TRUE(qvtest::pumpUntil(backOnTheNewVersion, 600000)) << pedal.record().dump();
    // The log names the new version before the pedal is back (the server's
    // reply) and goes idle when the bootloader leaves, so only the pedal's own
    // record shows that it has been identified again; idle after that.
    const auto identifiedAfterUpdate = [&]
    {
        const auto commands = pedal.commands();
        const auto update = std::find(commands.begin(), commands.end(), std::string("Update"));
        return update != commands.end() && std::find(update, commands.end(), std::string("Serial")) != commands.end();
    };
    ASSERT_TRUE(qvtest::pumpUntil(identifiedAfterUpdate, apptest::kEventWaitMs)) << pedal.record().dump();
    const int logAtIdentification = apptest::LogFile().loadFileAsString().length();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return apptest::LogFile().loadFileAsString().lastIndexOf("Idle.") > logAtIdentification; },
                                  apptest::kEventWaitMs))
        << pedal.record().dump();

    // Keys without text, then a keyword whose answer shows that they have all
    // been handled (unless one of them started another update, whose progress
    // window then takes the keys).
    const int infoBlocks = LogCount("Application:");
    const auto keys = "timeout 60 xdotool key --window " + std::to_string(window) + " --delay 40 Right Left Up Down F5 Right"
                      + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(keys.c_str()), 0);
    ASSERT_TRUE(m_x.TypeText(window, "info"));
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] { return LogCount("Application:") > infoBlocks || LogCount("<ORANGE>Forcing update...") > 1; },
        apptest::kEventWaitMs));

    EXPECT_EQ(LogCount("<ORANGE>Forcing update..."), 1);
    const auto commands = pedal.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("Update")), 1) << pedal.record().dump();
    EXPECT_EQ(boot.resets(), 1);

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
}

// A pedal with a preset that never reads: before an update the tool names it
// and asks before anything is erased. Return and Escape, typed into that
// question, cancel it; the pedal is never told to update. (The update is
// started with the debug keyword TESTUPDATE, typed into the main window, which
// skips the offer's alert.)
void AppProcessTest::AnswerTheUnreadPresetsQuestionWithAKey(const char* answer)
{
    DebugConsoleSetUp setUp("console-key");
    qvtest::ScopedEnv serverEnv("QV_DOWNLOAD_BASE", juce::String(setUp.stub.BaseUrl()));
    updateserver::Offer offer;
    offer.model = 1;
    offer.image = updateserver::MakeImage(3000, 5);

    qvsim::PedalConfig config;
    config.model = 1;
    config.firmwareVersion = "v1.04.005.0.master.20210408140335";
    config.serialNumber = "QV-000778";
    config.updateDelayMs = 200;
    qvsim::PedalSim pedal(setUp.tree, config);
    qvsim::PedalFaults faults;
    faults.badChecksumSlot = 40;
    pedal.setFaults(faults);
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(setUp.tree, bootConfig);
    pedal.setUpdateHandler([&boot] { boot.plug(); });
    std::vector<std::vector<uint8_t>> presets;
    for (int slot = 0; slot < 128; ++slot)
        presets.push_back(pedal.presetImage(slot));
    ASSERT_TRUE(pedal.plug());

    // A key press into the question, released a moment later into the same
    // window: when the press closes it the release goes nowhere. xdotool may
    // report a failure then; what the key did is looked at instead.
    const auto key = [](unsigned long target, const char* name)
    {
        const auto id = std::to_string(target);
        const auto command = "timeout 60 xdotool keydown --window " + id + " " + name + " sleep 0.3 keyup --window " + id
                             + " " + name + " >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
    };
    {
        // A fresh start, and the offer published only once the keyword has been
        // typed: it is fetched after TESTUPDATE, so the question comes up well
        // after the keyword's last key.
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        apptest::LogFile().deleteFile();
        httpstub::Reply none;
        none.status = 404;
        setUp.stub.SetReply("/veloran.update", none);
        apptest::AppProcess app;
        const auto window = StartToolAfterKeyCheck(setUp, app);
        ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
        ASSERT_TRUE(LogContains("Keys: debug"));
        m_x.ParkPointer();
        ASSERT_TRUE(WaitForLog("Preset 41 (11A) could not be read"));
        const auto failed = m_x.WaitForWindow("An error has occurred", apptest::kEventWaitMs, app.Pid());
        ASSERT_NE(failed, 0u);
        m_x.RequestClose(failed);
        ASSERT_TRUE(WaitForWindowGone("An error has occurred", app.Pid(), apptest::kEventWaitMs));
        ASSERT_TRUE(WaitForLog("Idle."));

        ASSERT_TRUE(m_x.TypeText(window, "testupdate"));
        updateserver::Publish(setUp.stub, offer);
        const auto question = m_x.WaitForWindow("Presets not read", apptest::kEventWaitMs, app.Pid());
        ASSERT_NE(question, 0u) << "the update went on without asking";
        EXPECT_TRUE(m_x.FindWindows("Device Update.", app.Pid()).empty()) << "a progress window beside the question";
        qvtest::pumpFor(1500);
        ASSERT_NE(m_x.FindWindows("Presets not read", app.Pid()).size(), 0u) << "answered before its key came";
        key(question, answer);
        ASSERT_TRUE(WaitForWindowGone("Presets not read", app.Pid(), apptest::kEventWaitMs));
        EXPECT_TRUE(LogContains("[Alert: Presets not read] These presets could not be read from your Veloran:{\\n}41 (11A)"));

        // Time for anything that would follow an OK: nothing did.
        qvtest::pumpFor(3000);
        const auto commands = pedal.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0) << pedal.record().dump();
        EXPECT_FALSE(boot.isPlugged());
        EXPECT_TRUE(boot.commands().empty());
        for (int slot = 0; slot < 128; ++slot)
            EXPECT_EQ(pedal.presetImage(slot), presets[static_cast<size_t>(slot)]) << slot;

        m_x.RequestClose(window);
        EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
    }
}

// A change made in the settings panel with real X input that the pedal does
// not confirm: its read-back unanswered, or the pedal gone as the change
// arrives and back a moment later without it. The window says what became of
// it, on the setting's row and on the status line, where it stays once idle;
// the wire shows what the pedal got.
TEST_F(AppProcessTest, SettingChangeThatDidNotTakeIsSaidInTheWindow)
{
    struct Case
    {
        const char* what;
        std::function<void(qvsim::PedalFaults&)> fault;
        const char* box;  // the combo box's name
        int rowY;         // its row's caption in the window (all six rows shown)
        std::string set;  // the command the change sends
        int qvsim::PedalSettings::*field;
        int pedalHasAfter; // the pedal's value at the end
        bool reconnects;   // the pedal is found again after the change
        juce::String sentence;
    };
    const Case cases[] = {
        { "read-back unanswered", [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("GetDrK"); },
          "m_cbxDryKill", 4 + 181, "SetDrK01", &qvsim::PedalSettings::dryKill, 1, false,
          "The Dry Kill change was not confirmed: the pedal did not answer its read-back." },
        { "cut by an unplug",
          [](qvsim::PedalFaults& f) {
              f.unplug = qvsim::FaultRule::once("SetBPM");
              f.replugAfterMs = 1500;
          },
          "m_cbxBpmMode", 4 + 142, "SetBPM01", &qvsim::PedalSettings::bpmMode, 0, true,
          "The tempo display change was not made: the pedal reports another value." },
        { "pedal gone at the read-back", [](qvsim::PedalFaults& f) { f.unplug = qvsim::FaultRule::once("GetDrK"); },
          "m_cbxDryKill", 4 + 181, "SetDrK01", &qvsim::PedalSettings::dryKill, 1, false,
          "The Dry Kill change was not confirmed: the pedal was disconnected." },
    };
    // The status line, left of the settings panel, and none of it under the logo.
    const auto statusLine = ViewRegions::StatusLine(576, 480).withWidth(140);
    const auto logo = ViewRegions::Logo(480);
    const juce::uint32 statusRed = 0xFF3F3F;
    const juce::uint32 noteRed = 0xC00000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PluggedVeloran veloran("QV-000778");
        ASSERT_TRUE(veloran.plugged);
        auto& pedal = veloran.pedal;
        apptest::LogFile().deleteFile();

        apptest::AppProcess app;
        ASSERT_TRUE(app.Start());
        const auto window = WaitForMainWindow(app);
        ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
        m_x.ParkPointer();
        const auto idleWithPedal = [&] {
            const auto log = apptest::LogFile().loadFileAsString();
            const int serial = log.lastIndexOf("QV-000778");
            return serial >= 0 && log.lastIndexOf("Idle.") > serial;
        };
        ASSERT_TRUE(qvtest::pumpUntil(idleWithPedal, apptest::kEventWaitMs)) << pedal.record().dump();

        qvsim::PedalFaults faults;
        c.fault(faults);
        pedal.setFaults(faults);

        // SETTINGS, then the box: a click opens its list, Down and Return
        // choose the entry after the pedal's value.
        ASSERT_TRUE(ClickAt(window, kSettingsX, kSettingsY));
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_x.CountColour(window, { 168, 4, 1, 408 }, 0x808080) > 300; },
                                      apptest::kEventWaitMs))
            << "the settings panel did not open";
        const juce::String chosen = "comboBoxChanged( " + juce::String(c.box) + " ), selectedId: 2";
        ASSERT_TRUE(ClickAt(window, 288, c.rowY + 25));
        ASSERT_NE(m_x.WaitForWindow("menu", apptest::kEventWaitMs, app.Pid()), 0u) << "the box's list did not open";
        ASSERT_TRUE(Xdotool("key Down Return"));
        ASSERT_TRUE(WaitForLog(chosen)) << apptest::LogFile().loadFileAsString().getLastCharacters(2000);

        // The change's chain has ended (for a pedal that left: it is back and
        // read) when idle follows it.
        const bool staysAway = c.sentence.contains("disconnected");
        const auto idleAfterTheChange = [&] {
            const auto log = apptest::LogFile().loadFileAsString();
            const int change = log.lastIndexOf(chosen);
            if (staysAway) // scanning for it after the change
                return log.lastIndexOf("<RED>" + c.sentence) > change;
            const int serial = log.lastIndexOf("QV-000778");
            return (!c.reconnects || serial > change) && log.lastIndexOf("Idle.") > juce::jmax(change, serial);
        };
        ASSERT_TRUE(qvtest::pumpUntil(idleAfterTheChange, apptest::kEventWaitMs)) << pedal.record().dump();
        EXPECT_TRUE(LogContains("<RED>" + c.sentence)) << pedal.record().dump();
        const juce::Rectangle<int> row { 168, c.rowY, 240, 12 };
        // A pedal that stays away has no setting rows to show.
        const auto saidInTheWindow = [&] {
            return m_x.CountColour(window, statusLine, statusRed) > 20
                   && (staysAway || m_x.CountColour(window, row, noteRed) > 10)
                   && m_x.CountColour(window, logo, statusRed) == 0;
        };
        EXPECT_TRUE(qvtest::pumpUntil(saidInTheWindow, 20000))
            << "not said in the window: status " << m_x.CountColour(window, statusLine, statusRed) << ", under the logo "
            << m_x.CountColour(window, logo, statusRed) << ", row " << m_x.CountColour(window, row, noteRed);
        // Long past idle's settling time, or scanning for the pedal: still said.
        qvtest::pumpFor(3000);
        EXPECT_TRUE(saidInTheWindow()) << "replaced";

        const auto commands = pedal.commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), c.set), commands.end()) << pedal.record().dump();
        EXPECT_EQ(pedal.settings().*(c.field), c.pedalHasAfter);
        EXPECT_TRUE(pedal.violations().empty()) << pedal.record().dump();

        m_x.RequestClose(window);
        EXPECT_EQ(app.WaitForExit(apptest::kEventWaitMs), 0);
    }
}

TEST_F(AppProcessTest, ReturnTypedIntoTheUnreadPresetsQuestionCancelsIt)
{
    AnswerTheUnreadPresetsQuestionWithAKey("Return");
}

TEST_F(AppProcessTest, EscapeTypedIntoTheUnreadPresetsQuestionCancelsIt)
{
    AnswerTheUnreadPresetsQuestionWithAKey("Escape");
}
#endif
} // namespace
