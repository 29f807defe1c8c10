// The questions whose answer erases, programs or signs a chip, asked by the
// real executable under its own X display and answered (or not) with real X
// input from xdotool; the bootloader simulator's record tells what reached the
// chip. Only input that starts after a question is shown and armed answers it.
#include "AppHarness.h"
#include "ChipChecks.h"
#include "app/UpdateAlerts.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace
{
const char* const kTitle = "Quorin Velde Update Tool";
constexpr juce::uint32 kVeloranSignature = 0x7B3DA1C4;
// Longer than the questions' arming time, so that what follows could answer
// a question that takes any input once armed.
constexpr int kPastArmingMs = 1500;

bool Xdotool(const std::string& args)
{
    return std::system(("timeout 30 xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

class ConsentProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.IsRunning()) << "no Xvfb";
        ASSERT_TRUE(m_x.IsOpen()) << "no X display";
        chmod(m_runtime.path().toRawUTF8(), 0700);
        ASSERT_TRUE(m_server.Start());
        m_serverEnv = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", juce::String(m_server.BaseUrl()));
        updateserver::Offer offer;
        offer.model = 1;
        offer.image = updateserver::MakeImage(4096, 3);
        updateserver::Publish(m_server, offer);
        apptest::LogFile().deleteFile();
    }

    void TearDown() override
    {
        Xdotool("keyup Return");
        if (m_app.IsRunning())
        {
            if (m_main != 0)
                m_x.RequestClose(m_main);
            m_app.WaitForExit(apptest::kEventWaitMs);
        }
    }

    void StartTool()
    {
        ASSERT_TRUE(m_app.Start());
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(apptest::kEventWaitMs);
        while (m_main == 0 && juce::Time::getMillisecondCounter() < end && m_app.IsRunning())
            m_main = m_x.WaitForWindow(kTitle, 200, m_app.Pid(), 576);
        ASSERT_NE(m_main, 0u) << "no main window";
        m_x.ParkPointer();
    }

    unsigned long WaitForQuestion(const std::string& title)
    {
        return m_x.WaitForWindow(title, apptest::kEventWaitMs, m_app.Pid());
    }

    bool IsShown(const std::string& title) { return Current(title) != 0; }

    // The shown window of that title (the framework may make a window anew
    // under another id while it is shown).
    unsigned long Current(const std::string& title) { return m_x.WaitForWindow(title, 0, m_app.Pid()); }

    static int Count(const juce::String& text)
    {
        int n = 0;
        for (const auto& line : apptest::ReadLogLines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    static void ExpectChipUntouched(qvsim::BootloaderSim& boot, juce::uint32 signature)
    {
        apptest::ExpectNoChipChange(boot);
        EXPECT_EQ(boot.signatureWord(), signature);
    }

    // The centre of the alert's button with that text, found in its picture:
    // the buttons sit in one row at the bottom, each drawn with an outline.
    juce::Point<int> ButtonCentre(unsigned long alert, int index, int count)
    {
        const auto image = m_x.Capture(alert);
        const auto background = image.getPixelAt(image.getWidth() - 10, image.getHeight() - 10);
        // The lowest row band that differs from the background over several
        // separate runs is the button row.
        for (int y = image.getHeight() - 6; y > image.getHeight() / 2; --y)
        {
            std::vector<std::pair<int, int>> runs;
            int start = -1;
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const bool ink = image.getPixelAt(x, y) != background;
                if (ink && start < 0)
                    start = x;
                if ((!ink || x == image.getWidth() - 1) && start >= 0)
                {
                    if (x - start > 30)
                        runs.emplace_back(start, x);
                    start = -1;
                }
            }
            if (static_cast<int>(runs.size()) == count)
                return { (runs[static_cast<size_t>(index)].first + runs[static_cast<size_t>(index)].second) / 2, y };
        }
        return {};
    }

    void Click(unsigned long window, juce::Point<int> at)
    {
        ASSERT_TRUE(Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(at.x) + " "
                            + std::to_string(at.y) + " click 1"));
    }

    // The debug key, so that TESTUPDATE typed into the window is taken.
    std::unique_ptr<qvtest::ScopedEnv> EnableDebugKeywords()
    {
        httpstub::Reply key;
        key.body = "console-key";
        m_server.SetReply("/quorin/betaCode/console-key", key);
        auto betaEnv = std::make_unique<qvtest::ScopedEnv>(ServerConfig::kBetaBaseEnv,
                                                           juce::String(m_server.BaseUrl()) + "quorin/betaCode/");
        const auto userDir = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
        userDir.createDirectory();
        userDir.getChildFile(KeyFileCheck::kDebugKeyFile).replaceWithText("console-key\n");
        return betaEnv;
    }

    // Escape typed into the question of that title until it has closed (a key
    // sent while the window is still being mapped may go nowhere).
    bool EscapeClosesQuestion(const std::string& title)
    {
        for (int attempt = 0; attempt < 10 && IsShown(title); ++attempt)
        {
            Xdotool("key --window " + std::to_string(Current(title)) + " Escape");
            qvtest::pumpUntil([&] { return !IsShown(title); }, 1000);
        }
        return !IsShown(title);
    }

    // Idle with the pedal of that serial number read.
    static bool IdleWithPedal(const juce::String& serial)
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int at = log.lastIndexOf(serial);
        return log.contains("Keys: debug") && at >= 0 && log.lastIndexOf("Idle.") > at;
    }

    apptest::PrivateDisplay m_display;
    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    apptest::X11Probe m_x;
    httpstub::HttpStub m_server;
    std::unique_ptr<qvtest::ScopedEnv> m_serverEnv;
    qvtest::TempFolder m_root { "qvtest-devroot" };
    qvtest::ScopedEnv m_rootEnv { "QV_DEVICE_ROOT", m_root.path() };
    fakeusb::FakeUsbTree m_tree { m_root.file() };
    apptest::AppProcess m_app;
    unsigned long m_main = 0;
};

