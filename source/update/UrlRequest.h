#pragma once
// One bounded HTTP request to one of the tool's servers.
//
// Every request of the tool goes through PerformUrlRequest, on a download
// thread (GetUrlThread) or, for event reports, on the report worker
// (EventReportQueue). It
//   - takes only "https://" addresses, and "http://" to 127.0.0.1 or localhost
//     (the test and demo overrides of ServerConfig); anything else (file:, ftp:,
//     plain http elsewhere) is refused without a connection;
//   - follows at most 5 redirects itself and checks every hop the same way; a
//     redirect from https to http is refused, and plain http is followed only
//     from an http loopback address;
//   - takes a text reply only whole: one holding a NUL byte counts as cut;
//   - gives up when the connection has not answered within the connect time-out,
//     when no byte arrives for the stall time-out, when the whole request takes
//     longer than the overall limit (if any), or when it is cancelled;
//   - sends the extra header lines given and nothing else of its own (the
//     framework adds Host, Accept and, for a POST, Content-Type and
//     Content-length).
// Nothing is logged here: the body and headers may carry secrets.
#include <juce_core/juce_core.h>

#include <atomic>

struct UrlRequestLimits
{
    static constexpr int kDefaultConnectMs = 30000;
    static constexpr int kDefaultStallMs = 60000;
    // The variable that shortens the default stall time-out for tests of the
    // real binary, which see the rule in seconds rather than in a minute.
    static constexpr const char* kTestStallEnv = "QV_TEST_STALL_MS";

    // The stall time-out of a request that sets none: kDefaultStallMs, or the
    // shorter time kTestStallEnv gives (whole milliseconds from 1000 on;
    // anything else is ignored).
    static int DefaultStallMs();

    int connectTimeoutMs = kDefaultConnectMs; // until the reply's status line and headers
    int stallTimeoutMs = DefaultStallMs();    // longest gap between two pieces of the body
    int totalTimeoutMs = 0;                   // the whole request; 0 = no overall limit
    size_t maxBytes = 0;                      // longest body taken; 0 = no limit
    bool statusOnly = false;                  // only the status is wanted: no byte of the body is read
};

struct UrlRequestSpec
{
    juce::String url;
    juce::String extraHeaders;  // header lines, each ending in CR LF
    bool usePost = true;
    juce::String postBody;      // the body of a POST (may be empty)
    bool wantBytes = false;     // a 200 reply's body goes to `data` instead of `text`
    // When set, a 200 reply's body is written to this file (created anew) as
    // it arrives instead of being kept; the reply tells its length and MD5.
    // A request that fails leaves no file.
    juce::File bodyFile;
};

struct UrlReply
{
    bool ok = false;     // a reply arrived and was read to its end
    int status = 0;      // the HTTP status; 0 when no reply arrived
    juce::String text;   // the body as text (any non-200 reply, or no byte block asked),
                         // or the error text when ok is false
    juce::MemoryBlock data; // the body of a 200 reply when bytes were asked for
    juce::int64 fileBytes = 0; // with a body file: the bytes written to it
    juce::String fileMd5;      // with a body file: their MD5, 32 lower-case hex digits
    // The server did not answer in time: no reply head within the connect
    // time-out, no byte for the stall time-out, or not all within the overall limit.
    bool timedOut = false;
};

// Error texts of a request that did not complete.
namespace UrlRequestErrors
{
inline constexpr const char* kNoStream = "Error: unable to open URL stream.";
inline constexpr const char* kRefused = "Error: address refused (only https).";
inline constexpr const char* kTimedOut = "Error: the server did not answer in time.";
inline constexpr const char* kTimeLimit = "Error: the reply was still arriving when its time limit ended.";
inline constexpr const char* kTooManyRedirects = "Error: too many redirects.";
inline constexpr const char* kNulInText = "Error: the reply holds a NUL byte.";
inline constexpr const char* kNotSaved = "Error: the reply could not be saved.";
inline constexpr const char* kStalled = "Error: the download stalled.";
inline constexpr const char* kCancelled = "Error: request cancelled.";
inline constexpr const char* kBroken = "Error: the reply ended early.";
inline constexpr const char* kTooLong = "Error: the reply is too long.";
inline constexpr const char* kMalformed = "Error: the reply broke off or does not keep to HTTP.";
inline constexpr const char* kHeadTooLong = "Error: the reply's header lines are too long.";
// Follows the error of a reply whose body could not be read whole when its
// status was not 200: "... The server answered with status 500 - Internal Server Error."
inline constexpr const char* kStatusWas = "The server answered with status ";
} // namespace UrlRequestErrors

// Whether the tool may send a request to `url` (first hop).
bool IsAllowedRequestUrl(const juce::String& url);

// Whether a redirect from `from` to `to` may be followed.
bool IsAllowedRedirect(const juce::String& from, const juce::String& to);

// Performs the request and blocks until it has ended. `cancel`, when given, is
// watched while the request runs; setting it ends the request within about
// 50 ms with kCancelled.
UrlReply PerformUrlRequest(const UrlRequestSpec& spec, const UrlRequestLimits& limits,
                           const std::atomic<bool>* cancel = nullptr);
