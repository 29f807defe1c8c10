/*
 * Asking the thread to exit and waking it again on each attempt gives a thread that missed an
 * earlier wake another one; the forced stop comes after about two seconds.
 */
#include "serial/StreamThreadStop.h"

#include "support/DebugLogger.h"

void StopStreamThread(juce::Thread& thread, const std::function<void()>& wake, const char* streamName)
{
    bool stopped = false;
    for (int attempt = 0; attempt < 4 && !stopped; ++attempt)
    {
        thread.signalThreadShouldExit();
        wake();
        stopped = thread.waitForThreadToExit(500);
    }
    if (!stopped)
    {
        DebugLogger::Log(juce::String("ERROR: Could not close ") + streamName + "(). Forcing via stopThread().");
        thread.stopThread(0);
    }
}
