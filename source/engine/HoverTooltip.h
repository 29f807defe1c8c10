#pragma once
// The tooltips of one window, watched only while the mouse is over it.
//
// A juce::TooltipWindow polls the mouse eight times a second for as long as it
// exists, and listens to the whole desktop's mouse events, which the desktop
// gets by asking the X server for the pointer ten times a second. This keeps a
// tooltip window only while the pointer is over the host component or one of
// its children: it is made when the mouse enters and deleted (its tip hidden)
// when the mouse leaves, so a window that the pointer is not over costs
// nothing. Its tips only ever show over the host, so the host's own mouse
// events (a click or the wheel hides a tip) stand in for the desktop's.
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
    int GetDelay() const { return m_delayMs; }
    // Hides the tip that shows, if any.
    void HideTip();

private:
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The tooltip window's handlers of the events it would get from the desktop.
    juce::MouseListener& TooltipEvents();

    juce::Component& m_host;
    int m_delayMs;
    std::unique_ptr<juce::TooltipWindow> m_window;

    JUCE_DECLARE_NON_COPYABLE(HoverTooltip)
};