// A pedal found only as its ROM bootloader: the recovery question ignores a
// Return held while it opens and a Return typed into the main window; a click
// on OK once it is armed starts the recovery.
TEST_F(ConsentProcessTest, RecoveryQuestionTakesOnlyAClickAfterItShows)
{
    qvsim::BootloaderSimConfig config;
    config.chip.flashSize = 64 * 1024;
    config.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, config);
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();

    // Return goes down before the question opens and stays down well past its
    // arming time, then comes up.
    ASSERT_TRUE(Xdotool("keydown Return"));
    const auto question = WaitForQuestion(title);
    ASSERT_NE(question, 0u) << "no recovery question";
    qvtest::pumpFor(kPastArmingMs);
    ASSERT_TRUE(Xdotool("keyup Return"));
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(title)) << "a Return held across the opening answered the question";

    // Return typed into the main window while the question shows.
    ASSERT_TRUE(Xdotool("key --window " + std::to_string(m_main) + " Return"));
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(title)) << "a Return typed into the main window answered the question";
    EXPECT_EQ(Count(" - OK"), 0);
    EXPECT_EQ(Count("[Alert: Recover Device]"), 1) << "asked more than once";
    ExpectChipUntouched(boot, kVeloranSignature);

    // A click on OK.
    const auto shown = Current(title);
    const auto ok = ButtonCentre(shown, 0, 2);
    ASSERT_NE(ok, juce::Point<int>()) << "buttons not found in the picture";
    Click(shown, ok);
    EXPECT_TRUE(qvtest::pumpUntil(
        [&]
        {
            int erases = 0;
            boot.withModel([&](qvsim::BootloaderModel& m) { erases = m.commandCount(qvsim::eefc::EA); });
            return erases > 0;
        },
        apptest::kEventWaitMs))
        << "the click on OK did not start the recovery";
    EXPECT_EQ(Count(" - OK"), 1);
}

