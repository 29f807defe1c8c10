#pragma once
// Keeps X events that were read ahead from going unseen.
//
// The framework hands X events to windows only when the X connection's socket
// turns readable. Xlib, though, reads every event that has arrived whenever it
// waits for a reply (a pointer query, a shared-memory paint's completion
// check, ...), and parks it in its own queue. Such an event does not make the
// socket readable again, so on a quiet desktop it waits until some later event
// happens to arrive: a window close or a click can be ignored for good.
//
// Once per display refresh of the watched component's window this looks at
// Xlib's queue (no round trip) and, when events wait there, sends the window
// one harmless client message. Its arrival makes the socket readable and the
// framework then takes the whole queue, in order.
#include <juce_gui_basics/juce_gui_basics.h>

class XEventQueueWake
{
public:
    // Watches the display of `component`'s window for as long as this lives;
    // `component` must outlive it.
    explicit XEventQueueWake(juce::Component& component);
    ~XEventQueueWake();

    // One check: wakes the event loop when events wait in Xlib's queue.
    // Returns true when it sent a wake-up.
    bool CheckQueue();

private:
    juce::Component& m_component;
    juce::VBlankAttachment m_vblank;
    // Refreshes since the last wake-up, while the queue has not been seen empty.
    int m_nRefreshesSinceWake = -1;

    JUCE_DECLARE_NON_COPYABLE(XEventQueueWake)
};
