#pragma once
// What the main window's painter draws from the engine's state, taken at one
// moment, and the rule that tells from two such pictures which parts of the
// window must be painted again. The window's unchanging layer (background,
// images, shadows) is not part of it: it changes only with the theme and the
// size, and either repaints everything.
#include <juce_graphics/juce_graphics.h>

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
juce::Rectangle<int> StatusLine(int width, int height);
// A panel with the drop shadow the window draws under it.
juce::Rectangle<int> ShadowedPanel(juce::Rectangle<int> panel);

// The regions to paint again when the window showed `before` and is to show
// `after`; empty when nothing changed. A new size or theme gives the whole window.
juce::RectangleList<int> Changed(const ViewContent& before, const ViewContent& after);
} // namespace ViewRegions
