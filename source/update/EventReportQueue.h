#pragma once
// Event reports leave the message thread: each one is queued here and sent by
// a worker thread, one after another in the order they were queued, each
// bounded in time as before (EventLogClient::kReportTimeoutMs). A server that
// never answers therefore delays only the reports behind it, never the window.
//
// The worker is a self-deleting UtilityThread: it is counted in g_nBusyThreads
// while reports are queued or under way, so the quit waits for them exactly as
// it waits for a download (and no longer). It starts when a report is queued
// and none runs, and ends when the queue is empty.
//
// One queue per process, so that the reports of one tracker and of the next
// one (a new pedal, a crash reported at the next connection) keep their order.
// Nothing is logged: the body carries the check key.
#include "update/UrlRequest.h"

#include <juce_core/juce_core.h>

#include <memory>

class EventReportQueue
{
public:
    struct Report
    {
        juce::String url;      // where the form is posted
        juce::String body;     // the form body, built when the report was queued
        UrlRequestLimits limits;
    };

    static EventReportQueue& Instance();

    // Queues one report. Message thread only (it may start the worker).
    void Post(Report report);

    // Drops the queued reports and ends the one under way within about 50 ms
    // (the shut-down, once the quit has waited as long as it waits for a
    // download). Any thread.
    void CancelAll();

    // Waits until no report is queued or under way; false when `timeoutMs`
    // passed first. Any thread but the worker's.
    bool WaitUntilIdle(int timeoutMs) const;
    bool IsIdle() const;

    // Reports the server confirmed since the start (for tests).
    int ConfirmedCount() const;

    struct State;

private:
    EventReportQueue();

    std::shared_ptr<State> m_state;

    JUCE_DECLARE_NON_COPYABLE(EventReportQueue)
};
