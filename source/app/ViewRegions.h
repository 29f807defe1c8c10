#pragma once
// What the main window's painter draws from the engine's state, taken at one
// moment, and the rule that tells from two such pictures which parts of the
// window must be painted again. The window's unchanging layer (background,
// images, shadows) is not part of it: it changes only with the theme and the
// size, and either repaints everything.
#include <juce_graphics/juce_graphics.h>

#include <vector>

struct ViewContent
{
    int width = 0;
    int height = 0;
    juce::uint32 themeColour = 0; // theme colour 1: icon, logo, texts

    juce::String title;   // device title (name, sub-name, beta mark)
    juce::String banners; // develop build, beta key, forced app update
    bool notificationsLabel = false;
    bool recoveryBox = false;
    float txBrightness = 0.0f;
    float rxBrightness = 0.0f;
    juce::String deviceStatus;
    juce::String statusLine;
    juce::Rectangle<int> settingsPanel; // empty while the settings window is hidden
};

namespace ViewRegions
{
// Where each part is drawn in a window of the given size, shadows included.
juce::Rectangle<int> Title(int width);
juce::Rectangle<int> Banners();
juce::Rectangle<int> NotificationsLabel();
juce::Rectangle<int> RecoveryBox();
juce::Rectangle<int> TransmitMark(int height);
juce::Rectangle<int> ReceiveMark(int height);
juce::Rectangle<int> DeviceStatus(int height);
// Both lines of the status line (see StatusTextBoxes), shadows included.
juce::Rectangle<int> StatusLine(int width, int height);
// The logo at the bottom right as drawn: 154 x 20, centred in (406, h - 30, 170, 20).
juce::Rectangle<int> Logo(int height);

// Where the texts of the status area go, so that each is read whole: the
// device status (" | ...") and the status line's lower line end left of the
// logo; a status text too long for that line takes the line above it too,
// which runs across the window above the logo.
juce::Rectangle<int> DeviceStatusText(int height);
juce::Rectangle<int> StatusLowerLine(int height);
juce::Rectangle<int> StatusUpperLine(int width, int height);

struct PlacedText
{
    juce::String text;
    juce::Rectangle<int> box;
};
// Lays a status text out in `font`: on the lower line when it fits there,
// else wrapped at its blanks over the upper and the lower line (a word longer
// than a line is broken). A text too long even for both keeps its beginning
// and its end: its longest words lose their middles ("..."), so that what
// happened and why are read whole.
std::vector<PlacedText> LayOutStatusText(const juce::String& text, const juce::Font& font, int width, int height);
// A panel with the drop shadow the window draws under it.
juce::Rectangle<int> ShadowedPanel(juce::Rectangle<int> panel);

// The regions to paint again when the window showed `before` and is to show
// `after`; empty when nothing changed. A new size or theme gives the whole window.
juce::RectangleList<int> Changed(const ViewContent& before, const ViewContent& after);
} // namespace ViewRegions
