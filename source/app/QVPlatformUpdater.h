#pragma once
// The application object: a single-instance desktop application with one main
// window whose content is the MainComponent. It owns the look and feel (made
// the default before the window exists, removed after the window is gone),
// passes second starts on to the running instance, defers the quit while
// downloads and event reports run, and reports exceptions that escape a
// callback.
#include "app/QvLookAndFeel.h"
#include "app/SingleInstanceChannel.h"
#include "support/DebugLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>
#include <memory>

class MainComponent;

class QVPlatformUpdater : public juce::JUCEApplication, public DebugLogger, private juce::Timer
{
public:
    // How long a deferred quit waits for running downloads at most.
    static constexpr int kDeferredQuitLimitMs = 10000;
    // How long the shut-down waits for a cancelled event report to end.
    static constexpr int kReportCancelWaitMs = 1000;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(const juce::String& title);
        void closeButtonPressed() override;

        MainComponent* GetMainComponent() const;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    QVPlatformUpdater();
    ~QVPlatformUpdater() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    // The framework's lock is one per machine; the tool takes its own, per
    // user, in initialise (InstanceLock), so the framework's is not used.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void unhandledException(const std::exception* e, const juce::String& sourceFilename, int lineNumber) override;

    MainComponent* GetMainComponent() const;

    // The text logged and shown for an exception that escaped a callback.
    static juce::String UnhandledExceptionText(const std::exception* e, const juce::String& sourceFilename,
                                               int lineNumber);
    // The additional information of the error dialog when there is no main
    // component to ask (start-up or shut-down): read from the settings file.
    static juce::String StandaloneErrorExtraInfo();

protected:
    // Ends the message loop (tests replace it).
    virtual void RequestQuit();

    int m_nDeferredQuitLimitMs = kDeferredQuitLimitMs;

private:
    void timerCallback() override;
    void CreateMainWindow();

    std::unique_ptr<LookAndFeelOwner> m_lookAndFeel;
    InstanceLock m_instanceLock;
    std::unique_ptr<SingleInstanceChannel> m_instanceChannel;
    std::unique_ptr<MainWindow> m_mainWindow;
    bool m_bInitialised = false;
    // No safe place for the instance lock: the tool said so and does not run.
    bool m_bRefused = false;

    JUCE_DECLARE_NON_COPYABLE(QVPlatformUpdater)
};
