// The questions whose answer erases, programs or signs a chip, asked by the
// real executable under its own X display and answered (or not) with real X
// input from xdotool; the bootloader simulator's record tells what reached the
// chip. Only input that starts after a question is shown and armed answers it.
#include "AppHarness.h"
#include "ChipChecks.h"
#include "app/UpdateAlerts.h"
#include "engine/AppCommon.h"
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
#include <functional>
#include <map>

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

    // The debug key, so that TESTUPDATE typed into the window is taken; no
    // settings of an earlier test (a restore left pending) are carried over.
    void EnableDebugKeywords()
    {
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        httpstub::Reply key;
        key.body = "console-key";
        m_server.SetReply("/quorin/betaCode/console-key", key);
        m_betaEnv = std::make_unique<qvtest::ScopedEnv>(ServerConfig::kBetaBaseEnv,
                                                        juce::String(m_server.BaseUrl()) + "quorin/betaCode/");
        const auto userDir = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
        userDir.createDirectory();
        userDir.getChildFile(KeyFileCheck::kDebugKeyFile).replaceWithText("console-key\n");
    }

    // Idle with the pedal of that serial number read, the debug key taken.
    bool WaitForIdleWithPedal(const juce::String& serial)
    {
        return qvtest::pumpUntil(
            [&]
            {
                const auto log = apptest::LogFile().loadFileAsString();
                const int at = log.lastIndexOf(serial);
                return log.contains("Keys: debug") && at >= 0 && log.lastIndexOf("Idle.") > at;
            },
            apptest::kEventWaitMs);
    }

    // Pumps until `done` holds, clicking OK on every recovery question once
    // it is armed (`clicks` counts them), and Close on every error message, as
    // a user who plugs the board back does.
    bool AnswerRecoveryWithOkUntil(const std::function<bool()>& done, int timeoutMs, int& clicks)
    {
        struct Answer
        {
            std::string title;
            int button;
            bool counted;
        };
        const Answer answers[] = { { UpdateAlerts::RecoveryTitle("Veloran").toStdString(), 0, true },
                                   { "An error has occurred", 1, false } };
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        std::map<std::string, juce::uint32> seenAt;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (done())
                return true;
            for (const auto& a : answers)
            {
                const auto shown = Current(a.title);
                auto& since = seenAt[a.title];
                if (shown == 0)
                    since = 0;
                else if (since == 0)
                    since = juce::Time::getMillisecondCounter();
                else if (juce::Time::getMillisecondCounter() - since > static_cast<juce::uint32>(kPastArmingMs))
                {
                    const auto at = ButtonCentre(shown, a.button, 2);
                    if (at == juce::Point<int>())
                        continue;
                    Click(shown, at);
                    clicks += a.counted ? 1 : 0;
                    since = 0;
                    qvtest::pumpUntil([&] { return Current(a.title) != shown; }, 5000);
                }
            }
            qvtest::pumpFor(100);
        }
        return done();
    }

    apptest::PrivateDisplay m_display;
    qvtest::TempFolder m_runtime { "qvtest-runtime" };
    qvtest::ScopedEnv m_runtimeEnv { "XDG_RUNTIME_DIR", m_runtime.path() };
    apptest::X11Probe m_x;
    httpstub::HttpStub m_server;
    std::unique_ptr<qvtest::ScopedEnv> m_serverEnv;
    std::unique_ptr<qvtest::ScopedEnv> m_betaEnv;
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
    // The debug key, so that TESTUPDATE is taken.
    httpstub::Reply key;
    key.body = "console-key";
    m_server.SetReply("/quorin/betaCode/console-key", key);
    const qvtest::ScopedEnv betaEnv(ServerConfig::kBetaBaseEnv, juce::String(m_server.BaseUrl()) + "quorin/betaCode/");
    const auto userDir = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
    userDir.createDirectory();
    userDir.getChildFile(KeyFileCheck::kDebugKeyFile).replaceWithText("console-key\n");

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

// A whole update of the real tool, cut by an unplug of the board before the
// erase (in the ROM monitor's handshake, its signature read or its flash
// descriptor read; the board back 1.5 s or 8 s later), then recovered with a
// click on OK, also when a second cut strikes in the recovery's signature
// read: the pedal ends on the new firmware with its 128 presets and its
// settings, the user doing nothing else.
struct ProcessCut
{
    const char* name;
    std::vector<qvsim::BootloaderCut> cuts;
};

void PrintTo(const ProcessCut& c, std::ostream* os)
{
    *os << c.name;
}

std::string ProcessCutName(const ::testing::TestParamInfo<ProcessCut>& info)
{
    return info.param.name;
}

class CutUpdateProcessTest : public ConsentProcessTest, public ::testing::WithParamInterface<ProcessCut>
{
};

