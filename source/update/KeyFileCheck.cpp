/*
 * Confirms debug and beta key files against the beta-code server under a deadline shared across
 * requests. Each public check computes one deadline from now and passes it through the private
 * "By" variants. CheckKeyFiles uses a single deadline for up to four requests: two files in each
 * of two folders. A key is refused before sending when it is blank or the base address fails
 * ServerConfig's rule. It is confirmed only when a 200 reply, trimmed, equals the key.
 */
#include "update/KeyFileCheck.h"

#include "support/DebugLogger.h"
#include "support/Utilities.h"
#include "update/ServerConfig.h"
#include "update/UrlRequest.h"

// A time-out of zero or below falls back to the 10 s default, so every check has a positive bound.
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
    // Walks the UTF-8 bytes, so a character beyond ASCII becomes several %XX groups, one for each
    // of its bytes.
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
    // This uses the same hi-res millisecond counter that ConfirmKeyBy subtracts from, so deadline
    // and remaining time share one clock.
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
    // The address is checked before any request, so a refused server never receives the key. Only
    // the base address is logged, and the key is not.
    if (!ServerConfig::IsAcceptedAddress(m_strBaseUrl))
    {
        DebugLogger::Log("Key check: refused server address " + m_strBaseUrl);
        return false;
    }
    // The remaining time is truncated to whole milliseconds. For example, if the first request
    // used 7,500 ms of a 10,000 ms deadline, each bound below gets 2,500 ms. A deadline already
    // passed refuses without sending.
    const int timeLeftMs = static_cast<int>(deadlineMs - juce::Time::getMillisecondCounterHiRes());
    if (timeLeftMs <= 0)
    {
        DebugLogger::Log("Key check: not confirmed (no time left)");
        return false;
    }

    // The shared request checks every redirect target against the address rule
    // (and never lets https lead to http), so the key goes nowhere else. The
    // addresses carry the key: none of them is written to the log.
    UrlRequestSpec spec;
    spec.url = ConfirmationUrl(code);
    spec.usePost = true;
    UrlRequestLimits limits;
    // All three bounds take the whole remaining time, so the request cannot run past the shared
    // deadline.
    limits.connectTimeoutMs = timeLeftMs;
    limits.stallTimeoutMs = timeLeftMs;
    limits.totalTimeoutMs = timeLeftMs;
    limits.maxBytes = kMaxReplyBytes;
    const auto reply = PerformUrlRequest(spec, limits);

    // A reply that was read in full but has any status other than 200 refuses. The logged text is
    // added only when the request itself failed.
    if (!reply.ok || reply.status != 200)
    {
        // An error text of the request names no address.
        DebugLogger::Log("Key check: not confirmed (status " + juce::String(reply.status)
                         + (reply.ok ? ")" : ", " + reply.text + ")"));
        return false;
    }
    // This compares the UTF-8 byte length with the same 64 KiB bound given to the request, as a
    // second check on the reply's size.
    if (reply.text.getNumBytesAsUTF8() > static_cast<size_t>(kMaxReplyBytes))
    {
        DebugLogger::Log("Key check: not confirmed (reply too long)");
        return false;
    }
    // Both sides are trimmed, so surrounding whitespace or a trailing newline in the reply does
    // not matter. Otherwise the match is exact and case-sensitive.
    return reply.text.trim() == code;
}

bool KeyFileCheck::CheckFile(const juce::File& file) const
{
    return CheckFileBy(file, DeadlineFromNow());
}

bool KeyFileCheck::CheckFileBy(const juce::File& file, double deadline) const
{
    // A default-constructed File means the folder was not set, so that file is refused without
    // touching the disk.
    if (file == juce::File() || !file.existsAsFile())
        return false;
    const auto content = ReadFileAsString(file).trim();
    if (!IsUsableKey(content))
    {
        // The path is logged on a blank file, but never the content.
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
    // The user directory is tried only when the working folder's file is missing, blank or
    // unconfirmed, and both requests share one deadline.
    if (CheckFileBy(inFolder(workingFolder), deadline))
        return true;
    return CheckFileBy(inFolder(userDirectory), deadline);
}

KeyFileCheck::KeyFlags KeyFileCheck::CheckKeyFiles(const juce::File& workingFolder,
                                                   const juce::File& userDirectory) const
{
    // One deadline covers both key files, so a stalling server holds the start-up for one time-out
    // at most.
    const auto deadline = DeadlineFromNow();
    KeyFlags flags;
    flags.debugKey = CheckKeyFileBy(kDebugKeyFile, workingFolder, userDirectory, deadline);
    flags.beta = CheckKeyFileBy(kBetaKeyFile, workingFolder, userDirectory, deadline);
    return flags;
}

juce::String KeyFileCheck::KeysLogLine(const KeyFlags& flags)
{
    // For example, both flags give "Keys: debug beta", and neither flag gives "Keys:".
    juce::String line = "Keys:";
    if (flags.debugKey)
        line << " debug";
    if (flags.beta)
        line << " beta";
    return line;
}
