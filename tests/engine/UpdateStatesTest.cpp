// The update states against the scripted local server: every kind of reply to
// the update information and the image ends in its state, message and tracker
// value, and the image reaches the engine only when size and MD5 match.
#include "engine/EngineTestRig.h"
#include "httpstub/HttpStub.h"
#include "update/GetUrlThread.h"
#include "update/UpdateStateTracker.h"
#include "update/UpdateStates.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
using enginetest::TestEngine;
constexpr int kMaxTicks = 1200; // with 50 ms of message loop each: a minute at most
// Each tick of TickUntil gives the message loop this many ms. That lets the background URL
// requests deliver their replies between engine steps.
constexpr int kPumpMs = 50;

// 3000 'F' bytes plus "firmware" give 3008 bytes. The size and MD5 announced by GoodInfo come from
// this buffer, and the wrong-image replies below are built to differ from it in length or in
// content only.
const std::string kImage = std::string(3000, 'F') + "firmware";
// This is the device's version. Being older than kOffered, it makes IsUpdateNeeded true for
// GoodInfo, while an info that repeats it leads to OnDeviceUpToDate.
const juce::String kConnected = "v1.04.011.0.master.20210408140335";
const juce::String kOffered = "v1.04.012.0.master.20220101120000";

juce::String Md5Of(const std::string& bytes)
{
    // The upper-case cases feed this digest through toUpperCase. They test that the comparison
    // ignores letter case.
    return juce::MD5(bytes.data(), bytes.size()).toHexString();
}

// Builds the info reply with CRLF line ends: header, version, the File line naming the image the
// stub serves at /veloran_1_04_012.bin, then Size and MD5, then EOF. An empty argument leaves its
// line out entirely. "Size:" with no value, as in the noSize case, still writes a line.
std::string InfoText(const juce::String& version, juce::String sizeLine, juce::String md5Line)
{
    juce::String text = "[Veloran Update]\r\n" + version + "\r\nFile:veloran_1_04_012.bin\r\n";
    if (sizeLine.isNotEmpty())
        text << sizeLine << "\r\n";
    if (md5Line.isNotEmpty())
        text << md5Line << "\r\n";
    text << "EOF\r\n";
    return text.toStdString();
}

// For the offered version, the correct size (3008) and MD5 of kImage make an offer that leads to
// the download.
std::string GoodInfo()
{
    return InfoText(kOffered, "Size:" + juce::String(kImage.size()), "MD5:" + Md5Of(kImage));
}

