#pragma once
// Read-only text boxes that alerts carry as custom components. The caller
// creates a box for an alert whose width is already final, adds it with
// AlertWindow::addCustomComponent and deletes it after the alert.
#include <juce_gui_basics/juce_gui_basics.h>

// "Additional info:" and a text, small, without outline (the error dialog).
class AlertExtraInfo : public juce::TextEditor
{
public:
    AlertExtraInfo(juce::AlertWindow& owner, const juce::String& text);
    ~AlertExtraInfo() override = default;
};

// A changelog inside an update alert, outlined in black, wider than the alert text.
class AlertChangelogDisplay : public juce::TextEditor
{
public:
    AlertChangelogDisplay(juce::AlertWindow& owner, const juce::String& text);
    ~AlertChangelogDisplay() override = default;
};

// One blank line of space under a changelog.
class AlertSpacer : public juce::TextEditor
{
public:
    explicit AlertSpacer(juce::AlertWindow& owner);
    ~AlertSpacer() override = default;
};
