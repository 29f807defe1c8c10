// What answers a chip question, and for which board: the real tool under its
// own X display, real X input from xdotool, the simulators' record of the
// wire. A question is answered only by one deliberate press of the primary
// mouse button (or a key meant for it) once it is armed, and the answer holds
// only for the board it was asked about.
#include "ConsentProcessFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace
{
using namespace consenttest;

const char* const kDeclinedVeloran =
    "Veloran not recovered: still in its bootloader. Unplug it and plug it in again to be asked again.";

// Gestures on a chip question that answer nothing, each tied to the
// question's own arming (0.7 s after it opens; the tool logs it), whenever the
// test sees the question: a double or triple click whose first press comes
// before the arming (the server held from when the test sees the question, the
// press made at the end of the hold) and whose others follow within the
// framework's double-click time (0.4 s); a click of another button than the
// primary one once the question has armed, or the primary one pressed while
// another is down; Escape held from before the question opens until it has
// armed.
struct Gesture
{
    const char* what;
    bool modelQuestion; // the blank board's model question, else the recovery question
    int button;         // the mouse button clicked on the first button (1 primary, 2 middle, 3 right); 0 none
    int clicks;         // more than one: begun before the arming
    int apartMs;        // between the clicks
    bool escapeHeld;
    // Else, once armed: xdotool commands with the pointer on the first button
    // (a chord begun beside the question: the framework drops a press made
    // while another button is down on the same window).
    const char* chord;
};

const Gesture kGestures[] = {
    { "double click on OK, 0.3 s apart, begun before the arming", false, 1, 2, 300, false, nullptr },
    { "triple click on OK, 0.16 s apart, begun before the arming", false, 1, 3, 160, false, nullptr },
    { "double click on Veloran, 0.3 s apart, begun before the arming", true, 1, 2, 300, false, nullptr },
    { "right click on OK after the arming", false, 3, 1, 0, false, nullptr },
    { "middle click on OK after the arming", false, 2, 1, 0, false, nullptr },
    { "right click on Veloran after the arming", true, 3, 1, 0, false, nullptr },
    { "primary pressed with the right button down, after the arming, moved onto OK", false, 0, 1, 0, false,
      "mousemove 1279 1023 mousedown 3 sleep 0.1 mousedown 1 sleep 0.1 mousemove restore sleep 0.3 "
      "mouseup 1 sleep 0.1 mouseup 3" },
    { "primary pressed with the middle button down, after the arming, moved onto OK", false, 0, 1, 0, false,
      "mousemove 1279 1023 mousedown 2 sleep 0.1 mousedown 1 sleep 0.1 mousemove restore sleep 0.3 "
      "mouseup 1 sleep 0.1 mouseup 2" },
    { "Escape held from before the question until after the arming", false, 0, 0, 0, true, nullptr },
};

class GestureRig
{
public:
    explicit GestureRig(fakeusb::FakeUsbTree& tree) : m_signed(tree, SignedBoard()), m_blank(tree, BlankConfig()) {}

    static qvsim::BootloaderSimConfig BlankConfig()
    {
        auto config = SignedBoard();
        config.chip.signature = 0xFFFFFFFF;
        return config;
    }

    qvsim::BootloaderSim& Board(bool blank) { return blank ? m_blank : m_signed; }

    // Plugs the board of that question in (both sit in the same socket, one at
    // a time), after unplugging whatever was there: a declined board is asked
    // about again only once it has been unplugged.
    bool Plug(bool blank)
    {
        m_signed.unplug();
        m_blank.unplug();
        qvtest::pumpFor(1000);
        return Board(blank).plug();
    }

    void ExpectChipsUntouched()
    {
        apptest::ExpectNoChipChange(m_signed);
        EXPECT_EQ(m_signed.signatureWord(), kVeloranSignature);
        apptest::ExpectNoChipChange(m_blank);
        EXPECT_EQ(m_blank.signatureWord(), 0xFFFFFFFFu);
    }

private:
    qvsim::BootloaderSim m_signed;
    qvsim::BootloaderSim m_blank;
};

// Each gesture of the table on a question of its own: the question stays, no
// answer is logged, nothing reaches either chip. Each question is then declined
// (Cancel, or a fresh Escape after the held one), and the board plugged in
// again is asked anew. At the end a press made before the arming but handled
// only after it (the tool waiting for the X server meanwhile) clicks nothing, and
// the buttons are live once it is over: a primary click on OK starts the
// recovery, so the guard is not just deaf.
TEST_F(ConsentProcessTest, OnlyOneDeliberatePrimaryClickAnswers)
{
    GestureRig rig(m_tree);
    const std::map<bool, std::string> titles { { false, UpdateAlerts::RecoveryTitle("Veloran").toStdString() },
                                               { true, UpdateAlerts::kModelTitle } };
    const std::map<bool, int> buttonCount { { false, 2 }, { true, 4 } };
    StartTool();

    // The buttons' places, from a first showing of each question.
    std::map<bool, std::vector<ButtonRun>> places;
    for (const bool model : { false, true })
    {
        const int armedBefore = Armed(titles.at(model));
        ASSERT_TRUE(rig.Plug(model));
        const auto question = WaitForQuestion(titles.at(model));
        ASSERT_NE(question, 0u) << "no question";
        places[model] = WaitForButtons(question, buttonCount.at(model));
        ASSERT_EQ(static_cast<int>(places[model].size()), buttonCount.at(model)) << "buttons not found in the picture";
        ASSERT_TRUE(WaitForArming(titles.at(model), armedBefore));
        ASSERT_TRUE(ClickUntilClosed(titles.at(model), places[model].back().Centre()));
    }

    int asked = 2;
    // Plugs the board of that question in, waits for the question and puts
    // the pointer on its first button.
    const auto askWithPointerOn = [&](bool model)
    {
        return [&, model]() -> unsigned long
        {
            if (!rig.Plug(model))
                return 0;
            const auto question = WaitForQuestion(titles.at(model));
            if (question == 0)
                return 0;
            ++asked;
            const auto at = places.at(model).front().Centre();
            Xdotool("mousemove --window " + std::to_string(question) + " " + std::to_string(at.x) + " "
                    + std::to_string(at.y));
            return question;
        };
    };
    const auto decline = [&](bool model)
    {
        return [&, model]
        {
            EXPECT_TRUE(ClickUntilClosed(titles.at(model), places.at(model).back().Centre())) << "Cancel did not cancel";
        };
    };

    for (const auto& g : kGestures)
    {
        SCOPED_TRACE(g.what);
        const auto& title = titles.at(g.modelQuestion);
        if (g.clicks > 1)
        {
            // The first press at the end of a hold of the arming time, the
            // others after it.
            juce::uint32 pressed = 0;
            ASSERT_NE(AskAndHoldBeforeArming(title, askWithPointerOn(g.modelQuestion), decline(g.modelQuestion),
                                             AlertGuard::kArmingMs,
                                             [&]
                                             {
                                                 juce::Thread::sleep(AlertGuard::kArmingMs - 200);
                                                 pressed = juce::Time::getMillisecondCounter();
                                                 m_x.ClickButton(g.button);
                                             }),
                      0u);
            for (int click = 1; click < g.clicks; ++click)
            {
                const auto due = pressed + static_cast<juce::uint32>(click * g.apartMs);
                const auto now = juce::Time::getMillisecondCounter();
                if (due > now)
                    juce::Thread::sleep(static_cast<int>(due - now));
                m_x.ClickButton(g.button);
            }
        }
        else
        {
            const int armedBefore = Armed(title);
            if (g.escapeHeld)
            {
                ASSERT_TRUE(Xdotool("keydown Escape"));
            }
            ASSERT_NE(askWithPointerOn(g.modelQuestion)(), 0u) << "no question";
            ASSERT_TRUE(WaitForArming(title, armedBefore)) << "the question did not arm";
            if (g.escapeHeld)
            {
                ASSERT_TRUE(Xdotool("keyup Escape"));
            }
            else if (g.chord != nullptr)
            {
                ASSERT_TRUE(Xdotool(g.chord));
            }
            else
            {
                m_x.ClickButton(g.button);
            }
        }
        qvtest::pumpFor(kPastArmingMs);
        EXPECT_TRUE(IsShown(title)) << "the gesture answered the question";
        EXPECT_EQ(Count(" - OK"), 0);
        EXPECT_EQ(Count(" - Veloran"), 0);
        rig.ExpectChipsUntouched();

        // Declined; a fresh Escape still cancels, also after a held one.
        if (g.escapeHeld)
        {
            EXPECT_TRUE(EscapeClosesQuestion(title)) << "a fresh Escape did not cancel";
        }
        else
        {
            decline(g.modelQuestion)();
        }
    }
    EXPECT_EQ(Count("[Alert: Recover Device]") + Count("[Alert: Unknown Device]"), asked);

    // A press and release on OK made after the arming time, while the tool
    // waits for the X server (held from before the question armed), which the
    // tool handles only after it has armed the question: the tool's next
    // request is the arming's look at the mouse buttons, which waits for the
    // server, and the click comes in after it.
    const auto& title = titles.at(false);
    int armedBefore = 0;
    const auto question = AskAndHoldBeforeArming(title, askWithPointerOn(false), decline(false),
                                                 AlertGuard::kArmingMs + 300,
                                                 [&]
                                                 {
                                                     juce::Thread::sleep(AlertGuard::kArmingMs - 100);
                                                     m_x.ClickButton(1);
                                                 },
                                                 &armedBefore);
    ASSERT_NE(question, 0u);
    ASSERT_TRUE(WaitForArming(title, armedBefore));
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(title)) << "the press handled after the arming clicked";
    EXPECT_EQ(Count(" - OK"), 0);
    rig.ExpectChipsUntouched();

    Click(Current(title), places.at(false).front().Centre());
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Erased(rig.Board(false)); }, apptest::kEventWaitMs))
        << "a primary click on OK once armed did not start the recovery";
    EXPECT_EQ(Count(" - OK"), 1);
}

