// Event reports and the update-state tracker against the scripted local
// server: the report's body decoded twice, the success rule, the bound on a
// server that never answers, the queue that sends the tracker's reports from a
// worker in their order, and the tracker's stored state and reports across
// restarts.
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "support/VersionNumber.h"
#include "update/EventKey.h"
#include "update/EventLogClient.h"
#include "update/EventReportQueue.h"
#include "update/GetUrlThread.h"
#include "update/UpdateStateTracker.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Upper bound of 60 s on every wait in these tests, so a hung report or thread fails the test
// instead of blocking it.
constexpr int kWaitMs = 60000;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "a=b&c=d" -> {{a,b},{c,d}}, each part percent-decoded once.
Pairs DecodeForm(const std::string& text)
{
    Pairs pairs;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing '&' or an empty text still yields one last
    // pair: "a=b&" gives {a,b} then {"",""}, and "" gives a single {"",""}.
    while (start <= text.size())
    {
        // find returns npos when no '&' is left, and min turns that into the text's end, so the
        // last part runs to the end.
        const auto end = std::min(text.find('&', start), text.size());
        const auto part = text.substr(start, end - start);
        const auto eq = part.find('=');
        // A part without '=' becomes a key with an empty value, since substr(0, npos) keeps the
        // whole part.
        pairs.push_back({ httpstub::HttpStub::PercentDecode(part.substr(0, eq)),
                          eq == std::string::npos ? "" : httpstub::HttpStub::PercentDecode(part.substr(eq + 1)) });
        start = end + 1;
    }
    return pairs;
}

std::map<std::string, std::string> ToMap(const Pairs& pairs)
{
    return { pairs.begin(), pairs.end() };
}

std::vector<std::string> Keys(const Pairs& pairs)
{
    std::vector<std::string> keys;
    for (const auto& p : pairs)
        keys.push_back(p.first);
    return keys;
}

httpstub::Reply Confirmed()
{
    httpstub::Reply reply;
    reply.body = "{\"status\":\"Success\"}";
    return reply;
}

// These three pairs must show up in the event data after fw, as os, ram and cpu. The expected key
// lists hold no empty key, so the trailing '&' adds no empty pair.
const juce::String kSystem = "os=Linuxx64&ram=8000mb&cpu=8x2400MHz&";

class EventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts with a running stub that confirms any POST to "/" until the test sets
        // another reply.
        ASSERT_TRUE(m_stub.Start());
        m_stub.SetReply("/", Confirmed());
    }

    // Reports are cancelled and drained while the stub still runs, then the stub stops, then the
    // message loop is pumped until g_nBusyThreads is 0, so no worker from one test is still alive
    // in the next.
    void TearDown() override
    {
        EventReportQueue::Instance().CancelAll();
        EXPECT_TRUE(EventReportQueue::Instance().WaitUntilIdle(kWaitMs));
        m_stub.Stop();
        // The report worker is reaped on the message thread.
        EXPECT_TRUE(qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, kWaitMs));
    }

    juce::String Url() const { return juce::String(m_stub.BaseUrl()); }

    // The events received, in order, as the decoded "data" of each body.
    std::vector<std::map<std::string, std::string>> Events() const
    {
        std::vector<std::map<std::string, std::string>> events;
        for (const auto& r : m_stub.Requests())
            events.push_back(ToMap(DecodeForm(ToMap(DecodeForm(r.body))["data"])));
        return events;
    }

    httpstub::HttpStub m_stub;
};
} // namespace

