// Tooltips are watched only while the mouse is over the window, and still
// show as before when it rests on a component that has one. The mouse moves
// are fed to the window's peer as the X server's events would be, on an X
// display of the test's own (nobody else's pointer, focus or windows).
#include "AppHarness.h"
#include "common/TestSupport.h"
#include "engine/HoverTooltip.h"

#include <gtest/gtest.h>

namespace
{
// The framework keeps its X connection for the whole process, so the display
// lives as long as the test program.
apptest::X11Probe& PrivateX()
{
    static auto* display = new apptest::PrivateDisplay();
    static auto* probe = new apptest::X11Probe();
    (void) display;
    return *probe;
}

class Host : public juce::Component
{
public:
    Host()
    {
        setOpaque(true);
        for (auto* b : { &first, &second })
            addAndMakeVisible(*b);
        first.setBounds(10, 10, 80, 30);
        first.setTooltip("first tip");
        second.setBounds(100, 10, 80, 30);
        second.setTooltip("second tip");
        setBounds(100, 100, 200, 120);
        addToDesktop(0);
        setVisible(true);
    }
    ~Host() override { removeFromDesktop(); }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF404040)); }

    juce::TooltipWindow* Tooltips() const
    {
        for (auto* child : getChildren())
            if (auto* window = dynamic_cast<juce::TooltipWindow*>(child))
                return window;
        return nullptr;
    }

    // Moves the mouse to `pos` (window coordinates; outside the window leaves it).
    void MoveMouse(juce::Point<float> pos)
    {
        getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    void TurnWheel(juce::Point<float> pos)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 0.5f;
        getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, pos,
                                    juce::Time::currentTimeMillis(), wheel);
    }

    juce::TextButton first { "first" }, second { "second" };
};

class HoverTooltipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.IsOpen()) << "no Xvfb of the test's own";
        m_host = std::make_unique<Host>();
        const auto window = reinterpret_cast<unsigned long>(m_host->getPeer()->getNativeHandle());
        // Shown on this display, and the active window: tips show only in the
        // foreground application.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return m_x.Pixel(window, 195, 115) == 0x404040; }, qvtest::kEventWaitMs));
        m_host->toFront(true);
        ASSERT_TRUE(qvtest::pumpUntil([] { return juce::Process::isForegroundProcess(); }, qvtest::kEventWaitMs));
    }
    void TearDown() override { m_host.reset(); }

    apptest::X11Probe& m_x = PrivateX();
    std::unique_ptr<Host> m_host;
};

TEST_F(HoverTooltipTest, WatchedOnlyWhileTheMouseIsOverTheWindow)
{
    HoverTooltip tips(*m_host, 200);
    EXPECT_EQ(m_host->Tooltips(), nullptr) << "a tooltip window while the mouse is elsewhere";

    m_host->MoveMouse({ 150.0f, 100.0f }); // on the window itself
    ASSERT_NE(m_host->Tooltips(), nullptr);
    const auto* made = m_host->Tooltips();

    m_host->MoveMouse({ 20.0f, 20.0f });  // onto a child
    m_host->MoveMouse({ 120.0f, 20.0f }); // from one child to the other
    m_host->MoveMouse({ 150.0f, 100.0f }); // back to the window
    EXPECT_EQ(m_host->Tooltips(), made) << "moves within the window keep the same tooltip window";

    m_host->MoveMouse({ -40.0f, -40.0f });
    EXPECT_EQ(m_host->Tooltips(), nullptr) << "the tooltip window outlived the mouse's stay";

    // Straight from a child to the outside, and in again.
    m_host->MoveMouse({ 20.0f, 20.0f });
    EXPECT_NE(m_host->Tooltips(), nullptr);
    m_host->MoveMouse({ 20.0f, 400.0f });
    EXPECT_EQ(m_host->Tooltips(), nullptr);
}

TEST_F(HoverTooltipTest, TipShowsAfterTheDelayThatIsSetAndGoesWhenTheMouseLeaves)
{
    HoverTooltip tips(*m_host, 200);
    tips.SetDelay(150000); // held off (as during a flash) while no tooltip window exists
    m_host->MoveMouse({ 20.0f, 20.0f });
    auto* window = m_host->Tooltips();
    ASSERT_NE(window, nullptr);
    qvtest::pumpFor(1500); // several of the window's polls
    EXPECT_FALSE(window->isVisible()) << "the tip ignored the time set before the mouse came";

    tips.SetDelay(100); // and for the window that exists
    ASSERT_TRUE(qvtest::pumpUntil([&] { return window->isVisible(); }, qvtest::kEventWaitMs)) << "no tip shown";

    tips.HideTip();
    EXPECT_FALSE(window->isVisible());

    m_host->MoveMouse({ 120.0f, 20.0f });
    ASSERT_TRUE(qvtest::pumpUntil([&] { return window->isVisible(); }, qvtest::kEventWaitMs))
        << "no tip for the second button";

    // The wheel hides a tip, as before, though the desktop's events are not watched.
    m_host->TurnWheel({ 120.0f, 20.0f });
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !window->isVisible(); }, qvtest::kEventWaitMs))
        << "the wheel left the tip showing";

    m_host->MoveMouse({ -40.0f, -40.0f });
    EXPECT_EQ(m_host->Tooltips(), nullptr);
}
} // namespace
