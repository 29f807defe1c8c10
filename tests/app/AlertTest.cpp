// The error dialog and the read-only boxes that alerts carry.
#include "AppHarness.h"
#include "ModalResponder.h"
#include "app/AlertWidgets.h"
#include "app/ErrorMessage.h"
#include "app/QvLookAndFeel.h"
#include "app/UpdateAlerts.h"
#include "engine/DeviceEngine.h"
#include "engine/SecondStartWarning.h"
#include "presets/PresetDialogs.h"
#include "support/AlertGuard.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Each case builds a message of the given length from a repeating a-to-z run, so a cut taken at an
// offset other than a multiple of 26 would show. The shown text must follow the cut rule, and the
// clipboard text must always hold the whole message, a blank line and the info.
TEST(ErrorMessageTexts, ShowCutTextButCopyWholeMessageAndInfo)
{
    struct Case
    {
        int length;
        bool cut;
        juce::String expectedShown(const juce::String& m) const
        {
            // When cut is set, the expected text is the first 512 characters plus a newline, even
            // for a shorter message: 100 characters give all 100 plus "\n", because substring
            // stops at the end. Otherwise the message is kept as it is.
            return cut ? m.substring(0, 512) + "\n" : m;
        }
    };
    // Cut cases above, at and below 512 characters, then a long message and an empty one with no
    // cut; the empty one must give an empty shown text.
    const Case cases[] = { { 600, true }, { 512, true }, { 100, true }, { 600, false }, { 0, false } };
    for (const auto& c : cases)
    {
        juce::String message;
        for (int i = 0; i < c.length; ++i)
            message << juce::String::charToString(static_cast<juce::juce_wchar>('a' + i % 26));
        const auto texts = ErrorMessageDialog::MakeTexts(message, c.cut, "[info]");
        // Labels any failure with the case's length and mode, since all the cases share the same
        // expectations.
        SCOPED_TRACE(juce::String(c.length) + (c.cut ? " cut" : " whole"));
        EXPECT_EQ(texts.shown, c.expectedShown(message));
        EXPECT_EQ(texts.clipboard, message + "\n\n[info]");
    }
}

// Every box is measured against a 400-wide owner. The test expects 320 for the info box and the
// spacer and 480 for the changelog, which shows each kind scales the owner's width differently.
TEST(AlertBoxes, TakeTheirSizeFromTheOwnersWidth)
{
    LookAndFeelOwner lookAndFeel;
    juce::AlertWindow owner("t", "m", juce::MessageBoxIconType::NoIcon);
    owner.setSize(400, 200);

    const AlertExtraInfo info(owner, "short");
    EXPECT_EQ(info.getWidth(), 320);
    // A one-line text must give a height from 12 to 79 pixels: at least a line of text and nowhere
    // near the cap.
    EXPECT_GT(info.getHeight(), 11);
    EXPECT_LT(info.getHeight(), 80);
    EXPECT_EQ(info.getText(), "Additional info:\nshort");
    EXPECT_TRUE(info.isReadOnly());
    // The info box and the spacer draw no outline (alpha 0), while the changelog further down gets
    // an opaque black one.
    EXPECT_EQ(info.findColour(juce::TextEditor::outlineColourId), juce::Colour(0x00000000));

    const AlertChangelogDisplay changelog(owner, "v1.05\n- fixes");
    EXPECT_EQ(changelog.getWidth(), 480);
    EXPECT_EQ(changelog.findColour(juce::TextEditor::outlineColourId), juce::Colour(0xFF000000));

    const AlertSpacer spacer(owner);
    EXPECT_EQ(spacer.getWidth(), 320);
    // The spacer holds a single space rather than an empty text.
    EXPECT_EQ(spacer.getText(), " ");
    EXPECT_EQ(spacer.findColour(juce::TextEditor::outlineColourId), juce::Colour(0x00000000));

    // A very long text is never taller than the box is wide; it scrolls.
    const AlertChangelogDisplay longLog(owner, juce::String::repeatedString("line of changes\n", 400));
    // Four hundred lines would be far taller than 480 pixels, so equal sides show the height cap
    // took effect.
    EXPECT_EQ(longLog.getHeight(), longLog.getWidth());
}