TEST_F(EventTest, BodyDecodedTwiceGivesThePairs)
{
    struct Case
    {
        bool beta;
        bool debug;
        std::vector<std::string> keys;
    };
    // The beta and debug flags add their keys between cpu and tool, beta first, and tool always
    // comes last.
    const Case cases[] = {
        { false, false, { "event", "sn", "fw", "os", "ram", "cpu", "tool" } },
        { true, true, { "event", "sn", "fw", "os", "ram", "cpu", "beta", "debug", "tool" } },
        { true, false, { "event", "sn", "fw", "os", "ram", "cpu", "beta", "tool" } },
    };
    for (const auto& c : cases)
    {
        m_stub.ClearRequests();
        EventLogClient client(Url(), "glass-moor", kSystem, c.beta, c.debug);
        // The serial holds '&', '=' and a blank, so it comes back intact only when it is
        // percent-encoded in both the outer body and the inner data.
        EXPECT_TRUE(client.SendEvent("Update VERIFY FAIL(forced)", "QV 12&3=4", "v1.04.012.0.master.20220101120000"));

        const auto requests = m_stub.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/");
        // rfind with position 0 tests for a prefix: the user-agent header, if sent, must start
        // with "curl/".
        EXPECT_EQ(r.headers.count("user-agent") == 0 || r.headers.at("user-agent").rfind("curl/", 0) == 0, true);

        const auto outer = DecodeForm(r.body);
        EXPECT_EQ(Keys(outer), (std::vector<std::string> { "action", "pid", "pk", "data" }));
        const auto form = ToMap(outer);
        EXPECT_EQ(form.at("action"), "plog");
        EXPECT_EQ(form.at("pid"), "glass-moor");
        // The key must be 32 lower-case hex digits and equal EventKey::Make for the pid and the
        // current time. Because the key changes only with the date, a key made now matches the one
        // sent a moment earlier.
        EXPECT_EQ(form.at("pk").size(), 32u);
        EXPECT_EQ(juce::String(form.at("pk")).containsOnly("0123456789abcdef"), true);
        EXPECT_EQ(juce::String(form.at("pk")), EventKey::Make("glass-moor", juce::Time::getCurrentTime()));

        const auto inner = DecodeForm(form.at("data"));
        EXPECT_EQ(Keys(inner), c.keys);
        const auto data = ToMap(inner);
        EXPECT_EQ(data.at("event"), "Update VERIFY FAIL(forced)");
        EXPECT_EQ(data.at("sn"), "QV 12&3=4");
        EXPECT_EQ(data.at("fw"), "v1.04.012.0.master.20220101120000");
        EXPECT_EQ(data.at("os"), "Linuxx64");
        EXPECT_EQ(data.at("tool"), GetAppVersion().toStdString());
        if (c.beta)
        {
            EXPECT_EQ(data.at("beta"), "1");
        }
    }
}

// The key changes with the date and the pid only. The same date at 12:00 and 23:59 gives the same
// key; the day before, or another pid, gives a different one.
TEST(EventKey, DependsOnDateAndPid)
{
    const juce::Time day(2024, 2, 29, 12, 0);
    const auto key = EventKey::Make("veloran", day);
    EXPECT_EQ(key.length(), 32);
    EXPECT_TRUE(key.containsOnly("0123456789abcdef"));
    EXPECT_EQ(key, EventKey::Make("veloran", juce::Time(2024, 2, 29, 23, 59)));
    EXPECT_NE(key, EventKey::Make("veloran", juce::Time(2024, 2, 28, 12, 0)));
    EXPECT_NE(key, EventKey::Make("low-tide", day));
}

TEST_F(EventTest, SuccessRuleOnTheReply)
{
    struct Case
    {
        const char* reply;
        int status;
        bool confirmed;
    };
    // The rows show the rule: the reply needs "status" and then "success", case ignored, with
    // something between them. "Success" alone, the reverse order, "Failed" and the two words run
    // together all fail, and the HTTP status code plays no part.
    const Case cases[] = {
        { "{\"status\":\"Success\"}", 200, true },
        { "  status: Success  ", 200, true },
        { "STATUS ... success", 200, true },
        { "Success", 200, false },
        { "Success status", 200, false },
        { "{\"status\":\"Failed\"}", 200, false },
        { "statusSuccess", 200, false },
        { "", 200, false },
        { "{\"status\":\"Success\"}", 500, true }, // the reply decides, as the server writes it
    };
    for (const auto& c : cases)
    {
        httpstub::Reply reply;
        reply.status = c.status;
        reply.body = c.reply;
        m_stub.SetReply("/", reply);
        EventLogClient client(Url(), "veloran", kSystem, false, false);
        EXPECT_EQ(client.SendEvent("First time connect", "SN", "v1"), c.confirmed) << c.reply;
    }
}

