#include "update/KeyFileCheck.h"

#include "support/DebugLogger.h"
#include "support/Utilities.h"
#include "update/ServerConfig.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Cancels a web request once its deadline has passed. The request runs on the
// calling thread; cancelling from here makes its connect or read return.
class RequestDeadline
{
public:
    RequestDeadline(juce::WebInputStream& stream, int timeoutMs)
        : m_stream(stream), m_thread([this, timeoutMs] { Run(timeoutMs); })
    {
    }

    ~RequestDeadline()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    bool Expired() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_expired;
    }

private:
    void Run(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_wake.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_done; }))
            return;
        m_expired = true;
        m_stream.cancel();
    }

    juce::WebInputStream& m_stream;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_expired = false;
    std::thread m_thread; // last: starts once the members above exist
};

bool IsRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct ReplyToPost
{
    bool failed = false;
    int status = 0;
    juce::MemoryBlock body;
    juce::String location; // of a redirect
};

// One POST with an empty body; redirects are not followed. The time-out bounds
// the whole request, connection and reading included.
ReplyToPost PostOnce(const juce::String& address, int timeoutMs)
{
    ReplyToPost reply;
    juce::WebInputStream stream(juce::URL(address), true);
    stream.withConnectionTimeout(timeoutMs).withNumRedirectsToFollow(0);

    RequestDeadline deadline(stream, timeoutMs);
    if (!stream.connect(nullptr))
    {
        reply.failed = true;
        return reply;
    }
    reply.status = stream.getStatusCode();
    if (IsRedirectStatus(reply.status))
    {
        reply.location = stream.getResponseHeaders()["Location"];
    }
    else
    {
        char buffer[4096];
        while (!reply.failed && !stream.isExhausted())
        {
            const int n = stream.read(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            reply.body.append(buffer, static_cast<size_t>(n));
            if (reply.body.getSize() > static_cast<size_t>(KeyFileCheck::kMaxReplyBytes))
                reply.failed = true;
        }
    }
    reply.failed = reply.failed || deadline.Expired() || stream.isError();
    return reply;
}
} // namespace

KeyFileCheck::KeyFileCheck(juce::String baseUrl, int timeoutMs)
    : m_strBaseUrl(std::move(baseUrl)), m_nTimeoutMs(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs)
{
}

bool KeyFileCheck::IsUsableKey(const juce::String& key)
{
    return key.trim().isNotEmpty();
}

juce::String KeyFileCheck::EncodePathSegment(const juce::String& text)
{
    juce::String out;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out << static_cast<char>(c);
        else
            out << '%' << ByteToHex(c);
    }
    return out;
}

juce::String KeyFileCheck::ConfirmationUrl(const juce::String& key) const
{
    return m_strBaseUrl + EncodePathSegment(key.trim());
}

juce::String KeyFileCheck::ResolveRedirect(const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.isEmpty() || target.contains("://"))
        return target;
    const auto scheme = from.upToFirstOccurrenceOf("://", false, false);
    const auto rest = from.fromFirstOccurrenceOf("://", false, false);
    const int pathStart = rest.indexOfAnyOf("/?#");
    const auto authority = pathStart < 0 ? rest : rest.substring(0, pathStart);
    if (target.startsWith("//"))
        return scheme + ":" + target;
    if (target.startsWithChar('/'))
        return scheme + "://" + authority + target;
    // A relative path: beside the last segment of the current path.
    auto path = pathStart < 0 ? juce::String("/") : rest.substring(pathStart);
    path = path.upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (!path.startsWithChar('/'))
        path = "/";
    return scheme + "://" + authority + path.upToLastOccurrenceOf("/", true, false) + target;
}

bool KeyFileCheck::IsAllowedRedirect(const juce::String& from, const juce::String& to)
{
    if (!ServerConfig::IsAcceptedAddress(to))
        return false;
    return !from.startsWithIgnoreCase("https://") || to.startsWithIgnoreCase("https://");
}

double KeyFileCheck::DeadlineFromNow() const
{
    return juce::Time::getMillisecondCounterHiRes() + m_nTimeoutMs;
}

