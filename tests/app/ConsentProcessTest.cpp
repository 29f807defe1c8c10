// The questions whose answer erases, programs or signs a chip, asked by the
// real executable under its own X display and answered (or not) with real X
// input from xdotool; the bootloader simulator's record tells what reached the
// chip. Only input that starts after a question is shown and armed answers it.
#include "ConsentProcessFixture.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace
{
using namespace consenttest;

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
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Erased(boot); }, apptest::kEventWaitMs))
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
    EnableDebugKeywords();

    auto pedalConfig = OldVeloran("QV0077124");
    pedalConfig.settings = { 12, 1, 2, 1 };
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    for (int slot : { 0, 42, 127 })
        pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, (slot + 40) % 128));
    std::vector<std::vector<uint8_t>> presetsBefore;
    for (int slot = 0; slot < 128; ++slot)
        presetsBefore.push_back(pedal.presetImage(slot));
    const auto settingsBefore = pedal.settings();

    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    pedal.setUpdateHandler([&] { boot.plug(); });
    std::atomic<bool> pedalBack { false };
    boot.setResetHandler(
        [&](bool fromFlash)
        {
            if (!fromFlash)
                return;
            // Back on the new firmware, the erase having taken presets and settings.
            apptest::ErasedOnTheNewFirmware(pedal);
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
// The keypad's Enter, which the framework reports as Return, held with the
// keyboard's auto-repeat on: held across the question's opening, or pressed
// just after it opened, it answers nothing, while held or when released; also
// when the keyboard waits longer before repeating than the question takes to
// arm, so that the first key press the question sees comes after its arming.
// The board is unplugged and plugged in again between the cases, which asks
// anew; at the end a fresh keypad Enter answers.
TEST_F(ConsentProcessTest, KeypadEnterFromBeforeTheArmingAnswersNothing)
{
    m_x.SetAutoRepeat(true);
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();

    struct Case
    {
        const char* what;
        bool downBeforeItOpens;
        int repeatDelayMs;
    };
    const Case cases[] = { { "held across the opening", true, 660 },
                           { "pressed before the arming", false, 660 },
                           { "held across the opening, repeating late", true, 2000 } };
    int asked = 0;
    const auto ask = [&]() -> unsigned long
    {
        if (asked > 0)
        {
            boot.unplug();
            qvtest::pumpFor(1000);
            if (!boot.plug())
                return 0;
        }
        const auto question = WaitForQuestion(title);
        asked += question != 0 ? 1 : 0;
        return question;
    };
    const auto decline = [&]
    {
        EXPECT_TRUE(ClickUntilClosed(title, ButtonCentre(Current(title), 1, 2))) << "Cancel did not cancel";
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_x.SetAutoRepeatRate(c.repeatDelayMs, 40);
        if (c.downBeforeItOpens)
        {
            ASSERT_TRUE(Xdotool("keydown KP_Enter"));
            ASSERT_NE(ask(), 0u) << "no recovery question";
        }
        else
        {
            // Down while the server is held from when the test sees the
            // question: before the question arms, whenever that is seen.
            ASSERT_NE(AskAndHoldBeforeArming(title, ask, decline, 200, [&] { m_x.Key("KP_Enter", true); }), 0u);
        }
        // Held well past the arming time and the repeat delay, repeating.
        qvtest::pumpFor(c.repeatDelayMs + 2000);
        EXPECT_TRUE(IsShown(title)) << "the held keypad Enter answered the question";
        ASSERT_TRUE(Xdotool("keyup KP_Enter"));
        qvtest::pumpFor(kPastArmingMs);
        EXPECT_TRUE(IsShown(title)) << "the keypad Enter answered the question when it came up";
        EXPECT_EQ(Count(" - OK"), 0);
        ExpectChipUntouched(boot, kVeloranSignature);

        if (&c == &cases[std::size(cases) - 1])
            break;
        decline();
    }
    EXPECT_EQ(Count("[Alert: Recover Device]"), asked);

    // The question had the keys all along: a keypad Enter pressed now answers.
    ASSERT_TRUE(Xdotool("key KP_Enter"));
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Erased(boot); }, apptest::kEventWaitMs))
        << "a fresh keypad Enter did not answer";
    EXPECT_EQ(Count(" - OK"), 1);
}

