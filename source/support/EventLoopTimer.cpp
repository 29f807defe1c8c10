/*
 * Drives a periodic callback from a Linux timer descriptor that the framework's event loop watches
 * with its other descriptors. Arm writes the interval into the descriptor, and the loop calls back
 * when it becomes readable. OnReadable drains the expiration count and calls timerCallback once. A
 * shared Link lets the registered callback notice that its owner is gone.
 */
#include "support/EventLoopTimer.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

struct EventLoopTimer::Link
{
    EventLoopTimer* owner = nullptr;
};

EventLoopTimer::EventLoopTimer() : m_link(std::make_shared<Link>())
{
    m_link->owner = this;
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    jassert(m_fd >= 0);
    if (m_fd >= 0)
    {
        std::weak_ptr<Link> link = m_link;
        // The lambda holds only a weak reference and checks owner, which the destructor clears
        // before unregistering.
        juce::LinuxEventLoop::registerFdCallback(m_fd, [link](int) {
            if (auto alive = link.lock(); alive != nullptr && alive->owner != nullptr)
                alive->owner->OnReadable();
        });
    }
}

EventLoopTimer::~EventLoopTimer()
{
    m_link->owner = nullptr;
    if (m_fd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(m_fd);
        close(m_fd);
    }
}

void EventLoopTimer::startTimer(int intervalMs)
{
    // Intervals of zero or less become 1 ms, because a zero time would disarm the descriptor
    // instead of starting it.
    Arm(juce::jmax(1, intervalMs));
}

void EventLoopTimer::stopTimer()
{
    Arm(0);
}

void EventLoopTimer::Arm(int intervalMs)
{
    m_nIntervalMs = intervalMs;
    if (m_fd < 0)
        return;
    itimerspec spec {};
    spec.it_value.tv_sec = intervalMs / 1000;
    // 1500 ms gives 1 s and 500000000 ns. Copying it into it_interval makes the timer repeat at
    // the same period.
    spec.it_value.tv_nsec = static_cast<long>(intervalMs % 1000) * 1000000L;
    spec.it_interval = spec.it_value;
    // Setting the time also clears expirations that were not read yet.
    timerfd_settime(m_fd, 0, &spec, nullptr);
}

void EventLoopTimer::OnReadable()
{
    std::uint64_t expirations = 0;
    if (read(m_fd, &expirations, sizeof(expirations)) != static_cast<ssize_t>(sizeof(expirations)))
        return;
    // A tick read after stopTimer is dropped. The number of expirations is ignored, so a backlog
    // produces a single callback.
    if (m_nIntervalMs > 0)
        timerCallback();
}
