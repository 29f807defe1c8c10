/*
 * Paints a read-only view of the engine's console list. The panel ignores the mouse and the
 * keyboard. Each paint shows only the last kMaxLines entries, one per fixed row, in the colour
 * that GetLogLineText returns.
 */
#include "app/DebugConsolePanel.h"

#include "app/ThemeColours.h"
#include "support/DebugLogger.h"

DebugConsolePanel::DebugConsolePanel(const juce::StringArray& lines) : m_lines(lines)
{
    setName("DebugConsolePanel");
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
}

void DebugConsolePanel::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xFF1F1F1F));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);

    g.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::plain));
    // With 50 lines, first is 5, so entries 5-49 fill rows 0-44; with fewer than 45 lines,
    // painting starts at 0.
    const int first = juce::jmax(0, m_lines.size() - kMaxLines);
    for (int i = first; i < m_lines.size(); ++i)
    {
        juce::Colour colour;
        const auto text = GetLogLineText(m_lines[i], colour, Theme::Colour(1).getARGB());
        g.setColour(colour);
        g.drawText(text, 4, 4 + kLineHeight * (i - first), getWidth() - 8, kLineHeight, juce::Justification::left,
                   true);
    }
}