TEST_P(CutUpdateProcessTest, RecoveredPedalGetsItsPresetsAndSettingsBack)
{
    EnableDebugKeywords();
    qvsim::PedalConfig pedalConfig;
    pedalConfig.model = 1;
    pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
    pedalConfig.serialNumber = "QV0077130";
    pedalConfig.updateDelayMs = 200;
    pedalConfig.settings = { 12, 1, 2, 1 };
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    std::vector<std::vector<uint8_t>> presetsBefore;
    for (int slot = 0; slot < 128; ++slot)
    {
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 40) % 128));
        presetsBefore.push_back(pedal.presetImage(slot));
    }

    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, bootConfig);
    boot.setCuts(GetParam().cuts);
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
    ASSERT_TRUE(pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077130")) << pedal.record().dump();

    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    const auto backAsBefore = [&]
    {
        if (!pedalBack.load())
            return false;
        for (int slot = 0; slot < 128; ++slot)
            if (pedal.presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == 12 && settings.bpmMode == 1 && settings.dryKill == 2 && settings.pingPong == 1
               && Count(".psx restored.") == 1;
    };
    int clicks = 0;
    EXPECT_TRUE(AnswerRecoveryWithOkUntil(backAsBefore, 240000, clicks))
        << boot.record().dump() << pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_EQ(boot.cutsStruck(), static_cast<int>(GetParam().cuts.size())) << boot.record().dump();
    EXPECT_GE(clicks, 1);
    EXPECT_TRUE(boot.bootBit());
    EXPECT_EQ(Count("not restored"), 0);
    EXPECT_TRUE(boot.violations().empty()) << boot.record().dump();
}

const char* const kStus = "W400e0c04,5a000014#";
const char* const kGetd = "W400e0c04,5a000000#";

INSTANTIATE_TEST_SUITE_P(
    Update, CutUpdateProcessTest,
    ::testing::Values(ProcessCut { "Handshake_1500", { { "V#", 1, 1500 } } },
                      ProcessCut { "Handshake_8000", { { "V#", 1, 8000 } } },
                      ProcessCut { "SignatureRead_1500", { { "w", 2, 1500 } } },
                      ProcessCut { "SignatureRead_8000", { { "w", 1, 8000 } } },
                      ProcessCut { "DescriptorRead_1500", { { "w400e0c0c", 2, 1500 } } },
                      ProcessCut { "DescriptorRead_8000", { { kGetd, 1, 8000 } } },
                      ProcessCut { "Handshake_ThenRecoverySignature_1500", { { "V#", 1, 1500 }, { kStus, 1, 1500 } } }),
    ProcessCutName);

// The updated pedal refuses one record of the restore three times: the tool
// says that the restore is not finished, what is still to come and that it
// goes on at the next connection. The user closes the tool; after the next
// start and a replug of the pedal the restore ends.
TEST_F(ConsentProcessTest, RestoreStoppedByARefusedRecordEndsAfterARestartAndAReplug)
{
    constexpr int kRefused = 49; // 13B
    EnableDebugKeywords();
    qvsim::PedalConfig pedalConfig;
    pedalConfig.model = 1;
    pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
    pedalConfig.serialNumber = "QV0077131";
    pedalConfig.updateDelayMs = 200;
    pedalConfig.settings = { 12, 1, 2, 1 };
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    std::vector<std::vector<uint8_t>> presetsBefore;
    for (int slot = 0; slot < 128; ++slot)
    {
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 40) % 128));
        presetsBefore.push_back(pedal.presetImage(slot));
    }
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.pageSize = 256;
    bootConfig.chip.signature = kVeloranSignature;
    qvsim::BootloaderSim boot(m_tree, bootConfig);
    pedal.setUpdateHandler([&] { boot.plug(); });
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            pedal.setFirmwareVersion("v1.06.000.0.master.20240101120000");
            pedal.setSettings({});
            for (int slot = 0; slot < 128; ++slot)
                pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, slot));
            qvsim::PedalFaults faults;
            faults.refusedRecordSlot = kRefused;
            pedal.setFaults(faults);
            pedal.plug();
        });
    ASSERT_TRUE(pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077131")) << pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));

    const juce::String said = "The restore of your presets is not finished: 79 presets and the MIDI channel";
    ASSERT_TRUE(qvtest::pumpUntil([&] { return Count(said) > 0; }, 180000)) << pedal.record().dump();
    EXPECT_GE(Count("Preset 50 (13B) could not be sent (reply ERR)."), 1);
    for (int slot = 0; slot < kRefused; ++slot)
        ASSERT_EQ(pedal.presetImage(slot), presetsBefore[static_cast<size_t>(slot)]) << slot;

    // The user closes the tool; the pedal is unplugged meanwhile.
    int clicks = 0;
    AnswerRecoveryWithOkUntil([&] { return !IsShown("An error has occurred"); }, apptest::kEventWaitMs, clicks);
    m_x.RequestClose(m_main);
    ASSERT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
    pedal.unplug();
    pedal.setFaults({});

    m_main = 0;
    StartTool();
    qvtest::pumpFor(1000);
    ASSERT_TRUE(pedal.plug());
    const auto backAsBefore = [&]
    {
        for (int slot = 0; slot < 128; ++slot)
            if (pedal.presetImage(slot) != presetsBefore[static_cast<size_t>(slot)])
                return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == 12 && settings.bpmMode == 1 && settings.dryKill == 2 && settings.pingPong == 1
               && Count(".psx restored.") == 1;
    };
    EXPECT_TRUE(qvtest::pumpUntil(backAsBefore, 180000)) << pedal.record().dump();
    EXPECT_GE(Count("Resuming the preset restore..."), 1);
}
} // namespace