// Cancel on the recovery question leaves the pedal on its old image: the tool
// says so, by the pedal's name, and how to be asked again; unplugged and
// plugged in again, the pedal is asked about anew.
TEST_F(ConsentProcessTest, ADeclinedPedalIsToldHowToBeAskedAgain)
{
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    const auto question = StartWithRecoveryQuestion(boot);
    ASSERT_NE(question, 0u) << "no recovery question";
    const auto cancel = ButtonCentre(question, 1, 2);
    ASSERT_NE(cancel, juce::Point<int>()) << "buttons not found in the picture";
    ASSERT_TRUE(ClickUntilClosed(title, cancel)) << "Cancel did not cancel";

    // The status line keeps the text while the tool scans on.
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count(kDeclinedVeloran) == 1; }, apptest::kEventWaitMs));
    qvtest::pumpFor(1000);
    const auto before = m_x.Capture(m_main);
    const auto statusLine = juce::Rectangle<int>(10, before.getHeight() - 33, before.getWidth() - 40, 13);
    EXPECT_GT(Difference(before.getClippedImage(statusLine), juce::Image(juce::Image::RGB, statusLine.getWidth(),
                                                                          statusLine.getHeight(), true))
                  .getWidth(),
              400)
        << "no long line on the status line";
    qvtest::pumpFor(3000);
    EXPECT_TRUE(Difference(before.getClippedImage(statusLine), m_x.Capture(m_main).getClippedImage(statusLine)).isEmpty())
        << "the status line did not keep its text";
    EXPECT_FALSE(IsShown(title));
    ExpectChipUntouched(boot, kVeloranSignature);

    boot.unplug();
    qvtest::pumpFor(1000);
    ASSERT_TRUE(boot.plug());
    EXPECT_NE(WaitForQuestion(title), 0u) << "not asked again after a new plug-in";
    EXPECT_EQ(Count("[Alert: Recover Device]"), 2);
    EXPECT_TRUE(EscapeClosesQuestion(title));
    ExpectChipUntouched(boot, kVeloranSignature);
}

