#pragma once
// The mark that shows which of an alert's buttons has the keyboard focus: an
// outline around that button, drawn in the alert's text colour. It takes no
// clicks and no focus; it is hidden while no button of the alert has the focus.
#include <juce_gui_basics/juce_gui_basics.h>

class AlertFocusMark : public juce::Component
{
public:
    static constexpr int kGap = 2;
    static constexpr float kThickness = 2.0f;

    explicit AlertFocusMark(juce::Component& alert);
    ~AlertFocusMark() override;
    AlertFocusMark(const AlertFocusMark&) = delete;
    AlertFocusMark& operator=(const AlertFocusMark&) = delete;

    // Puts the mark around `button` (a child of the alert), or hides it (nullptr).
    void Follow(juce::Component* button);

    void paint(juce::Graphics& g) override;

private:
    juce::Component& m_alert;
};
