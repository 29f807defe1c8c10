// A window that has nothing to draw does not poll the display: its repaint
// timer stops once the last repaint is on the screen and the back buffer has
// been released. These tests make sure that whatever comes after such a pause,
// a repaint or a vertical-blank listener, still gets through, read back from
// the X server; and while it is idle, it leaves the event loop asleep.
#include "AppHarness.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// The framework's own step of the Linux event loop: waits until something
// (a message, a timer's call, an X event) is ready and dispatches it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce


namespace
{
// A plain, opaque square of one colour, in a window of its own.
class Swatch : public juce::Component
{
public:
    explicit Swatch(juce::Point<int> topLeft)
    {
        setOpaque(true);
        setBounds(topLeft.x, topLeft.y, 48, 48);
        addToDesktop(juce::ComponentPeer::windowIsTemporary);
        setVisible(true);
    }
    ~Swatch() override { removeFromDesktop(); }

    void SetColour(juce::uint32 rgb)
    {
        m_rgb = rgb;
        repaint();
    }

    unsigned long Window() const
    {
        auto* peer = getPeer();
        return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF000000 | m_rgb)); }

private:
    juce::uint32 m_rgb = 0xC00000;
};

class IdleWindowTest : public ::testing::Test
{
protected:
    bool WaitForColour(const Swatch& swatch, juce::uint32 rgb)
    {
        return qvtest::pumpUntil([&] { return m_x.Pixel(swatch.Window(), 24, 24) == rgb; }, qvtest::kEventWaitMs);
    }

    // Lets the window sit with nothing to draw for longer than it keeps its
    // back buffer, so that its repaint timer has stopped. There is no event to
    // wait for: the pause itself is the condition under test.
    static void LetTheWindowGoIdle() { qvtest::pumpFor(4500); }

    apptest::X11Probe m_x;
};

TEST_F(IdleWindowTest, RepaintAfterAnIdlePauseReachesTheScreen)
{
    ASSERT_TRUE(m_x.IsOpen());
    Swatch swatch({ 1180, 40 });
    ASSERT_TRUE(WaitForColour(swatch, 0xC00000)) << "first paint never shown";

    LetTheWindowGoIdle();
    swatch.SetColour(0x00A000);
    EXPECT_TRUE(WaitForColour(swatch, 0x00A000)) << "a repaint after the pause never reached the screen";

    // And once more straight after a repaint, while the back buffer is kept.
    swatch.SetColour(0x0000B0);
    EXPECT_TRUE(WaitForColour(swatch, 0x0000B0));
}

TEST_F(IdleWindowTest, VBlankListenerAddedToAnIdleWindowIsCalled)
{
    ASSERT_TRUE(m_x.IsOpen());
    Swatch swatch({ 1180, 120 });
    ASSERT_TRUE(WaitForColour(swatch, 0xC00000)) << "first paint never shown";

    LetTheWindowGoIdle();
    int calls = 0;
    {
        juce::VBlankAttachment attachment(&swatch, [&] { ++calls; });
        EXPECT_TRUE(qvtest::pumpUntil([&] { return calls >= 5; }, qvtest::kEventWaitMs))
            << "vertical-blank calls: " << calls;
    }

    // Without the listener, repaints still come through.
    swatch.SetColour(0x00A000);
    EXPECT_TRUE(WaitForColour(swatch, 0x00A000));
}

// How often the event loop wakes up within `ms`: each wait of the loop that
// ends with something to dispatch counts once. A thread posts one message at
// the end to wake the last wait (counted too).
int CountEventLoopWakeUps(int ms)
{
    std::atomic<bool> over { false };
    std::thread alarm(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            over = true;
            juce::MessageManager::callAsync([] {});
        });
    int wakeUps = 0;
    while (!over)
    {
        juce::dispatchNextMessageOnSystemQueue(false);
        ++wakeUps;
    }
    alarm.join();
    return wakeUps;
}

// An idle window on a display of its own, with nothing else in the process that
// runs timers: what wakes the loop is the window's repaint timer, which runs
// only on demand. A timer running at the display's refresh rate regardless
// wakes the process about 60 times a second.
TEST(IdleWindowWakeUps, IdleWindowLeavesTheEventLoopAsleep)
{
    ASSERT_TRUE(apptest::UseOwnDisplayForFramework()) << "no X server of the test's own";
    apptest::X11Probe x;
    ASSERT_TRUE(x.IsOpen());
    Swatch swatch({ 40, 40 });
    ASSERT_TRUE(qvtest::pumpUntil([&] { return x.Pixel(swatch.Window(), 24, 24) == 0xC00000; }, qvtest::kEventWaitMs))
        << "first paint never shown";

    // Past the release of the back buffer, the last thing the timer waits for.
    qvtest::pumpFor(4500);
    const int wakeUps = CountEventLoopWakeUps(2000);
    // On demand the timer wakes the loop a few times a second at most (a
    // repaint every 200 ms would be 10 in 2 s); idle, it doesn't run at all.
    EXPECT_LE(wakeUps, 20) << "an idle window woke the event loop " << wakeUps << " times in 2 s";

    // It still wakes for a repaint.
    swatch.SetColour(0x00A000);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return x.Pixel(swatch.Window(), 24, 24) == 0x00A000; }, qvtest::kEventWaitMs));
}
} // namespace
