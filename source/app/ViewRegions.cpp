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
    return DeviceStatusText(height).expanded(4, 4);
}

juce::Rectangle<int> StatusLine(int width, int height)
{
    return StatusUpperLine(width, height).getUnion(StatusLowerLine(height)).expanded(4, 4);
}

juce::Rectangle<int> Logo(int height)
{
    return { 414, height - 30, 154, 20 };
}

namespace
{
// Room between a text and the logo.
constexpr int kLogoGap = 8;
} // namespace

juce::Rectangle<int> DeviceStatusText(int height)
{
    return { 40, height - 16, Logo(height).getX() - kLogoGap - 40, 10 };
}

juce::Rectangle<int> StatusLowerLine(int height)
{
    return { 10, height - 31, Logo(height).getX() - kLogoGap - 10, 10 };
}

juce::Rectangle<int> StatusUpperLine(int width, int height)
{
    return { 10, height - 42, width - 20, 10 };
}

namespace
{
float WidthOf(const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat(text);
}

// Splits `text` into what fits in `width` (at a blank where there is one)
// and the rest.
std::pair<juce::String, juce::String> TakeLine(const juce::String& text, const juce::Font& font, float width)
{
    if (WidthOf(font, text) <= width)
        return { text, {} };
    // The longest beginning that fits (the width grows with the length).
    int fits = 0;
    int over = text.length();
    while (over - fits > 1)
    {
        const int middle = (fits + over) / 2;
        if (WidthOf(font, text.substring(0, middle)) <= width)
            fits = middle;
        else
            over = middle;
    }
    const int blank = text.substring(0, fits + 1).lastIndexOfChar(' ');
    const int cut = blank > 0 ? blank : juce::jmax(1, fits);
    return { text.substring(0, cut).trimEnd(), text.substring(cut).trimStart() };
}

// The two lines when `text` fits them, else nothing: the lower line (the
// status line's own place) takes the longest end that fits it, at a blank,
// the upper line the rest.
std::vector<PlacedText> Wrap(const juce::String& text, const juce::Font& font, int width, int height)
{
    const auto upper = StatusUpperLine(width, height);
    const auto lower = StatusLowerLine(height);
    const auto fitsLower = [&](const juce::String& part) {
        return WidthOf(font, part) <= static_cast<float>(lower.getWidth());
    };
    for (int blank = text.indexOfChar(' '); blank >= 0; blank = text.indexOfChar(blank + 1, ' '))
    {
        const auto rest = text.substring(blank + 1).trimStart();
        if (!fitsLower(rest))
            continue;
        const auto first = text.substring(0, blank).trimEnd();
        if (WidthOf(font, first) <= static_cast<float>(upper.getWidth()))
            return { { first, upper }, { rest, lower } };
        break;
    }
    // No blank to break at that suits: the beginning that fills the upper line.
    const auto [first, rest] = TakeLine(text, font, static_cast<float>(upper.getWidth()));
    if (rest.isEmpty() || !fitsLower(rest))
        return {};
    return { { first, upper }, { rest, lower } };
}

// `text` with the middle of its longest word cut by `count` characters.
juce::String CutLongestWord(const juce::String& text, int count)
{
    auto words = juce::StringArray::fromTokens(text, " ", {});
    int longest = -1;
    for (int i = 0; i < words.size(); ++i)
        if (longest < 0 || words[i].length() > words[longest].length())
            longest = i;
    if (longest < 0 || words[longest].length() <= 8)
        return {};
    auto& word = words.getReference(longest);
    const int keep = juce::jmax(6, word.length() - count - 3);
    word = word.substring(0, (keep + 1) / 2) + "..." + word.substring(word.length() - keep / 2);
    return words.joinIntoString(" ");
}
} // namespace

std::vector<PlacedText> LayOutStatusText(const juce::String& text, const juce::Font& font, int width, int height)
{
    const auto lower = StatusLowerLine(height);
    if (WidthOf(font, text) <= static_cast<float>(lower.getWidth()))
        return { { text, lower } };
    auto shortened = text;
    for (;;)
    {
        if (auto lines = Wrap(shortened, font, width, height); !lines.empty())
            return lines;
        auto cut = CutLongestWord(shortened, 4);
        if (cut.isEmpty() || cut == shortened)
            break;
        shortened = cut;
    }
    // Nothing left to shorten: the lower line ends in an ellipsis.
    const auto [first, rest] = TakeLine(shortened, font, static_cast<float>(StatusUpperLine(width, height).getWidth()));
    return { { first, StatusUpperLine(width, height) }, { rest, lower } };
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
