#pragma once
// Download threads.
//
// Every download runs on a GetUrlThread of its own, so that the message thread
// never waits on the network. A requester on the message thread starts one
// with StartUrlRequest (or creates a GetUrlThread and calls launch(5)) and
// keeps only the shared UrlRequestResult; it then polls IsDone() from its
// timer-driven code:
//
//   m_request = StartUrlRequest(url, m_strUserAgent, UrlRequestKind::Text, true);
//   ...
//   if (m_request != nullptr && m_request->IsDone()) { use ok/status/text/data; m_request.reset(); }
//
// Each request has its own result record, shared by the requester and the
// thread: a requester that gives up calls Abandon() and drops its pointer; the
// thread then ends within about 50 ms and its late bytes or status reach
// nobody else. The thread object deletes itself on the message thread at most
// about 100 ms after its request has ended.
//
// g_nBusyThreads counts the live thread objects (download threads and the
// event-report worker); it is changed and read only on the message thread.
// The quit waits for it to reach zero.
#include "update/UrlRequest.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

extern int g_nBusyThreads;

// The result of one request. The thread fills it and sets done last; the
// requester reads the other fields only after IsDone() returned true.
struct UrlRequestResult
{
    bool IsDone() const { return done.load(std::memory_order_acquire); }
    // The requester no longer wants the reply: the request is cancelled.
    void Abandon() { abandoned.store(true); }
    bool IsAbandoned() const { return abandoned.load(); }

    std::atomic<bool> done { false };
    bool ok = false;          // a reply arrived and was read to its end
    int status = -1;          // HTTP status; -1 until known, 0 when no reply came
    juce::String text;        // the body as text, or the error text, or empty
    juce::MemoryBlock data;   // a 200 reply's bytes when bytes were asked for
    juce::int64 fileBytes = 0; // a 200 reply written to a file: its length
    juce::String fileMd5;      // and its MD5 (32 lower-case hex digits)
    bool timedOut = false;     // the server did not answer in time (see UrlReply)
    std::atomic<bool> abandoned { false };
};

// Base of self-deleting worker threads: counted in g_nBusyThreads from
// construction to deletion; a 100 ms timer on the message thread deletes the
// object once its thread has ended after setting m_bFinished.
class UtilityThread : public juce::Thread, private juce::Timer
{
public:
    explicit UtilityThread(const juce::String& name);
    ~UtilityThread() override;

    // Starts the thread; requesters use priority 5 (the framework's normal one).
    void launch(int level);

protected:
    // Set by the subclass as the very last step of run().
    std::atomic<bool> m_bFinished { false };

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(UtilityThread)
};

class GetUrlThread : public UtilityThread
{
public:
    // `result` is reset (not done, status -1, empty text and bytes). With
    // `wantBytes` a 200 reply's body goes to result->data. `limits` bound the
    // request (connect time-out, stall bound, optional overall limit).
    GetUrlThread(const juce::String& url, const juce::String& extraHeaders, std::shared_ptr<UrlRequestResult> result,
                 bool wantBytes, bool usePost, const UrlRequestLimits& limits = {});
    ~GetUrlThread() override;

    // A 200 reply's body goes to this file as it arrives (see UrlRequestSpec).
    // Before launch only.
    void SetBodyFile(const juce::File& file) { m_bodyFile = file; }

    void run() override;

private:
    juce::String m_strUrl;
    juce::String m_strHeaders;
    std::shared_ptr<UrlRequestResult> m_pResult;
    bool m_bWantBytes;
    bool m_bPost;
    UrlRequestLimits m_limits;
    juce::File m_bodyFile;
};

enum class UrlRequestKind
{
    Text,
    Bytes
};

// Creates a result, starts a GetUrlThread for it at priority 5 and returns the
// result. Message thread only.
std::shared_ptr<UrlRequestResult> StartUrlRequest(const juce::String& url, const juce::String& extraHeaders,
                                                  UrlRequestKind kind, bool usePost,
                                                  const UrlRequestLimits& limits = {});

// As StartUrlRequest, with a 200 reply's body written to `file` as it arrives
// (its length and MD5 in the result; no file is left when the request fails).
std::shared_ptr<UrlRequestResult> StartUrlDownloadToFile(const juce::String& url, const juce::String& extraHeaders,
                                                         const juce::File& file, bool usePost,
                                                         const UrlRequestLimits& limits);
