// Painting of the main window: the cached background layer draws exactly what
// painting it each time draws, it is drawn again only for a new size or theme,
// and the regions a refresh repaints cover every pixel that changed.
#include "ViewFixture.h"
#include "app/ThemeColours.h"

#include <functional>

namespace
{
using apptest::ViewTest;

int ChannelDifference(juce::Colour p, juce::Colour q)
{
    return std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                      std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
}

juce::Image Shot(MainComponent& view)
{
    return view.createComponentSnapshot(view.getLocalBounds());
}

// The smallest rectangle holding every pixel in which the two images differ
// by more than `tolerance` in a channel (empty when they are equal).
juce::Rectangle<int> DifferingArea(const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return a.getBounds().getUnion(b.getBounds());
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    int minX = a.getWidth(), minY = a.getHeight(), maxX = -1, maxY = -1;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (ChannelDifference(da.getPixelColour(x, y), db.getPixelColour(x, y)) > tolerance)
            {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0)
        return {};
    return { minX, minY, maxX - minX + 1, maxY - minY + 1 };
}

// Pixels that differ and lie outside `regions`.
int PixelsOutside(const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& regions)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y) && !regions.containsPoint({ x, y }))
                ++n;
    return n;
}

struct Look
{
    const char* name;
    std::function<void(apptest::TestMainComponent&)> apply;
};

// Window states that change what the painter draws, the layer's inputs included.
const Look kLooks[] = {
    { "no device", [](auto&) {} },
    { "Veloran theme", [](auto& v) { v.UpdateTheme(1); } },
    { "Low Tide connected in beta mode",
      [](auto& v) {
          v.UpdateTheme(3);
          v.m_nDeviceIndex = 3;
          v.AppCommon::SetBetaMode(true);
      } },
    { "three notifications",
      [](auto& v) {
          for (int i = 0; i < 3; ++i)
              v.m_btnNotifications[i] = std::make_unique<juce::TextButton>("n");
          v.UpdateWindowSize();
      } },
    { "debug console",
      [](auto& v) {
          v.m_bDebugConsole = true;
          v.m_consoleLines.add("<RED>console line");
          v.UpdateWindowSize();
      } },
    { "recovery mode", [](auto& v) { v.m_bRecoveryMode = true; } },
};
} // namespace

TEST_F(ViewTest, CachedBackgroundLayerPaintsTheSamePixels)
{
    m_view->setVisible(true);
    for (const auto& look : kLooks)
    {
        SCOPED_TRACE(look.name);
        // The cache still holds the previous look's layer when this one is painted.
        look.apply(*m_view);
        const auto cached = Shot(*m_view);
        m_view->m_staticLayer.SetEnabled(false);
        const auto direct = Shot(*m_view);
        m_view->m_staticLayer.SetEnabled(true);
        // A background stretched to a width other than its own is resampled, and
        // the resampling rounds by one level differently where the clip region
        // has holes (opaque children are cut out of a direct paint); the layer is
        // drawn without holes. Anything else must match exactly.
        EXPECT_TRUE(DifferingArea(cached, direct, 1).isEmpty()) << DifferingArea(cached, direct, 1).toString();
        if (m_view->getWidth() == 576)
        {
            EXPECT_TRUE(DifferingArea(cached, direct).isEmpty()) << DifferingArea(cached, direct).toString();
        }
    }
}

TEST_F(ViewTest, BackgroundLayerIsDrawnOncePerSizeAndTheme)
{
    m_view->setVisible(true);
    Shot(*m_view);
    const int first = m_view->m_staticLayer.RenderCount();
    m_view->AddLogLine("Scanning for devices...", false);
    m_view->m_strSerialNumber = "QV-1";
    Shot(*m_view);
    Shot(*m_view);
    EXPECT_EQ(m_view->m_staticLayer.RenderCount(), first) << "texts alone keep the layer";

    m_view->UpdateTheme(2);
    Shot(*m_view);
    EXPECT_EQ(m_view->m_staticLayer.RenderCount(), first + 1) << "a new theme draws it again";

    m_view->m_btnNotifications[0] = std::make_unique<juce::TextButton>("n");
    m_view->UpdateWindowSize();
    Shot(*m_view);
    Shot(*m_view);
    EXPECT_EQ(m_view->m_staticLayer.RenderCount(), first + 2) << "a new size draws it again, once";
}

TEST_F(ViewTest, RefreshRepaintsEveryChangedPixelAndNothingWhenUnchanged)
{
    struct Change
    {
        const char* name;
        std::function<void(apptest::TestMainComponent&)> apply;
    };
    const auto ahead = juce::Time::currentTimeMillis() + 100000; // a mark that stays lit
    const Change changes[] = {
        { "status line", [](auto& v) { v.AddLogLine("<RED>Lost connection.", false); } },
        { "device status", [](auto& v) { v.m_nDeviceIndex = 1; } },
        { "serial number", [](auto& v) { v.m_strSerialNumber = "QV-000123"; } },
        { "transmit mark", [ahead](auto& v) { v.m_tTxActive = ahead; } },
        { "receive mark", [ahead](auto& v) { v.m_tRxActive = ahead; } },
        { "title", [](auto& v) { v.m_nThemeDevice = 2; } },
        { "beta banner", [](auto& v) { v.AppCommon::SetBetaMode(true); } },
        { "forced app update banner", [](auto& v) { v.m_bTestAppUpdate = true; } },
        { "notifications label", [](auto& v) { v.m_btnNotifications[5] = std::make_unique<juce::TextButton>("n"); } },
        { "recovery box", [](auto& v) { v.m_bRecoveryMode = true; } },
        { "settings window", [](auto& v) { v.buttonClicked(v.m_btnOpenSettings.get()); } },
    };
    m_view->setVisible(true);
    m_view->AddLogLine("Scanning for devices.", false);
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        m_view->RefreshView();
        m_view->repaintRequests.clear();
        const auto before = Shot(*m_view);
        const auto shownBefore = m_view->CurrentContent();

        change.apply(*m_view);
        const auto after = Shot(*m_view);
        const auto regions = ViewRegions::Changed(shownBefore, m_view->CurrentContent());
        EXPECT_FALSE(DifferingArea(before, after).isEmpty()) << "the change shows";
        EXPECT_FALSE(regions.isEmpty());
        EXPECT_EQ(PixelsOutside(before, after, regions), 0) << "changed: " << DifferingArea(before, after).toString();

        m_view->RefreshView();
        m_view->RefreshView();
        std::vector<juce::Rectangle<int>> planned(regions.begin(), regions.end());
        EXPECT_EQ(m_view->repaintRequests, planned) << "one refresh repaints them, the next one nothing";
    }
}

TEST_F(ViewTest, UnchangedStatusTextCausesNoRepaint)
{
    m_view->setVisible(true);
    m_view->RefreshView();
    m_view->repaintRequests.clear();

    m_view->AddLogLine("Device connected.", true);
    ASSERT_EQ(m_view->repaintRequests.size(), 1u);
    EXPECT_EQ(m_view->repaintRequests[0], ViewRegions::StatusLine(576, 480));

    for (int i = 0; i < 10; ++i)
        m_view->AddLogLine("Device connected.", true);
    m_view->RefreshView(); // the periodic refresh as well
    EXPECT_EQ(m_view->repaintRequests.size(), 1u);

    m_view->AddLogLine("Idle.", true);
    EXPECT_EQ(m_view->repaintRequests.size(), 2u);
}
