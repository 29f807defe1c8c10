/*
 * Shows a modal alert window without buttons while a worker thread runs. A 100 ms timer on the
 * message thread copies the status message under m_messageLock into the window. When the thread
 * has stopped or the window is no longer modal, the timer hides the window, stops the thread and
 * calls threadComplete, which deletes the object.
 */
#include "app/ProgressBarThread.h"

ProgressBarThread::ProgressBarThread(const juce::String& title, const juce::String& message,
                                     juce::Component* centreAround)
    : juce::Thread("ProgressBarThread")
{
    m_alertWindow.reset(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        title, message, {}, {}, {}, juce::MessageBoxIconType::NoIcon, 0, centreAround));
    // Escape cannot close the window, so only the timer or the owner ends it.
    m_alertWindow->setEscapeKeyCancels(false);
    // The bar reads m_progress directly, so setProgress changes take effect without further calls.
    m_alertWindow->addProgressBarComponent(m_progress);

    {
        const juce::ScopedLock lock(m_messageLock);
        m_message = message;
    }
    launchThread(juce::Thread::Priority::normal);
}

ProgressBarThread::~ProgressBarThread()
{
    // Owners' weak references read null from here on.
    masterReference.clear();
    // Stopped before the thread so no callback runs on a half-destroyed object.
    stopTimer();
    stopThread(m_stopTimeout);
    // Still modal when the owner deleted it through threadComplete; the modal state is left with
    // result 0.
    if (m_alertWindow != nullptr && m_alertWindow->isCurrentlyModal(false))
        m_alertWindow->exitModalState(0);
}

void ProgressBarThread::launchThread(juce::Thread::Priority threadPriority)
{
    startThread(threadPriority);
    startTimer(100);
    {
        const juce::ScopedLock lock(m_messageLock);
        m_shownMessage = m_message;
    }
    m_alertWindow->setMessage(m_shownMessage);
    // Takes focus, has no callback, and is not deleted on dismissal, since m_alertWindow owns it.
    m_alertWindow->enterModalState(true, nullptr, false);
}

void ProgressBarThread::setStatusMessage(const juce::String& text)
{
    const juce::ScopedLock lock(m_messageLock);
    m_message = text;
}

juce::String ProgressBarThread::getShownMessage() const
{
    return m_shownMessage;
}

void ProgressBarThread::run()
{
    // -1 switches the bar to endless mode; the loop then idles until stopThread asks it to exit.
    m_progress = -1.0;
    while (!threadShouldExit())
        wait(100);
}

void ProgressBarThread::timerCallback()
{
    if (isThreadRunning() && m_alertWindow->isCurrentlyModal(false))
    {
        juce::String message;
        {
            const juce::ScopedLock lock(m_messageLock);
            message = m_message;
        }
        // Compares with the shown text so setMessage runs only on a change.
        if (message != m_shownMessage)
        {
            m_shownMessage = message;
            m_alertWindow->setMessage(message);
        }
        return;
    }

    stopTimer();
    // A thread still running here means the window stopped being modal first, which counts as
    // cancelled.
    const bool stillRunning = isThreadRunning();
    stopThread(m_stopTimeout);
    m_alertWindow->exitModalState(1);
    m_alertWindow->setVisible(false);
    m_bWasCancelled = stillRunning;
    // Deletes this object; nothing may follow.
    threadComplete(stillRunning);
}

void ProgressBarThread::threadComplete(bool wasCancelled)
{
    m_bWasCancelled = wasCancelled;
    // Requires the object to be heap-allocated; the destructor then stops the timer and thread
    // again.
    delete this;
}
