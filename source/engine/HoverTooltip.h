#pragma once
// The tooltips of one window, watched only while the mouse is over it.
//
// A juce::TooltipWindow polls the mouse eight times a second, and has the
// desktop poll it ten times a second, for as long as it exists. This keeps one
// only while the pointer is over the host component or one of its children: it
// is made when the mouse enters and deleted (its tip hidden) when the mouse
// leaves, so a window that the pointer is not over costs nothing.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HoverTooltip : private juce::MouseListener
{
public:
    HoverTooltip(juce::Component& host, int delayMs);
    ~HoverTooltip() override;

    // The time the mouse must rest on a component before its tip shows; kept
    // for the tooltip windows made later.
    void SetDelay(int ms);
    // Hides the tip that shows, if any.
    void HideTip();

private:
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    juce::Component& m_host;
    int m_delayMs;
    std::unique_ptr<juce::TooltipWindow> m_window;

    JUCE_DECLARE_NON_COPYABLE(HoverTooltip)
};