bool KeyFileCheck::ConfirmKey(const juce::String& key) const
{
    return ConfirmKeyBy(key, DeadlineFromNow());
}

bool KeyFileCheck::ConfirmKeyBy(const juce::String& key, double deadlineMs) const
{
    const auto code = key.trim();
    if (!IsUsableKey(code))
        return false;
    if (!ServerConfig::IsAcceptedAddress(m_strBaseUrl))
    {
        DebugLogger::Log("Key check: refused server address " + m_strBaseUrl);
        return false;
    }

    // Redirects are followed here, not by the web stream, so that every address
    // the key is sent to passes the same address rule as the server's own. The
    // addresses carry the key: none of them is written to the log.
    juce::String address = ConfirmationUrl(code);
    ReplyToPost reply;
    for (int redirects = 0;; ++redirects)
    {
        const int timeLeftMs = static_cast<int>(deadlineMs - juce::Time::getMillisecondCounterHiRes());
        if (timeLeftMs <= 0)
        {
            DebugLogger::Log("Key check: not confirmed (no time left)");
            return false;
        }
        reply = PostOnce(address, timeLeftMs);
        if (reply.failed || !IsRedirectStatus(reply.status))
            break;
        if (redirects == kMaxRedirects)
        {
            DebugLogger::Log("Key check: not confirmed (too many redirects)");
            return false;
        }
        const auto next = ResolveRedirect(address, reply.location);
        if (!IsAllowedRedirect(address, next))
        {
            DebugLogger::Log("Key check: not confirmed (redirect to a refused address)");
            return false;
        }
        address = next;
    }

    if (reply.failed || reply.status != 200)
    {
        DebugLogger::Log("Key check: not confirmed (status " + juce::String(reply.status)
                         + (reply.failed ? ", request failed)" : ")"));
        return false;
    }
    return SanitizeUtf8(reply.body).trim() == code;
}

bool KeyFileCheck::CheckFile(const juce::File& file) const
{
    return CheckFileBy(file, DeadlineFromNow());
}

bool KeyFileCheck::CheckFileBy(const juce::File& file, double deadline) const
{
    if (file == juce::File() || !file.existsAsFile())
        return false;
    const auto content = ReadFileAsString(file).trim();
    if (!IsUsableKey(content))
    {
        DebugLogger::Log("Key file is empty: " + file.getFullPathName());
        return false;
    }
    return ConfirmKeyBy(content, deadline);
}

bool KeyFileCheck::CheckKeyFile(const juce::String& fileName, const juce::File& workingFolder,
                                const juce::File& userDirectory) const
{
    return CheckKeyFileBy(fileName, workingFolder, userDirectory, DeadlineFromNow());
}

bool KeyFileCheck::CheckKeyFileBy(const juce::String& fileName, const juce::File& workingFolder,
                                  const juce::File& userDirectory, double deadline) const
{
    // A folder that is not set is not looked in (its child would be a file at the root).
    const auto inFolder = [&](const juce::File& folder) {
        return folder == juce::File() ? juce::File() : folder.getChildFile(fileName);
    };
    if (CheckFileBy(inFolder(workingFolder), deadline))
        return true;
    return CheckFileBy(inFolder(userDirectory), deadline);
}

KeyFileCheck::KeyFlags KeyFileCheck::CheckKeyFiles(const juce::File& workingFolder,
                                                   const juce::File& userDirectory) const
{
    const auto deadline = DeadlineFromNow();
    KeyFlags flags;
    flags.debugKey = CheckKeyFileBy(kDebugKeyFile, workingFolder, userDirectory, deadline);
    flags.beta = CheckKeyFileBy(kBetaKeyFile, workingFolder, userDirectory, deadline);
    return flags;
}

juce::String KeyFileCheck::KeysLogLine(const KeyFlags& flags)
{
    juce::String line = "Keys:";
    if (flags.debugKey)
        line << " debug";
    if (flags.beta)
        line << " beta";
    return line;
}