TEST_F(EventTest, ReportIsBoundedAndNeverASilentSuccess)
{
    httpstub::Reply stall = Confirmed();
    stall.stall = true;
    m_stub.SetReply("/", stall);
    EventLogClient client(Url(), "veloran", kSystem, false, false);
    UrlRequestLimits limits;
    // All three bounds are 1000 ms, so the stalled reply must end the send as a failure well
    // inside kWaitMs.
    limits.connectTimeoutMs = limits.stallTimeoutMs = limits.totalTimeoutMs = 1000;
    client.SetLimits(limits);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(client.SendEvent("Start Update", "SN", "v1"));
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, kWaitMs);

    // The skipped computer sends nothing and reports no success.
    m_stub.SetReply("/", Confirmed());
    m_stub.ClearRequests();
    client.SetSkipComputer(juce::SystemStats::getComputerName());
    EXPECT_FALSE(client.SendEvent("Start Update", "SN", "v1"));
    EXPECT_EQ(m_stub.RequestCount(), 0u);
    // Clearing the skip name with {} makes the same client send again and be confirmed.
    client.SetSkipComputer({});
    EXPECT_TRUE(client.SendEvent("Start Update", "SN", "v1"));
}

// ---------------------------------------------------------------------------
// The tracker

namespace
{
class TrackerTest : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        m_settings = std::make_unique<juce::PropertiesFile>(m_folder.file().getChildFile("t.settings"), Options());
    }

    static juce::PropertiesFile::Options Options()
    {
        juce::PropertiesFile::Options options;
        // A negative delay turns off the timed save, so Restart writes the file itself with
        // saveIfNeeded before reading it back.
        options.millisecondsBeforeSaving = -1;
        return options;
    }

    std::unique_ptr<UpdateStateTracker> Tracker(const juce::String& model = "Veloran")
    {
        return std::make_unique<UpdateStateTracker>(m_settings.get(), kSystem, false, false, model, Url());
    }

    // As after a restart: the settings read back from the file.
    void Restart()
    {
        // Only what reaches the file survives, since the new PropertiesFile reads it again as a
        // later run of the tool would.
        m_settings->saveIfNeeded();
        m_settings = std::make_unique<juce::PropertiesFile>(m_folder.file().getChildFile("t.settings"), Options());
    }

    // The queued reports have all been sent.
    static void Settle() { ASSERT_TRUE(EventReportQueue::Instance().WaitUntilIdle(kWaitMs)); }

    // Settling first keeps reports from an earlier step from arriving after the requests are
    // cleared and being counted in the next check.
    void Clear()
    {
        Settle();
        m_stub.ClearRequests();
    }

    // Each event becomes one line of its event, serial and firmware, in the order the stub
    // received them.
    std::vector<std::string> EventTexts() const
    {
        Settle();
        std::vector<std::string> texts;
        for (const auto& e : Events())
            texts.push_back(e.at("event") + " sn=" + e.at("sn") + " fw=" + e.at("fw"));
        return texts;
    }

    int Stored(const juce::String& prefix = "veloran") const
    {
        // -1 means the key is absent. The prefix comes from the model, as "Veloran" is stored
        // under "veloran" and "Glass Moor" under "glass-moor".
        return m_settings->getIntValue(prefix + "_ActiveUpdateState", -1);
    }

    // m_settings is declared after m_folder and so is destroyed before it, closing the settings
    // file while its folder object still exists.
    qvtest::TempFolder m_folder { "qvtracker" };
    std::unique_ptr<juce::PropertiesFile> m_settings;
};
} // namespace

TEST_F(TrackerTest, FirstConnectIsReportedOncePerModel)
{
    Tracker()->SetActiveDevice("QV-1", "v1.04.011.0");
    // The restart checks that the once-per-model mark is kept on disk: the second run for the same
    // model sends nothing.
    Restart();
    Tracker()->SetActiveDevice("QV-1", "v1.04.011.0");
    Tracker("Glass Moor")->SetActiveDevice("QV-2", "v1.01.000.0");

    EXPECT_EQ(EventTexts(), (std::vector<std::string> { "First time connect sn=QV-1 fw=v1.04.011.0",
                                                          "First time connect sn=QV-2 fw=v1.01.000.0" }));
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(Stored("glass-moor"), 1);
    EXPECT_EQ(m_settings->getValue("LastActiveDevice"), "glass-moor");
    EXPECT_EQ(m_settings->getValue("veloran_ActiveSerial"), "QV-1");
    EXPECT_EQ(m_settings->getValue("veloran_ActiveVersion"), "v1.04.011.0");
}

