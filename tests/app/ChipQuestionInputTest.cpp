// Input that never began at a chip question answers nothing: a key held in
// another program's window before the question got the focus, the input that
// closes a window opened over the question, a click that comes with the focus
// given back. The real tool under its own X display, real X input (XTEST),
// the simulators' record of the wire; the control rows show that a deliberate
// click on OK once the question is armed still answers.
#include "ConsentProcessFixture.h"
#include "FocusKeeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
using namespace consenttest;

enum class Question
{
    Recovery, // "Recover Device: Veloran" about a board in its ROM monitor
    Offer,    // "Firmware update available" for a pedal on old firmware
};

enum class Input
{
    KeyHeldIntoFocus,       // `key` goes down in another program's window that holds the focus
                            // 0.1 s after the question shows; the question gets the focus at 1.5 s
    SecondStartDoubleClick, // the tool started again; a double click at the warning's Close
    SecondStartReturnHeld,  // the tool started again; Return held 1.5 s on the warning
    FocusAwayAndBack,       // after the arming another program's window takes the focus and gives
                            // it back; a click on OK at once
    ClickOk,                // a click on OK after the arming
};

struct InputRow
{
    const char* name;
    Question question;
    Input input;
    const char* key; // for KeyHeldIntoFocus
};

void PrintTo(const InputRow& row, std::ostream* os)
{
    *os << row.name;
}

class ChipQuestionInput : public ConsentProcessTest, public ::testing::WithParamInterface<InputRow>
{
protected:
    static std::string Title(Question question)
    {
        return question == Question::Recovery ? UpdateAlerts::RecoveryTitle("Veloran").toStdString()
                                              : std::string(UpdateAlerts::kUpdateTitle);
    }

    static const char* LogMark(Question question)
    {
        return question == Question::Recovery ? "[Alert: Recover Device]" : "[Alert: Update Available]";
    }

    static int ButtonCount(Question question) { return question == Question::Recovery ? 2 : 4; }

    // Brings the question up: the board plugged in, or the pedal read and
    // UPDATE clicked. The tool is started first.
    void AskQuestion(Question question)
    {
        if (question == Question::Recovery)
        {
            ASSERT_TRUE(m_boot.plug());
        }
        else
        {
            ASSERT_TRUE(WaitForIdleWithPedal(kSerial)) << m_pedal.record().dump();
            ASSERT_NE(ClickUpdateUntilTheAlertShows(), 0u) << "no update alert";
            m_x.ParkPointer();
        }
    }

    // The question's log mark, and when the test saw it (shortly after the
    // tool wrote it, before it opened the question).
    juce::uint32 WaitForLogMark(Question question)
    {
        juce::uint32 seen = 0;
        qvtest::pumpUntil(
            [&]
            {
                if (Count(LogMark(question)) == 0)
                    return false;
                seen = juce::Time::getMillisecondCounter();
                return true;
            },
            apptest::kEventWaitMs);
        return seen;
    }

    static void PumpUntilTime(juce::uint32 time)
    {
        qvtest::pumpUntil([&] { return juce::Time::getMillisecondCounter() >= time; }, apptest::kEventWaitMs);
    }

    void ExpectNothingAnswered(Question question)
    {
        EXPECT_EQ(Count(" - OK"), 0) << "the question was answered";
        if (question == Question::Recovery)
        {
            ExpectChipUntouched(m_boot, kVeloranSignature);
        }
        const auto commands = m_pedal.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "Update"), 0) << m_pedal.record().dump();
    }

    bool Answered(Question question)
    {
        if (question == Question::Recovery)
            return Erased(m_boot);
        const auto commands = m_pedal.commands();
        return std::count(commands.begin(), commands.end(), "Update") > 0;
    }

    void KeyHeldIntoFocus(Question question, const std::string& key);
    void SecondStart(Question question, Input input);
    void FocusAwayAndBack(Question question);

    static constexpr const char* kSerial = "QV0077150";
    qvsim::BootloaderSim m_boot { m_tree, SignedBoard() };
    qvsim::PedalSim m_pedal { m_tree, OldVeloran(kSerial) };
};

