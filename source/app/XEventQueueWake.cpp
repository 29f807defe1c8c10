// The framework's X declarations (its X11 function table and window system)
// come with its header only when asked for before the first include of it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/XEventQueueWake.h"

namespace
{
// A wake-up whose event has not been taken yet is not repeated before this
// many refreshes have passed.
constexpr int kRefreshesBeforeRepeat = 10;
} // namespace

XEventQueueWake::XEventQueueWake(juce::Component& component)
    : m_component(component), m_vblank(&component, [this] { CheckQueue(); })
{
}

XEventQueueWake::~XEventQueueWake() = default;

bool XEventQueueWake::CheckQueue()
{
#if JUCE_LINUX
    auto* peer = m_component.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;

    // The framework's own X library, loaded at run time; the same connection.
    auto* x = juce::X11Symbols::getInstance();

    // QueuedAlready only counts what Xlib holds; it never reads the socket.
    if (x->xEventsQueued(display, QueuedAlready) == 0)
    {
        m_nRefreshesSinceWake = -1;
        return false;
    }
    if (m_nRefreshesSinceWake >= 0 && ++m_nRefreshesSinceWake < kRefreshesBeforeRepeat)
        return false;

    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // A message type the framework does not handle: it is dropped on arrival.
    event.xclient.message_type = x->xInternAtom(display, "_QV_EVENT_QUEUE_WAKE", False);
    event.xclient.format = 32;
    x->xSendEvent(display, window, False, NoEventMask, &event);
    x->xFlush(display);
    m_nRefreshesSinceWake = 0;
    return true;
#else
    return false;
#endif
}