// While the question about board A shows, the board on its port changes. The
// click meant for A is void: nothing reaches a chip, and the board there now
// is asked about anew with a question of its own, which is declined.
enum class Change
{
    OtherSocket, // A unplugged, board B in another USB socket under A's tty name
    SameSocket,  // A unplugged, board B in A's USB socket under A's tty name
    HungUp,      // A unplugged and plugged in again: the port the tool holds hung up
    FolderGone,  // A's port folder gone while its port still answers; A back later
};

struct SwapCase
{
    const char* name;
    juce::uint32 signature; // of both boards
    const char* logged;     // the question's log mark
    int buttons;            // the click goes to the first
    Change change;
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
    configB.usbPath = c.change == Change::OtherSocket ? "1-5" : configA.usbPath;
    qvsim::BootloaderSim boardB(m_tree, configB);
    ASSERT_TRUE(boardA.plug());
    StartTool();
    const std::string title = c.signature == 0xFFFFFFFF ? std::string(UpdateAlerts::kModelTitle)
                                                        : UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    ASSERT_NE(WaitForQuestion(title), 0u) << "no question";

    switch (c.change)
    {
        case Change::OtherSocket:
        case Change::SameSocket:
            boardA.unplug();
            ASSERT_TRUE(boardB.plug());
            break;
        case Change::HungUp:
            boardA.unplug();
            ASSERT_TRUE(boardA.plug());
            break;
        case Change::FolderGone: ASSERT_TRUE(m_tree.removePort(configA.ttyName)); break;
    }
    qvtest::pumpFor(kPastArmingMs);
    const auto shown = Current(title);
    const auto first = ButtonCentre(shown, 0, c.buttons);
    ASSERT_NE(first, juce::Point<int>()) << "buttons not found in the picture";
    Click(shown, first);
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count("the answer is void") == 1; }, apptest::kEventWaitMs))
        << "the answer was taken";
    if (c.change == Change::FolderGone)
    {
        qvtest::pumpFor(1000);
        boardA.unplug();
        ASSERT_TRUE(boardA.plug());
    }

    EXPECT_TRUE(qvtest::pumpUntil([&] { return Count(c.logged) == 2; }, apptest::kEventWaitMs))
        << "the board now on the port was not asked about";
    const auto again = WaitForQuestion(title);
    if (again != 0)
    {
        EXPECT_TRUE(EscapeClosesQuestion(title));
        EXPECT_TRUE(qvtest::pumpUntil([] { return Count("passed over until it is unplugged") == 1; }, apptest::kEventWaitMs));
    }
    qvtest::pumpFor(2000);
    EXPECT_EQ(Count(" - OK"), 0);
    EXPECT_EQ(Count(" - Veloran"), 0);
    EXPECT_EQ(Count("[Alert: Recover Device]"), c.signature == 0xFFFFFFFF ? 0 : 2) << "a model was named for B";
    ExpectChipUntouched(boardB, c.signature);
    ExpectChipUntouched(boardA, c.signature);
}

