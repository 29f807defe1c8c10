/*
 * Creates a text button, attaches it to its parent and listener, and applies the given text,
 * tooltip and states.
 */
#include "app/TextButtons.h"

std::unique_ptr<juce::TextButton> MakeTextButton(juce::Component& parent, juce::Button::Listener& listener,
                                                 const char* name, const char* text, const char* tooltip,
                                                 bool enabled, bool visible)
{
    auto button = std::make_unique<juce::TextButton>(name);
    parent.addAndMakeVisible(*button);
    button->addListener(&listener);
    button->setButtonText(text);
    button->setTooltip(tooltip);
    button->setEnabled(enabled);
    // Overrides the visibility that addAndMakeVisible set.
    button->setVisible(visible);
    return button;
}