// A bootloader without a platform signature: the model question has no
// default button, so Return (held while it opens, typed into it, or typed into
// the main window) names no model; Escape cancels, and the board is passed
// over while it stays plugged in.
TEST_F(ConsentProcessTest, ModelQuestionIsAnsweredByNoKeyButEscape)
{
    qvsim::BootloaderSimConfig config;
    config.chip.flashSize = 64 * 1024;
    config.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim boot(m_tree, config);
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::kModelTitle;

    ASSERT_TRUE(Xdotool("keydown Return"));
    const auto question = WaitForQuestion(title);
    ASSERT_NE(question, 0u) << "no model question";
    qvtest::pumpFor(kPastArmingMs);
    ASSERT_TRUE(Xdotool("keyup Return"));
    qvtest::pumpFor(500);
    EXPECT_TRUE(IsShown(title)) << "a Return held across the opening answered the question";

    for (const bool intoQuestion : { true, false })
    {
        const auto target = intoQuestion ? Current(title) : m_main;
        ASSERT_TRUE(Xdotool("key --window " + std::to_string(target) + " Return"));
        qvtest::pumpFor(kPastArmingMs);
        EXPECT_TRUE(IsShown(title)) << "a Return typed into window " << target << " named a model";
    }
    ExpectChipUntouched(boot, 0xFFFFFFFF);

    EXPECT_EQ(Count("[Alert: Unknown Device]"), 1) << "asked more than once";
    // The press closes the question; the release may then find no window,
    // which xdotool reports as a failure. What the key did is looked at instead.
    Xdotool("key --window " + std::to_string(Current(title)) + " Escape");
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !IsShown(title); }, apptest::kEventWaitMs)) << "Escape did not cancel";
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Count("passed over until it is unplugged") == 1; }, apptest::kEventWaitMs));
    const auto commandsAfterCancel = boot.commands().size();
    qvtest::pumpFor(3000);
    EXPECT_EQ(boot.commands().size(), commandsAfterCancel) << "the declined board was opened again";
    EXPECT_FALSE(IsShown(title)) << "asked again about the declined board";
    ExpectChipUntouched(boot, 0xFFFFFFFF);
}
// A whole update of the real tool, started with the debug keyword TESTUPDATE
// typed into its window, with a second board that has the chip maker's
// bootloader ids and a blank signature plugged in after the pedal was read and
// before the update: nothing reaches that board, and the pedal, found again by
// its serial number after the reset, gets its presets and settings back.
TEST_F(ConsentProcessTest, WholeUpdateLeavesABoardPluggedInBeforeItAlone)
{
    const auto betaEnv = EnableDebugKeywords();

    qvsim::PedalConfig pedalConfig;
    pedalConfig.model = 1;
    pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
    pedalConfig.serialNumber = "QV0077124";
    pedalConfig.updateDelayMs = 200;
    pedalConfig.settings = { 12, 1, 2, 1 };
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    for (int slot : { 0, 42, 127 })
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 40) % 128));
    std::vector<std::vector<uint8_t>> presetsBefore;
    for (int slot = 0; slot < 128; ++slot)
        presetsBefore.push_back(pedal.presetImage(slot));
    const auto settingsBefore = pedal.settings();

    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, bootConfig);
    pedal.setUpdateHandler([&] { boot.plug(); });
    std::atomic<bool> pedalBack { false };
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            // Back on the new firmware, the erase having taken presets and settings.
            pedal.setFirmwareVersion("v1.06.000.0.master.20240101120000");
            pedal.setSettings({});
            for (int slot = 0; slot < 128; ++slot)
                pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, slot));
            pedal.plug();
            pedalBack = true;
        });
    qvsim::BootloaderSimConfig otherConfig;
    otherConfig.ttyName = "ttyACM4";
    otherConfig.usbPath = "1-4";
    otherConfig.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim other(m_tree, otherConfig);
    ASSERT_TRUE(pedal.plug());

    StartTool();
    const auto idleWithPedal = []
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int serial = log.lastIndexOf("QV0077124");
        return log.contains("Keys: debug") && serial >= 0 && log.lastIndexOf("Idle.") > serial;
    };
    ASSERT_TRUE(qvtest::pumpUntil(idleWithPedal, apptest::kEventWaitMs)) << pedal.record().dump();
    ASSERT_TRUE(other.plug());
    qvtest::pumpFor(500);

    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 180000)) << pedal.record().dump();
    const auto backAsBefore = [&]
    {
        for (int slot = 0; slot < 128; ++slot)
            if (pedal.presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == settingsBefore.midiChannel && settings.bpmMode == settingsBefore.bpmMode
               && settings.dryKill == settingsBefore.dryKill && settings.pingPong == settingsBefore.pingPong;
    };
    EXPECT_TRUE(qvtest::pumpUntil(backAsBefore, 180000)) << pedal.record().dump();
    qvtest::pumpFor(2000);

    EXPECT_TRUE(boot.bootBit());
    EXPECT_EQ(boot.resets(), 1);
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();
    ExpectChipUntouched(other, 0xFFFFFFFF);
    EXPECT_EQ(Count("[Alert: Unknown Device]"), 0);
    EXPECT_EQ(Count("Recovery mode"), 0);
}

