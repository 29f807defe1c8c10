// An X event that Xlib read ahead (while it waited for some reply) must still
// reach the window on a quiet desktop, where no later event comes to wake the
// event loop. The framework's window system (patched) hands such events out.
// The window lives on an X server of its own: on the shared test display other
// programs' windows send events that wake the loop and hide the fault.
#include <gtest/gtest.h>

// Xlib's macros clash with the test framework's names: its headers come last.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "AppHarness.h"
#include "common/TestSupport.h"

#include <X11/Xlib.h>

#include <memory>

namespace
{
struct QuietWindow : juce::Component
{
    QuietWindow()
    {
        setOpaque(true);
        setBounds(40, 40, 200, 120);
        addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        setVisible(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
};

class XEventReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(apptest::UseOwnDisplayForFramework()) << "no X server of the test's own";
        auto* system = juce::XWindowSystem::getInstance();
        m_display = system != nullptr ? system->getDisplay() : nullptr;
        ASSERT_NE(m_display, nullptr) << "no X display";
        m_other = XOpenDisplay(DisplayString(m_display));
        ASSERT_NE(m_other, nullptr);
    }

    void TearDown() override
    {
        if (m_other != nullptr)
            XCloseDisplay(m_other);
    }

    // Another client moves the window; this process then asks the server
    // where the pointer is (as a tooltip's poll does) and waits for the reply,
    // which reads the move's notification into Xlib's queue without anybody
    // looking at it.
    void MoveWindowAndReadAhead(QuietWindow& window, int x, int y)
    {
        const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
        XMoveWindow(m_other, handle, x, y);
        XSync(m_other, False);
        juce::Desktop::getInstance().getMousePosition();
        auto* symbols = juce::X11Symbols::getInstance();
        ASSERT_GT(symbols->xEventsQueued(m_display, QueuedAlready), 0) << "the move was not read ahead";
    }

    ::Display* m_display = nullptr;
    Display* m_other = nullptr;
};

TEST_F(XEventReadAheadTest, EventReadAheadReachesTheWindow)
{
    QuietWindow window;
    ASSERT_TRUE(qvtest::pumpUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }, 30000));
    // Let the first paint and its completion pass, so that the desktop is quiet.
    qvtest::pumpFor(1000);

    MoveWindowAndReadAhead(window, 321, 123);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return window.getScreenPosition().x == 321; }, 20000))
        << "the window never learnt that it moved: at " << window.getScreenPosition().x;
}
} // namespace
