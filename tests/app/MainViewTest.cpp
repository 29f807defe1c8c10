// The main window's view: theme, size rule, marks, hit test, About text, the
// user-manual button and sample pixels of the parts with fixed colours.
#include "ViewFixture.h"
#include "app/ThemeColours.h"
#include "support/Launcher.h"

namespace
{
using apptest::ViewTest;

juce::uint32 Rgb(const juce::Image& image, int x, int y)
{
    // The alpha byte is masked off, so the checks compare plain 0xRRGGBB values.
    return image.getPixelAt(x, y).getARGB() & 0xFFFFFF;
}

// The scan is half-open: it covers x from getX up to but not including getRight, and the same for
// y.
int CountRgb(const juce::Image& image, juce::Rectangle<int> area, juce::uint32 rgb)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (Rgb(image, x, y) == rgb)
                ++n;
    return n;
}

// UpdateTheme stores the row and not the device index. Device 7 gives row 0, and so does the log
// line "UpdateTheme(0)". The drag visual takes its text colour from column 2 of that row and its
// background from column 3.
TEST_F(ViewTest, UpdateThemeSelectsTheDeviceRowOrRowZero)
{
    struct Case
    {
        int device;
        int row;
    };
    for (const auto& c : { Case { 3, 3 }, Case { 7, 0 }, Case { 2, 2 }, Case { -1, 0 }, Case { 1, 1 }, Case { 0, 0 } })
    {
        // Failures are tagged with the device index, since one test body runs every case.
        SCOPED_TRACE(c.device);
        m_view->UpdateTheme(c.device);
        EXPECT_EQ(m_view->m_nThemeDevice, c.row);
        EXPECT_EQ(Theme::Colour(1), Theme::TableColour(c.row, 1));
        EXPECT_EQ(m_view->m_dragVisual.findColour(juce::Label::textColourId), Theme::TableColour(c.row, 2));
        EXPECT_EQ(m_view->m_dragVisual.findColour(juce::Label::backgroundColourId), Theme::TableColour(c.row, 3));
        // The log is read again after each call, and trimEnd drops the trailing newline so that
        // endsWith can match the last entry.
        const auto log = (LogFileFolder().getChildFile("QVPlatformUpdater.log")).loadFileAsString();
        EXPECT_TRUE(log.trimEnd().endsWith("UpdateTheme(" + juce::String(c.row) + ")"));
    }

    // A Low Tide pedal: black editors with orange text, alerts on their fixed
    // grey with orange text and a deep orange outline.
    m_view->UpdateTheme(3);
    // UpdateTheme writes into the default look and feel, so widgets without their own look and
    // feel pick up these colours.
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ(lf.findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xFF000000));
    EXPECT_EQ(lf.findColour(juce::TextEditor::textColourId), juce::Colour(0xFFC57000));
    EXPECT_EQ(lf.findColour(juce::AlertWindow::backgroundColourId), juce::Colour(0xFF3F3F3F));
    EXPECT_EQ(lf.findColour(juce::AlertWindow::textColourId), juce::Colour(0xFFC57000));
    EXPECT_EQ(lf.findColour(juce::AlertWindow::outlineColourId), juce::Colour(0xFF6A3000));
    EXPECT_EQ(lf.findColour(juce::Label::textColourId), juce::Colour(0xFF000000));
    EXPECT_EQ(lf.findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFFC57000));
    // Row 0 is selected again so later tests start from it.
    m_view->UpdateTheme(0);
}