// A whole update of the real tool in which another board with the chip maker's
// ROM monitor and a blank signature is plugged in after the pedal left for its
// bootloader and before that bootloader shows up, and the pedal never comes
// back after its reset: nothing reaches the other board's chip during the
// update, the user is told that the pedal did not come back, and the other
// board is then asked about like any board the scan finds.
TEST_F(ConsentProcessTest, UpdateTakesOnlyThePedalsBootloaderAndSaysWhenThePedalDoesNotComeBack)
{
    const auto betaEnv = EnableDebugKeywords();
    qvsim::PedalConfig pedalConfig;
    pedalConfig.model = 1;
    pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
    pedalConfig.serialNumber = "QV0077125";
    pedalConfig.updateDelayMs = 200;
    qvsim::PedalSim pedal(m_tree, pedalConfig);

    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, bootConfig);
    qvsim::BootloaderSimConfig otherConfig;
    otherConfig.ttyName = "ttyACM4";
    otherConfig.usbPath = "1-4";
    otherConfig.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim other(m_tree, otherConfig);
    // The other board first; the pedal's own monitor 1.5 s later, in its socket.
    pedal.setUpdateHandler(
        [&]
        {
            other.plug();
            boot.port().after(1500, [&] { boot.plug(); });
        });
    std::atomic<bool> reset { false };
    boot.setResetHandler([&](bool) { reset = true; }); // the pedal stays away
    ASSERT_TRUE(pedal.plug());

    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil([] { return IdleWithPedal("QV0077125"); }, apptest::kEventWaitMs)) << pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return reset.load(); }, 180000)) << pedal.record().dump();
    EXPECT_TRUE(boot.bootBit());
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();

    // The wait for the pedal ends with an alert that says so.
    const auto alert = m_x.WaitForWindow("An error has occurred", 120000, m_app.Pid());
    ASSERT_NE(alert, 0u) << "the user was not told that the pedal did not come back";
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count("did not come back after the update") > 0; }, apptest::kEventWaitMs));
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();
    EXPECT_TRUE(EscapeClosesQuestion("An error has occurred"));

    // Then the other board is asked about, as any board the scan finds.
    const auto question = WaitForQuestion(UpdateAlerts::kModelTitle);
    EXPECT_NE(question, 0u) << "the other board was not asked about";
    if (question != 0)
    {
        EXPECT_TRUE(EscapeClosesQuestion(UpdateAlerts::kModelTitle));
    }
    ExpectChipUntouched(other, 0xFFFFFFFF);
}

// While the question about board A shows, A is unplugged and board B (in
// another USB socket) comes up under the same tty name. The click meant for A
// is void: nothing reaches B's chip, and B is asked about anew with a question
// of its own, which is declined.
struct SwapCase
{
    const char* name;
    juce::uint32 signature; // of both boards
    const char* logged;     // the question's log mark
    int buttons;            // the click goes to the first
};

class SwapUnderTheQuestion : public ConsentProcessTest, public ::testing::WithParamInterface<SwapCase>
{
};

TEST_P(SwapUnderTheQuestion, TheAnswerDoesNotReachTheBoardNowThere)
{
    const auto c = GetParam();
    qvsim::BootloaderSimConfig configA;
    configA.chip.flashSize = 64 * 1024;
    configA.chip.signature = c.signature;
    qvsim::BootloaderSim boardA(m_tree, configA);
    qvsim::BootloaderSimConfig configB = configA;
    configB.usbPath = "1-5";
    qvsim::BootloaderSim boardB(m_tree, configB);
    ASSERT_TRUE(boardA.plug());
    StartTool();
    const std::string title = c.signature == 0xFFFFFFFF ? std::string(UpdateAlerts::kModelTitle)
                                                        : UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    ASSERT_NE(WaitForQuestion(title), 0u) << "no question";

    boardA.unplug();
    ASSERT_TRUE(boardB.plug());
    qvtest::pumpFor(kPastArmingMs);
    const auto shown = Current(title);
    const auto first = ButtonCentre(shown, 0, c.buttons);
    ASSERT_NE(first, juce::Point<int>()) << "buttons not found in the picture";
    Click(shown, first);

    EXPECT_TRUE(qvtest::pumpUntil([&] { return Count(c.logged) == 2; }, apptest::kEventWaitMs))
        << "the board now on the port was not asked about";
    const auto again = WaitForQuestion(title);
    if (again != 0)
    {
        EXPECT_TRUE(EscapeClosesQuestion(title));
        EXPECT_TRUE(qvtest::pumpUntil([] { return Count("passed over until it is unplugged") == 1; }, apptest::kEventWaitMs));
    }
    qvtest::pumpFor(2000);
    EXPECT_EQ(Count("[Alert: Recover Device]"), c.signature == 0xFFFFFFFF ? 0 : 2) << "a model was named for B";
    ExpectChipUntouched(boardB, c.signature);
    ExpectChipUntouched(boardA, c.signature);
}

