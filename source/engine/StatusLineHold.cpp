/*
 * Said stamps a user message, UserActed notes a later press, and while Holds is true Offer keeps
 * only the newest tool line for ReleaseDue.
 */
#include "engine/StatusLineHold.h"

#include <utility>

void StatusLineHold::Said(juce::int64 now)
{
    m_bSaid = true;
    m_tSaid = now;
    m_bActedSince = false;
    m_waiting.clear();
}

void StatusLineHold::UserActed(juce::int64 when)
{
    if (m_bSaid && when > m_tSaid)
        m_bActedSince = true;
}

bool StatusLineHold::Holds(juce::int64 now) const
{
    // Said at 1000 and a press at 2000: held until 5000; with no press it holds until one comes.
    return m_bSaid && (!m_bActedSince || now - m_tSaid < kShortestMs);
}

bool StatusLineHold::Offer(const juce::String& line, juce::int64 now)
{
    if (!Holds(now))
    {
        m_bSaid = false;
        m_waiting.clear();
        return true;
    }
    m_waiting = line;
    return false;
}

juce::String StatusLineHold::ReleaseDue(juce::int64 now)
{
    if (!m_bSaid || Holds(now))
        return {};
    m_bSaid = false;
    return std::exchange(m_waiting, {});
}