// Only status and body are set; stall, trickle and drop options keep the Reply defaults.
httpstub::Reply Body(int status, const std::string& body)
{
    httpstub::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// The engine with the update hooks of the view recorded: an offered update is
// accepted at once, every other outcome ends in idle.
class UpdateEngine : public TestEngine
{
public:
    using DeviceEngine::StartUpdateTracking;

    // The version parsed from the info is compared with the device's own. Equal or older means up
    // to date.
    bool IsUpdateNeeded() override { return m_deviceVersion < VersionNumber(m_updateInfo.version); }
    void OnUpdateInfoParsed() override { hooks.add("parsed"); }
    // The offer is accepted without asking by moving to COMM_CHECK_UPDATE_DATA. That is the state
    // a later test re-enters to start a second download.
    void OnUpdateAvailable() override
    {
        hooks.add("available");
        SetState(COMM_CHECK_UPDATE_DATA, false);
    }
    // These outcomes go to idle, which is one of the two ends RunToEnd waits for.
    void OnDeviceUpToDate() override
    {
        hooks.add("upToDate");
        SetState(COMM_STATE_IDLE, false);
    }
    void OnUpdateFileNotFound(int status, juce::String text) override
    {
        hooks.add("notFound " + juce::String(status) + " " + text);
        SetState(COMM_STATE_IDLE, false);
    }
    void OnUpdateServerError(int status, juce::String text) override
    {
        hooks.add("serverError " + juce::String(status) + " " + text);
        SetState(COMM_STATE_IDLE, false);
    }
    // Message boxes are only recorded as hooks. Error dialogs land in the rig's alerts list
    // instead, so the oldVersion case shows a "box" hook and no alert.
    void ShowMessageBox(const juce::String& title, const juce::String& message) override
    {
        hooks.add("box " + title + ": " + message);
    }
    // In the cases, "clear" follows only the 404, size and MD5 failures. The stall, drop,
    // redirect, endless and too-long downloads never record it.
    void ClearAvailableUpdate(int device) override { hooks.add("clear " + juce::String(device)); }

    // The handler registered for COMM_GET_UPDATE_DATA is the UpdateStates object the tests tune,
    // through request limits and the download timeout.
    UpdateStates& States() { return *dynamic_cast<UpdateStates*>(FindStateHandler(COMM_GET_UPDATE_DATA)); }

    // Filled in call order. The cases compare it joined with "|".
    juce::StringArray hooks;
};

class UpdateStatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stub must run first: Base() comes from it, and it feeds both environment variables
        // and the catalogue URLs filled below.
        ASSERT_TRUE(m_stub.Start());
        m_stub.ClearRequests();
        // Tracker events posted to /events/ get a success reply, so they never disturb the update
        // under test.
        httpstub::Reply confirmed = Body(200, "{\"status\":\"Success\"}");
        m_stub.SetReply("/events/", confirmed);
        m_download = std::make_unique<qvtest::ScopedEnv>("QV_DOWNLOAD_BASE", Base());
        m_events = std::make_unique<qvtest::ScopedEnv>("QV_EVENT_URL", Base() + "events/");
        m_engine = std::make_unique<UpdateEngine>();
        m_engine->GetSettings()->clear();
        m_engine->FillCatalogue(); // with the local server's address
        // The view's part: load the processing handler that stops at state 6.
        auto stop = std::make_unique<enginetest::RecordingHandler>(std::vector<int> { COMM_LOAD_BIN_FILE });
        // The engine owns the handler after the move. This pointer stays valid only until m_engine
        // is reset in TearDown.
        m_loadBin = stop.get();
        m_engine->AddStateHandler(std::move(stop));
        // Both limits at 2 s make the stall, drop and silent cases fail within seconds rather than
        // after the default limits.
        UrlRequestLimits limits;
        limits.connectTimeoutMs = 2000;
        limits.stallTimeoutMs = 2000;
        m_engine->States().SetRequestLimits(limits);
    }

    void TearDown() override
    {
        // The engine is destroyed before the environment variables and the stub go. The wait below
        // then lets every background request thread finish, so none outlives the case. The loops
        // call TearDown and SetUp themselves for the same reason.
        m_engine.reset();
        m_events.reset();
        m_download.reset();
        m_stub.Stop();
        EXPECT_TRUE(qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, 60000));
    }

    juce::String Base() const { return juce::String(m_stub.BaseUrl()); }

    // A connected Veloran, known to the tracker, asked to update.
    void StartUpdate(int device = DEVICE_VELORAN)
    {
        auto& e = *m_engine;
        // The device index, target and version come first, because the URL helpers and the tracker
        // below read them.
        e.SetDeviceIndex(device);
        e.m_nTargetDevice = static_cast<juce::uint32>(device);
        e.m_deviceVersion.Parse(kConnected);
        e.m_updateInfo.baseAddress = e.DeviceURL(device, false);
        e.m_updateInfo.infoFile = e.DeviceUpdateFile(device);
        e.m_updateInfo.changelogFile = e.DeviceChangelogFile(device);
        // Nothing under way from an earlier case.
        e.GetSettings()->setValue(AppCommon::DeviceSettingsPrefix(device) + "_ActiveUpdateState", 0);
        // Tracking starts before the serial and version are set, and the ActiveUpdateState cleared
        // just above means nothing is resumed.
        e.StartUpdateTracking();
        e.GetUpdateTracker()->SetActiveDevice("QV-000123", kConnected);
        // Entry is at the changelog step. RequestsPerModel shows the changelog is always asked for
        // before the update info.
        e.SetState(COMM_GET_CHANGELOG, true);
    }

    // Runs until the update ends: in state 6 (image accepted), or in idle.
    bool RunToEnd()
    {
        auto& e = *m_engine;
        // An init in the load handler means the image passed every check and state 6 was entered.
        // Idle covers every refusal and failure. TickUntil returns false if neither comes within
        // kMaxTicks.
        return e.TickUntil([&] { return !m_loadBin->inits.empty() || e.m_nCommState == COMM_STATE_IDLE; }, kMaxTicks,
                           kPumpMs);
    }

    // In the cases, 2 goes with an accepted image, 1 with an update that stopped before any
    // download, and 13 with a download that failed.
    int TrackerState() const { return m_engine->GetUpdateTracker()->GetState(); }

    bool ImageReached() const { return !m_loadBin->inits.empty(); }

    httpstub::HttpStub m_stub;
    std::unique_ptr<qvtest::ScopedEnv> m_download, m_events;
    std::unique_ptr<UpdateEngine> m_engine;
    enginetest::RecordingHandler* m_loadBin = nullptr;
};
} // namespace