TEST_F(ViewTest, WindowSizeFollowsConsoleAndNotifications)
{
    // The console flag and three notification buttons together set the conditions that the size
    // checks below are made under.
    m_view->m_bDebugConsole = true;
    for (int i = 0; i < 3; ++i)
        m_view->m_btnNotifications[i] = std::make_unique<juce::TextButton>("n");

    // Not shown yet: the size waits for the next step.
    m_view->setVisible(false);
    // While hidden, UpdateWindowSize only sets m_bResizePending and leaves the width at 576.
    m_view->UpdateWindowSize();
    EXPECT_TRUE(m_view->m_bResizePending);
    EXPECT_EQ(m_view->getWidth(), 576);

    m_view->setVisible(true);
    m_view->UpdateWindowSize();
    EXPECT_FALSE(m_view->m_bResizePending);
    // With the console shown, the window is 350 pixels wider (926 − 576) and the height stays 534.
    // Turning the console off brings the width back to 576.
    EXPECT_EQ(m_view->getBounds().getWidth(), 926);
    EXPECT_EQ(m_view->getHeight(), 534);

    m_view->m_bDebugConsole = false;
    m_view->UpdateWindowSize();
    EXPECT_EQ(m_view->getWidth(), 576);
    EXPECT_EQ(m_view->getHeight(), 534);
}

TEST(MarkBrightness, FullFor168MsThenFadesOutAt250)
{
    struct Case
    {
        juce::int64 ageMs;
        float brightness;
    };
    // Brightness stays at 1 up to 168 ms, then falls linearly as (250 − age) / 82. At 209 ms that
    // gives 41/82, at 249 ms 1/82, and at 250 ms or later it is 0.
    for (const auto& c : { Case { 0, 1.0f }, Case { 100, 1.0f }, Case { 168, 1.0f }, Case { 209, 41.0f / 82.0f },
                           Case { 249, 1.0f / 82.0f }, Case { 250, 0.0f }, Case { 5000, 0.0f } })
        EXPECT_FLOAT_EQ(MainComponent::MarkBrightness(c.ageMs), c.brightness) << c.ageMs;
}

TEST_F(ViewTest, AboutMenuOnlyOutsideTheControls)
{
    struct Case
    {
        int x, y;
        bool outside;
    };
    // (240,160) lies outside while (250,160) hits UPDATE, which places the button's left edge
    // between those two x values. A hidden USER MANUAL button still counts as a control.
    const Case cases[] = {
        { 10, 60, true },    // header
        { 300, 420, true },  // below the buttons
        { 250, 160, false }, // UPDATE
        { 300, 360, false }, // USER MANUAL, even while hidden
        { 100, 200, false }, // device list
        { 400, 300, false }, // computer list
        { 240, 160, true },  // just left of the buttons
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_view->IsOutsideControls(c.x, c.y), c.outside) << c.x << "," << c.y;
}

TEST_F(ViewTest, AboutTextNamesConnectedOrLastActiveDevice)
{
    auto text = m_view->AboutText();
    EXPECT_TRUE(text.startsWith("Quorin Velde Update Tool:\n\tv1.04.011.0.")) << text;
    // With nothing connected, both device sections read "None"; the system line gives the core
    // count and ends in megabytes of RAM.
    EXPECT_TRUE(text.contains("\n\nConnected Device:\n\tNone\n\nLast Active Device:\n\tNone\n\nYour System:\n\t"))
        << text;
    EXPECT_TRUE(text.contains(" cores, ") && text.endsWith("mb RAM")) << text;

    m_view->GetSettings()->setValue("LastActiveDevice", "Glass Moor");
    m_view->GetSettings()->setValue("LastActiveSerial", "GM-42");
    m_view->GetSettings()->setValue("LastActiveVersion", "v1.02.003.0");
    text = m_view->AboutText();
    EXPECT_TRUE(text.contains("Last Active Device:\n\tGlass Moor\n\tv1.02.003.0\n\tSerial# GM-42\n")) << text;

    // Once a device is themed, has a serial number and has a parsed version, the Connected Device
    // section lists its name, version and serial, and the Last Active section is left out.
    m_view->UpdateTheme(1);
    m_view->m_strSerialNumber = "QV-9";
    m_view->m_deviceVersion.Parse("v1.05.000.0.master.20230301120000");
    text = m_view->AboutText();
    EXPECT_TRUE(text.contains("Connected Device:\n\tVeloran\n\tv1.05.000.0.master.20230301120000\n\tSerial# QV-9\n"))
        << text;
    EXPECT_FALSE(text.contains("Last Active Device"));
    m_view->UpdateTheme(0);
}

