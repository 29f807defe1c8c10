// The progress window and its owner: one window at a time, messages shown
// within a timer period, quick close, and no dangling pointer when the window
// ends by itself or an alert is shown over it.
#include "ModalResponder.h"
#include "ViewFixture.h"

namespace
{
using apptest::ViewTest;

TEST_F(ViewTest, ShowingProgressTwiceKeepsOneWindowAndItsTitle)
{
    m_view->ShowProgress("First title", "first", 0.1f);
    auto* window = m_view->GetProgressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->getAlertWindow()->isCurrentlyModal(false));
    EXPECT_TRUE(window->getAlertWindow()->isVisible());
    qvtest::pumpFor(150); // the worker has shown the endless bar by now

    m_view->ShowProgress("Second title", "second", 0.5f);
    EXPECT_EQ(m_view->GetProgressWindow(), window);
    EXPECT_EQ(window->getAlertWindow()->getName(), "First title");
    EXPECT_DOUBLE_EQ(window->getProgress(), 0.5);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return window->getShownMessage() == "second"; }, qvtest::kEventWaitMs));

    // Of several messages set between two timer calls only the last is shown.
    window->setStatusMessage("a");
    window->setStatusMessage("b");
    window->setStatusMessage("c");
    EXPECT_TRUE(qvtest::pumpUntil([&] { return window->getShownMessage() == "c"; }, qvtest::kEventWaitMs));
    m_view->CloseProgressWindow();
}

TEST_F(ViewTest, ClosingTheProgressWindowIsQuickAndClearsTheOwner)
{
    m_view->ShowProgress("Busy", "waiting", -1.0f);
    qvtest::pumpFor(250);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    m_view->CloseProgressWindow();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "the worker must leave its wait at once";
    EXPECT_FALSE(m_view->IsProgressWindowOpen());
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    m_view->CloseProgressWindow(); // a second close does nothing
}

TEST_F(ViewTest, ProgressWindowThatEndsByItselfLeavesNoDanglingPointer)
{
    m_view->ShowProgress("Busy", "waiting", 0.0f);
    auto* window = m_view->GetProgressWindow();
    ASSERT_NE(window, nullptr);

    // Something else takes the modal state away: the window ends on its next
    // timer call and deletes itself.
    window->getAlertWindow()->exitModalState(0);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !m_view->IsProgressWindowOpen(); }, qvtest::kEventWaitMs));

    // The owner's later calls must not reach the deleted window.
    m_view->SetProgress(0.3f);
    m_view->CloseProgressWindow();
    m_view->ShowProgress("Again", "new window", 0.2f);
    EXPECT_TRUE(m_view->IsProgressWindowOpen());
    m_view->CloseProgressWindow();
}

TEST_F(ViewTest, AlertOverTheProgressWindowLeavesItRunning)
{
    m_view->ShowProgress("Device Update.", "Erasing", 0.25f);
    auto* window = m_view->GetProgressWindow();
    ASSERT_NE(window, nullptr);

    apptest::ModalResponder responder("An error has occurred", [&](juce::AlertWindow& alert) {
        // While the alert is up the progress window still follows its owner.
        m_view->ShowProgress("ignored", "Programming", 0.5f);
        apptest::ModalResponder::Press(alert, juce::KeyPress::escapeKey);
    }, 300);
    m_view->ShowErrorAlert("Something failed", 0);
    EXPECT_TRUE(responder.Answered());

    ASSERT_TRUE(m_view->IsProgressWindowOpen());
    EXPECT_EQ(m_view->GetProgressWindow(), window);
    EXPECT_TRUE(qvtest::pumpUntil([&] { return window->getShownMessage() == "Programming"; }, qvtest::kEventWaitMs));
    m_view->CloseProgressWindow();
    EXPECT_FALSE(m_view->IsProgressWindowOpen());
}

TEST_F(ViewTest, NoProgressWindowAfterShutdownBegan)
{
    m_view->ShowProgress("Download", "running", -1.0f);
    m_view->CloseProgressWindowForShutdown();
    EXPECT_FALSE(m_view->IsProgressWindowOpen());
    EXPECT_TRUE(m_view->m_bShuttingDown);

    m_view->ShowProgress("Download", "again", 0.1f);
    m_view->ShowDeviceUpdateProgress("again", 0.1f);
    EXPECT_FALSE(m_view->IsProgressWindowOpen());
}
} // namespace
