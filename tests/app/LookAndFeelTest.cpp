// The theme table, the look and feel's fonts and drawing, and the owner that
// keeps it the default look and feel exactly as long as it lives.
#include "app/QvLookAndFeel.h"
#include "app/ThemeColours.h"

#include <gtest/gtest.h>

namespace
{
// RowFor sends devices 0 to 3 to their own rows and every other index checked here, negative ones
// included, to row 0; SelectThemeColours then changes what Theme::Colour returns, pinned by exact
// ARGB values.
TEST(ThemeColours, DeviceIndexSelectsItsRowAndAnythingElseRowZero)
{
    // Each case pairs a device index with the row RowFor must give for it.
    struct Case
    {
        int device;
        int row;
    };
    // The case -2147483647 checks that a very large negative index still falls to row 0; printing
    // c.device names the failing case.
    for (const auto& c : { Case { -1, 0 }, Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 3 }, Case { 4, 0 },
                           Case { 7, 0 }, Case { -2147483647, 0 } })
        EXPECT_EQ(Theme::RowFor(c.device), c.row) << c.device;

    // SelectThemeColours changes a shared selection that Theme::Colour reads, so these checks
    // depend on the order of these calls.
    Theme::SelectThemeColours(2);
    EXPECT_EQ(Theme::Colour(1), juce::Colour(0xFF6095C9));
    EXPECT_EQ(Theme::Colour(3), juce::Colour(0xFF304A64));
    Theme::SelectThemeColours(9);
    EXPECT_EQ(Theme::Colour(1), juce::Colour(0xFFBFBFBF));
    EXPECT_EQ(Theme::Colour(3), juce::Colour(0xFF3F0000));
}

// The button font height grows with the button up to a cap of 10: 12 high gives 7.2 (0.6 × 12), 20
// gives 10 rather than 12, and 40 gives 10; the font is bold in every case.
TEST(QvLookAndFeel, FontsOfButtonsAndComboBoxes)
{
    qv_lookAndFeel lf;
    juce::TextButton button;
    struct ButtonCase
    {
        int height;
        float fontHeight;
    };
    for (const auto& c : { ButtonCase { 20, 10.0f }, ButtonCase { 12, 7.2f }, ButtonCase { 40, 10.0f } })
    {
        const auto font = lf.getTextButtonFont(button, c.height);
        EXPECT_FLOAT_EQ(font.getHeight(), c.fontHeight) << c.height;
        EXPECT_TRUE(font.isBold());
    }

    juce::ComboBox box;
    box.setSize(100, 30);
    // Without a fontSize property the combo box font is 0.85 of the box height (30 × 0.85 = 25.5);
    // a positive fontSize replaces it, and 0 counts as unset.
    EXPECT_FLOAT_EQ(lf.getComboBoxFont(box).getHeight(), 25.5f) << "no cap at 15";
    box.getProperties().set("fontSize", 12);
    EXPECT_FLOAT_EQ(lf.getComboBoxFont(box).getHeight(), 12.0f);
    box.getProperties().set("fontSize", 0);
    EXPECT_FLOAT_EQ(lf.getComboBoxFont(box).getHeight(), 25.5f);
}

