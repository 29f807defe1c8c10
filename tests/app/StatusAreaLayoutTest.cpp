// The texts of the window's status area are read whole: clear of the logo at
// the bottom right and of the settings panel, a long status text over two
// lines, one too long even for those shortened in its longest words only.
#include "app/SettingsLayout.h"
#include "app/ViewRegions.h"

#include <gtest/gtest.h>

namespace
{
const juce::Font& Mono()
{
    static const juce::Font font(juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::plain);
    return font;
}

TEST(StatusAreaLayout, EveryStatusTextIsWholeAndClearOfTheLogo)
{
    const juce::String longName = juce::String::repeatedString("GlassMoor", 22) + ".pst"; // 202 characters
    struct Case
    {
        const char* what;
        juce::String text;
        int lines; // at most
        bool whole; // every character shown as it is
    };
    const Case cases[] = {
        { "short", "Device connected.", 1, true },
        { "the decline of a recovery",
          "Veloran not recovered: still in its bootloader. Unplug it and plug it in again to be asked again.", 2, true },
        { "the decline of an update",
          "Glass Moor not updated: still in its bootloader. Unplug it and plug it in again to be asked again.", 2,
          true },
        { "a change the pedal did not confirm",
          "The Dry Kill change was not confirmed: the pedal did not answer its read-back.", 2, true },
        { "a file that could not be read",
          "A Good.pst could not be read (too short (30 bytes)); nothing was sent.", 2, true },
        { "a refused import", "Presets not loaded: not a preset archive of this pedal (bad header).", 2, true },
        { "a 200-character file name", longName + " could not be read (too short (30 bytes)); nothing was sent.", 2,
          false },
    };
    for (const int height : { 480, 480 + 3 * 18 })
    {
        const auto logo = ViewRegions::Logo(height);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.what) + ", height " + juce::String(height));
            const auto placed = ViewRegions::LayOutStatusText(c.text, Mono(), 576, height);
            ASSERT_GE(placed.size(), 1u);
            ASSERT_LE(static_cast<int>(placed.size()), c.lines);
            juce::StringArray texts;
            for (const auto& line : placed)
            {
                EXPECT_LE(Mono().getStringWidthFloat(line.text), static_cast<float>(line.box.getWidth()))
                    << "cut by its box: " << line.text;
                EXPECT_FALSE(line.box.intersects(logo)) << line.box.toString();
                EXPECT_LE(line.box.getRight(), 576 - 8);
                EXPECT_GE(line.box.getY(), height - 47) << "within the footer";
                texts.add(line.text);
            }
            EXPECT_EQ(placed.back().box, ViewRegions::StatusLowerLine(height)) << "the last line is the status line";
            const auto shown = texts.joinIntoString(" ");
            if (c.whole)
            {
                EXPECT_EQ(shown, c.text);
            }
            else
            {
                EXPECT_TRUE(shown.startsWith("GlassMoor")) << shown;
                EXPECT_TRUE(shown.endsWith(".pst could not be read (too short (30 bytes)); nothing was sent.")) << shown;
            }
        }
        // The device status ends left of the logo too.
        EXPECT_FALSE(ViewRegions::DeviceStatusText(height).intersects(logo));
        EXPECT_TRUE(ViewRegions::StatusLine(576, height).contains(ViewRegions::StatusUpperLine(576, height)));
        EXPECT_TRUE(ViewRegions::StatusLine(576, height).contains(ViewRegions::StatusLowerLine(height)));
    }
}

// Whatever rows a pedal offers, the settings panel and its shadow leave the
// status line clear, and the rows keep room for their captions and controls.
TEST(StatusAreaLayout, TheSettingsPanelLeavesTheStatusLineClear)
{
    const auto status = ViewRegions::StatusLine(576, SettingsLayout::kViewHeight);
    for (int mask = 0; mask < (1 << SettingsLayout::kRows); ++mask)
    {
        SCOPED_TRACE(mask);
        bool shown[SettingsLayout::kRows];
        for (int row = 0; row < SettingsLayout::kRows; ++row)
            shown[row] = (mask & (1 << row)) != 0;
        const auto layout = SettingsLayout::Compute(shown);
        const juce::Rectangle<int> panel { SettingsLayout::kPanelX, SettingsLayout::PanelY(layout),
                                           SettingsLayout::kPanelWidth, SettingsLayout::PanelHeight(layout) };
        EXPECT_FALSE(ViewRegions::ShadowedPanel(panel).intersects(status)) << panel.toString();
        EXPECT_GE(panel.getY(), 0);
        EXPECT_GE(layout.rowStep, 12.0f + 15.0f + 20.0f - 8.0f) << "caption and control overlap";
    }
}
} // namespace
