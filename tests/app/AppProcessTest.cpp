// The real executable under the test's X display: window, single instance,
// clean quit, and the window with a simulated pedal connected.
#include "AppHarness.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"

#include <gtest/gtest.h>

#if __has_include("sim/PedalSim.h")
#include "sim/PedalSim.h"
#define QV_HAVE_PEDAL_SIM 1
#endif

#include <sys/stat.h>

namespace
{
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

// Each test gets a runtime folder of its own for the instance socket.
class AppProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.IsOpen()) << "no X display";
        chmod(m_runtime.path().toRawUTF8(), 0700);
    }

    bool LogContains(const juce::String& text)
    {
        return apptest::LogFile().loadFileAsString().contains(text);
    }

    // Starts the tool and waits for its window and the end of the key check.
    // A start that ends at once (a copy of the tool from elsewhere on this
    // machine held the instance lock) is tried again.
    unsigned long StartToolAfterKeyCheck(const DebugConsoleSetUp& setUp, apptest::AppProcess& app)
    {
        if (!setUp.started)
            return 0;
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        unsigned long window = 0;
        while (window == 0 && juce::Time::getMillisecondCounter() < end)
        {
            if (!app.IsRunning() && !app.Start())
                return 0;
            window = m_x.WaitForWindow(kTitle, 1000, app.Pid(), 576);
        }
        if (window == 0 || !qvtest::pumpUntil([&] { return LogContains("Keys:"); }, 20000))
            return 0;
        return window;
    }

    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    apptest::X11Probe m_x;
};

TEST_F(AppProcessTest, StartsWithFixedSizeWindowAndQuitsCleanlyOnClose)
{
    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto window = m_x.WaitForWindow(kTitle, 20000, app.Pid(), 576);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();

    const auto info = m_x.Describe(window);
    EXPECT_EQ(info.width, 576);
    EXPECT_EQ(info.height, 480);
    // Move, minimise and close; no resize and no maximise.
    EXPECT_EQ(info.motifFlags & 1, 1);
    EXPECT_EQ(info.motifFunctions, 4 | 8 | 32);
    EXPECT_EQ(m_x.FindWindows(kTitle, app.Pid()).size(), 1u);

    ASSERT_TRUE(qvtest::pumpUntil([&] { return LogContains("InitState( COMM_SCAN_FOR_DEVICES )"); }, 10000));
    const auto startLines = apptest::ReadLogLines();
    EXPECT_TRUE(startLines.joinIntoString("\n").contains("START ")) << "start banner missing";

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(15000), 0);

    const auto lines = apptest::ReadLogLines();
    EXPECT_TRUE(lines.joinIntoString("\n").contains("systemRequestedQuit()"));
    EXPECT_TRUE(lines.joinIntoString("\n").contains("shutdown()"));
    EXPECT_TRUE(apptest::LogEndsWithEndBanner(lines)) << lines.joinIntoString("\n").getLastCharacters(600);
}

TEST_F(AppProcessTest, SecondStartLeavesOneWindowAndWarnsTheFirst)
{
    apptest::AppProcess first;
    ASSERT_TRUE(first.Start());
    const auto window = m_x.WaitForWindow(kTitle, 20000, first.Pid(), 576);
    ASSERT_NE(window, 0u);

    apptest::AppProcess second;
    ASSERT_TRUE(second.Start({ "--from", "second start" }));
    EXPECT_EQ(second.WaitForExit(15000), 0) << "the second start must end by itself";

    const auto warning = m_x.WaitForWindow("Warning", 10000, first.Pid());
    EXPECT_NE(warning, 0u) << "the running instance shows no warning";
    EXPECT_EQ(m_x.FindWindows(kTitle, first.Pid()).size(), 1u);
    EXPECT_TRUE(m_x.FindWindows(kTitle, second.Pid()).empty());
    EXPECT_TRUE(first.IsRunning());
    EXPECT_TRUE(LogContains("anotherInstanceStarted()"));
    EXPECT_TRUE(LogContains("WarnMultipleAppInstance( --from \"second start\" )"));

    // The warning's modal loop must not keep the tool from quitting.
    if (warning != 0)
    {
        m_x.RequestClose(warning);
        juce::Thread::sleep(300);
    }
    m_x.RequestClose(window);
    if (first.WaitForExit(5000) != 0)
    {
        // Escape closes the warning when the close request didn't reach it.
        std::system("xdotool key --clearmodifiers Escape >/dev/null 2>&1");
        m_x.RequestClose(window);
        EXPECT_EQ(first.WaitForExit(15000), 0);
    }
}

