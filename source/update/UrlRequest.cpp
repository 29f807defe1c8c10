#include "update/UrlRequest.h"

#include "support/Utilities.h"
#include "update/ServerConfig.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
constexpr int kMaxRedirects = 5;
constexpr int kCancelPollMs = 50;
// The body is read in pieces of this size; a read returns once a piece is
// full or the reply has ended, and each returned piece counts as progress.
constexpr int kReadChunk = 512;

enum class EndReason
{
    None,
    ConnectTimeout,
    Stalled,
    TotalTimeout,
    Cancelled
};

// Watches one web stream from a thread of its own and cancels it when the
// connection does not answer in time, when the body stalls, when the overall
// limit passes or when the caller's cancel flag is set. Cancelling makes the
// stream's blocking connect or read return.
class RequestWatchdog
{
public:
    RequestWatchdog(juce::WebInputStream& stream, const UrlRequestLimits& limits, const std::atomic<bool>* cancel,
                    double startMs)
        : m_stream(stream), m_limits(limits), m_cancel(cancel), m_startMs(startMs), m_lastProgressMs(startMs),
          m_thread([this] { Run(); })
    {
    }

    ~RequestWatchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_finished = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    RequestWatchdog(const RequestWatchdog&) = delete;
    RequestWatchdog& operator=(const RequestWatchdog&) = delete;

    // The reply's head has arrived, or another piece of the body.
    void NoteProgress()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connected = true;
        m_lastProgressMs = juce::Time::getMillisecondCounterHiRes();
    }

    EndReason Reason() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reason;
    }

private:
    // The reason to end the request now, if any (lock held).
    EndReason Due(double now) const
    {
        if (m_cancel != nullptr && m_cancel->load())
            return EndReason::Cancelled;
        if (m_limits.totalTimeoutMs > 0 && now - m_startMs >= m_limits.totalTimeoutMs)
            return EndReason::TotalTimeout;
        if (!m_connected && now - m_startMs >= m_limits.connectTimeoutMs)
            return EndReason::ConnectTimeout;
        if (m_connected && now - m_lastProgressMs >= m_limits.stallTimeoutMs)
            return EndReason::Stalled;
        return EndReason::None;
    }

    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_finished)
        {
            const auto reason = Due(juce::Time::getMillisecondCounterHiRes());
            if (reason != EndReason::None)
            {
                m_reason = reason;
                guard.unlock();
                m_stream.cancel();
                return;
            }
            m_wake.wait_for(guard, std::chrono::milliseconds(kCancelPollMs));
        }
    }

    juce::WebInputStream& m_stream;
    const UrlRequestLimits m_limits;
    const std::atomic<bool>* m_cancel;
    const double m_startMs;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_finished = false;
    bool m_connected = false;
    double m_lastProgressMs;
    EndReason m_reason = EndReason::None;
    std::thread m_thread; // last: starts once the members above exist
};

const char* ErrorText(EndReason reason)
{
    switch (reason)
    {
        case EndReason::ConnectTimeout:
        case EndReason::TotalTimeout: return UrlRequestErrors::kTimedOut;
        case EndReason::Stalled: return UrlRequestErrors::kStalled;
        case EndReason::Cancelled: return UrlRequestErrors::kCancelled;
        case EndReason::None: break;
    }
    return UrlRequestErrors::kNoStream;
}

bool IsLoopbackHttp(const juce::String& url)
{
    return url.startsWithIgnoreCase("http://") && ServerConfig::IsAcceptedAddress(url);
}

// scheme://authority of an absolute address.
juce::String Origin(const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf("://", true, false);
    const auto rest = url.fromFirstOccurrenceOf("://", false, false);
    const int end = rest.indexOfAnyOf("/?#");
    return scheme + (end < 0 ? rest : rest.substring(0, end));
}

// The absolute address a Location header points to, seen from `current`.
juce::String ResolveLocation(const juce::String& current, const juce::String& location)
{
    if (location.contains("://") || location.upToFirstOccurrenceOf("/", false, false).containsChar(':'))
        return location; // absolute, whatever its scheme (checked by the caller)
    if (location.startsWith("//"))
        return current.upToFirstOccurrenceOf("//", false, false) + location;
    if (location.startsWithChar('/'))
        return Origin(current) + location;
    // Relative to the current folder (the query and fragment do not count).
    auto path = current.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (path.length() > Origin(path).length())
        path = path.upToLastOccurrenceOf("/", true, false);
    else
        path << "/";
    return path + location;
}

bool IsRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

bool IsAllowedRequestUrl(const juce::String& url)
{
    return ServerConfig::IsAcceptedAddress(url);
}

bool IsAllowedRedirect(const juce::String& from, const juce::String& to)
{
    if (!ServerConfig::IsAcceptedAddress(to))
        return false;
    // Plain http only between loopback addresses of a local test server.
    return to.startsWithIgnoreCase("https://") || IsLoopbackHttp(from);
}

UrlReply PerformUrlRequest(const UrlRequestSpec& spec, const UrlRequestLimits& limits, const std::atomic<bool>* cancel)
{
    UrlReply reply;
    if (!IsAllowedRequestUrl(spec.url))
    {
        reply.text = UrlRequestErrors::kRefused;
        return reply;
    }

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    juce::String hopUrl = spec.url;
    bool hopPost = spec.usePost;

    for (int redirects = 0;; ++redirects)
    {
        auto url = juce::URL::createWithoutParsing(hopUrl);
        if (hopPost && spec.postBody.isNotEmpty())
            url = url.withPOSTData(spec.postBody);
        // "true" makes it a POST even with an empty body.
        juce::WebInputStream stream(url, hopPost);
        stream.withExtraHeaders(spec.extraHeaders).withNumRedirectsToFollow(0);

        RequestWatchdog watchdog(stream, limits, cancel, startMs);
        const bool connected = stream.connect(nullptr);
        const int status = connected ? stream.getStatusCode() : 0;
        if (!connected || status <= 0 || (stream.isError() && stream.isExhausted()))
        {
            reply.status = status;
            reply.text = ErrorText(watchdog.Reason());
            return reply;
        }
        watchdog.NoteProgress();

        if (IsRedirectStatus(status))
        {
            const auto location = stream.getResponseHeaders().getValue("Location", {}).trim();
            const auto next = ResolveLocation(hopUrl, location);
            if (location.isEmpty() || redirects >= kMaxRedirects || !IsAllowedRedirect(hopUrl, next))
            {
                reply.status = status;
                reply.text = UrlRequestErrors::kRefused;
                return reply;
            }
            // As browsers do: 307 and 308 repeat the request, the others fetch with GET.
            hopPost = hopPost && (status == 307 || status == 308);
            hopUrl = next;
            continue;
        }

        juce::MemoryBlock body;
        char buffer[kReadChunk];
        for (;;)
        {
            const int n = stream.read(buffer, kReadChunk);
            if (n <= 0)
                break;
            body.append(buffer, static_cast<size_t>(n));
            watchdog.NoteProgress();
            if (limits.maxBytes > 0 && body.getSize() > limits.maxBytes)
            {
                reply.status = status;
                reply.text = UrlRequestErrors::kTooLong;
                return reply;
            }
        }

        reply.status = status;
        const auto reason = watchdog.Reason();
        if (reason != EndReason::None || stream.isError())
        {
            reply.text = reason != EndReason::None ? ErrorText(reason) : UrlRequestErrors::kBroken;
            return reply;
        }

        reply.ok = true;
        if (status == 200 && spec.wantBytes)
            reply.data = std::move(body);
        else
            reply.text = SanitizeUtf8(body);
        return reply;
    }
}