// Runs the real dialog once per key. Return must give result 1, copy the message and the info and
// log the copy. Escape must give 0 and leave the clipboard alone.
TEST(ErrorDialog, ReturnCopiesMessageAndInfoEscapeCopiesNothing)
{
    LookAndFeelOwner lookAndFeel;
    const juce::String message = "Port failed\nbecause of reasons";
    const juce::String extra = "[App:v1] [LastActive:none]";

    struct Case
    {
        int key;
        int expectedResult;
    };
    for (const auto& c : { Case { juce::KeyPress::returnKey, 1 }, Case { juce::KeyPress::escapeKey, 0 } })
    {
        // Seeds the clipboard with a marker so the Escape case can prove nothing was written over
        // it.
        juce::SystemClipboard::copyTextToClipboard("untouched");
        // Starts each case with no log file but an existing folder, so the log read below holds
        // only this case's lines.
        apptest::LogFile().deleteFile();
        apptest::LogFile().getParentDirectory().createDirectory();

        int buttons = 0;
        juce::String boxText;
        // The callback runs on the open alert with that title: it records the button count and the
        // text of the info box, then presses the case's key.
        apptest::ModalResponder responder("An error has occurred", [&](juce::AlertWindow& alert) {
            buttons = alert.getNumButtons();
            for (auto* child : alert.getChildren())
                if (auto* box = dynamic_cast<AlertExtraInfo*>(child))
                    boxText = box->getText();
            apptest::ModalResponder::Press(alert, c.key);
        });
        // Returns only once the alert has left its modal state, so the responder must already have
        // answered by the time the checks below run.
        const int result = ErrorMessageDialog::Show("An error has occurred", message, false, extra);

        EXPECT_TRUE(responder.Answered());
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(buttons, 2);
        EXPECT_EQ(boxText, "Additional info:\n" + extra);

        const auto log = apptest::LogFile().loadFileAsString();
        // The log writes each line break of the message as the text {\n}, so the two message lines
        // appear joined on one log line.
        EXPECT_TRUE(log.contains("ErrorMessage(){\\n}Port failed{\\n}because of reasons")) << log;
        EXPECT_FALSE(log.contains("LastActive")) << "the log never gets the additional information";
        if (c.expectedResult == 1)
        {
            EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), message + "\n\n" + extra);
            EXPECT_TRUE(log.contains(" - message copied to clipboard"));
        }
        else
        {
            EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "untouched");
        }
    }
}
} // namespace

