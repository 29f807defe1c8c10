#pragma once
// The progress window: a modal alert without buttons that shows a title, a
// status message and a progress bar, made modal without a modal loop so that
// the message thread (and the engine's timer) keeps running under it.
//
// The object deletes itself: when its owner calls threadComplete, or when the
// window stops being modal for some other reason. Owners hold it through a
// juce::WeakReference<ProgressBarThread>, which reads null once it is gone.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ProgressBarThread : public juce::Thread, private juce::Timer
{
public:
    static constexpr int kStopTimeoutMs = 10000;

    // Builds the window and launches it; it is visible and modal on return.
    ProgressBarThread(const juce::String& title, const juce::String& message, juce::Component* centreAround);
    ~ProgressBarThread() override;

    void launchThread(juce::Thread::Priority priority);

    // Replaces the status message; the window shows it within 100 ms.
    void setStatusMessage(const juce::String& text);
    // 0..1 fills the bar, -1 shows the endless bar.
    void setProgress(double value) { m_progress = value; }
    double getProgress() const { return m_progress; }

    // Ends the window and deletes this object. Nothing may touch it afterwards.
    virtual void threadComplete(bool wasCancelled);

    bool wasCancelled() const { return m_bWasCancelled; }
    juce::AlertWindow* getAlertWindow() const { return m_alertWindow.get(); }

    // The message the window shows at the moment (tests).
    juce::String getShownMessage() const;

private:
    void run() override;
    void timerCallback() override;

    double m_progress = 0.0;
    std::unique_ptr<juce::AlertWindow> m_alertWindow;
    juce::String m_message;
    juce::String m_shownMessage; // message thread only
    juce::CriticalSection m_messageLock;
    int m_stopTimeout = kStopTimeoutMs;
    bool m_bWasCancelled = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ProgressBarThread)
    JUCE_DECLARE_NON_COPYABLE(ProgressBarThread)
};
