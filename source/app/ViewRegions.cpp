#include "app/ViewRegions.h"

namespace ViewRegions
{
// Each box is the text or shape box of the painter widened by a few pixels for
// the text shadow and the glyphs' overhang.

juce::Rectangle<int> Title(int width)
{
    return { 0, 0, width, 76 };
}

juce::Rectangle<int> Banners()
{
    return { 0, 80, 580, 40 };
}

juce::Rectangle<int> NotificationsLabel()
{
    return { 37, 396, 310, 22 };
}

juce::Rectangle<int> RecoveryBox()
{
    // The box (153, 91, 270, 38) and its drop shadow (radius 15, offset 5, 5).
    return { 135, 73, 310, 80 };
}

juce::Rectangle<int> TransmitMark(int height)
{
    return { 6, height - 20, 28, 18 };
}

juce::Rectangle<int> ReceiveMark(int height)
{
    return { 23, height - 20, 28, 18 };
}

juce::Rectangle<int> DeviceStatus(int height)
{
    return { 36, height - 20, 410, 18 };
}

juce::Rectangle<int> StatusLine(int width, int height)
{
    return { 6, height - 35, width - 24, 18 };
}

juce::Rectangle<int> ShadowedPanel(juce::Rectangle<int> panel)
{
    // The list shadow: radius 15, offset (5, 5).
    return panel.isEmpty() ? panel : panel.expanded(12).withTrimmedRight(-10).withTrimmedBottom(-10);
}

juce::RectangleList<int> Changed(const ViewContent& before, const ViewContent& after)
{
    juce::RectangleList<int> regions;
    const int w = after.width;
    const int h = after.height;
    if (before.width != w || before.height != h || before.themeColour != after.themeColour)
    {
        regions.add({ 0, 0, w, h });
        return regions;
    }

    const auto addIf = [&regions](bool changed, juce::Rectangle<int> area)
    {
        if (changed)
            regions.add(area);
    };
    addIf(before.title != after.title, Title(w));
    addIf(before.banners != after.banners, Banners());
    addIf(before.notificationsLabel != after.notificationsLabel, NotificationsLabel());
    addIf(before.recoveryBox != after.recoveryBox, RecoveryBox());
    addIf(before.txBrightness != after.txBrightness, TransmitMark(h));
    addIf(before.rxBrightness != after.rxBrightness, ReceiveMark(h));
    addIf(before.deviceStatus != after.deviceStatus, DeviceStatus(h));
    addIf(before.statusLine != after.statusLine, StatusLine(w, h));
    if (before.settingsPanel != after.settingsPanel)
    {
        addIf(!before.settingsPanel.isEmpty(), ShadowedPanel(before.settingsPanel));
        addIf(!after.settingsPanel.isEmpty(), ShadowedPanel(after.settingsPanel));
    }
    return regions;
}
} // namespace ViewRegions
