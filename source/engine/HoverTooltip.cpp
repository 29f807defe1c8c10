/*
 * Shows tooltips for a component and its children only while the mouse is over them: the first
 * entry builds a tooltip window, later enter, press and wheel events are forwarded to it, and
 * leaving for good destroys it, so the next entry builds a fresh one.
 */
#include "engine/HoverTooltip.h"

HoverTooltip::HoverTooltip(juce::Component& host, int delayMs) : m_host(host), m_delayMs(delayMs)
{
    m_host.addMouseListener(this, true);
}

HoverTooltip::~HoverTooltip()
{
    m_host.removeMouseListener(this);
}

void HoverTooltip::SetDelay(int ms)
{
    m_delayMs = ms;
    // Without a window the delay waits in m_delayMs for the next one built.
    if (m_window != nullptr)
        m_window->setMillisecondsBeforeTipAppears(ms);
}

void HoverTooltip::HideTip()
{
    if (m_window != nullptr)
        m_window->hideTip();
}

void HoverTooltip::mouseEnter(const juce::MouseEvent& e)
{
    if (m_window == nullptr)
    {
        m_window = std::make_unique<juce::TooltipWindow>(&m_host, m_delayMs);
        // Drops the window's desktop-wide listening, so it sees only the events this class
        // forwards.
        juce::Desktop::getInstance().removeGlobalMouseListener(m_window.get());
    }
    else
    {
        TooltipEvents().mouseEnter(e);
    }
}

void HoverTooltip::mouseDown(const juce::MouseEvent& e)
{
    if (m_window != nullptr)
        TooltipEvents().mouseDown(e);
}

void HoverTooltip::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (m_window != nullptr)
        TooltipEvents().mouseWheelMove(e, wheel);
}

juce::MouseListener& HoverTooltip::TooltipEvents()
{
    // Callers check m_window first, since this dereferences it unconditionally.
    return *m_window;
}

void HoverTooltip::mouseExit(const juce::MouseEvent& e)
{
    // The mouse has already moved on: from one child to another it is still
    // over the window.
    auto* now = e.source.getComponentUnderMouse();
    if (now == &m_host || m_host.isParentOf(now))
        return;
    m_window.reset();
}