// Return held for 8 s across the question's opening, with the keyboard's
// auto-repeat on, repeats through the whole arming time and after it: none of
// the repeats answers, nor does the release.
TEST_F(ConsentProcessTest, ReturnHeldWithAutoRepeatAnswersNothing)
{
    m_x.SetAutoRepeat(true);
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();

    ASSERT_TRUE(Xdotool("keydown Return"));
    const auto down = juce::Time::getMillisecondCounter();
    ASSERT_NE(WaitForQuestion(title), 0u) << "no recovery question";
    ASSERT_TRUE(qvtest::pumpUntil([&] { return juce::Time::getMillisecondCounter() - down >= 8000 || !IsShown(title); },
                                  apptest::kEventWaitMs));
    EXPECT_TRUE(IsShown(title)) << "the held Return answered the question";
    ASSERT_TRUE(Xdotool("keyup Return"));
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(title)) << "the Return answered the question when it came up";
    EXPECT_EQ(Count(" - OK"), 0);
    ExpectChipUntouched(boot, kVeloranSignature);
}

// A mouse press on a button that begins before the question is armed and ends
// after it never clicks; a click once it is armed answers. On OK of the
// recovery question and on a model button of the model question.
TEST_F(ConsentProcessTest, MousePressFromBeforeTheArmingNeverClicks)
{
    struct Case
    {
        const char* what;
        juce::uint32 signature;
        std::string title;
        int buttons;
        const char* answered; // the log line of the answer
    };
    const Case cases[] = {
        { "OK of the recovery question", kVeloranSignature, UpdateAlerts::RecoveryTitle("Veloran").toStdString(), 2,
          " - OK" },
        { "Veloran of the model question", 0xFFFFFFFF, UpdateAlerts::kModelTitle, 4, " - Veloran" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        apptest::LogFile().deleteFile();
        auto config = SignedBoard();
        config.chip.signature = c.signature;
        qvsim::BootloaderSim boot(m_tree, config);
        ASSERT_TRUE(boot.plug());
        StartTool();

        // The buttons' places from a first showing, which is declined.
        const auto first = WaitForQuestion(c.title);
        ASSERT_NE(first, 0u) << "no question";
        const auto runs = WaitForButtons(first, c.buttons);
        ASSERT_EQ(static_cast<int>(runs.size()), c.buttons) << "buttons not found in the picture";
        const auto button = runs.front().Centre();
        const auto decline = [&] { EXPECT_TRUE(ClickUntilClosed(c.title, runs.back().Centre())); };
        ASSERT_TRUE(WaitForArming(c.title, 0));
        decline();
        const auto ask = [&]() -> unsigned long
        {
            boot.unplug();
            qvtest::pumpFor(1000);
            const auto question = boot.plug() ? WaitForQuestion(c.title) : 0;
            if (question != 0)
                Xdotool("mousemove --window " + std::to_string(question) + " " + std::to_string(button.x) + " "
                        + std::to_string(button.y));
            return question;
        };
        // Pressed before the question arms (while the server is held from
        // when the test sees it), released 0.8 s after the hold, when the
        // arming time has passed.
        int armedBefore = 0;
        ASSERT_NE(AskAndHoldBeforeArming(c.title, ask, decline, 300, [&] { m_x.Button(1, true); }, &armedBefore), 0u);
        qvtest::pumpFor(800);
        m_x.Button(1, false);
        qvtest::pumpFor(kPastArmingMs);
        EXPECT_TRUE(IsShown(c.title)) << "the early press clicked";
        EXPECT_EQ(Count(c.answered), 0);
        ExpectChipUntouched(boot, c.signature);

        // A click once armed answers.
        ASSERT_TRUE(WaitForArming(c.title, armedBefore));
        Click(Current(c.title), button);
        EXPECT_TRUE(qvtest::pumpUntil([&] { return Count(c.answered) == 1; }, apptest::kEventWaitMs))
            << "the click once armed did not answer";

        m_x.RequestClose(m_main);
        EXPECT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
        m_main = 0;
        boot.unplug();
    }
}

// Once armed, the buttons show their enabled look without any input: no
// event has to come in for them to be drawn so.
TEST_F(ConsentProcessTest, ButtonsAreDrawnLiveWithoutAnyInput)
{
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    const auto question = WaitForQuestion(title);
    ASSERT_NE(question, 0u) << "no recovery question";
    const auto opened = juce::Time::getMillisecondCounter();
    const auto dimmed = m_x.Capture(question);
    const auto runs = ButtonRuns(dimmed, 2);
    ASSERT_EQ(runs.size(), 2u) << "buttons not found in the picture";
    const auto ok = juce::Rectangle<int>::leftTopRightBottom(runs[0].left, runs[0].y - 4, runs[0].right, runs[0].y + 4);

    juce::uint32 lit = 0;
    qvtest::pumpUntil(
        [&]
        {
            if (!Difference(dimmed, m_x.Capture(question)).intersects(ok))
                return false;
            lit = juce::Time::getMillisecondCounter();
            return true;
        },
        apptest::kEventWaitMs);
    ASSERT_NE(lit, 0u) << "the buttons were never drawn enabled";
    // A loose bound: a loaded machine may hold the tool's message thread a while,
    // and a look that waits for the next event can wait for seconds.
    EXPECT_LT(lit - opened, static_cast<juce::uint32>(AlertGuard::kArmingMs + 1000)) << "drawn enabled late";
}
// Tab reaches every button of the update alert and of the recovery question,
// with the focused one marked; Return or Space then clicks the focused button:
// Shift-Tab back to Cancel and Return cancel the update, and Space on OK starts
// the recovery.
TEST_F(ConsentProcessTest, TabReachesEveryButtonAndTheKeysClickTheFocusedOne)
{
    {
        SCOPED_TRACE("update alert");
        qvsim::PedalConfig pedalConfig;
        pedalConfig.model = 1;
        pedalConfig.firmwareVersion = "v1.04.005.0.master.20210408140335";
        pedalConfig.serialNumber = "QV0077125";
        qvsim::PedalSim pedal(m_tree, pedalConfig);
        ASSERT_TRUE(pedal.plug());
        StartTool();
        ASSERT_TRUE(qvtest::pumpUntil(
            []
            {
                const auto log = apptest::LogFile().loadFileAsString();
                const int serial = log.lastIndexOf("QV0077125");
                return serial >= 0 && log.lastIndexOf("Idle.") > serial;
            },
            apptest::kEventWaitMs));
        const auto alert = ClickUpdateUntilTheAlertShows();
        ASSERT_NE(alert, 0u) << "no update alert";
        m_x.ParkPointer();
        qvtest::pumpFor(kPastArmingMs);
        // OK, View Changelog, Skip Update, Cancel.
        ExpectTabReachesEveryButton(Current(UpdateAlerts::kUpdateTitle), 4);
        ASSERT_TRUE(Xdotool("key shift+Tab"));
        qvtest::pumpFor(300);
        ASSERT_TRUE(Xdotool("key Return"));
        EXPECT_TRUE(qvtest::pumpUntil([&] { return !IsShown(UpdateAlerts::kUpdateTitle); }, apptest::kEventWaitMs));
        EXPECT_TRUE(qvtest::pumpUntil([&] { return Count(" - CANCEL") == 1; }, apptest::kEventWaitMs));
        qvtest::pumpFor(2000);
        const auto commands = pedal.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0) << pedal.record().dump();
        EXPECT_FALSE(IsShown(UpdateAlerts::kSkipTitle));
        m_x.RequestClose(m_main);
        EXPECT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
        m_main = 0;
        pedal.unplug();
    }
    {
        SCOPED_TRACE("recovery question");
        apptest::LogFile().deleteFile();
        qvsim::BootloaderSim boot(m_tree, SignedBoard());
        ASSERT_TRUE(boot.plug());
        StartTool();
        const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();
        ASSERT_NE(WaitForQuestion(title), 0u) << "no recovery question";
        qvtest::pumpFor(kPastArmingMs);
        ExpectTabReachesEveryButton(Current(title), 2);
        // The focus is on OK again.
        ExpectChipUntouched(boot, kVeloranSignature);
        ASSERT_TRUE(Xdotool("key space"));
        EXPECT_TRUE(qvtest::pumpUntil([&] { return Erased(boot); }, apptest::kEventWaitMs))
            << "Space on the focused OK did not start the recovery";
        EXPECT_EQ(Count(" - OK"), 1);
    }
}