// A guarded alert takes no answer before it is armed but Cancel: a click on
// its buttons does nothing until they are enabled, Escape cancels at once, and
// Return picks the default button only once armed (and nothing without one).
TEST(AlertGuard, AnswersOnlyOnceArmed)
{
    // One scripted action against a fresh guarded alert, taken at a set time after it opens.
    struct Case
    {
        const char* what;
        int atMs;                 // after the alert opened
        std::function<void(juce::AlertWindow&)> act;
        // Passed to the guard as the default button, or kNoDefault for none.
        int defaultButton;
        int expected;             // the alert's result; -1: still open 1 s after the act
    };
    // Builders that turn a button text or a key code into an action for the alert, so the cases
    // can be listed as data.
    const auto click = [](const char* text)
    { return [text](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, text); }; };
    const auto press = [](int key)
    { return [key](juce::AlertWindow& alert) { apptest::ModalResponder::Press(alert, key); }; };
    // At 50 ms the guard is not yet armed: OK and Return are ignored, so the driver closes the
    // alert with -1, while Escape gives Cancel's 0. Past the arming time OK and Return give 1, but
    // Return with no default does nothing.
    const Case cases[] = {
        { "OK clicked at once", 50, click("OK"), 0, -1 },
        { "Return at once", 50, press(juce::KeyPress::returnKey), 0, -1 },
        { "Escape at once", 50, press(juce::KeyPress::escapeKey), 0, 0 },
        { "OK clicked once armed", AlertGuard::kArmingMs + 300, click("OK"), 0, 1 },
        { "Return once armed", AlertGuard::kArmingMs + 300, press(juce::KeyPress::returnKey), 0, 1 },
        { "Return without a default", AlertGuard::kArmingMs + 300, press(juce::KeyPress::returnKey),
          AlertGuard::kNoDefault, -1 },
    };
    LookAndFeelOwner lookAndFeel;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AlertWindow alert("Guarded", "Go on?", juce::MessageBoxIconType::WarningIcon);
        alert.addButton("OK", 1);
        alert.addButton("Cancel", 0);
        AlertGuard guard(alert, 0, c.defaultButton);
        // The guard and the alert's buttons must both start disarmed, before any time has passed.
        EXPECT_FALSE(guard.IsArmed());
        EXPECT_FALSE(apptest::ModalResponder::IsArmed(alert)) << "buttons enabled at once";

        const auto opened = juce::Time::getMillisecondCounter();
        bool acted = false;
        bool closedByTest = false;
        juce::uint32 actedAt = 0;
        // A timer on the message thread. It fires every 10 ms while Run's modal loop is running,
        // so the script can act on the open alert.
        struct Driver : juce::Timer
        {
            std::function<void()> tick;
            void timerCallback() override { tick(); }
        } driver;
        driver.tick = [&]
        {
            const auto now = juce::Time::getMillisecondCounter();
            // Unsigned subtraction of millisecond counters gives the right elapsed time even
            // across a wrap of the counter.
            if (!acted && now - opened >= static_cast<juce::uint32>(c.atMs))
            {
                acted = true;
                actedAt = now;
                c.act(alert);
            }
            else if (acted && now - actedAt >= 1000 && alert.isCurrentlyModal())
            {
                closedByTest = true;
                alert.exitModalState(-1);
            }
        };
        driver.startTimer(10);
        // Blocks until the alert leaves its modal state and returns its result. The driver must be
        // stopped before it goes out of scope.
        const int result = guard.Run();
        driver.stopTimer();
        EXPECT_EQ(result, c.expected);
        // The -1 must come from the test's own close and not from the guard, and a real answer
        // must never need that close.
        EXPECT_EQ(closedByTest, c.expected == -1);
    }
}