TEST_F(UpdateStatesTest, EveryReplyKindEndsInItsStateMessageAndTrackerValue)
{
    httpstub::Reply stall = Body(200, GoodInfo());
    // The info reply is held back, so only the 2 s stall limit ends it.
    stall.stall = true;
    httpstub::Reply drop;
    drop.dropConnection = true;
    httpstub::Reply slowInfo = Body(200, GoodInfo());
    // About 134 bytes of info at 16 bytes per 10 ms arrive in roughly nine chunks, and the fetch
    // still succeeds.
    slowInfo.trickleIntervalMs = 10;
    slowInfo.trickleBytes = 16;
    // A 302 pointing at plain http counts as a failed fetch, both for the info and for the image.
    httpstub::Reply toHttp = Body(302, "");
    toHttp.headers.push_back({ "Location", "http://example.invalid/veloran.update" });
    httpstub::Reply stallImage = Body(200, kImage);
    // The first 1000 of the 3008 bytes arrive, then nothing more.
    stallImage.stallAfterBytes = 1000;
    httpstub::Reply endless = Body(200, "F");
    endless.trickleIntervalMs = 5;
    endless.trickleBytes = 512;
    // The body never ends; only the 3000 ms download timeout of its case stops it.
    endless.trickleForever = true;
    httpstub::Reply badSize = Body(200, kImage.substr(0, kImage.size() - 1));
    httpstub::Reply longer = Body(200, kImage + "x");
    httpstub::Reply badMd5 = Body(200, std::string(kImage.size(), 'G'));
    const auto good = Body(200, GoodInfo());
    const auto image = Body(200, kImage);
    const juce::String kInfoFailed = UpdateStates::kInfoFailedTitle;
    const juce::String kFileFailed = "Unable to retrieve update file.";
    // An offer that can't be used is said before it is offered: nothing is
    // asked, cleared or fetched.
    const juce::String kRefused = UpdateStates::kOfferRefused;

    struct Case
    {
        const char* name;
        httpstub::Reply info;
        httpstub::Reply image;
        // A bound on the whole image download, separate from the 2 s stall limit. Only the endless
        // case needs it short.
        int downloadTimeoutMs;
        juce::String hooks;      // the view's hooks, in order, joined by "|"
        juce::String error;      // the error state's message ("" when none)
        juce::String alertTitle; // the error dialog's title ("" when none)
        bool imageReached;
        // The tracker's state after the run, compared through TrackerState.
        int tracker;
        // The number of image requests the stub saw: 1 when the offer was taken, 0 when it was
        // refused or not needed.
        size_t imageRequests;
    };
    // The refused cases (md5Missing down to sizeWithJunk) stop after "parsed" with no image
    // request. For sizeAbove32Bits, 4294967296 + 3008 and -(4294967296 - 3008) both leave 3008 in
    // the low 32 bits, so a parser that truncated would accept them.
    const Case cases[] = {
        { "good", good, image, 600000, "parsed|available", "", "", true, 2, 1 },
        { "slowInfo", slowInfo, image, 600000, "parsed|available", "", "", true, 2, 1 },
        { "oldVersion", Body(200, "[Old Version]\r\nPlease install the new tool."), image, 600000,
          "box Error: Please install the new tool.", "Please install the new tool.", "", false, 1, 0 },
        { "upToDate", Body(200, InfoText(kConnected, "Size:1", "MD5:" + Md5Of(kImage))), image, 600000,
          "parsed|upToDate", "", "", false, 1, 0 },
        { "notFoundWithBody", Body(404, "<h1>Not Found</h1>"), image, 600000, "notFound 404 <h1>Not Found</h1>", "",
          "", false, 1, 0 },
        { "notFoundEmpty", Body(404, ""), image, 600000, "notFound 404 ", "", "", false, 1, 0 },
        { "serverError", Body(500, "maintenance"), image, 600000, "serverError 500 maintenance", "", "", false, 1, 0 },
        { "emptyReply", Body(200, ""), image, 600000, "", "Unable to connect to update server.", kInfoFailed, false, 1, 0 },
        { "noVersion", Body(200, "[Veloran Update]\r\n\r\n"), image, 600000, "parsed",
          "Unable to connect to update server.", kInfoFailed, false, 1, 0 },
        { "unintelligible", Body(200, "<html>hello</html>"), image, 600000, "", "Unintelligible response from server.",
          kInfoFailed, false, 1, 0 },
        { "infoStalls", stall, image, 600000, "", "Unable to retrieve update info.", kInfoFailed, false, 1, 0 },
        { "infoDropped", drop, image, 600000, "", "Unable to retrieve update info.", kInfoFailed, false, 1, 0 },
        { "infoRedirectToHttp", toHttp, image, 600000, "", "Unable to retrieve update info.", kInfoFailed, false, 1, 0 },
        { "image404", good, Body(404, "gone"), 600000, "parsed|available|clear 1", "Unable to retrieve update file.",
          "Unable to retrieve update file.", false, 13, 1 },
        { "imageStalls", good, stallImage, 600000, "parsed|available", "Unable to retrieve update file.", kFileFailed, false, 13,
          1 },
        { "imageTrickleForever", good, endless, 3000, "parsed|available", "Unable to retrieve update file.", kFileFailed, false,
          13, 1 },
        { "imageDropped", good, drop, 600000, "parsed|available", "Unable to retrieve update file.", kFileFailed, false, 13, 1 },
        { "imageRedirectToHttp", good, toHttp, 600000, "parsed|available", "Unable to retrieve update file.", kFileFailed, false,
          13, 1 },
        { "sizeWrong", good, badSize, 600000, "parsed|available|clear 1", "Unable to retrieve update file.",
          "Update error", false, 13, 1 },
        // Longer than announced: ends at the announced size.
        { "sizeLonger", good, longer, 600000, "parsed|available", "Unable to retrieve update file.", kFileFailed, false,
          13, 1 },
        { "md5Wrong", good, badMd5, 600000, "parsed|available|clear 1", "Unable to retrieve update file.", "Update error",
          false, 13, 1 },
        { "md5Missing", Body(200, InfoText(kOffered, "Size:" + juce::String(kImage.size()), "")), image, 600000,
          "parsed", kRefused, kInfoFailed, false, 1, 0 },
        { "sizeMinusOne", Body(200, InfoText(kOffered, "Size:-1", "MD5:" + Md5Of(kImage))), image, 600000,
          "parsed", kRefused, kInfoFailed, false, 1, 0 },
        // Sizes past 32 bits with the right image and MD5: refused, not wrapped onto the image's size.
        { "sizeAbove32Bits",
          Body(200, InfoText(kOffered, "Size:" + juce::String(4294967296LL + static_cast<juce::int64>(kImage.size())),
                             "MD5:" + Md5Of(kImage))),
          image, 600000, "parsed", kRefused, kInfoFailed, false, 1, 0 },
        { "negativeSizeAbove32Bits",
          Body(200, InfoText(kOffered, "Size:-" + juce::String(4294967296LL - static_cast<juce::int64>(kImage.size())),
                             "MD5:" + Md5Of(kImage))),
          image, 600000, "parsed", kRefused, kInfoFailed, false, 1, 0 },
        { "sizeWithJunk", Body(200, InfoText(kOffered, "Size:" + juce::String(kImage.size()) + "abc", "MD5:" + Md5Of(kImage))),
          image, 600000, "parsed", kRefused, kInfoFailed, false, 1, 0 },
        { "md5UpperCase", Body(200, InfoText(kOffered, "Size:" + juce::String(kImage.size()),
                                             "MD5:" + Md5Of(kImage).toUpperCase())),
          image, 600000, "parsed|available", "", "", true, 2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case tears down the fixture's state and builds a fresh stub, engine and handler, so
        // replies and hooks never leak between cases.
        TearDown();
        SetUp();
        m_stub.SetReply("/veloran.changelog", Body(200, "changes"));
        m_stub.SetReply("/veloran.update", c.info);
        m_stub.SetReply("/veloran_1_04_012.bin", c.image);
        // The per-case timeout is set before StartUpdate, so it is in place when the download
        // begins.
        m_engine->States().SetDownloadTimeoutMs(c.downloadTimeoutMs);

        StartUpdate();
        ASSERT_TRUE(RunToEnd());

        auto& e = *m_engine;
        // On a mismatch, the console history is printed to show which states ran.
        EXPECT_EQ(e.hooks.joinIntoString("|"), c.hooks) << e.consoleHistory.joinIntoString("\n");
        EXPECT_EQ(ImageReached(), c.imageReached);
        if (c.imageReached)
        {
            // An accepted image must be byte for byte kImage. A sizeLonger reply never gets here,
            // because it is cut at the announced 3008 bytes and then fails.
            EXPECT_EQ(e.m_firmwareImage, juce::MemoryBlock(kImage.data(), kImage.size()));
        }
        else
        {
            EXPECT_EQ(e.m_firmwareImage.getSize(), 0u);
        }
        if (c.error.isNotEmpty())
        {
            // An error state writes its message to the console after "Error: ". Cases without one
            // must never have entered COMM_STATE_ERROR.
            EXPECT_TRUE(e.ConsoleHas("Error: " + c.error));
        }
        else
        {
            EXPECT_EQ(e.CountEntries(COMM_STATE_ERROR), 0);
        }
        if (c.alertTitle.isNotEmpty())
        {
            // Exactly one dialog, never a repeat, for each failing case.
            ASSERT_EQ(e.alerts.size(), 1u);
            EXPECT_EQ(e.alerts[0].title, c.alertTitle);
        }
        else
        {
            EXPECT_TRUE(e.alerts.empty());
        }
        EXPECT_EQ(TrackerState(), c.tracker);
        EXPECT_EQ(m_stub.RequestCount("/veloran_1_04_012.bin"), c.imageRequests);
    }
}

TEST_F(UpdateStatesTest, ImageChecksExplainWhatFailed)
{
    struct Case
    {
        const char* name;
        std::string info;
        std::string image;
        juce::String messagePart;
        // Download failures share this opening. The two refusal cases replace it with the refused
        // text.
        juce::String messageStart = "An error was encounter while attempting to update the device.\n\n";
    };
    // Without a size or an MD5 the offer is refused before the download.
    const juce::String refused = "The update information from the server can't be used, so nothing was changed.\n\n";
    const Case cases[] = {
        // (A longer one ends at the announced size, as a reply too long.)
        { "size", GoodInfo(), kImage.substr(0, kImage.size() - 1),
          "Update file did not download correctly:\n  Expected: " + juce::String(kImage.size())
              + " bytes\n  Received: " + juce::String(kImage.size() - 1) + " bytes" },
        { "md5", GoodInfo(), std::string(kImage.size(), 'G'),
          "Update file checksum failed:\n  Expected: " + Md5Of(kImage) + "\n  Calculated: "
              + Md5Of(std::string(kImage.size(), 'G')) },
        { "md5 in upper case, other bytes", InfoText(kOffered, "Size:" + juce::String(kImage.size()),
                                                      "MD5:" + Md5Of(kImage).toUpperCase()),
          std::string(kImage.size(), 'G'),
          "Update file checksum failed:\n  Expected: " + Md5Of(kImage).toUpperCase() + "\n  Calculated: "
              + Md5Of(std::string(kImage.size(), 'G')) },
        { "noMd5", InfoText(kOffered, "Size:12", "MD5:"), kImage, "no usable MD5 checksum", refused },
        { "noSize", InfoText(kOffered, "Size:", "MD5:" + Md5Of(kImage)), kImage, "no usable size", refused },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_stub.SetReply("/veloran.update", Body(200, c.info));
        m_stub.SetReply("/veloran_1_04_012.bin", Body(200, c.image));
        StartUpdate();
        ASSERT_TRUE(RunToEnd());
        ASSERT_EQ(m_engine->alerts.size(), 1u);
        // Only the opening and a distinctive part are checked, so the rest of the dialog text may
        // change.
        EXPECT_TRUE(m_engine->alerts[0].message.startsWith(c.messageStart)) << m_engine->alerts[0].message;
        EXPECT_TRUE(m_engine->alerts[0].message.contains(c.messagePart)) << m_engine->alerts[0].message;
    }
}

TEST_F(UpdateStatesTest, AnUnsafeFileNameIsRefusedBeforeItIsOffered)
{
    // Valid size and MD5: only the name stands in the way.
    const char* const names[] = { "../veloran_1_04_012.bin", "a/veloran.bin", "a\\veloran.bin", "..", "x..bin",
                                  "a\tb.bin", "" };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        const juce::String info = "[Veloran Update]\r\n" + kOffered + "\r\nFile:" + juce::String(name) + "\r\nSize:"
                                + juce::String(kImage.size()) + "\r\nMD5:" + Md5Of(kImage) + "\r\nEOF\r\n";
        m_stub.SetReply("/veloran.update", Body(200, info.toStdString()));
        // Any path, the named file included, would be served kImage. That makes the request check
        // below the real test.
        m_stub.SetDefaultReply(Body(200, kImage));
        StartUpdate();
        ASSERT_TRUE(RunToEnd());

        EXPECT_FALSE(ImageReached());
        ASSERT_EQ(m_engine->alerts.size(), 1u);
        EXPECT_EQ(m_engine->alerts[0].title, UpdateStates::kInfoFailedTitle);
        EXPECT_TRUE(m_engine->alerts[0].message.contains("The update information names no usable update file"))
            << m_engine->alerts[0].message;
        EXPECT_FALSE(m_engine->hooks.contains("available")) << "offered";
        // Tracker state 1 is the value the main table gives to updates that never started a
        // download.
        EXPECT_EQ(TrackerState(), 1) << "no update was started";
        // No request for the image reached the server.
        for (const auto& r : m_stub.Requests())
        {
            // rfind with position 0 is a starts-with test. Tracker event posts are left out.
            if (r.path.rfind("/events", 0) != 0)
            {
                EXPECT_TRUE(r.path == "/veloran.changelog" || r.path == "/veloran.update") << r.target;
            }
        }
    }
}