INSTANTIATE_TEST_SUITE_P(Consent, SwapUnderTheQuestion,
                         ::testing::Values(SwapCase { "RecoveryQuestion", kVeloranSignature, "[Alert: Recover Device]", 2 },
                                           SwapCase { "ModelQuestion", 0xFFFFFFFF, "[Alert: Unknown Device]", 4 }),
                         [](const auto& p) { return std::string(p.param.name); });

// The real tool's update is cut in its signature read (the cable pulled and
// plugged in again 1.5 s later); the recovery asked about then, answered with a
// click on OK, is cut in its own signature read. Each error alert is closed;
// the board, back in its ROM monitor, is asked about again, and a click on OK
// recovers it: the pedal comes back on the new image.
TEST_F(ConsentProcessTest, ABoardCutInsideTheRecoveryIsAskedAboutAgain)
{
    const auto betaEnv = EnableDebugKeywords();
    qvsim::PedalConfig pedalConfig;
    pedalConfig.model = 1;
    pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
    pedalConfig.serialNumber = "QV0077126";
    pedalConfig.updateDelayMs = 200;
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, bootConfig);
    pedal.setUpdateHandler([&] { boot.plug(); });
    std::atomic<bool> pedalBack { false };
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            pedal.setFirmwareVersion("v1.06.000.0.master.20240101120000");
            pedal.plug();
            pedalBack = true;
        });
    // The 1st signature read start is the update's, the 2nd the recovery's
    // first look, the 3rd the recovery's check after OK.
    std::atomic<int> cuts { 0 };
    int starts = 0;
    boot.setCutHandler(
        [&](const std::string& command)
        {
            if (command != "W400e0c04,5a000014#")
                return false;
            ++starts;
            if (starts != 1 && starts != 3)
                return false;
            const int cut = ++cuts;
            boot.port().after(1500,
                              [&, cut]
                              {
                                  boot.withModel([](qvsim::BootloaderModel& m) { m.powerCycle(); });
                                  // The tool still holds the old node open: the
                                  // board comes up under the next tty name.
                                  auto identity = boot.port().identity();
                                  identity.ttyName = "ttyACM" + std::to_string(1 + cut);
                                  boot.port().setIdentity(identity);
                                  boot.plug();
                              });
            return true;
        });
    ASSERT_TRUE(pedal.plug());

    StartTool();
    ASSERT_TRUE(qvtest::pumpUntil([] { return IdleWithPedal("QV0077126"); }, apptest::kEventWaitMs)) << pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));

    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    int clicked = 0;
    const auto end = juce::Time::getMillisecondCounter() + 240000u;
    while (!pedalBack && juce::Time::getMillisecondCounter() < end)
    {
        if (const auto error = Current("An error has occurred"))
        {
            Xdotool("key --window " + std::to_string(error) + " Escape");
            qvtest::pumpFor(500);
            continue;
        }
        if (const auto question = Current(title); question != 0 && Count("[Alert: Recover Device]") > clicked)
        {
            qvtest::pumpFor(kPastArmingMs);
            const auto shown = Current(title);
            const auto ok = ButtonCentre(shown, 0, 2);
            if (shown != 0 && ok != juce::Point<int>())
            {
                Click(shown, ok);
                ++clicked;
            }
            continue;
        }
        qvtest::pumpFor(200);
    }
    EXPECT_EQ(cuts.load(), 2);
    EXPECT_TRUE(pedalBack.load()) << "the board was left in its ROM monitor\n" << boot.record().dump();
    EXPECT_EQ(clicked, 2) << "asked " << Count("[Alert: Recover Device]") << " times";
    EXPECT_TRUE(boot.bootBit());
}
} // namespace