// Every alert whose answer changes the chip, the presets, the library or the
// settings, and every one that may follow another within one key press, opens
// with its buttons disabled (it is guarded); Escape, once it is armed, closes it.
TEST(AlertGuard, EveryGuardedAlertOpensDisarmed)
{
    LookAndFeelOwner lookAndFeel;
    DeviceEngine engine;
    engine.StopEngineTimer();
    // Kept alive for the whole loop because the preset cases below capture it by reference.
    NativePresetDialogs dialogs;
    struct Case
    {
        const char* title;
        std::function<void()> show;
    };
    // Each title must match the opened alert's name exactly, because the driver ignores every
    // modal component with another name.
    const Case cases[] = {
        { "An error has occurred", [] { ErrorMessageDialog::Show("An error has occurred", "m", false, "info"); } },
        { "Error", [&] { engine.ShowMessageBox("Error", "m"); } },
        { UpdateAlerts::kUpdateTitle, [] { UpdateAlerts::AskFirmwareUpdate("v1.06.000.0", false, {}); } },
        { "Recover Device: Veloran", [] { UpdateAlerts::AskRecovery("Veloran", "v1.06.000.0"); } },
        { UpdateAlerts::kModelTitle, [] { UpdateAlerts::AskModelOfBlankBootloader({ "A", "B", "C" }); } },
        { UpdateAlerts::kUnreadPresetsTitle, [] { UpdateAlerts::AskUpdateWithUnreadPresets("Veloran", "41 (11A)"); } },
        { UpdateAlerts::kSkipTitle, [] { UpdateAlerts::ConfirmSkipUpdate(); } },
        { "Delete preset?", [&] { dialogs.ConfirmDelete("a.pst"); } },
        { "Replace preset?", [&] { dialogs.ConfirmReplace("a", "b"); } },
        { "Replace or rename preset?", [&] { dialogs.AskReplaceOrRename("a"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        bool seen = false;
        bool disarmedAtFirst = false;
        struct Driver : juce::Timer
        {
            std::function<void()> tick;
            void timerCallback() override { tick(); }
        } driver;
        driver.tick = [&]
        {
            // Only the current modal alert with this case's title is handled; before it opens, or
            // with another alert on top, the tick does nothing.
            auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            if (alert == nullptr || alert->getName() != juce::String(c.title))
                return;
            // The first tick that sees the alert records whether its buttons were still disabled.
            // Later ticks cannot change that record.
            if (!seen)
            {
                seen = true;
                disarmedAtFirst = !apptest::ModalResponder::IsArmed(*alert);
            }
            // Escape is sent only once the alert is armed, which closes it and lets the show call
            // below return.
            if (apptest::ModalResponder::IsArmed(*alert))
                apptest::ModalResponder::Press(*alert, juce::KeyPress::escapeKey);
        };
        driver.startTimer(5);
        // Blocks in the alert's modal loop, while the 5 ms timer keeps running inside that loop.
        c.show();
        driver.stopTimer();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(disarmedAtFirst) << "answerable as soon as it opened";
    }
}

namespace
{
// Second starts handed over while the warning is open (each one a message
// dispatched by the open warning's modal loop) are added to it: one warning,
// never one inside another, and none left once it is closed.
TEST(SecondStartWarning, StartsWhileItIsOpenAreAddedToIt)
{
    SecondStartWarning warning;
    constexpr int kLater = 49;
    int deepest = 0;
    int dispatched = 0;
    juce::String textAtClose;
    // Queues 49 later starts. None of them runs before the first warning opens below; each is
    // dispatched by that warning's modal loop while it is open.
    for (int i = 1; i <= kLater; ++i)
        juce::MessageManager::callAsync([&, i] {
            // Records the most modal components open at any start. Only the warning itself being
            // open gives 1.
            deepest = juce::jmax(deepest, juce::ModalComponentManager::getInstance()->getNumModalComponents());
            warning.Show("--start " + juce::String(i));
            ++dispatched;
        });
    // Closes the warning once every later start has been handed over, and
    // every warning at once should one open inside another.
    struct Closer : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } closer;
    closer.tick = [&] {
        // Waits until every later start has run, unless a nested warning has appeared, in which
        // case it closes everything at once.
        if (dispatched < kLater && deepest <= 1)
            return;
        auto& manager = *juce::ModalComponentManager::getInstance();
        // Walks the modal stack from the top down. It takes the warning's text before clicking
        // Close on each alert named "Warning".
        for (int i = manager.getNumModalComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(manager.getModalComponent(i)))
                if (alert->getName() == "Warning")
                {
                    textAtClose = warning.ShownText();
                    apptest::ModalResponder::Click(*alert, "Close");
                }
    };
    closer.startTimer(20);

    // The first start opens the warning and blocks until the closer closes it.
    warning.Show("--start 0");
    closer.stopTimer();
    EXPECT_EQ(deepest, 1) << "a warning opened inside another";
    EXPECT_EQ(dispatched, kLater);
    // The summary must count all 49 later starts and name the argument of the last one dispatched.
    EXPECT_TRUE(textAtClose.endsWith("Started again 49 times while this warning was open; last: --start 49"))
        << textAtClose;
    // The first start's argument must stay in the text, after the fixed wording and before the
    // summary.
    EXPECT_TRUE(textAtClose.contains("new one.\n--start 0\n\n")) << textAtClose;
    EXPECT_FALSE(warning.IsOpen());
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // Closed, the next start opens a warning of its own with its own text.
    apptest::ModalResponder again("Warning", [&](juce::AlertWindow& alert) {
        EXPECT_TRUE(warning.ShownText().endsWith("new one.\n--again")) << warning.ShownText();
        apptest::ModalResponder::Click(alert, "Close");
    });
    warning.Show("--again");
    EXPECT_TRUE(again.Answered());
}
} // namespace