void ChipQuestionInput::KeyHeldIntoFocus(Question question, const std::string& key)
{
    m_x.SetAutoRepeat(true);
    m_x.SetAutoRepeatRate(500, 30);
    // The other program's window has the focus before the question opens and
    // keeps it while the question takes it for itself.
    apptest::FocusKeeper keeper;
    ASSERT_TRUE(keeper.IsReady()) << "no window of another program";
    ASSERT_TRUE(keeper.Take());
    AskQuestion(question);
    const auto logged = WaitForLogMark(question);
    ASSERT_NE(logged, 0u) << "not asked";
    const auto shown = WaitForQuestion(Title(question));
    ASSERT_NE(shown, 0u) << "no question";
    ASSERT_TRUE(keeper.WaitUntilHeld(100, apptest::kEventWaitMs)) << "the other window did not keep the focus";

    ASSERT_TRUE(apptest::Xdotool("keydown " + key));
    PumpUntilTime(logged + 1500);
    ASSERT_TRUE(keeper.GiveTo(Current(Title(question)))) << "the question did not get the focus";
    // The key repeats into the question for a while.
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(Title(question))) << "the key held into the question answered it";
    ASSERT_TRUE(apptest::Xdotool("keyup " + key));
    qvtest::pumpFor(500);
    EXPECT_TRUE(IsShown(Title(question))) << "the key answered the question when it came up";
    EXPECT_EQ(Count(" - CANCEL"), 0) << "the key held into the question cancelled it";
    ExpectNothingAnswered(question);
}

void ChipQuestionInput::SecondStart(Question question, Input input)
{
    const auto title = Title(question);
    AskQuestion(question);
    const auto logged = WaitForLogMark(question);
    ASSERT_NE(logged, 0u) << "not asked";
    ASSERT_NE(WaitForQuestion(title), 0u) << "no question";
    PumpUntilTime(logged + kPastArmingMs);

    apptest::AppProcess second;
    ASSERT_TRUE(second.Start({ "--again" }));
    ASSERT_EQ(second.WaitForExit(apptest::kEventWaitMs), 0) << "the second start did not end by itself";
    ASSERT_TRUE(qvtest::pumpUntil([] { return Count("WarnMultipleAppInstance( --again )") == 1; },
                                  apptest::kEventWaitMs))
        << "not handed over";
    unsigned long warning = 0;
    qvtest::pumpUntil(
        [&]
        {
            warning = Current("Warning");
            return warning != 0 || Count("SecondStartWarning: waits until the open question is answered") == 1;
        },
        apptest::kEventWaitMs);
    EXPECT_EQ(warning, 0u) << "the warning opened over the question";
    if (warning != 0)
    {
        // What a user does with the warning in front.
        if (input == Input::SecondStartDoubleClick)
        {
            const auto close = ButtonCentre(warning, 0, 1);
            ASSERT_NE(close, juce::Point<int>()) << "the warning's button not found in the picture";
            ASSERT_TRUE(apptest::Xdotool("mousemove --window " + std::to_string(warning) + " " + std::to_string(close.x)
                                         + " " + std::to_string(close.y) + " click --repeat 2 --delay 150 1"));
        }
        else
        {
            ASSERT_TRUE(apptest::Xdotool("keydown Return sleep 1.5 keyup Return"));
        }
    }
    qvtest::pumpFor(kPastArmingMs);
    ExpectNothingAnswered(question);
    EXPECT_TRUE(IsShown(title)) << "the question went";

    // Declined, the question makes way for the warning.
    if (IsShown(title))
    {
        EXPECT_TRUE(EscapeClosesQuestion(title));
        const auto later = m_x.WaitForWindow("Warning", apptest::kEventWaitMs, m_app.Pid());
        EXPECT_NE(later, 0u) << "the warning was never shown";
        if (later != 0)
        {
            qvtest::pumpFor(500);
            const auto close = ButtonCentre(later, 0, 1);
            ASSERT_NE(close, juce::Point<int>()) << "the warning's button not found in the picture";
            Click(later, close);
            EXPECT_TRUE(qvtest::pumpUntil([&] { return !IsShown("Warning"); }, apptest::kEventWaitMs));
        }
    }
    qvtest::pumpFor(1000);
    ExpectNothingAnswered(question);
}