TEST_F(AppProcessTest, DebugConsoleOpensWithConfirmedKeyAndLogsThePorts)
{
    DebugConsoleSetUp setUp("console-key");
    apptest::AppProcess app;
    const auto window = StartToolAfterKeyCheck(setUp, app);
    ASSERT_NE(window, 0u) << "running: " << app.IsRunning();
    EXPECT_TRUE(LogContains("Keys: debug"));

    ASSERT_TRUE(m_x.TypeText(window, "bramket"));
    EXPECT_NE(m_x.WaitForWindow(kTitle, 20000, app.Pid(), 926), 0u) << "the console did not widen the window";
    ASSERT_TRUE(qvtest::pumpUntil([&] { return LogContains("<ORANGE>Debug Command List:"); }, 20000));
    EXPECT_TRUE(LogContains("<ORANGE>Debug mode enabled."));
    m_x.ParkPointer();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return m_x.CountColour(window, { 600, 300, 300, 150 }, 0x1F1F1F) > 20000; },
                                  20000))
        << "console panel not painted";

    const auto portsFile =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log");
    const juce::String expected = "VID_1234+PID_abcd\r\n\r" + setUp.tree.devNode("ttyACM7").getFullPathName() + "\r\n\r";
    ASSERT_TRUE(m_x.TypeText(window, "logports"));
    EXPECT_TRUE(qvtest::pumpUntil([&] { return qvtest::readBytes(portsFile).toString() == expected; }, 20000))
        << qvtest::readBytes(portsFile).toString();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return LogContains("<ORANGE>VID_1234+PID_abcd"); }, 20000));

    ASSERT_TRUE(m_x.TypeText(window, "bramket"));
    EXPECT_NE(m_x.WaitForWindow(kTitle, 20000, app.Pid(), 576), 0u) << "the console did not close";

    m_x.RequestClose(window);
    EXPECT_EQ(app.WaitForExit(15000), 0);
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
    EXPECT_EQ(app.WaitForExit(15000), 0);

    EXPECT_FALSE(LogContains("Debug mode enabled."));
    EXPECT_FALSE(LogContains("Logging ports"));
    EXPECT_FALSE(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_ports.log").exists());
}

#if QV_HAVE_PEDAL_SIM
TEST_F(AppProcessTest, ShowsConnectedPedalInItsThemeColours)
{
    qvtest::TempFolder root("qvtest-devroot");
    fakeusb::FakeUsbTree tree(root.file());
    qvsim::PedalConfig config;
    config.model = 1;
    config.serialNumber = "QV-000777";
    qvsim::PedalSim pedal(tree, config);
    ASSERT_TRUE(pedal.plug());
    qvtest::ScopedEnv deviceRoot("QV_DEVICE_ROOT", root.path());

    apptest::AppProcess app;
    ASSERT_TRUE(app.Start());
    const auto window = m_x.WaitForWindow(kTitle, 20000, app.Pid(), 576);
    ASSERT_NE(window, 0u);
    m_x.ParkPointer();

    ASSERT_TRUE(qvtest::pumpUntil([&] { return LogContains("QV-000777"); }, 20000)) << "serial number never read";
    EXPECT_TRUE(LogContains("Found Veloran"));
    juce::Thread::sleep(800); // one repaint interval and some

    // Fixed colours: the first model's text colour in the title and the status
    // line, the base colour inside the preset lists, the console grey nowhere.
    const juce::uint32 green = 0x00BF00;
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
    EXPECT_EQ(app.WaitForExit(15000), 0);
    EXPECT_TRUE(apptest::LogEndsWithEndBanner(apptest::ReadLogLines()));
}
#endif
} // namespace
