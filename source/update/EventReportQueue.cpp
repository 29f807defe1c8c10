#include "update/EventReportQueue.h"

#include "update/EventLogClient.h"
#include "update/GetUrlThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

struct EventReportQueue::State
{
    mutable std::mutex lock;
    mutable std::condition_variable idle;
    std::deque<Report> queued;
    bool workerActive = false; // a worker drains the queue (set before it starts, cleared as it ends)
    std::shared_ptr<std::atomic<bool>> cancelCurrent; // the report under way
    int confirmed = 0;
};

namespace
{
// Sends the queued reports one by one and ends when none is left. It holds
// the queue's state, not the queue, so it never outlives what it uses.
class EventReportThread : public UtilityThread
{
public:
    explicit EventReportThread(std::shared_ptr<EventReportQueue::State> state)
        : UtilityThread("threadEventReport"), m_state(std::move(state))
    {
    }

    void run() override
    {
        auto& s = *m_state;
        for (;;)
        {
            EventReportQueue::Report report;
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            {
                std::lock_guard<std::mutex> guard(s.lock);
                if (s.queued.empty())
                {
                    s.workerActive = false;
                    s.cancelCurrent.reset();
                    s.idle.notify_all();
                    break;
                }
                report = std::move(s.queued.front());
                s.queued.pop_front();
                s.cancelCurrent = cancel;
            }

            UrlRequestSpec spec;
            spec.url = report.url;
            spec.usePost = true;
            spec.postBody = report.body;
            const auto reply = PerformUrlRequest(spec, report.limits, cancel.get());
            const bool confirmed = reply.ok && EventLogClient::IsConfirmed(reply.text.trim());

            if (confirmed)
            {
                std::lock_guard<std::mutex> guard(s.lock);
                ++s.confirmed;
            }
        }
        m_bFinished.store(true);
    }

private:
    std::shared_ptr<EventReportQueue::State> m_state;
};
} // namespace

EventReportQueue::EventReportQueue() : m_state(std::make_shared<State>()) {}

EventReportQueue& EventReportQueue::Instance()
{
    // Never destroyed: a worker may still hold the state at exit.
    static auto* queue = new EventReportQueue();
    return *queue;
}

void EventReportQueue::Post(Report report)
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool startWorker = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->queued.push_back(std::move(report));
        startWorker = !std::exchange(m_state->workerActive, true);
    }
    if (startWorker)
    {
        // Deletes itself on the message thread once the queue is empty.
        auto* worker = new EventReportThread(m_state);
        worker->launch(5);
    }
}

void EventReportQueue::CancelAll()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->queued.clear();
    if (m_state->cancelCurrent != nullptr)
        m_state->cancelCurrent->store(true);
}

bool EventReportQueue::WaitUntilIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->idle.wait_for(guard, std::chrono::milliseconds(juce::jmax(0, timeoutMs)),
                                  [&] { return !m_state->workerActive; });
}

bool EventReportQueue::IsIdle() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return !m_state->workerActive;
}

int EventReportQueue::ConfirmedCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->confirmed;
}