TEST_F(UpdateStatesTest, RequestsPerModelArePostsWithOneExtraHeader)
{
    const struct
    {
        int device;
        const char* stem;
    } models[] = { { DEVICE_VELORAN, "veloran" }, { DEVICE_GLASS_MOOR, "qv_hall" }, { DEVICE_LOW_TIDE, "qv_EchoAmbience" } };
    for (const auto& m : models)
    {
        SCOPED_TRACE(m.stem);
        TearDown();
        SetUp();
        const std::string stem = std::string("/") + m.stem;
        m_stub.SetReply(stem + ".changelog", Body(200, "changes"));
        // A 404 for the info ends the run early, so only the changelog and info requests are
        // checked.
        m_stub.SetReply(stem + ".update", Body(404, ""));
        StartUpdate(m.device);
        ASSERT_TRUE(RunToEnd());

        std::vector<std::string> paths;
        for (const auto& r : m_stub.Requests())
        {
            if (r.path.rfind("/events", 0) == 0)
                continue;
            paths.push_back(r.path);
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.headers.at("user-agent"), "Quorin%20Velde.UpdateTool.v1.04.011.0");
            // The five allowed header names must account for every header sent. Any other header
            // would make the total exceed the sum.
            EXPECT_EQ(r.headers.count("content-type") + r.headers.count("content-length") + r.headers.count("host")
                          + r.headers.count("accept") + r.headers.count("user-agent"),
                      r.headers.size());
        }
        // Exactly two requests, changelog before info, with no retries.
        EXPECT_EQ(paths, (std::vector<std::string> { stem + ".changelog", stem + ".update" }));
    }
}

