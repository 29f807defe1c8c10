// The status line under the device status: the engine keeps only its newest
// line. A message about something the user did holds it for a while
// (StatusLineHold); the tool's own lines meanwhile wait their turn.
#include "engine/AppCommon.h"

void AppCommon::AddLogLine(juce::String text, bool repaintNow)
{
    if (!m_statusHold.Offer(text, Now()))
        return;
    PushStatusLine(text);
    if (repaintNow)
        RefreshView();
}

void AppCommon::SayStatusLine(const juce::String& text)
{
    // Shown whatever holds the line now, and held in its turn.
    m_statusHold.Said(Now());
    PushStatusLine(text);
    RefreshView();
}

void AppCommon::PushStatusLine(const juce::String& text)
{
    m_statusLines.add(text);
    // Only the newest line is ever drawn.
    if (m_statusLines.size() > kStatusLinesKept)
        m_statusLines.removeRange(0, m_statusLines.size() - kStatusLinesKept);
}
