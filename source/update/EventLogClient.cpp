/*
 * Builds event reports and sends them to the event web server, either at once or through the
 * process-wide report queue. EventQuery assembles the URL-encoded event pairs, and RequestBody
 * wraps that query as the "data" value of the form, beside a key made from the model prefix and
 * the current time. SendEvent and PostLog post on the calling thread and keep the trimmed reply
 * for LastReply. QueueEvent builds the whole body first and hands it to EventReportQueue. Both
 * paths skip the configured computer and judge success with IsConfirmed.
 */
#include "update/EventLogClient.h"

#include "support/Utilities.h"
#include "support/VersionNumber.h"
#include "update/EventKey.h"
#include "update/EventReportQueue.h"
#include "update/ReplyBounds.h"

juce::String EncodeQueryPair(const juce::String& key, const juce::String& value, bool last)
{
    // Only forwards to EncodeQueryPair2 and adds nothing of its own.
    return EncodeQueryPair2(key, value, last);
}

EventLogClient::EventLogClient(const juce::String& baseUrl, const juce::String& pid, const juce::String& extraQuery,
                               bool beta, bool debug)
    : m_strBaseUrl(baseUrl), m_strPid(pid), m_strExtraQuery(extraQuery), m_bBeta(beta), m_bDebug(debug)
{
    // All three time bounds start at the same 10 s, and the reply is capped at the event-reply
    // size until SetLimits replaces them.
    m_limits.connectTimeoutMs = kReportTimeoutMs;
    m_limits.stallTimeoutMs = kReportTimeoutMs;
    m_limits.totalTimeoutMs = kReportTimeoutMs;
    m_limits.maxBytes = ReplyBounds::kEventReplyBytes;
}

void EventLogClient::SetLimits(const UrlRequestLimits& limits)
{
    // The reply is a short status text whatever the time bounds.
    m_limits = ReplyBounds::Text(limits, ReplyBounds::kEventReplyBytes);
}

EventLogClient::~EventLogClient() = default;

juce::String EventLogClient::EventQuery(const juce::String& event, const juce::String& serial,
                                        const juce::String& fw) const
{
    // m_strExtraQuery is appended as given, with no encoding, between "fw" and the optional flags.
    // "tool" always comes last and is the only pair passed last=true, so the query carries no
    // trailing "&".
    auto query = EncodeQueryPair("event", event) + EncodeQueryPair("sn", serial) + EncodeQueryPair("fw", fw)
               + m_strExtraQuery;
    if (m_bBeta)
        query += EncodeQueryPair("beta", "1");
    if (m_bDebug)
        query += EncodeQueryPair("debug", "1");
    query += EncodeQueryPair("tool", GetAppVersion(), true);
    return query;
}

bool EventLogClient::SendEvent(const juce::String& event, const juce::String& serial, const juce::String& fw)
{
    return PostLog(EventQuery(event, serial, fw));
}

juce::String EventLogClient::RequestBody(const juce::String& query) const
{
    // The key is made from the current time at the moment the body is built, so a queued report
    // keeps the key of its queueing time and not of its sending time.
    return EncodeQueryPair("action", "plog") + EncodeQueryPair("pid", m_strPid)
         + EncodeQueryPair("pk", EventKey::Make(m_strPid, juce::Time::getCurrentTime()))
         + EncodeQueryPair("data", query, true);
}

void EventLogClient::QueueEvent(const juce::String& event, const juce::String& serial, const juce::String& fw)
{
    if (IsSkippedComputer())
        return; // nothing is sent from this computer
    // A skipped computer returns before anything is built, so the queue never sees that report.
    EventReportQueue::Instance().Post({ m_strBaseUrl, RequestBody(EventQuery(event, serial, fw)), m_limits });
}

bool EventLogClient::IsSkippedComputer() const
{
    return m_strSkipComputer.isNotEmpty() && juce::SystemStats::getComputerName() == m_strSkipComputer;
}

bool EventLogClient::PostLog(const juce::String& query)
{
    // Cleared first so LastReply never shows an earlier reply. After a failed request or a skipped
    // computer it stays empty, and IsConfirmed("") is false.
    m_strReply.clear();
    if (IsSkippedComputer())
        return false; // nothing is sent from this computer

    UrlRequestSpec spec;
    spec.url = m_strBaseUrl;
    spec.usePost = true;
    spec.postBody = RequestBody(query);
    const auto reply = PerformUrlRequest(spec, m_limits);
    if (reply.ok)
        m_strReply = reply.text.trim();
    return IsConfirmed(m_strReply);
}

bool EventLogClient::IsConfirmed(const juce::String& reply)
{
    const int status = reply.indexOfWholeWordIgnoreCase("status");
    // Both words must match as whole words, ignoring case, and "Success" must come after "status".
    // For example, "status: Success" gives 0 and 8, so it is confirmed, while "Success status" is
    // not.
    return status >= 0 && reply.indexOfWholeWordIgnoreCase("Success") > status;
}

juce::String SystemInfoQuery()
{
    using juce::SystemStats;
    // The "x64" suffix is appended straight after the system name, with no separator.
    const auto os = SystemStats::getOperatingSystemName() + (SystemStats::isOperatingSystem64Bit() ? "x64" : "");
    const auto ram = juce::String(SystemStats::getMemorySizeInMegabytes()) + "mb";
    const auto cpu = juce::String(SystemStats::getNumCpus()) + "x" + juce::String(SystemStats::getCpuSpeedInMegahertz())
                   + "MHz";
    return EncodeQueryPair2("os", os, false) + EncodeQueryPair2("ram", ram, false) + EncodeQueryPair2("cpu", cpu, false);
}