// The bar runs on a 400 ms cycle: for 200 ms it grows leftward from a fixed end at 101, then for
// 200 ms it shrinks with its start held at 1. At 500 ms, 500 mod 400 = 100 gives the same span as
// at 100 ms. Widths of 2 or less leave no span at all.
TEST(QvLookAndFeel, EndlessBarGrowsFromTheRightAndShrinksToTheLeft)
{
    struct Case
    {
        int width;
        juce::uint32 ms;
        int start, length;
    };
    // 102 wide: span 100, period 200, one pixel per 2 ms.
    const Case cases[] = {
        { 102, 0, 101, 0 },   { 102, 100, 51, 50 },  { 102, 198, 2, 99 }, { 102, 200, 1, 100 },
        { 102, 300, 1, 50 },  { 102, 398, 1, 1 },    { 102, 400, 101, 0 }, { 102, 500, 51, 50 },
        { 3, 0, 2, 0 },       { 3, 2, 1, 1 },        { 2, 100, 0, 0 },     { 0, 100, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto span = qv_lookAndFeel::EndlessBarSpan(c.width, c.ms);
        EXPECT_EQ(span.getLength(), c.length) << c.width << " @ " << c.ms;
        // The start of an empty span carries no meaning, so it is only compared when the span has
        // length.
        if (c.length > 0)
        {
            EXPECT_EQ(span.getStart(), c.start) << c.width << " @ " << c.ms;
        }
    }
}

TEST(QvLookAndFeel, ProgressBarFillsItsShareAndDrawsTextInTheFillsColourOverTheGround)
{
    Theme::SelectThemeColours(1);
    qv_lookAndFeel lf;
    Theme::ApplyToLookAndFeel(lf);
    double progress = 0.0;
    juce::ProgressBar bar(progress);
    // With lf attached, the bar's colour lookups go through the look and feel that
    // ApplyToLookAndFeel filled.
    bar.setLookAndFeel(&lf);

    juce::Image image(juce::Image::RGB, 102, 20, true);
    {
        // The Graphics lives in its own scope, so it is gone before the image's pixels are read.
        juce::Graphics g(image);
        lf.drawProgressBar(g, bar, 102, 20, 0.5, {});
    }
    EXPECT_EQ(image.getPixelAt(30, 10), juce::Colour(0xFF2FCF2F)) << "filled part in theme colour 2";
    EXPECT_EQ(image.getPixelAt(70, 10), juce::Colour(0xFF000000)) << "rest in theme colour 4";
    EXPECT_EQ(image.getPixelAt(30, 0), juce::Colour(0xFF000000)) << "one pixel of frame";

    {
        juce::Graphics g(image);
        lf.drawProgressBar(g, bar, 102, 20, 0.0, "50%");
    }
    int accent = 0;
    for (int x = 30; x < 72; ++x)
        for (int y = 0; y < 20; ++y)
        {
            // Smoothed text on black: the accent (0x2FCF2F) of varying strength.
            const auto c = image.getPixelAt(x, y);
            // Pixels where the text blends with black keep about the accent's red-to-green ratio
            // (0x2F over 0xCF, under a third). Requiring red above 0 leaves out pure black and any
            // pure-green pixel.
            accent += (c.getGreen() > 0x20 && c.getRed() * 3 < c.getGreen() && c.getRed() > 0) ? 1 : 0;
        }
    EXPECT_GT(accent, 10) << "text over the empty bar in the fill's colour, theme colour 2";
    // Detaching the bar and selecting row 0 again leaves no theme state behind for later tests.
    bar.setLookAndFeel(nullptr);
    Theme::SelectThemeColours(0);
}

TEST(QvLookAndFeel, AlertIconInDeepAccentOnFixedGrey)
{
    // The owner makes its look and feel the default, so the alert below, made without
    // setLookAndFeel, paints with the themed one.
    LookAndFeelOwner owner;
    Theme::SelectThemeColours(3);
    Theme::ApplyToLookAndFeel(owner.get());

    for (auto icon : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon })
    {
        juce::AlertWindow alert("Title", "Text", icon);
        alert.setSize(400, 200);
        juce::Image image(juce::Image::RGB, 400, 200, true);
        juce::Graphics g(image);
        alert.paintEntireComponent(g, false);
        // The icon stands in the column left of the text: a point well inside
        // the shape and away from its character.
        EXPECT_EQ(image.getPixelAt(28, 58), juce::Colour(0xFF6A3000)) << static_cast<int>(icon);
        // The ground is the same fixed grey for both icon types, whatever theme colours are set.
        EXPECT_EQ(image.getPixelAt(300, 150), juce::Colour(0xFF3F3F3F));
        EXPECT_EQ(image.getPixelAt(200, 0), juce::Colour(0xFF6A3000)) << "outline in theme colour 3";
    }
    Theme::SelectThemeColours(0);
}

TEST(LookAndFeelOwner, IsTheDefaultWhileItLivesAndNotAfter)
{
    juce::LookAndFeel* ours = nullptr;
    {
        LookAndFeelOwner owner;
        ours = &owner.get();
        // A widget created while the owner lives picks up that look and feel without being given
        // it.
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
        juce::Label label("l", "text");
        EXPECT_EQ(&label.getLookAndFeel(), ours);
    }
    // Destroying the owner must hand the default role back.
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    // Widgets made afterwards paint with the framework's own look and feel.
    juce::Label label("l", "text");
    label.setSize(50, 20);
    juce::Image image(juce::Image::ARGB, 50, 20, true);
    juce::Graphics g(image);
    // Painting after the owner is gone checks that the label can still draw with the look and feel
    // it now has.
    label.paintEntireComponent(g, false);
    EXPECT_EQ(dynamic_cast<qv_lookAndFeel*>(&label.getLookAndFeel()), nullptr);
}
} // namespace
