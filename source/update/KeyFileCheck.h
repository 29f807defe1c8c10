#pragma once
// The debug and beta key files: a key file holds a code that the beta-code
// server confirms by echoing it. A confirmed debug key opens the debug console,
// a confirmed beta key switches on the beta channel.
//
// The check fails closed: an empty or blank key is never sent; the key travels
// as one percent-encoded path segment below the beta-code server's address;
// only status 200 with a body that, trimmed, equals the key exactly confirms
// it; any request error, a time-out or an over-long reply refuses. Redirects
// are followed through PerformUrlRequest: one to an address that is not
// accepted for the servers, or from https to http, refuses without sending the
// key there. The key itself is never written to the log.
#include <juce_core/juce_core.h>

class KeyFileCheck
{
public:
    static constexpr const char* kDebugKeyFile = "veloranDebug.txt";
    static constexpr const char* kBetaKeyFile = "veloranBeta.txt";
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr int kMaxReplyBytes = 64 * 1024;

    // `baseUrl` is the beta-code server's address (ending in "/"); `timeoutMs`
    // bounds each request as a whole, connection and reading included.
    explicit KeyFileCheck(juce::String baseUrl, int timeoutMs = kDefaultTimeoutMs);

    // A key that may be sent: not empty once trimmed.
    static bool IsUsableKey(const juce::String& key);

    // The UTF-8 bytes of `text` with every byte outside A-Z a-z 0-9 - . _ ~
    // written as %XX, so that the result is one path segment.
    static juce::String EncodePathSegment(const juce::String& text);

    // Base address + the encoded, trimmed key.
    juce::String ConfirmationUrl(const juce::String& key) const;

    // Asks the server to confirm the (trimmed) key. Blocks for at most about
    // the time-out.
    bool ConfirmKey(const juce::String& key) const;

    // Reads `file` (when it exists as a file), trims its text and confirms it.
    // False for a missing, empty or unconfirmed file.
    bool CheckFile(const juce::File& file) const;

    // The file `fileName` in the working folder, and only when that one is not
    // confirmed, the same name in the user directory. The time-out bounds both
    // requests together.
    bool CheckKeyFile(const juce::String& fileName, const juce::File& workingFolder,
                      const juce::File& userDirectory) const;

    struct KeyFlags
    {
        bool debugKey = false;
        bool beta = false;
    };

    // Both key files, the debug key first. The time-out bounds the whole check,
    // so a server that stalls holds the start-up for one time-out at most.
    KeyFlags CheckKeyFiles(const juce::File& workingFolder, const juce::File& userDirectory) const;

    // "Keys:" followed by " debug" and " beta" as they apply.
    static juce::String KeysLogLine(const KeyFlags& flags);

private:
    // The same, with an end time (Time::getMillisecondCounterHiRes) shared by
    // several requests.
    bool ConfirmKeyBy(const juce::String& key, double deadline) const;
    bool CheckFileBy(const juce::File& file, double deadline) const;
    bool CheckKeyFileBy(const juce::String& fileName, const juce::File& workingFolder,
                        const juce::File& userDirectory, double deadline) const;
    double DeadlineFromNow() const;

    juce::String m_strBaseUrl;
    int m_nTimeoutMs;
};
