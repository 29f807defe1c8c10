/*
 * Draws an outline as a child of the alert, sized to enclose one of its buttons, and shows or
 * hides it as Follow is told which button has the focus.
 */
#include "support/AlertFocusMark.h"

AlertFocusMark::AlertFocusMark(juce::Component& alert) : m_alert(alert)
{
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setComponentID("focusMark");
    m_alert.addChildComponent(this);
}

AlertFocusMark::~AlertFocusMark()
{
    m_alert.removeChildComponent(this);
}

void AlertFocusMark::Follow(juce::Component* button)
{
    if (button == nullptr || button->getParentComponent() != &m_alert)
    {
        setVisible(false);
        return;
    }
    // The outset is 4: a 80×24 button at (10,10) gives bounds (6,6,88,32), and paint insets the
    // stroke by 1 so it stays inside those bounds.
    const int outset = kGap + static_cast<int>(kThickness);
    setBounds(button->getBounds().expanded(outset));
    toFront(false);
    setVisible(true);
    repaint();
}

void AlertFocusMark::paint(juce::Graphics& g)
{
    g.setColour(m_alert.findColour(juce::AlertWindow::textColourId));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(kThickness / 2.0f), 3.0f, kThickness);
}
