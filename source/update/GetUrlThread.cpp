/*
 * Runs self-deleting worker threads that are counted in g_nBusyThreads from construction to
 * deletion. A 100 ms timer on the message thread deletes each object once its thread has stopped
 * and its run() has set m_bFinished. GetUrlThread performs one request into a UrlRequestResult
 * that it shares with the requester. It copies every reply field before publishing done with
 * release ordering. The Start functions create the result, start the thread and hand back only the
 * result.
 */
#include "update/GetUrlThread.h"

int g_nBusyThreads = 0;

namespace
{
constexpr int kReapIntervalMs = 100;
}

UtilityThread::UtilityThread(const juce::String& name) : juce::Thread(name)
{
    // The count rises at construction, before the thread has started, so the quit sees the work
    // even before launch.
    ++g_nBusyThreads;
    startTimer(kReapIntervalMs);
}

UtilityThread::~UtilityThread()
{
    // The timer is stopped first so that no further callback can reach a half-destroyed object.
    stopTimer();
    // Only ever deleted once its run() has returned.
    stopThread(-1);
    --g_nBusyThreads;
}

void UtilityThread::launch(int level)
{
    // Levels on the framework's former 0-10 scale; 5 is normal.
    startThread(level >= 7 ? Priority::high : level <= 2 ? Priority::low : Priority::normal);
}

void UtilityThread::timerCallback()
{
    // Before launch and during the tail of run() after m_bFinished is stored, the object must
    // survive. Both tests are needed: a not-yet-started thread is not running, and it has not
    // finished either.
    if (isThreadRunning())
        return;
    if (m_bFinished.load())
        delete this;
}

GetUrlThread::GetUrlThread(const juce::String& url, const juce::String& extraHeaders,
                           std::shared_ptr<UrlRequestResult> result, bool wantBytes, bool usePost,
                           const UrlRequestLimits& limits)
    : UtilityThread("threadGetURL"), m_strUrl(url), m_strHeaders(extraHeaders), m_pResult(std::move(result)),
      m_bWantBytes(wantBytes), m_bPost(usePost), m_limits(limits)
{
    jassert(m_pResult != nullptr);
    // The result is reset here on the constructing thread, before launch, so the requester never
    // sees values from an earlier request.
    m_pResult->done.store(false);
    m_pResult->text.clear();
    m_pResult->status = -1;
    m_pResult->timedOut = false;
    m_pResult->data.reset();
}

GetUrlThread::~GetUrlThread() = default;

void GetUrlThread::run()
{
    auto& result = *m_pResult;
    UrlRequestSpec spec;
    spec.url = m_strUrl;
    spec.extraHeaders = m_strHeaders;
    spec.usePost = m_bPost;
    spec.wantBytes = m_bWantBytes;
    spec.bodyFile = m_bodyFile;

    // The abandoned flag is passed as the cancel flag, so Abandon() ends the request.
    auto reply = PerformUrlRequest(spec, m_limits, &result.abandoned);

    result.ok = reply.ok;
    result.status = reply.status;
    result.text = std::move(reply.text);
    result.data = std::move(reply.data);
    result.fileBytes = reply.fileBytes;
    result.fileMd5 = reply.fileMd5;
    result.timedOut = reply.timedOut;
    // The result is stored last with release ordering, pairing with the acquire in IsDone().
    // Fields read after IsDone() returns true are therefore complete.
    result.done.store(true, std::memory_order_release);

    // This is set after done, so the object is only reaped once the result has been published.
    m_bFinished.store(true);
}

std::shared_ptr<UrlRequestResult> StartUrlRequest(const juce::String& url, const juce::String& extraHeaders,
                                                  UrlRequestKind kind, bool usePost, const UrlRequestLimits& limits)
{
    auto result = std::make_shared<UrlRequestResult>();
    // The thread object deletes itself once its request has ended.
    auto* thread = new GetUrlThread(url, extraHeaders, result, kind == UrlRequestKind::Bytes, usePost, limits);
    thread->launch(5);
    return result;
}

std::shared_ptr<UrlRequestResult> StartUrlDownloadToFile(const juce::String& url, const juce::String& extraHeaders,
                                                         const juce::File& file, bool usePost,
                                                         const UrlRequestLimits& limits)
{
    auto result = std::make_shared<UrlRequestResult>();
    auto* thread = new GetUrlThread(url, extraHeaders, result, true, usePost, limits);
    // The body file must be set before launch, because run() copies m_bodyFile into the spec.
    thread->SetBodyFile(file);
    thread->launch(5);
    return result;
}
