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
    const int timeLeftMs = static_cast<int>(deadlineMs - juce::Time::getMillisecondCounterHiRes());
    if (timeLeftMs <= 0)
    {
        DebugLogger::Log("Key check: not confirmed (no time left)");
        return false;
    }

    juce::WebInputStream stream(juce::URL(ConfirmationUrl(code)), true);
    stream.withConnectionTimeout(timeLeftMs).withNumRedirectsToFollow(5);

    juce::MemoryBlock reply;
    bool failed = false;
    int status = 0;
    {
        RequestDeadline deadline(stream, timeLeftMs);
        if (!stream.connect(nullptr))
        {
            failed = true;
        }
        else
        {
            status = stream.getStatusCode();
            char buffer[4096];
            while (!failed && !stream.isExhausted())
            {
                const int n = stream.read(buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                reply.append(buffer, static_cast<size_t>(n));
                if (reply.getSize() > static_cast<size_t>(kMaxReplyBytes))
                    failed = true;
            }
        }
        failed = failed || deadline.Expired() || stream.isError();
    }

    if (failed || status != 200)
    {
        DebugLogger::Log("Key check: not confirmed (status " + juce::String(status) + (failed ? ", request failed)" : ")"));
        return false;
    }
    return SanitizeUtf8(reply).trim() == code;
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
