// Entry point. Until the application object lands this opens a plain window.
#include "support/AppInfo.h"
#include "support/DebugLogger.h"
#include "support/VersionNumber.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QVPlatformUpdater : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return AppInfo::kAppName; }
    const juce::String getApplicationVersion() override { return GetAppVersion(); }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise(const juce::String&) override
    {
        DebugLogger::CheckLogFileSize();
        DebugLogger::LogStartBanner();
        DebugLogger::LogSystemInfo();
        m_window = std::make_unique<juce::DocumentWindow>(AppInfo::kAppName, juce::Colours::black,
                                                          juce::DocumentWindow::minimiseButton
                                                              | juce::DocumentWindow::closeButton);
        m_window->setUsingNativeTitleBar(true);
        m_window->setSize(576, 480);
        m_window->setVisible(true);
    }

    void shutdown() override
    {
        m_window.reset();
        DebugLogger::LogEndBanner();
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> m_window;
};

START_JUCE_APPLICATION(QVPlatformUpdater)