TEST_F(ViewTest, UserManualOpensOnceAndHidesWithoutAnAddress)
{
    qvtest::TempFolder work("qvtest-opener");
    const auto record = work.file().getChildFile("calls");
    const auto opener = work.file().getChildFile("opener");
    opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n", false, false,
                           "\n");
    opener.setExecutePermission(true);
    Launcher::SetOpenerForTesting(opener.getFullPathName());

    juce::int64 now = 1000000;
    // The injected clock lets the test move time by hand; OnTimerTick reads it through this
    // lambda.
    m_view->SetClock([&] { return now; });

    // No address for the connected model: the button goes away.
    m_view->m_btnInstructions->setVisible(true);
    // With no document address for the connected model, OpenUserManual hides the button and starts
    // nothing, so no record file is created.
    m_view->OpenUserManual();
    EXPECT_FALSE(m_view->m_btnInstructions->isVisible());
    EXPECT_FALSE(record.exists());

    m_view->GetDeviceKeys().SetDocUrl(0, "https://example.com/manual.pdf");
    m_view->m_btnInstructions->setVisible(true);
    m_view->m_btnInstructions->setEnabled(true);
    m_view->m_btnInstructions->triggerClick();
    // Pumping lets the click's handling run. After it the button is disabled, so the second press
    // launches nothing and the record keeps a single line.
    qvtest::pumpFor(50);
    EXPECT_FALSE(m_view->m_btnInstructions->isEnabled());
    m_view->m_btnInstructions->triggerClick(); // a second press while disabled
    // The opener writes the record in its own time.
    qvtest::pumpUntil([&] { return record.loadFileAsString() == "https://example.com/manual.pdf\n"; },
                      qvtest::kEventWaitMs);
    EXPECT_EQ(record.loadFileAsString(), "https://example.com/manual.pdf\n");

    // The button comes back between 1999 and 2001 ms after the launch, and only through
    // OnTimerTick.
    now += 1999;
    m_view->OnTimerTick();
    EXPECT_FALSE(m_view->m_btnInstructions->isEnabled());
    now += 2;
    m_view->OnTimerTick();
    EXPECT_TRUE(m_view->m_btnInstructions->isEnabled());
    // The launcher's opener is cleared again so later tests do not run the script.
    Launcher::SetOpenerForTesting({});
}

TEST_F(ViewTest, FixedColoursOfTheWindow)
{
    auto shot = m_view->createComponentSnapshot(m_view->getLocalBounds());
    // The text is smoothed, so only part of its pixels match the grey exactly; more than 40 exact
    // matches are enough.
    EXPECT_GT(CountRgb(shot, { 85, 15, 300, 40 }, 0x555555), 40) << "\"NO DEVICE FOUND\" in grey";
    EXPECT_EQ(Rgb(shot, 120, 260), 0x000000u) << "device list in theme colour 4";
    EXPECT_EQ(Rgb(shot, 450, 260), 0x000000u) << "computer list in theme colour 4";

    m_view->m_bDebugConsole = true;
    m_view->m_consoleLines.clear();
    // The "<RED>" prefix gives the line its colour; the area checked is the console's top strip, x
    // from 584 to 917.
    m_view->m_consoleLines.add("<RED>console line");
    // The view is resized by hand because the console needs the wider window.
    m_view->setSize(926, 480);
    shot = m_view->createComponentSnapshot(m_view->getLocalBounds());
    EXPECT_EQ(Rgb(shot, 700, 300), 0x1F1F1Fu) << "console fill";
    EXPECT_GT(CountRgb(shot, { 584, 8, 334, 20 }, 0xFF3F3F), 5) << "tagged console line in its colour";

    m_view->m_bRecoveryMode = true;
    shot = m_view->createComponentSnapshot(m_view->getLocalBounds());
    // Recovery mode draws its banner text in pure red; more than 100 matching pixels show it was
    // drawn.
    EXPECT_GT(CountRgb(shot, { 153, 91, 270, 38 }, 0xFF0000), 100) << "RECOVERY MODE in red";
}
} // namespace
