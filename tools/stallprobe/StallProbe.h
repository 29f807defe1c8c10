#pragma once
// The longest gap between two runs of a 10 ms timer on the message thread: at
// worst that long a repaint or a key press of the window waits. Used by the
// update bench and the tests that measure the window's responsiveness.
#include <juce_events/juce_events.h>

#include <algorithm>

class StallProbe : private juce::Timer
{
public:
    StallProbe() { startTimer(10); }
    ~StallProbe() override { stopTimer(); }
    double LongestMs() const { return m_longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    double m_last = juce::Time::getMillisecondCounterHiRes();
    double m_longest = 0;
};
