#pragma once
// The one way the views build their text buttons.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A text button whose component name is `name`, added to `parent` as a visible
// child with `listener`, then given its text, tooltip, enabled state and
// visibility.
std::unique_ptr<juce::TextButton> MakeTextButton(juce::Component& parent, juce::Button::Listener& listener,
                                                 const char* name, const char* text, const char* tooltip,
                                                 bool enabled = true, bool visible = true);
