/*
 * Keeps the X keyboard focus on a small window of its own, on a separate X connection, and hands
 * it to another window on request. The constructor maps the window and starts a worker thread
 * running Run, which alone uses the connection. Take and GiveTo post one request under m_lock
 * through Ask and poll until Run marks it done with a result. While keeping, Run answers each
 * FocusOut on its window by taking the focus back, and it restamps m_heldSinceMs, which
 * WaitUntilHeld reads.
 */
#include "FocusKeeper.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>

#include <poll.h>

namespace apptest
{
namespace
{
Display* D(void* p)
{
    return static_cast<Display*>(p);
}

long long NowMs()
{
    return static_cast<long long>(juce::Time::getMillisecondCounterHiRes());
}

bool IsShownWindow(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool HasFocus(Display* display, Window window)
{
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == window;
}
} // namespace

// On a failed XOpenDisplay no window or thread is made, m_bReady stays false, and every request
// then returns false.
FocusKeeper::FocusKeeper() : m_display(XOpenDisplay(nullptr))
{
    if (m_display == nullptr)
        return;
    auto* display = D(m_display);
    XSetWindowAttributes attributes {};
    attributes.event_mask = FocusChangeMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask;
    attributes.override_redirect = False;
    m_window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 120, 60, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask, &attributes);
    XStoreName(display, m_window, "focus keeper");
    XMapWindow(display, m_window);
    // Flushes the create and map requests so the worker's viewability checks can see the mapped
    // window.
    XSync(display, False);
    m_thread = std::thread([this] { Run(); });
    // Blocks for up to 10 s until Run reports the window viewable; readiness can still be false
    // afterwards.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (!m_bReady && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(5);
}

FocusKeeper::~FocusKeeper()
{
    // The thread must be joined before the window is destroyed and the display closed, because Run
    // uses both until it sees m_bStop.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_display != nullptr)
    {
        XDestroyWindow(D(m_display), m_window);
        XCloseDisplay(D(m_display));
    }
}

bool FocusKeeper::Take()
{
    return Ask(Request::Take, 0);
}

bool FocusKeeper::GiveTo(unsigned long window)
{
    return Ask(Request::Give, window);
}

bool FocusKeeper::WaitUntilHeld(int quietMs, int timeoutMs)
{
    const auto end = NowMs() + timeoutMs;
    while (NowMs() < end)
    {
        const auto since = m_heldSinceMs.load();
        // 0 means not held. For example, held since 1000 with quietMs 500 returns true once NowMs
        // reaches 1500; a retake restamps the time and restarts the span.
        if (since != 0 && NowMs() - since >= quietMs)
            return true;
        juce::Thread::sleep(5);
    }
    return false;
}

bool FocusKeeper::Ask(Request request, unsigned long target)
{
    if (!m_bReady)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_request = request;
        m_target = target;
        // Clearing m_bDone is what makes Run pick the request up. A second Ask while one is
        // pending overwrites it.
        m_bDone = false;
    }
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bDone)
                return m_bResult;
        }
        juce::Thread::sleep(1);
    }
    return false;
}

void FocusKeeper::Run()
{
    // The display connection is used by this thread alone.
    auto* display = D(m_display);
    const auto take = [&]
    {
        if (!IsShownWindow(display, m_window))
            return false;
        XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
        XSync(display, False);
        return HasFocus(display, m_window);
    };
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // Waits up to 10 s for the window to become viewable, since mapping is asynchronous.
    while (!IsShownWindow(display, m_window) && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(5);
    m_bReady = IsShownWindow(display, m_window);

    while (!m_bStop)
    {
        Request request = Request::Idle;
        unsigned long target = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A request is read only while m_bDone is false, so a finished one is not run twice.
            if (!m_bDone)
            {
                request = m_request;
                target = m_target;
            }
        }
        if (request != Request::Idle)
        {
            bool result = false;
            if (request == Request::Take)
            {
                m_bKeeping = true;
                result = take();
                // A failed take stores 0, so WaitUntilHeld never counts it as held.
                m_heldSinceMs = result ? NowMs() : 0;
            }
            else
            {
                // Keeping is cleared before the focus is given away, so the resulting FocusOut
                // does not trigger a retake.
                m_bKeeping = false;
                m_heldSinceMs = 0;
                if (IsShownWindow(display, target))
                {
                    XSetInputFocus(display, target, RevertToParent, CurrentTime);
                    XSync(display, False);
                    result = HasFocus(display, target);
                }
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_request = Request::Idle;
            m_bResult = result;
            m_bDone = true;
        }

        // Drains every queued event before sleeping, so that FocusOut events are handled without
        // delay.
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == FocusOut && event.xfocus.window == m_window && m_bKeeping)
            {
                // Another window took the focus: take it back, as a window
                // manager that keeps it with the window typed into does.
                if (!HasFocus(display, m_window))
                    m_heldSinceMs = take() ? NowMs() : 0;
            }
        }
        pollfd entry { ConnectionNumber(display), POLLIN, 0 };
        // Sleeps at most 2 ms, or less if the X socket has data, so requests and events are picked
        // up promptly without spinning.
        poll(&entry, 1, 2);
    }
}
} // namespace apptest