INSTANTIATE_TEST_SUITE_P(
    Consent, SwapUnderTheQuestion,
    ::testing::Values(
        SwapCase { "RecoveryQuestion", kVeloranSignature, "[Alert: Recover Device]", 2, Change::OtherSocket },
        SwapCase { "ModelQuestion", 0xFFFFFFFF, "[Alert: Unknown Device]", 4, Change::OtherSocket },
        SwapCase { "RecoveryQuestion_SameSocket", kVeloranSignature, "[Alert: Recover Device]", 2, Change::SameSocket },
        SwapCase { "RecoveryQuestion_HungUp", kVeloranSignature, "[Alert: Recover Device]", 2, Change::HungUp },
        SwapCase { "RecoveryQuestion_FolderGone", kVeloranSignature, "[Alert: Recover Device]", 2,
                   Change::FolderGone }),
    [](const auto& p) { return std::string(p.param.name); });

// The tool shows pedal B and the user clicks UPDATE; while the update offer
// (or, B having a preset that can't be read, the "Presets not read" question
// after OK on the offer) shows, pedal A comes and the tool goes over to it. OK
// then is void: neither pedal is sent "Update", and the user is offered the
// update for the pedal now connected, which is declined.
struct OfferSwap
{
    const char* name;
    bool inBsSocket;    // A takes B's place (B unplugged), else A comes beside B, listed first
    bool unreadPresets; // under the "Presets not read" question, else under the offer
};

class OfferSwapUnderTheQuestion : public ConsentProcessTest, public ::testing::WithParamInterface<OfferSwap>
{
};

