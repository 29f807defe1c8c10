#pragma once
// The debug console's column to the right of the main view: the newest log
// lines in their tag colours on a dark panel. It paints itself, so a new line
// repaints only the panel.
#include <juce_gui_basics/juce_gui_basics.h>

class DebugConsolePanel : public juce::Component
{
public:
    // Where the panel sits in the main view.
    static constexpr int kX = 584, kY = 8, kWidth = 334, kHeight = 464;
    static constexpr int kLineHeight = 10;
    static constexpr int kMaxLines = 45;

    // `lines` is the engine's console list; the panel only reads it.
    explicit DebugConsolePanel(const juce::StringArray& lines);

    void paint(juce::Graphics& g) override;

private:
    const juce::StringArray& m_lines;

    JUCE_DECLARE_NON_COPYABLE(DebugConsolePanel)
};
