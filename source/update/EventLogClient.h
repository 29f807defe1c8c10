#pragma once
// Event reports to the maker's web server: one POST to its root address whose
// form body is
//   action=plog&pid=<model prefix>&pk=<check key>&data=<event query>
// where the event query (event, sn, fw, the system pairs, beta, debug, tool)
// is itself URL-encoded once more as the value of "data". The server confirms
// a report with a reply holding the word "status" followed later by the word
// "Success".
//
// The tool's reports are queued (QueueEvent) and sent from a worker thread in
// their order (EventReportQueue); SendEvent sends one on the calling thread.
// Each is bounded in time (10 s by default) like every request of the tool,
// and its reply in size.
// The body and the check key are never logged.
// On the computer named by the setting "eventSkipComputer" (empty by default:
// no computer is skipped) nothing is sent and the report counts as not sent.
#include "update/UrlRequest.h"

#include <juce_core/juce_core.h>

#include <functional>

class EventLogClient
{
public:
    static constexpr const char* kSkipComputerKey = "eventSkipComputer";
    static constexpr int kReportTimeoutMs = 10000;

    EventLogClient(const juce::String& baseUrl, const juce::String& pid, const juce::String& extraQuery, bool beta,
                   bool debug);
    ~EventLogClient();

    // Builds the event query and posts it. True when the server confirmed it.
    bool SendEvent(const juce::String& event, const juce::String& serial, const juce::String& fw);
    // Builds the report now (with today's key) and queues it for the worker;
    // returns at once. Message thread only.
    void QueueEvent(const juce::String& event, const juce::String& serial, const juce::String& fw);
    bool PostLog(const juce::String& query);

    // The computer on which no report is sent (empty: none).
    void SetSkipComputer(const juce::String& name) { m_strSkipComputer = name; }
    // The time bounds of each report; its reply is always bounded in size.
    void SetLimits(const UrlRequestLimits& limits);

    // The event query of one event (exposed for tests).
    juce::String EventQuery(const juce::String& event, const juce::String& serial, const juce::String& fw) const;
    // The form body of one report, built with today's key.
    juce::String RequestBody(const juce::String& query) const;

    // The success rule on a reply.
    static bool IsConfirmed(const juce::String& reply);

    const juce::String& LastReply() const { return m_strReply; }

private:
    bool IsSkippedComputer() const;

    juce::String m_strBaseUrl;
    juce::String m_strPid;
    juce::String m_strReply;
    juce::String m_strExtraQuery;
    bool m_bBeta;
    bool m_bDebug;
    juce::String m_strSkipComputer;
    UrlRequestLimits m_limits;
};

// key=value with both escaped for a query, followed by "&" unless last.
juce::String EncodeQueryPair(const juce::String& key, const juce::String& value, bool last = false);

// The system-information pairs sent with every event, each followed by "&":
// "os" (system name, "x64" appended on a 64-bit system), "ram" (MB + "mb") and
// "cpu" (logical CPUs + "x" + clock in MHz + "MHz").
juce::String SystemInfoQuery();