TEST_P(OfferSwapUnderTheQuestion, TheOkDoesNotUpdateThePedalNowThere)
{
    const auto c = GetParam();
    auto configB = OldVeloran("QV0077140");
    configB.ttyName = "ttyACM1";
    configB.usbPath = "1-2";
    qvsim::PedalSim pedalB(m_tree, configB);
    auto configA = OldVeloran("QV0077141");
    if (c.inBsSocket)
    {
        configA.ttyName = configB.ttyName;
        configA.usbPath = configB.usbPath;
    }
    qvsim::PedalSim pedalA(m_tree, configA);
    if (c.unreadPresets)
    {
        qvsim::PedalFaults faults;
        faults.badChecksumSlot = 40;
        pedalB.setFaults(faults);
    }
    ASSERT_TRUE(pedalB.plug());
    StartTool();
    const auto idleWithB = []
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int serial = log.lastIndexOf("QV0077140");
        return serial >= 0 && log.lastIndexOf("Idle.") > serial;
    };
    if (c.unreadPresets)
    {
        // The read's error message is closed first.
        const auto failed = m_x.WaitForWindow("An error has occurred", apptest::kEventWaitMs, m_app.Pid());
        ASSERT_NE(failed, 0u) << "the preset that was not read was not told";
        m_x.RequestClose(failed);
    }
    ASSERT_TRUE(qvtest::pumpUntil(idleWithB, apptest::kEventWaitMs)) << pedalB.record().dump();
    ASSERT_NE(ClickUpdateUntilTheAlertShows(), 0u) << "no update alert";
    m_x.ParkPointer();
    const auto buttons = WaitForButtons(Current(UpdateAlerts::kUpdateTitle), 4);
    ASSERT_EQ(buttons.size(), 4u) << "buttons not found in the picture";
    std::string title = UpdateAlerts::kUpdateTitle;
    auto ok = buttons.front().Centre();
    const int oksBefore = c.unreadPresets ? 1 : 0; // the offer's own
    if (c.unreadPresets)
    {
        qvtest::pumpFor(kPastArmingMs);
        Click(Current(title), ok);
        title = UpdateAlerts::kUnreadPresetsTitle;
        ASSERT_NE(WaitForQuestion(title), 0u) << "not asked about the preset that was not read";
        const auto unreadButtons = WaitForButtons(Current(title), 2);
        ASSERT_EQ(unreadButtons.size(), 2u) << "buttons not found in the picture";
        ok = unreadButtons.front().Centre();
    }

    if (c.inBsSocket)
        pedalB.unplug();
    ASSERT_TRUE(pedalA.plug());
    // Under the offer the tool scans on and goes over to A; under the question
    // that follows OK it finds B's port hung up once it is answered.
    if (!c.unreadPresets)
    {
        ASSERT_TRUE(qvtest::pumpUntil([] { return Count("QV0077141") > 0; }, apptest::kEventWaitMs))
            << "the tool did not go over to A";
    }
    qvtest::pumpFor(1000);
    ASSERT_TRUE(IsShown(title));
    const auto expectNoUpdateSent = [&]
    {
        for (auto* pedal : { &pedalA, &pedalB })
        {
            const auto commands = pedal->commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0) << pedal->record().dump();
        }
    };
    Click(Current(title), ok);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Count("the answer is void") == 1 || Count(" - OK") > oksBefore; },
                                  apptest::kEventWaitMs));
    qvtest::pumpFor(3000);
    EXPECT_EQ(Count(" - OK"), oksBefore) << "the answer was taken";
    expectNoUpdateSent();

    // Offered anew, for the pedal now connected; declined.
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count("[Alert: Update Available]") == 2; }, apptest::kEventWaitMs))
        << "not asked about the pedal now connected";
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count("now connected (S/N QV0077141)") == 1; }, apptest::kEventWaitMs));
    const auto again = WaitForQuestion(UpdateAlerts::kUpdateTitle);
    ASSERT_NE(again, 0u);
    qvtest::pumpFor(kPastArmingMs);
    Click(Current(UpdateAlerts::kUpdateTitle), buttons.back().Centre());
    EXPECT_TRUE(qvtest::pumpUntil([] { return Count(" - CANCEL") == 1; }, apptest::kEventWaitMs));
    qvtest::pumpFor(3000);

    EXPECT_EQ(Count(" - OK"), oksBefore);
    expectNoUpdateSent();
}

INSTANTIATE_TEST_SUITE_P(Consent, OfferSwapUnderTheQuestion,
                         ::testing::Values(OfferSwap { "ABesideB", false, false }, OfferSwap { "AInBsSocket", true, false },
                                           OfferSwap { "UnreadPresets_AInBsSocket", true, true }),
                         [](const auto& p) { return std::string(p.param.name); });
} // namespace
