#pragma once
// The time the check for updates may take as a whole: the tool's own check,
// then the firmware check of every known model that follows it. Each request
// keeps to its own limits (a reply that trickles in is no stall), yet one
// after the other they could keep UPDATE waiting for many minutes. Once the
// check's own bound has passed, it asks nothing more and ends (logged); what
// it did not ask about keeps what earlier checks stored.
#include <juce_core/juce_core.h>

class UpdateCheckBound
{
public:
    static constexpr int kWholeCheckMs = 60000;
    static constexpr const char* kEndedLine = "The check for updates has reached its time limit: it ends here.";

    // No check under way: never passed.
    UpdateCheckBound() = default;

    // A check that begins now and may run for `ms`.
    static UpdateCheckBound StartingNow(int ms = kWholeCheckMs)
    {
        UpdateCheckBound bound;
        bound.m_endMs = juce::Time::getMillisecondCounterHiRes() + ms;
        return bound;
    }

    bool IsSet() const { return m_endMs > 0; }
    bool HasPassed() const { return IsSet() && juce::Time::getMillisecondCounterHiRes() >= m_endMs; }

private:
    double m_endMs = 0;
};