void ChipQuestionInput::FocusAwayAndBack(Question question)
{
    const auto title = Title(question);
    AskQuestion(question);
    const auto logged = WaitForLogMark(question);
    ASSERT_NE(logged, 0u) << "not asked";
    const auto shown = WaitForQuestion(title);
    ASSERT_NE(shown, 0u) << "no question";
    const auto ok = ButtonCentre(shown, 0, ButtonCount(question));
    ASSERT_NE(ok, juce::Point<int>()) << "buttons not found in the picture";
    PumpUntilTime(logged + kPastArmingMs);
    const int armings = Count(AlertGuard::ArmedLine(title));

    {
        apptest::FocusKeeper keeper;
        ASSERT_TRUE(keeper.IsReady()) << "no window of another program";
        ASSERT_TRUE(keeper.Take());
        ASSERT_TRUE(keeper.GiveTo(Current(title))) << "the question did not get the focus back";
    }
    Click(Current(title), ok);
    qvtest::pumpFor(kPastArmingMs);
    EXPECT_TRUE(IsShown(title)) << "the click that came with the focus answered";
    ExpectNothingAnswered(question);

    // Armed again, the question takes a click on OK.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return Count(AlertGuard::ArmedLine(title)) > armings; },
                                  apptest::kEventWaitMs))
        << "not armed again";
    Click(Current(title), ok);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return Answered(question); }, 120000)) << "a click once armed again did not answer";
}

TEST_P(ChipQuestionInput, OnlyInputThatBeganAtTheArmedQuestionAnswers)
{
    const auto row = GetParam();
    if (row.question == Question::Offer)
    {
        EnableDebugKeywords();
        ASSERT_TRUE(m_pedal.plug());
    }
    StartTool();
    switch (row.input)
    {
        case Input::KeyHeldIntoFocus: KeyHeldIntoFocus(row.question, row.key); break;
        case Input::SecondStartDoubleClick:
        case Input::SecondStartReturnHeld: SecondStart(row.question, row.input); break;
        case Input::FocusAwayAndBack: FocusAwayAndBack(row.question); break;
        case Input::ClickOk:
        {
            const auto title = Title(row.question);
            AskQuestion(row.question);
            const auto logged = WaitForLogMark(row.question);
            ASSERT_NE(logged, 0u) << "not asked";
            const auto shown = WaitForQuestion(title);
            ASSERT_NE(shown, 0u) << "no question";
            const auto ok = ButtonCentre(shown, 0, ButtonCount(row.question));
            ASSERT_NE(ok, juce::Point<int>()) << "buttons not found in the picture";
            PumpUntilTime(logged + kPastArmingMs);
            Click(Current(title), ok);
            EXPECT_TRUE(qvtest::pumpUntil([&] { return Answered(row.question); }, 120000))
                << "a click on OK once armed did not answer";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Consent, ChipQuestionInput,
    ::testing::Values(
        InputRow { "ReturnHeldIntoTheRecoveryQuestion", Question::Recovery, Input::KeyHeldIntoFocus, "Return" },
        InputRow { "KeypadEnterHeldIntoTheRecoveryQuestion", Question::Recovery, Input::KeyHeldIntoFocus, "KP_Enter" },
        InputRow { "EscapeHeldIntoTheRecoveryQuestion", Question::Recovery, Input::KeyHeldIntoFocus, "Escape" },
        InputRow { "SecondStartOverRecovery_DoubleClick", Question::Recovery, Input::SecondStartDoubleClick, "" },
        InputRow { "SecondStartOverRecovery_ReturnHeld", Question::Recovery, Input::SecondStartReturnHeld, "" },
        InputRow { "SecondStartOverTheOffer_DoubleClick", Question::Offer, Input::SecondStartDoubleClick, "" },
        InputRow { "SecondStartOverTheOffer_ReturnHeld", Question::Offer, Input::SecondStartReturnHeld, "" },
        InputRow { "FocusAwayAndBackThenAClickOnOk", Question::Recovery, Input::FocusAwayAndBack, "" },
        InputRow { "ClickOnOkRecovers", Question::Recovery, Input::ClickOk, "" },
        InputRow { "OkOnTheOfferUpdates", Question::Offer, Input::ClickOk, "" }),
    [](const auto& p) { return std::string(p.param.name); });
} // namespace