// Only a 200 reply is a changelog. A changelog the server did not answer in
// time ends the fetch: the update information is not waited for as long again.
TEST_F(UpdateStatesTest, ChangelogIsTakenOnlyFromA200Reply)
{
    struct Case
    {
        httpstub::Reply reply;
        bool fetched;
        size_t infoRequests;
    };
    httpstub::Reply cut = Body(200, std::string(3000, 'n'));
    // 100 of 3000 bytes arrive before the connection closes.
    cut.closeAfterBytes = 100; // a 200 that breaks off is no changelog either
    httpstub::Reply silent = Body(200, "never sent");
    silent.stall = true;
    // Only the silent changelog stops the info from being asked for (0 requests). The others still
    // go on to the info, which repeats kConnected and so ends in idle as up to date.
    const Case cases[] = { { Body(200, "New in 1.04.012"), true, 1 }, { Body(500, "<h1>error page</h1>"), false, 1 },
                           { Body(404, "missing"), false, 1 }, { cut, false, 1 }, { silent, false, 0 } };
    for (const auto& c : cases)
    {
        TearDown();
        SetUp();
        m_stub.SetReply("/veloran.changelog", c.reply);
        m_stub.SetReply("/veloran.update", Body(200, InfoText(kConnected, "Size:1", "MD5:" + Md5Of(kImage))));
        StartUpdate();
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(m_engine->m_updateInfo.changelogFetched, c.fetched) << c.reply.body;
        EXPECT_EQ(m_stub.RequestCount("/veloran.update"), c.infoRequests) << c.reply.body;
        if (c.fetched)
        {
            EXPECT_EQ(m_engine->m_updateInfo.changelogText, juce::String(c.reply.body));
        }
        else
        {
            // An error page or a cut body must never become the changelog text.
            EXPECT_NE(m_engine->m_updateInfo.changelogText, juce::String(c.reply.body));
        }
        if (c.infoRequests == 0)
        {
            ASSERT_EQ(m_engine->alerts.size(), 1u);
            EXPECT_EQ(m_engine->alerts[0].title, juce::String(UpdateStates::kInfoFailedTitle));
            // A timed-out changelog ends in the info-failed dialog, carrying the request layer's
            // timed-out text.
            EXPECT_TRUE(m_engine->alerts[0].message.contains(UrlRequestErrors::kTimedOut)) << m_engine->alerts[0].message;
        }
    }
}

