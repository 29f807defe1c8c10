#pragma once
// How long a message about something the user did stays on the status line.
// Such a message stays until the user acts again and at least kShortestMs
// have passed, whichever is later. A line of the tool's own meanwhile (the
// idle line, scanning, progress, "Lost connection.") does not replace it: the
// newest such line waits and shows once the message may go. A newer message
// about the user's doing takes the line at once.
#include <juce_core/juce_core.h>

class StatusLineHold
{
public:
    static constexpr juce::int64 kShortestMs = 4000;

    // A message about the user's doing was put on the line at `now` (ms).
    void Said(juce::int64 now);
    // The user pressed a mouse button or a key; the press began at `when`
    // (ms, the clock of Said). A press that began before the message was
    // said (the one whose outcome it tells) does not count.
    void UserActed(juce::int64 when);
    // True while a line of the tool's own must not replace the message.
    bool Holds(juce::int64 now) const;
    // A line of the tool's own: true when it may show now; otherwise it is
    // kept (the newest one) for ReleaseDue.
    bool Offer(const juce::String& line, juce::int64 now);
    // Once the message may go: the newest line kept meanwhile, given once;
    // empty when there is none or the message still holds.
    juce::String ReleaseDue(juce::int64 now);

private:
    bool m_bSaid = false;
    juce::int64 m_tSaid = 0;
    bool m_bActedSince = false;
    juce::String m_waiting;
};
