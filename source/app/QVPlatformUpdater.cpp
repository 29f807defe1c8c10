#include "app/QVPlatformUpdater.h"

#include "app/AppGlobals.h"
#include "app/ErrorMessage.h"
#include "app/MainComponent.h"
#include "engine/DeviceKeys.h"
#include "support/AppInfo.h"
#include "support/Launcher.h"
#include "support/Utilities.h"
#include "support/VersionNumber.h"
#include "update/EventReportQueue.h"

#include <cstdio>

// ---------------------------------------------------------------------------
// Main window

QVPlatformUpdater::MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colours::lightgrey,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void QVPlatformUpdater::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

MainComponent* QVPlatformUpdater::MainWindow::GetMainComponent() const
{
    return dynamic_cast<MainComponent*>(getContentComponent());
}

// ---------------------------------------------------------------------------
// Application

QVPlatformUpdater::QVPlatformUpdater() = default;

QVPlatformUpdater::~QVPlatformUpdater()
{
    m_mainWindow.reset();
    m_instanceChannel.reset();
    m_lookAndFeel.reset();
}

const juce::String QVPlatformUpdater::getApplicationName()
{
    return AppInfo::kAppName;
}

const juce::String QVPlatformUpdater::getApplicationVersion()
{
    return GetAppVersion();
}

MainComponent* QVPlatformUpdater::GetMainComponent() const
{
    return m_mainWindow != nullptr ? m_mainWindow->GetMainComponent() : nullptr;
}

void QVPlatformUpdater::initialise(const juce::String&)
{
    switch (m_instanceLock.Acquire())
    {
        case InstanceLock::Result::Held: break;
        case InstanceLock::Result::OtherRuns:
            // Another instance of this user runs: shutdown hands it our command line.
            RequestQuit();
            return;
        case InstanceLock::Result::NoSafePlace:
        {
            // Without the lock a second copy could run beside this one: not started.
            m_bRefused = true;
            const auto text = "The tool was not started: " + m_instanceLock.Problem();
            std::fprintf(stderr, "%s\n", text.toRawUTF8());
            setApplicationReturnValue(1);
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Not started", text, "OK",
                                                   nullptr, juce::ModalCallbackFunction::create([this](int) {
                                                       RequestQuit();
                                                   }));
            return;
        }
    }
    m_bInitialised = true;

    // Second starts are told to us through this channel; the instance lock
    // has made sure we are the only instance.
    m_instanceChannel = std::make_unique<SingleInstanceChannel>([this](const juce::String& commandLine) {
        anotherInstanceStarted(commandLine);
    });
    m_instanceChannel->StartListening();

    // Exceptions during start-up don't pass through the message loop's handler.
    try
    {
        CreateMainWindow();
    }
    catch (const std::exception& e)
    {
        unhandledException(&e, __FILE__, __LINE__);
    }
    catch (...)
    {
        unhandledException(nullptr, __FILE__, __LINE__);
    }
}

void QVPlatformUpdater::CreateMainWindow()
{
    // The look and feel must exist before the first widget and outlive the last.
    if (m_lookAndFeel == nullptr)
        m_lookAndFeel = std::make_unique<LookAndFeelOwner>();
    m_mainWindow.reset();
    m_mainWindow = std::make_unique<MainWindow>(AppWindowTitle);
}

void QVPlatformUpdater::shutdown()
{
    stopTimer();

    if (!m_bInitialised)
    {
        // Another instance holds the instance lock: hand it our command line.
        if (!m_bRefused && !SingleInstanceChannel::SendToRunningInstance(getCommandLineParameters()))
        {
            const juce::String text = "The tool runs already, but this start could not be handed to it.";
            DebugLogger::Log(text);
            std::fprintf(stderr, "%s\n", text.toRawUTF8());
            setApplicationReturnValue(1);
        }
        return;
    }

    Log("shutdown()");
    if (InstallerToLaunch != nullptr)
    {
        Log("Launch: " + InstallerToLaunch->getFileName());
        Launcher::OpenFile(*InstallerToLaunch);
    }

    // The window (and with it the main component and every widget) goes first,
    // then the look and feel they painted with.
    auto window = std::move(m_mainWindow);
    window.reset();
    m_instanceChannel.reset();
    m_lookAndFeel.reset();

    // The quit has waited for the event reports as long as for a download:
    // what is left is given up, and its worker ends before the process does.
    EventReportQueue::Instance().CancelAll();
    EventReportQueue::Instance().WaitUntilIdle(kReportCancelWaitMs);
}

void QVPlatformUpdater::anotherInstanceStarted(const juce::String& commandLine)
{
    Log("anotherInstanceStarted()");
    if (auto* main = GetMainComponent())
        main->WarnMultipleAppInstance(commandLine);
}

void QVPlatformUpdater::systemRequestedQuit()
{
    Log("systemRequestedQuit()");
    auto* main = GetMainComponent();
    if (main != nullptr && AppCommon::BusyThreadCount() > 0)
    {
        // Downloads are running: the engine's step ends the loop once they are
        // done; new requests are not started while shutting down. A request
        // that hangs must not keep the tool open, so the wait is bounded.
        main->CloseProgressWindowForShutdown();
        if (!isTimerRunning())
            startTimer(m_nDeferredQuitLimitMs);
        return;
    }
    RequestQuit();
}

void QVPlatformUpdater::timerCallback()
{
    stopTimer();
    Log("systemRequestedQuit(): downloads still running after " + juce::String(m_nDeferredQuitLimitMs) + " ms, quitting");
    RequestQuit();
}

void QVPlatformUpdater::RequestQuit()
{
    juce::JUCEApplicationBase::quit();
}

void QVPlatformUpdater::suspended()
{
    Log("suspended()");
}

void QVPlatformUpdater::resumed()
{
    Log("resumed()");
}

juce::String QVPlatformUpdater::UnhandledExceptionText(const std::exception* e, const juce::String& sourceFilename,
                                                       int lineNumber)
{
    static const juce::String kSourceFolder = "qv_platform_updater\\source\\";
    juce::String file = sourceFilename;
    if (file.contains(kSourceFolder))
        file = file.substring(file.indexOfIgnoreCase(kSourceFolder) + kSourceFolder.length());

    juce::String text = "unhandledException()\n";
    if (e != nullptr)
        text << "\t" << juce::String(e->what()) << "\n";
    text << "\t" << "File: " << file << "\n" << "\t" << "Line: " << juce::String(lineNumber) << "\n";
    return text;
}

juce::String QVPlatformUpdater::StandaloneErrorExtraInfo()
{
    auto options = AppCommon::GetSettingsOptions();
    options.millisecondsBeforeSaving = -1; // read only: never written back
    juce::PropertiesFile settings(options);
    DeviceKeys keys(settings, [] { return false; });
    return keys.ErrorExtraInfo();
}

void QVPlatformUpdater::unhandledException(const std::exception* e, const juce::String& sourceFilename,
                                           int lineNumber)
{
    auto text = UnhandledExceptionText(e, sourceFilename, lineNumber);
    Log(text);
    text = "A fatal error has occurred.\n\nPlease use the \"Copy Message\" button below to report this issue.\n\n"
         + text;

    if (auto* main = GetMainComponent())
        main->ShowErrorAlert(text, 0);
    else
        ErrorMessageDialog::Show("An error has occurred", text, false, StandaloneErrorExtraInfo());

    RequestQuit();
}