TEST_F(UpdateStatesTest, AbandonedDownloadNeverReachesTheNextUpdate)
{
    httpstub::Reply endless = Body(200, "A");
    endless.trickleIntervalMs = 5;
    endless.trickleBytes = 512;
    endless.trickleForever = true;
    m_stub.SetReply("/veloran.update", Body(200, GoodInfo()));
    // Replies queued for one path are served in turn: the first download gets the endless reply,
    // the second gets kImage.
    m_stub.AddReply("/veloran_1_04_012.bin", endless);
    m_stub.AddReply("/veloran_1_04_012.bin", Body(200, kImage));

    // The first download trickles on until it is given up.
    m_engine->States().SetDownloadTimeoutMs(3000);
    StartUpdate();
    // The first run ends in idle once the 3000 ms timeout gives up the download.
    ASSERT_TRUE(RunToEnd());
    EXPECT_FALSE(ImageReached());

    // The second one gets exactly its own bytes.
    m_engine->States().SetDownloadTimeoutMs(600000);
    // Re-entering CHECK_UPDATE_DATA starts a second download without fetching the info again.
    m_engine->SetState(COMM_CHECK_UPDATE_DATA, true);
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(ImageReached());
    // Waiting for every request thread makes sure the abandoned first download has stopped. Only
    // then is the image compared, so stray 'A' bytes would show.
    ASSERT_TRUE(qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, 60000));
    EXPECT_EQ(m_engine->m_firmwareImage, juce::MemoryBlock(kImage.data(), kImage.size()));
}

