#pragma once
// A main component on its own (no application object), with the tool's look
// and feel and an empty device tree so that no real port is ever opened.
#include "app/MainComponent.h"
#include "app/QvLookAndFeel.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace apptest
{
class TestMainComponent : public MainComponent
{
public:
    using AppCommon::m_bDebugConsole;

    // Every region the view asked to paint again.
    std::vector<juce::Rectangle<int>> repaintRequests;

protected:
    void RequestRepaint(juce::Rectangle<int> area) override
    {
        repaintRequests.push_back(area);
        MainComponent::RequestRepaint(area);
    }
};

// `View` is the main component class under test (a subclass may record hooks).
template <class View>
class ViewTestOf : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogFileFolder().createDirectory();
        m_view = std::make_unique<View>();
        // The view alone: no state steps (the scan state would close windows).
        m_view->StopEngineTimer();
    }
    void TearDown() override { m_view.reset(); }

    static juce::File LogFileFolder()
    {
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
    }

    qvtest::TempFolder m_deviceRoot { "qvtest-devroot" };
    qvtest::ScopedEnv m_deviceRootEnv { "QV_DEVICE_ROOT", m_deviceRoot.path() };
    LookAndFeelOwner m_lookAndFeel;
    std::unique_ptr<View> m_view;
};

using ViewTest = ViewTestOf<TestMainComponent>;
} // namespace apptest
