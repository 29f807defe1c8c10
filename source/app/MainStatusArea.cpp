// The status area at the bottom of the main window: the device status and the
// newest status line, both clear of the logo (ViewRegions lays them out).
#include "app/MainComponent.h"

#include "app/ThemeColours.h"
#include "app/ViewRegions.h"
#include "support/Utilities.h"

void MainComponent::PaintStatusArea(juce::Graphics& g, const juce::Font& mono, int w, int h)
{
    const auto left = juce::Justification::left;
    g.setFont(mono);
    DrawShadowedText(g, Theme::Colour(1), " | " + DeviceStatusText(true, false), ViewRegions::DeviceStatusText(h),
                     left, true);

    // The engine keeps only the newest status line; the console panel paints
    // itself. A line's colour comes from its leading tag, which is not drawn.
    // A long line takes the line above too, clear of the logo.
    if (m_statusLines.isEmpty())
        return;
    juce::Colour colour;
    const auto text = GetLogLineText(GetCurrentStatusLine(), colour, Theme::Colour(1).getARGB());
    for (const auto& line : ViewRegions::LayOutStatusText(text, mono, w, h))
        DrawShadowedText(g, colour, line.text, line.box, left, true);
}