TEST_F(UpdateStatesTest, ClosingTheToolDuringTheDownloadEndsInIdleWithoutFlashing)
{
    // A step with the shutting-down flag and no download left would end the
    // message loop of this test program: each such step below runs while a
    // stalled request is alive, and the flag is cleared right after it.
    httpstub::Reply stall = Body(200, kImage);
    stall.stall = true;
    m_stub.SetReply("/veloran.update", Body(200, GoodInfo()));
    m_stub.SetReply("/veloran_1_04_012.bin", stall);
    m_stub.SetReply("/hold", stall);
    StartUpdate();
    auto& e = *m_engine;
    // Ticks run until the image request has reached the stub. One more tick then leaves the engine
    // inside the download state.
    ASSERT_TRUE(e.TickUntil([&] { return m_stub.RequestCount("/veloran_1_04_012.bin") == 1; }, kMaxTicks, kPumpMs));
    e.Tick();
    ASSERT_EQ(e.m_nCommState, COMM_GET_UPDATE_DATA);

    // The flag is set for exactly one step, with the stalled image request still alive, as the
    // comment above requires.
    e.m_bShuttingDown = true;
    e.Step();
    e.m_bShuttingDown = false;
    EXPECT_EQ(e.m_nCommState, COMM_STATE_IDLE);
    e.Ticks(3, kPumpMs);
    EXPECT_FALSE(ImageReached());
    // Neither the update start nor the erase was entered, so nothing was flashed.
    EXPECT_EQ(e.CountEntries(COMM_START_UPDATE), 0);
    EXPECT_EQ(e.CountEntries(COMM_ERASE_DEVICE), 0);
    // The given-up request ends at once, so the quit need not wait for it.
    EXPECT_TRUE(qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, 60000));

    // Closing before the image is asked for: no request at all.
    m_stub.ClearRequests();
    // This stalled request to /hold keeps a download alive through the shutting-down step below.
    auto hold = StartUrlRequest(Base() + "hold", e.m_strUserAgent, UrlRequestKind::Text, true);
    // The stub must have seen the hold request before the flag is set.
    ASSERT_TRUE(m_stub.WaitForRequests(1, 60000));
    const int downloadsBefore = e.CountEntries(COMM_GET_UPDATE_DATA);
    e.m_bShuttingDown = true;
    e.SetState(COMM_CHECK_UPDATE_DATA, true); // its entry runs at once
    e.m_bShuttingDown = false;
    // Two entries: one from OnUpdateAvailable in the first part, and this one, which went to idle
    // at once.
    EXPECT_EQ(e.CountEntries(COMM_CHECK_UPDATE_DATA), 2);
    EXPECT_EQ(e.m_nCommState, COMM_STATE_IDLE);
    // The hold request is given up only after the flag is cleared, so the loop never sees the flag
    // with no request left.
    hold->Abandon();
    e.Ticks(3, kPumpMs);
    EXPECT_EQ(e.CountEntries(COMM_GET_UPDATE_DATA), downloadsBefore);
    // The second close never asked for the image, so the image path has no request since
    // ClearRequests.
    EXPECT_EQ(m_stub.RequestCount("/veloran_1_04_012.bin"), 0u);
    EXPECT_FALSE(ImageReached());
}
