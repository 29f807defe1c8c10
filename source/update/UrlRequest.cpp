#include "update/UrlRequest.h"

#include "support/Utilities.h"
#include "update/ServerConfig.h"

#include <juce_cryptography/juce_cryptography.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
constexpr int kMaxRedirects = 5;
constexpr int kCancelPollMs = 50;
// The body is read in pieces of at most this size; a read returns the bytes
// that have arrived (the framework's web stream is patched so), and every
// byte read counts as progress, however slowly they come.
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

// Header lines longer than this in all are no server's of ours (the framework
// gives up on them somewhat later).
constexpr int kLongestHeadChars = 64 * 1024;

// Why a reply whose status line was read could not be read further.
const char* HeadOrFramingError(juce::WebInputStream& stream)
{
    const auto headers = stream.getResponseHeaders();
    int length = 0;
    for (int i = 0; i < headers.size(); ++i)
        length += headers.getAllKeys()[i].length() + headers.getAllValues()[i].length();
    return length > kLongestHeadChars ? UrlRequestErrors::kHeadTooLong : UrlRequestErrors::kMalformed;
}

bool IsTimeOut(EndReason reason)
{
    return reason == EndReason::ConnectTimeout || reason == EndReason::Stalled || reason == EndReason::TotalTimeout;
}

const char* ErrorText(EndReason reason)
{
    switch (reason)
    {
        case EndReason::ConnectTimeout: return UrlRequestErrors::kTimedOut;
        case EndReason::TotalTimeout: return UrlRequestErrors::kTimeLimit;
        case EndReason::Stalled: return UrlRequestErrors::kStalled;
        case EndReason::Cancelled: return UrlRequestErrors::kCancelled;
        case EndReason::None: break;
    }
    return UrlRequestErrors::kNoStream;
}

// The body as it is read: counted, bounded, and either kept in memory or
// written to a file. Each piece read counts as progress for the watchdog.
// Read through it to its end (or through juce::MD5 to hash it on the way).
class BodyReader : public juce::InputStream
{
public:
    BodyReader(juce::InputStream& source, RequestWatchdog& watchdog, size_t maxBytes, juce::OutputStream* file)
        : m_source(source), m_watchdog(watchdog), m_maxBytes(maxBytes), m_file(file)
    {
    }

    int read(void* dest, int maxBytesToRead) override
    {
        if (m_tooLong || m_writeFailed)
            return 0;
        const int n = m_source.read(dest, maxBytesToRead);
        if (n <= 0)
            return n;
        m_count += static_cast<size_t>(n);
        m_watchdog.NoteProgress();
        if (m_maxBytes > 0 && m_count > m_maxBytes)
        {
            m_tooLong = true;
            return 0;
        }
        if (m_file != nullptr)
            m_writeFailed = !m_file->write(dest, static_cast<size_t>(n));
        else
            m_body.append(dest, static_cast<size_t>(n));
        return m_writeFailed ? 0 : n;
    }
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return m_tooLong || m_writeFailed || m_source.isExhausted(); }
    juce::int64 getPosition() override { return static_cast<juce::int64>(m_count); }
    bool setPosition(juce::int64) override { return false; }

    void Drain()
    {
        char buffer[kReadChunk];
        while (read(buffer, kReadChunk) > 0)
        {
        }
    }

    bool TooLong() const { return m_tooLong; }
    bool WriteFailed() const { return m_writeFailed; }
    size_t Count() const { return m_count; }
    juce::MemoryBlock& Body() { return m_body; }

private:
    juce::InputStream& m_source;
    RequestWatchdog& m_watchdog;
    const size_t m_maxBytes;
    juce::OutputStream* m_file;
    juce::MemoryBlock m_body;
    size_t m_count = 0;
    bool m_tooLong = false;
    bool m_writeFailed = false;
};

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

int UrlRequestLimits::DefaultStallMs()
{
    const auto value = juce::SystemStats::getEnvironmentVariable(kTestStallEnv, {}).trim();
    if (value.isEmpty() || value.length() > 5 || !value.containsOnly("0123456789"))
        return kDefaultStallMs;
    const int ms = value.getIntValue();
    return ms >= 1000 && ms <= kDefaultStallMs ? ms : kDefaultStallMs;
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
            const auto reason = watchdog.Reason();
            reply.status = status;
            // With a status the server did answer: its reply broke the rules or broke off.
            reply.text = reason == EndReason::None && status > 0 ? HeadOrFramingError(stream) : ErrorText(reason);
            reply.timedOut = IsTimeOut(reason);
            return reply;
        }
        watchdog.NoteProgress();

        if (IsRedirectStatus(status))
        {
            const auto location = stream.getResponseHeaders().getValue("Location", {}).trim();
            const auto next = ResolveLocation(hopUrl, location);
            if (location.isNotEmpty() && redirects >= kMaxRedirects)
            {
                reply.status = status;
                reply.text = UrlRequestErrors::kTooManyRedirects;
                return reply;
            }
            if (location.isEmpty() || !IsAllowedRedirect(hopUrl, next))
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

        if (limits.statusOnly)
        {
            reply.status = status;
            reply.ok = true;
            return reply;
        }

        const bool toFile = status == 200 && spec.bodyFile != juce::File();
        std::unique_ptr<juce::FileOutputStream> file;
        if (toFile)
        {
            spec.bodyFile.deleteFile();
            file = std::make_unique<juce::FileOutputStream>(spec.bodyFile, 32768);
            if (!file->openedOk())
            {
                file.reset();
                spec.bodyFile.deleteFile();
                reply.status = status;
                reply.text = UrlRequestErrors::kNotSaved;
                return reply;
            }
        }
        BodyReader body(stream, watchdog, limits.maxBytes, file.get());
        juce::String md5;
        if (toFile)
            md5 = juce::MD5(body).toHexString();
        else
            body.Drain();
        bool saved = true;
        if (file != nullptr)
        {
            file->flush();
            saved = !body.WriteFailed() && file->getStatus().wasOk();
            file.reset();
        }

        reply.status = status;
        const auto reason = watchdog.Reason();
        const char* error = nullptr;
        if (body.TooLong())
            error = UrlRequestErrors::kTooLong;
        else if (!saved)
            error = UrlRequestErrors::kNotSaved;
        else if (reason != EndReason::None)
        {
            error = ErrorText(reason);
            reply.timedOut = IsTimeOut(reason);
        }
        else if (stream.isError())
            error = UrlRequestErrors::kBroken;
        else if (!toFile && !(status == 200 && spec.wantBytes) && body.Body().getSize() > 0
                 && std::memchr(body.Body().getData(), 0, body.Body().getSize()) != nullptr)
            error = UrlRequestErrors::kNulInText; // the text would end at the NUL: a cut reply
        if (error != nullptr)
        {
            if (toFile)
                spec.bodyFile.deleteFile();
            reply.text = error;
            // An error page that could not be read still says what the server meant.
            if (status != 200)
                reply.text << " " << UrlRequestErrors::kStatusWas << HttpStatusText(status) << ".";
            return reply;
        }

        reply.ok = true;
        if (toFile)
        {
            reply.fileBytes = static_cast<juce::int64>(body.Count());
            reply.fileMd5 = md5;
        }
        else if (status == 200 && spec.wantBytes)
            reply.data = std::move(body.Body());
        else
            reply.text = SanitizeUtf8(body.Body());
        return reply;
    }
}