// The model question takes no key but Escape: its buttons take no focus, so
// Tab, Tab Tab, Space and Return name no model.
TEST_F(ConsentProcessTest, ModelQuestionButtonsTakeNoFocus)
{
    auto config = SignedBoard();
    config.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim boot(m_tree, config);
    ASSERT_TRUE(boot.plug());
    StartTool();
    const std::string title = UpdateAlerts::kModelTitle;
    ASSERT_NE(WaitForQuestion(title), 0u) << "no model question";
    qvtest::pumpFor(kPastArmingMs);
    for (const char* keys : { "Tab", "Tab Tab", "space", "Return", "Tab space", "Tab Tab Return" })
    {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(Xdotool(std::string("key --delay 100 ") + keys));
        qvtest::pumpFor(kPastArmingMs);
        EXPECT_TRUE(IsShown(title)) << "the keys answered the question";
    }
    for (const char* name : { " - Veloran", " - Glass Moor", " - Low Tide" })
        EXPECT_EQ(Count(name), 0) << name;
    EXPECT_FALSE(IsShown(UpdateAlerts::RecoveryTitle("Veloran").toStdString()));
    ExpectChipUntouched(boot, 0xFFFFFFFF);
}

// A whole update of the real tool in which another board with the chip maker's
// ROM monitor and a blank signature is plugged in after the pedal left for its
// bootloader and before that bootloader shows up, and the pedal never comes
// back after its reset: nothing reaches the other board's chip during the
// update, the user is told that the pedal did not come back, and the other
// board is then asked about like any board the scan finds.
TEST_F(ConsentProcessTest, UpdateTakesOnlyThePedalsBootloaderAndSaysWhenThePedalDoesNotComeBack)
{
    EnableDebugKeywords();
    auto pedalConfig = OldVeloran("QV0077125");
    qvsim::PedalSim pedal(m_tree, pedalConfig);

    qvsim::BootloaderSim boot(m_tree, SignedBoard());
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

// The real tool's update is cut in its signature read (the cable pulled and
// plugged in again 1.5 s later); the recovery asked about then, answered with a
// click on OK, is cut in its own signature read. Each error alert is closed;
// the board, back in its ROM monitor, is asked about again, and a click on OK
// recovers it: the pedal comes back on the new image.
TEST_F(ConsentProcessTest, ABoardCutInsideTheRecoveryIsAskedAboutAgain)
{
    EnableDebugKeywords();
    auto pedalConfig = OldVeloran("QV0077126");
    qvsim::PedalSim pedal(m_tree, pedalConfig);
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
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
        // Each error alert of a cut is closed with a click on Close, the
        // recovery question answered with a click on OK.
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
        if (const auto error = Current("An error has occurred"); error != 0 && !IsShown(title))
        {
            qvtest::pumpFor(kPastArmingMs);
            const auto close = ButtonCentre(error, 1, 2);
            if (Current("An error has occurred") == error && close != juce::Point<int>())
                Click(error, close);
            qvtest::pumpUntil([&] { return Current("An error has occurred") != error; }, 5000);
            continue;
        }
        qvtest::pumpFor(200);
    }
    EXPECT_EQ(cuts.load(), 2);
    EXPECT_TRUE(pedalBack.load()) << "the board was left in its ROM monitor\n" << boot.record().dump();
    EXPECT_EQ(clicked, 2) << "asked " << Count("[Alert: Recover Device]") << " times";
    EXPECT_TRUE(boot.bootBit());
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
    OwnPedalRig rig(m_tree, "QV0077130");
    auto& pedal = rig.pedal;
    auto& boot = rig.boot;
    boot.setCuts(GetParam().cuts);
    ASSERT_TRUE(pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077130")) << pedal.record().dump();

    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    const auto backAsBefore = [&]
    {
        if (!rig.pedalBack.load() || !rig.PresetsAsBefore())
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
    OwnPedalRig rig(m_tree, "QV0077131",
                    [](qvsim::PedalSim& back)
                    {
                        qvsim::PedalFaults faults;
                        faults.refusedRecordSlot = kRefused;
                        back.setFaults(faults);
                    });
    auto& pedal = rig.pedal;
    const auto& presetsBefore = rig.presetsBefore;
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
        if (!rig.PresetsAsBefore())
            return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == 12 && settings.bpmMode == 1 && settings.dryKill == 2 && settings.pingPong == 1
               && Count(".psx restored.") == 1;
    };
    EXPECT_TRUE(qvtest::pumpUntil(backAsBefore, 180000)) << pedal.record().dump();
    EXPECT_GE(Count("Resuming the preset restore..."), 1);
}
} // namespace
