#pragma once
// A message-thread timer that the event loop's own poll wakes.
//
// The framework's timers run on a thread of their own that wakes for each
// callback, posts a message to the message thread and waits for it to be
// handled: three to five wake-ups per tick across two threads. A timer that
// ticks all day long (the engine's) costs far less as a timer descriptor that
// the message loop polls with its other descriptors: one wake-up per tick.
//
// Same use as juce::Timer: startTimer (again) restarts the countdown,
// stopTimer drops a tick that is due but not yet handled, and timerCallback
// runs on the message thread. Ticks that fall due while the message thread is
// busy are handled as one.
#include <memory>

class EventLoopTimer
{
public:
    EventLoopTimer();
    virtual ~EventLoopTimer();

    EventLoopTimer(const EventLoopTimer&) = delete;
    EventLoopTimer& operator=(const EventLoopTimer&) = delete;

    virtual void timerCallback() = 0;

    // The first tick comes `intervalMs` from now, then one every `intervalMs`.
    void startTimer(int intervalMs);
    void stopTimer();
    bool isTimerRunning() const { return m_nIntervalMs > 0; }
    int getTimerInterval() const { return m_nIntervalMs; }

private:
    struct Link;

    void Arm(int intervalMs);
    void OnReadable();

    int m_fd = -1;
    int m_nIntervalMs = 0;
    // Shared with the event loop's callback, which may outlive this object
    // until the loop's current round is over.
    std::shared_ptr<Link> m_link;
};