TEST_F(TrackerTest, AnUnfinishedUpdateIsReportedByTheNextRun)
{
    struct Case
    {
        int stored;
        const char* event; // nullptr: no report, state unchanged
    };
    // Stored states 2 to 5 give a CRASH report and 8 to 11 an app CLOSED report for the step
    // named, and each is then stored as 13. Every other state sends nothing and stays as it was.
    const Case cases[] = {
        { 2, "Update START CRASH" },
        { 3, "Update ERASE CRASH" },
        { 4, "Update PROGRAMMING CRASH" },
        { 5, "Update VERIFY CRASH" },
        { 8, "Update app CLOSED during UPDATE" },
        { 9, "Update app CLOSED during ERASE" },
        { 10, "Update app CLOSED during PROGRAMMING" },
        { 11, "Update app CLOSED during VERIFY" },
        { 0, nullptr },
        { 1, nullptr },
        { 6, nullptr },
        { 7, nullptr },
        { 12, nullptr },
        { 13, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Clear();
        m_settings->clear();
        m_settings->setValue("veloran_ActiveUpdateState", c.stored);
        m_settings->setValue("veloran_ActiveSerial", "QV-7");
        m_settings->setValue("veloran_UpdatingTo", "v1.04.012.0");
        Restart();
        // Only constructing the tracker is needed. The report still arrives after the tracker is
        // destroyed at once, as it goes through the report queue.
        Tracker();
        if (c.event != nullptr)
        {
            EXPECT_EQ(EventTexts(), (std::vector<std::string> { std::string(c.event) + " sn=QV-7 fw=v1.04.012.0" }));
            EXPECT_EQ(Stored(), 13);
        }
        else
        {
            EXPECT_TRUE(EventTexts().empty());
            EXPECT_EQ(Stored(), c.stored);
        }
    }
}

TEST_F(TrackerTest, AForcedRecoveryUpdateFromStartToComplete)
{
    auto tracker = Tracker();
    tracker->SetActiveDevice("QV-1", "v1.04.011.0");
    Clear();
    // The two true flags add "(forced)" and "(emergency)" to the reports of this update.
    tracker->BeginUpdate(2, "v1.04.011.0", "v1.04.012.0", true, true);
    for (int state : { 3, 4, 5, 6 })
        tracker->SetState(state);
    // State 6 is what stays stored when the tracker goes away. Only a later run's SetActiveDevice
    // with the new version turns it into 7 and sends Update Complete.
    EXPECT_EQ(Stored(), 6);
    tracker.reset();

    // The pedal comes back with the new firmware, in a later run.
    Restart();
    Tracker()->SetActiveDevice("QV-1", "v1.04.012.0");
    EXPECT_EQ(EventTexts(), (std::vector<std::string> { "Start Update(forced)(emergency) sn=QV-1 fw=v1.04.011.0",
                                                          "Update Complete(forced)(emergency) sn=QV-1 fw=v1.04.012.0" }));
    EXPECT_EQ(Stored(), 7);
}

TEST_F(TrackerTest, EndStatesAndTheirReports)
{
    struct Case
    {
        const char* name;
        std::function<void(UpdateStateTracker&)> run;
        int stored;
        std::vector<std::string> events; // after "Start Update"
        std::vector<std::string> nextRun;
    };
    // State 12 reports VERIFY FAIL at once and stores 13. Closing the app stores 8 before any
    // state is set and 9 from state 3, and only the next run reports it. A failed download, or the
    // device coming back with its old version mid-update, stores 13 with no report. State 6
    // survives a close unchanged.
    const Case cases[] = {
        { "verifyFails", [](UpdateStateTracker& t) { t.SetState(3); t.SetState(4); t.SetState(5); t.SetState(12); },
          13, { "Update VERIFY FAIL sn=QV-1 fw=v1.04.012.0" }, {} },
        { "closedWhileErasing", [](UpdateStateTracker& t) { t.SetState(3); t.AppClosedDuringUpdate(); }, 9, {},
          { "Update app CLOSED during ERASE sn=QV-1 fw=v1.04.012.0" } },
        { "closedWhileDownloading", [](UpdateStateTracker& t) { t.AppClosedDuringUpdate(); }, 8, {},
          { "Update app CLOSED during UPDATE sn=QV-1 fw=v1.04.012.0" } },
        { "downloadFailed", [](UpdateStateTracker& t) { t.DownloadFailed(); }, 13, {}, {} },
        { "pedalBackMidUpdate", [](UpdateStateTracker& t) { t.SetState(4); t.SetActiveDevice("QV-1", "v1.04.011.0"); },
          13, {}, {} },
        { "verifiedStaysUntilThePedalIsBack", [](UpdateStateTracker& t) { t.SetState(6); t.AppClosedDuringUpdate(); },
          6, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_settings->clear();
        auto tracker = Tracker();
        tracker->SetActiveDevice("QV-1", "v1.04.011.0");
        tracker->BeginUpdate(2, "v1.04.011.0", "v1.04.012.0", false, false);
        // Clearing here drops the First time connect and Start Update reports, so each row's
        // events start after them.
        Clear();
        c.run(*tracker);
        tracker.reset();
        EXPECT_EQ(Stored(), c.stored);
        EXPECT_EQ(EventTexts(), c.events);

        Clear();
        Restart();
        Tracker();
        EXPECT_EQ(EventTexts(), c.nextRun);
    }
}

// ---------------------------------------------------------------------------
// The report queue

TEST_F(TrackerTest, ReportsLeaveTheCallerAtOnceAndArriveInTheirOrder)
{
    // The first report meets a server that never answers; it is given up at
    // its bound and the next ones follow it, in order.
    httpstub::Reply silent = Confirmed();
    silent.stall = true;
    m_stub.SetReply("/", silent);
    // The reports after the first must get a confirmed reply, as the two confirmations expected
    // below require.
    m_stub.AddReply("/", Confirmed());

    auto tracker = Tracker();
    UrlRequestLimits limits;
    // Each report may wait 3000 ms, which leaves kWaitMs ample room for the first to reach its
    // bound.
    limits.connectTimeoutMs = limits.stallTimeoutMs = limits.totalTimeoutMs = 3000;
    tracker->Events().SetLimits(limits);
    // ConfirmedCount belongs to the process-wide queue, so the test compares with its value before
    // these reports rather than with zero.
    const int confirmedBefore = EventReportQueue::Instance().ConfirmedCount();

    tracker->SetActiveDevice("QV-1", "v1.04.011.0");                      // First time connect
    tracker->BeginUpdate(2, "v1.04.011.0", "v1.04.012.0", false, false); // Start Update
    tracker->SetState(12);                                               // Update VERIFY FAIL
    // All three calls returned while the first report is still waiting for its answer.
    EXPECT_FALSE(EventReportQueue::Instance().IsIdle());
    EXPECT_LE(m_stub.RequestCount(), 1u);
    EXPECT_EQ(Stored(), 13) << "the state is stored without waiting for the server";

    EXPECT_EQ(EventTexts(), (std::vector<std::string> { "First time connect sn=QV-1 fw=v1.04.011.0",
                                                          "Start Update sn=QV-1 fw=v1.04.011.0",
                                                          "Update VERIFY FAIL sn=QV-1 fw=v1.04.012.0" }));
    EXPECT_EQ(EventReportQueue::Instance().ConfirmedCount(), confirmedBefore + 2)
        << "the unanswered report is not counted as confirmed";
}

TEST_F(TrackerTest, CancelEndsTheReportUnderWayAndDropsTheQueuedOnes)
{
    httpstub::Reply silent = Confirmed();
    silent.stall = true;
    m_stub.SetReply("/", silent);

    // As in the tool: each report may wait up to 10 s for the server.
    auto tracker = Tracker();
    tracker->SetActiveDevice("QV-1", "v1.04.011.0");
    tracker->BeginUpdate(2, "v1.04.011.0", "v1.04.012.0", false, false);
    // Waiting for the first request makes sure it is under way when CancelAll runs, while the
    // Start Update report is still queued.
    ASSERT_TRUE(m_stub.WaitForRequests(1, kWaitMs));
    EXPECT_FALSE(EventReportQueue::Instance().IsIdle());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EventReportQueue::Instance().CancelAll();
    ASSERT_TRUE(EventReportQueue::Instance().WaitUntilIdle(kWaitMs));
    // Well before the report's own 10 s bound.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, EventLogClient::kReportTimeoutMs);
    EXPECT_EQ(m_stub.RequestCount(), 1u) << "the queued report is dropped";
}
