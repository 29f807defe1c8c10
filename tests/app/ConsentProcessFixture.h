#pragma once
// The real executable under an X display of its own, with the pedal and ROM
// monitor simulators on a fake USB tree and a local update server offering a
// newer Veloran firmware; answered with real X input (xdotool). Shared by the
// tests that reach the chip or the presets the way a user does.
#include "AppHarness.h"
#include "ChipChecks.h"
#include "ToolProcessTest.h"
#include "app/UpdateAlerts.h"
#include "engine/AppCommon.h"
#include "engine/StoredPedalDebts.h"
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "httpstub/HttpStub.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"
#include "support/AlertGuard.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"
#include "updateserver/UpdateOffer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace consenttest
{
using apptest::kVeloranSignature;
using apptest::OldVeloran;
using apptest::OwnPedalRig;
using apptest::SignedBoard;
using apptest::Xdotool;
// Longer than the questions' arming time, so that what follows could answer
// a question that takes any input once armed.
constexpr int kPastArmingMs = 1500;

class ConsentProcessTest : public apptest::ToolProcessTest
{
protected:
    void SetUp() override
    {
        ToolProcessTest::SetUp();
        updateserver::Offer offer;
        offer.model = 1;
        offer.image = updateserver::MakeImage(4096, 3);
        updateserver::Publish(m_server, offer);
    }

    // Plugs `boot` (a Veloran's signed board) in, starts the tool and waits for
    // the recovery question about it: its window, or 0.
    unsigned long StartWithRecoveryQuestion(qvsim::BootloaderSim& boot)
    {
        if (!boot.plug())
            return 0;
        StartTool();
        return m_main != 0 ? WaitForQuestion(UpdateAlerts::RecoveryTitle("Veloran").toStdString()) : 0;
    }

    static void ExpectChipUntouched(qvsim::BootloaderSim& boot, juce::uint32 signature)
    {
        apptest::ExpectNoChipChange(boot);
        EXPECT_EQ(boot.signatureWord(), signature);
    }

    // An alert's buttons, found in its picture: the buttons sit in one row at
    // the bottom, each drawn with an outline, so the lowest row of pixels that
    // differs from the background over `count` separate runs crosses them.
    struct ButtonRun
    {
        int left = 0;
        int right = 0;
        int y = 0;
        juce::Point<int> Centre() const { return { (left + right) / 2, y }; }
    };

    static std::vector<ButtonRun> ButtonRuns(const juce::Image& image, int count)
    {
        if (!image.isValid())
            return {};
        const auto background = image.getPixelAt(image.getWidth() - 10, image.getHeight() - 10);
        for (int y = image.getHeight() - 6; y > image.getHeight() / 2; --y)
        {
            std::vector<ButtonRun> runs;
            int start = -1;
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const bool ink = image.getPixelAt(x, y) != background;
                if (ink && start < 0)
                    start = x;
                if ((!ink || x == image.getWidth() - 1) && start >= 0)
                {
                    if (x - start > 30)
                        runs.push_back({ start, x, y });
                    start = -1;
                }
            }
            if (static_cast<int>(runs.size()) == count)
            {
                // That row is the buttons' lower edge: aim at their middle.
                const int x = runs.front().Centre().x;
                int top = y;
                while (top > 0 && image.getPixelAt(x, top - 1) != background)
                    --top;
                for (auto& run : runs)
                    run.y = (top + y) / 2;
                return runs;
            }
        }
        return {};
    }

    // The alert's buttons once they are drawn and stay where they are in two
    // pictures taken a moment apart (none when that does not happen in time):
    // a picture taken while the alert is still being laid out and drawn may
    // show them elsewhere.
    std::vector<ButtonRun> WaitForButtons(unsigned long alert, int count)
    {
        const auto same = [](const std::vector<ButtonRun>& a, const std::vector<ButtonRun>& b)
        {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].left != b[i].left || a[i].right != b[i].right || a[i].y != b[i].y)
                    return false;
            return true;
        };
        std::vector<ButtonRun> runs, before;
        const bool settled = qvtest::pumpUntil(
            [&]
            {
                before = runs;
                runs = ButtonRuns(m_x.Capture(alert), count);
                if (!runs.empty() && same(runs, before))
                    return true;
                qvtest::pumpFor(100);
                return false;
            },
            apptest::kEventWaitMs);
        return settled ? runs : std::vector<ButtonRun>();
    }

    // The centre of the alert's button `index` of `count`.
    juce::Point<int> ButtonCentre(unsigned long alert, int index, int count)
    {
        const auto runs = WaitForButtons(alert, count);
        return runs.empty() ? juce::Point<int>() : runs[static_cast<size_t>(index)].Centre();
    }

    // The area where two pictures of one window differ (empty: none). Edges
    // drawn again may come out a shade off; only a clear change counts.
    static juce::Rectangle<int> Difference(const juce::Image& a, const juce::Image& b)
    {
        const auto apart = [](juce::Colour p, juce::Colour q)
        {
            return std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                       + std::abs(p.getBlue() - q.getBlue())
                   > 48;
        };
        juce::Rectangle<int> area;
        if (a.getBounds() != b.getBounds())
            return a.getBounds();
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (apart(a.getPixelAt(x, y), b.getPixelAt(x, y)))
                    area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                          : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        return area;
    }

    // Tab moves the keyboard focus through the alert's `count` buttons in their
    // order, the first again after the last, and the focused one is marked:
    // after each Tab the picture differs from the armed alert's by an outline
    // around that button alone.
    void ExpectTabReachesEveryButton(unsigned long alert, int count)
    {
        const auto runs = WaitForButtons(alert, count);
        ASSERT_EQ(static_cast<int>(runs.size()), count) << "buttons not found in the picture";
        const auto plain = m_x.Capture(alert);
        for (int tab = 1; tab <= count + 1; ++tab)
        {
            const auto expected = static_cast<size_t>((tab - 1) % count);
            ASSERT_TRUE(Xdotool("key Tab"));
            const auto marked = [&]
            {
                const auto mark = Difference(plain, m_x.Capture(alert));
                const auto& run = runs[expected];
                if (!(mark.getX() < run.left && mark.getRight() > run.right && mark.contains(run.Centre())))
                    return false;
                for (size_t other = 0; other < runs.size(); ++other)
                    if (other != expected && mark.contains(runs[other].Centre()))
                        return false;
                return true;
            };
            EXPECT_TRUE(qvtest::pumpUntil(marked, apptest::kEventWaitMs))
                << "after Tab " << tab << " button " << expected << " is not (alone) marked";
        }
    }

    static bool Erased(qvsim::BootloaderSim& boot)
    {
        int erases = 0;
        boot.withModel([&](qvsim::BootloaderModel& m) { erases = m.commandCount(qvsim::eefc::EA); });
        return erases > 0;
    }


    // Clicks UPDATE (which takes clicks once the offer is known) until the
    // update alert shows; the alert, or 0 when none came in time.
    unsigned long ClickUpdateUntilTheAlertShows() { return ClickUntil({ 290, 163 }, UpdateAlerts::kUpdateTitle); }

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

    // How often a question of that title has armed (the tool logs each arming).
    static int Armed(const std::string& title) { return Count(AlertGuard::ArmedLine(title)); }

    // Waits until the question of that title has armed `armedBefore` + 1
    // times in all.
    static bool WaitForArming(const std::string& title, int armedBefore)
    {
        return qvtest::pumpUntil([&] { return Armed(title) > armedBefore; }, apptest::kEventWaitMs);
    }

    // Input that comes before a question arms, whenever the test sees it: the
    // question of that title is opened with `ask` (its window, or 0) and the
    // X server is held at once. `whileHeld` runs only when the question has
    // not armed by then (the input it makes is handled after the hold, and
    // the tool, which asks the server before it arms, can't arm before the
    // hold is over); the server goes `holdMs` after it was taken. A question
    // the test saw only after it armed is declined with `decline` and asked
    // anew. The question's window, or 0 when no question came or none was
    // seen in time; `armedBefore`, when given, is how often the title had
    // armed before that question opened (for WaitForArming).
    unsigned long AskAndHoldBeforeArming(const std::string& title, const std::function<unsigned long()>& ask,
                                         const std::function<void()>& decline, int holdMs,
                                         const std::function<void()>& whileHeld, int* armedBefore = nullptr)
    {
        constexpr int kQuestions = 5;
        for (int attempt = 0; attempt < kQuestions; ++attempt)
        {
            const int armedBeforeQuestion = Armed(title);
            if (armedBefore != nullptr)
                *armedBefore = armedBeforeQuestion;
            const auto question = ask();
            if (question == 0)
                return 0;
            const auto held = juce::Time::getMillisecondCounter();
            m_x.HoldServer();
            // An arming whose look at the server was answered just before the
            // hold is logged without the server: give it time to show.
            juce::Thread::sleep(100);
            const bool early = Armed(title) == armedBeforeQuestion;
            if (early)
                whileHeld();
            const auto heldFor = static_cast<int>(juce::Time::getMillisecondCounter() - held);
            if (heldFor < holdMs)
                juce::Thread::sleep(holdMs - heldFor);
            m_x.LetServerGo();
            if (early)
                return question;
            decline();
        }
        ADD_FAILURE() << "the question armed before the test saw it, " << kQuestions << " times";
        return 0;
    }

    // Clicks at `at` in the question of that title until it has closed: a
    // click that comes before the question has armed (on a loaded machine it
    // may arm late) does nothing.
    bool ClickUntilClosed(const std::string& title, juce::Point<int> at)
    {
        return qvtest::pumpUntil(
            [&]
            {
                if (IsShown(title))
                    Click(Current(title), at);
                return qvtest::pumpUntil([&] { return !IsShown(title); }, 1000);
            },
            apptest::kEventWaitMs);
    }

    // What the tool stored of what each pedal is owed.
    static juce::String StoredDebts()
    {
        juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
        return settings.getValue(StoredPedalDebts::kKey);
    }

    // Idle with the pedal of that serial number read.
    static bool IdleWithPedal(const juce::String& serial)
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int at = log.lastIndexOf(serial);
        return log.contains("Keys: debug") && at >= 0 && log.lastIndexOf("Idle.") > at;
    }

    std::unique_ptr<qvtest::ScopedEnv> m_betaEnv;
};

} // namespace consenttest
