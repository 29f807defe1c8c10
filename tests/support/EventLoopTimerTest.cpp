// The engine's timer: ticks from the message loop's own poll, with the same
// start, restart and stop rules as the framework's timers.
#include "support/EventLoopTimer.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace
{
struct CountingTimer : EventLoopTimer
{
    void timerCallback() override
    {
        ++ticks;
        if (onTick)
            onTick();
    }
    int ticks = 0;
    std::function<void()> onTick;
};

TEST(EventLoopTimer, TicksWhileTheLoopRunsAndNotAfterAStop)
{
    CountingTimer timer;
    EXPECT_FALSE(timer.isTimerRunning());
    timer.startTimer(10);
    EXPECT_TRUE(timer.isTimerRunning());
    EXPECT_EQ(timer.getTimerInterval(), 10);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return timer.ticks >= 3; }, 30000));

    timer.stopTimer();
    EXPECT_FALSE(timer.isTimerRunning());
    const int ticks = timer.ticks;
    qvtest::pumpFor(100);
    EXPECT_EQ(timer.ticks, ticks);
}

// A tick that fell due while the message thread was busy is dropped by a stop
// before the loop runs again, as the framework's timers do: an engine stopped
// for shutdown must not step once more.
TEST(EventLoopTimer, StopDropsATickThatIsDueButNotHandled)
{
    CountingTimer timer;
    timer.startTimer(1);
    juce::Thread::sleep(30);
    timer.stopTimer();
    qvtest::pumpFor(100);
    EXPECT_EQ(timer.ticks, 0);
}

// Starting a running timer again puts its next tick a whole interval away.
TEST(EventLoopTimer, StartingAgainRestartsTheCountdown)
{
    CountingTimer timer;
    timer.startTimer(1);
    juce::Thread::sleep(30);
    timer.startTimer(60000);
    qvtest::pumpFor(200);
    EXPECT_EQ(timer.ticks, 0);
    EXPECT_EQ(timer.getTimerInterval(), 60000);
}

// Several ticks that fell due during one busy stretch come as one callback.
TEST(EventLoopTimer, TicksMissedWhileBusyComeAsOne)
{
    CountingTimer timer;
    timer.startTimer(1);
    juce::Thread::sleep(50);
    timer.onTick = [&] { timer.stopTimer(); };
    qvtest::pumpFor(100);
    EXPECT_EQ(timer.ticks, 1);
}

// A timer deleted by another one's callback in the same round of the loop is
// not called afterwards; also when the deleting callback then runs a nested
// message loop, as an alert shown from an engine step does: the loop's inner
// rounds must not leave the outer round calling a callback that is gone.
class TimerDeletedInTheSameRound : public ::testing::TestWithParam<bool>
{
};

TEST_P(TimerDeletedInTheSameRound, IsNotCalled)
{
    const bool nestedLoop = GetParam();
    CountingTimer first;
    auto second = std::make_unique<CountingTimer>();
    int secondTicks = 0;
    second->onTick = [&] { ++secondTicks; };
    first.onTick = [&] {
        first.stopTimer();
        second.reset();
        if (nestedLoop)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    };
    first.startTimer(1);
    second->startTimer(1);
    juce::Thread::sleep(30); // both fall due before the loop looks
    qvtest::pumpFor(100);
    EXPECT_EQ(first.ticks, 1);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondTicks, 0);
}

INSTANTIATE_TEST_SUITE_P(EventLoopTimer, TimerDeletedInTheSameRound, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "ThenANestedLoop" : "Alone"; });
} // namespace
