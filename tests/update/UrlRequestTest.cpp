// Download threads against the scripted local server: what a result holds for
// each kind of reply, the shape of the request on the wire, the bounds on a
// server that stalls or trickles, redirects, and who owns a result.
#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"
#include "support/VersionNumber.h"
#include "update/GetUrlThread.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
// Upper bound for every wait on a result or on idle threads. A wait that reaches it fails its
// ASSERT rather than hanging, so a large value costs nothing on passing runs.
constexpr int kWaitMs = 60000; // generous: the machine may be busy

// Passed as the extra header line on every request, CRLF included. The request-shape test compares
// the value the server received with a fixed literal, so a change to GetAppVersion must be made
// there too.
const juce::String kUserAgentLine = "User-Agent: Quorin%20Velde.UpdateTool." + GetAppVersion() + "\r\n";

// Short bounds so that the stall cases end quickly.
UrlRequestLimits ShortLimits()
{
    UrlRequestLimits limits;
    limits.connectTimeoutMs = 1500;
    limits.stallTimeoutMs = 1500;
    // No overall bound here. Only EndlessTrickleEndsAtTheOverallLimit sets one, so any other case
    // with an endless body must be ended by the size bound, the stall bound or statusOnly.
    limits.totalTimeoutMs = 0;
    return limits;
}

// Pumps the message loop until the request reports done, or until kWaitMs passes. Callers ASSERT
// the return so that they never read the fields of an unfinished result.
bool WaitDone(const std::shared_ptr<UrlRequestResult>& result)
{
    return qvtest::pumpUntil([&] { return result->IsDone(); }, kWaitMs);
}

// g_nBusyThreads stays counted until the thread object is deleted. That deletion needs the message
// loop, as the pending-result test shows, so this pumps rather than sleeps.
bool WaitNoBusyThreads()
{
    return qvtest::pumpUntil([] { return g_nBusyThreads == 0; }, kWaitMs);
}

juce::String Bytes(const juce::MemoryBlock& block)
{
    // Reads exactly getSize bytes as UTF-8, so an empty block gives an empty string and
    // binary-free bodies can be compared with plain literals.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()), static_cast<int>(block.getSize()));
}

// Each test gets a fresh stub server. TearDown then requires every request thread to have been
// reaped, so a test that leaves a thread behind fails there.
class UrlRequestTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_stub.Start()); }
    void TearDown() override
    {
        // Stopping the server first ends any request still talking to it, which lets the wait for
        // idle threads finish.
        m_stub.Stop();
        EXPECT_TRUE(WaitNoBusyThreads());
    }

    // BaseUrl ends in a slash: callers pass paths without their leading one, and the redirect test
    // appends "target" to it directly.
    juce::String Url(const std::string& path) const { return juce::String(m_stub.BaseUrl() + path); }

    httpstub::HttpStub m_stub;
};

httpstub::Reply Body(int status, const std::string& body)
{
    // Other Reply fields keep their defaults, so each case below sets only the behaviour it tests.
    httpstub::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}
} // namespace

TEST_F(UrlRequestTest, ResultOfEachReplyKind)
{
    httpstub::Reply trickle = Body(200, std::string(2000, 't'));
    // 2000 bytes in 100-byte pieces every 20 ms is 20 pieces over about 400 ms. Each gap is far
    // under the 1500 ms stall bound.
    trickle.trickleIntervalMs = 20;
    trickle.trickleBytes = 100; // slow, but never a stall

    httpstub::Reply stallHead = Body(200, "late");
    // Not even a status line is sent, so status stays 0 and the error is the time-out, not a
    // stall.
    stallHead.stall = true;
    httpstub::Reply stallBody = Body(200, std::string(4096, 'b'));
    // The head with its 200 has arrived before the silence, so the status is kept and the error is
    // kStalled.
    stallBody.stallAfterBytes = 1000;
    httpstub::Reply drop;
    drop.dropConnection = true;
    // Content-Length announces 4096 bytes; the server closes after 1000.
    httpstub::Reply cut = Body(200, std::string(4096, 'c'));
    cut.closeAfterBytes = 1000;
    httpstub::Reply cutError = Body(500, std::string(4096, 'e'));
    // A cut error page keeps its 500. Its text joins kBroken to the status phrase, so the caller
    // still learns what the server said.
    cutError.closeAfterBytes = 10;
    httpstub::Reply badChunk;
    // The chunk size line is not hex. The parser must report kMalformed, keeping the 200 it
    // already read.
    badChunk.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n";
    httpstub::Reply endlessHead;
    endlessHead.raw = "HTTP/1.1 200 OK\r\n";
    // The filler line is sent again and again, so the head never ends. The request must give up
    // with kHeadTooLong instead of reading forever.
    endlessHead.rawRepeat = "X-Filler: 0123456789abcdef0123456789abcdef\r\n";

    // ok means the reply was read whole, not that its status was 2xx. A non-200 body goes to text
    // even for Bytes requests, and data is then empty.
    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        UrlRequestKind kind;
        bool ok;
        int status;
        juce::String text;
        juce::String bytes;
    };
    // Each case checks all four fields, so a body leaking into the wrong field fails even when ok
    // and status match.
    const Case cases[] = {
        { "bytes200", Body(200, "IMAGE"), UrlRequestKind::Bytes, true, 200, "", "IMAGE" },
        { "text200", Body(200, "[Veloran Update]"), UrlRequestKind::Text, true, 200, "[Veloran Update]", "" },
        { "bytes404", Body(404, "no such file"), UrlRequestKind::Bytes, true, 404, "no such file", "" },
        { "empty404", Body(404, ""), UrlRequestKind::Text, true, 404, "", "" },
        { "text500", Body(500, "server broke"), UrlRequestKind::Text, true, 500, "server broke", "" },
        { "trickle", trickle, UrlRequestKind::Bytes, true, 200, "", juce::String(std::string(2000, 't')) },
        { "stallBeforeHead", stallHead, UrlRequestKind::Text, false, 0, UrlRequestErrors::kTimedOut, "" },
        { "stallMidBody", stallBody, UrlRequestKind::Bytes, false, 200, UrlRequestErrors::kStalled, "" },
        { "dropped", drop, UrlRequestKind::Text, false, 0, UrlRequestErrors::kNoStream, "" },
        { "cutText", cut, UrlRequestKind::Text, false, 200, UrlRequestErrors::kBroken, "" },
        { "cutBytes", cut, UrlRequestKind::Bytes, false, 200, UrlRequestErrors::kBroken, "" },
        { "cutErrorPage", cutError, UrlRequestKind::Bytes, false, 500,
          juce::String(UrlRequestErrors::kBroken) + " " + UrlRequestErrors::kStatusWas + "500 - Internal Server Error.", "" },
        // As text it would end at the NUL: taken as a cut reply.
        { "nulInText", Body(200, std::string("What is new\0 and more", 22)), UrlRequestKind::Text, false, 200,
          UrlRequestErrors::kNulInText, "" },
        { "nulInErrorPage", Body(500, std::string("bad\0", 4)), UrlRequestKind::Text, false, 500,
          juce::String(UrlRequestErrors::kNulInText) + " " + UrlRequestErrors::kStatusWas + "500 - Internal Server Error.",
          "" },
        // A reply that breaks the rules says so, not that no stream could be opened.
        { "malformedChunkSize", badChunk, UrlRequestKind::Text, false, 200, UrlRequestErrors::kMalformed, "" },
        { "endlessHeaders", endlessHead, UrlRequestKind::Bytes, false, 200, UrlRequestErrors::kHeadTooLong, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, named after it, so one case's reply is never served to
        // another.
        const std::string path = std::string("/") + c.name;
        m_stub.SetReply(path, c.reply);
        // The leading slash is dropped because BaseUrl supplies it. Every case here is a POST with
        // the short bounds.
        auto result = StartUrlRequest(Url(path.substr(1)), kUserAgentLine, c.kind, true, ShortLimits());
        ASSERT_TRUE(WaitDone(result));
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(Bytes(result->data), c.bytes);
    }
}

// Progress is counted in bytes: a reply that keeps coming, however slowly,
// is not a stall; one that falls silent is, after the stall bound; only the
// server's silence counts as its time-out.
TEST_F(UrlRequestTest, ASlowReplyIsNoStallButASilentOneIs)
{
    // 600 bytes at 8 bytes per 100 ms take 7.5 s in all, yet no gap exceeds 100 ms. Only counting
    // progress in bytes keeps this under a 1000 ms stall bound.
    const std::string body(600, 's');
    httpstub::Reply slow = Body(200, body);
    slow.trickleIntervalMs = 100; // 8 bytes per 100 ms: 512 bytes take 6.4 s
    slow.trickleBytes = 8;
    httpstub::Reply silent = Body(200, body);
    // 40 bytes arrive, then nothing. The head is in, so the error is kStalled, with timedOut set.
    silent.stallAfterBytes = 40;
    httpstub::Reply silentHead = Body(200, body);
    silentHead.stall = true;
    httpstub::Reply dropped;
    dropped.dropConnection = true;

    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        bool ok;
        juce::String text;
        bool timedOut;
    };
    // timedOut is set for both kinds of silence but not for a dropped connection, where the server
    // itself ended the exchange.
    const Case cases[] = {
        { "slow", slow, true, juce::String(body), false },
        { "silentAfterSomeBytes", silent, false, UrlRequestErrors::kStalled, true },
        { "silentBeforeTheHead", silentHead, false, UrlRequestErrors::kTimedOut, true },
        { "dropped", dropped, false, UrlRequestErrors::kNoStream, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name;
        m_stub.SetReply(path, c.reply);
        auto limits = ShortLimits();
        limits.stallTimeoutMs = 1000; // far below the 6.4 s one piece of 512 bytes takes
        auto result = StartUrlRequest(Url(path.substr(1)), kUserAgentLine, UrlRequestKind::Text, true, limits);
        ASSERT_TRUE(WaitDone(result));
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->timedOut, c.timedOut);
    }
}

TEST_F(UrlRequestTest, UnreachableHostGivesNoStream)
{
    // The stub's port is swapped for port 1, where nothing is expected to listen. No stream opens
    // and status stays 0.
    const auto closedPort = Url("x").replace(juce::String(m_stub.Port()), "1");
    auto result = StartUrlRequest(closedPort, kUserAgentLine, UrlRequestKind::Text, true, ShortLimits());
    ASSERT_TRUE(WaitDone(result));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->text, "Error: unable to open URL stream.");
}

TEST_F(UrlRequestTest, EndlessTrickleEndsAtTheOverallLimit)
{
    httpstub::Reply endless = Body(200, "x");
    // 200 bytes every 10 ms is about 20 KB/s and never stalls. Only the 1500 ms overall bound can
    // end it, at roughly 30 KB.
    endless.trickleIntervalMs = 10;
    endless.trickleBytes = 200;
    endless.trickleForever = true;
    m_stub.SetReply("/endless", endless);

    auto limits = ShortLimits();
    limits.totalTimeoutMs = 1500;
    auto result = StartUrlRequest(Url("endless"), kUserAgentLine, UrlRequestKind::Bytes, true, limits);
    ASSERT_TRUE(WaitDone(result));
    EXPECT_FALSE(result->ok);
    // Not the connect time-out's text: the server did answer.
    EXPECT_EQ(result->text, UrlRequestErrors::kTimeLimit);
    // The bytes read before the limit are dropped, not handed back as a partial body.
    EXPECT_EQ(result->data.getSize(), 0u);
}

TEST_F(UrlRequestTest, BodyWrittenToAFileAsItArrives)
{
    qvtest::TempFolder folder("qvurl-file");
    const auto file = folder.file().getChildFile("body.bin");
    // Non-text bytes, including a NUL, lead the image, so any text handling along the way would
    // change it. The total is 100004 bytes.
    const std::string image = std::string("\0\1\2\xff", 4) + std::string(100000, 'i');
    const auto md5 = juce::MD5(image.data(), image.size()).toHexString();
    // Pieces of 4096 bytes every millisecond pass the 100004-byte bound on the 25th piece. The
    // case ends on size, not on time.
    httpstub::Reply endless = Body(200, std::string(4096, 'e')); // repeated for ever
    endless.trickleIntervalMs = 1;
    endless.trickleBytes = 4096;
    endless.trickleForever = true;
    httpstub::Reply cut = Body(200, image);
    // The full length is announced but only 5000 bytes are sent, so the download must end as
    // kBroken and discard its file.
    cut.closeAfterBytes = 5000;

    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        bool ok;
        int status;
        juce::String text;
        bool fileKept;
    };
    // "longer" is one byte over the bound while "whole" is exactly at it, so a body of maxBytes is
    // still accepted. "notFound" is ok and its page goes to text, not the file.
    const Case cases[] = {
        { "whole", Body(200, image), true, 200, "", true },
        { "endless", endless, false, 200, UrlRequestErrors::kTooLong, false },
        { "longer", Body(200, image + "x"), false, 200, UrlRequestErrors::kTooLong, false },
        { "cut", cut, false, 200, UrlRequestErrors::kBroken, false },
        { "notFound", Body(404, "no such file"), true, 404, "no such file", false },
        // An error page longer than the bound: its status is still said.
        { "longErrorPage", Body(500, std::string(image.size() * 2, 'e')), false, 500,
          juce::String(UrlRequestErrors::kTooLong) + " " + UrlRequestErrors::kStatusWas + "500 - Internal Server Error.",
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case starts with an older file in place. A good download must replace it, and a
        // failed 200 download must remove it rather than leave it or a partial one.
        ASSERT_TRUE(file.replaceWithText("an older file"));
        const std::string path = std::string("/") + c.name;
        m_stub.SetReply(path, c.reply);
        auto limits = ShortLimits();
        // The bound equals the image size, so the exact-fit and one-byte-over cases fall on either
        // side of it.
        limits.maxBytes = image.size();
        auto result = StartUrlDownloadToFile(Url(path.substr(1)), kUserAgentLine, file, true, limits);
        ASSERT_TRUE(WaitDone(result));
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->data.getSize(), 0u) << "never held in memory";
        if (c.fileKept)
        {
            EXPECT_EQ(result->fileBytes, static_cast<juce::int64>(image.size()));
            EXPECT_EQ(result->fileMd5, md5);
            juce::MemoryBlock written;
            ASSERT_TRUE(file.loadFileAsData(written));
            EXPECT_EQ(written, juce::MemoryBlock(image.data(), image.size()));
        }
        else if (c.status == 200)
        {
            EXPECT_FALSE(file.exists()) << "a failed download leaves no file";
        }
    }

    // A file that can't be written: the request ends, saying so.
    ASSERT_TRUE(file.deleteFile());
    // Creating a child under the file's path turns that path into a directory, so the download
    // can't write its file there.
    ASSERT_TRUE(file.getChildFile("in the way").createDirectory());
    m_stub.SetReply("/image", Body(200, image));
    auto result = StartUrlDownloadToFile(Url("image"), kUserAgentLine, file, true, ShortLimits());
    ASSERT_TRUE(WaitDone(result));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->text, UrlRequestErrors::kNotSaved);
}

TEST_F(UrlRequestTest, StatusOnlyReadsNoBody)
{
    // An endless body, with no overall bound set below, means the request can only finish if it
    // stops after the head.
    httpstub::Reply endless = Body(200, "m");
    endless.trickleIntervalMs = 1;
    endless.trickleBytes = 4096;
    endless.trickleForever = true;
    m_stub.SetReply("/manual.pdf", endless);
    auto limits = ShortLimits();
    limits.statusOnly = true;
    // Without a bound on its size or time the endless body would never end the request.
    auto result = StartUrlRequest(Url("manual.pdf"), kUserAgentLine, UrlRequestKind::Text, false, limits);
    ASSERT_TRUE(WaitDone(result));
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->text, "");

    // No reply is set for this path. The stub answers 404, and statusOnly still reports that
    // status.
    result = StartUrlRequest(Url("missing.pdf"), kUserAgentLine, UrlRequestKind::Text, false, limits);
    ASSERT_TRUE(WaitDone(result));
    EXPECT_EQ(result->status, 404);
}

TEST_F(UrlRequestTest, RequestShapeIsPostWithEmptyBodyAndOneExtraHeader)
{
    m_stub.SetReply("/veloran.update", Body(200, "ok"));
    struct Case
    {
        bool post;
        const char* method;
        std::set<std::string> headers;
    };
    // The headers are compared as whole sets, so an extra or a missing header fails either case.
    // POST adds only content-type and content-length to the three common ones.
    const Case cases[] = {
        { true, "POST", { "host", "accept", "user-agent", "content-type", "content-length" } },
        { false, "GET", { "host", "accept", "user-agent" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        m_stub.ClearRequests();
        // No limits argument here, so the default limits apply.
        auto result = StartUrlRequest(Url("veloran.update"), kUserAgentLine, UrlRequestKind::Text, c.post);
        ASSERT_TRUE(WaitDone(result));
        EXPECT_TRUE(result->ok);

        const auto requests = m_stub.Requests();
        // Exactly one request must reach the server: no retry and no second attempt.
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, "/veloran.update");
        EXPECT_EQ(r.body, "");
        std::set<std::string> names;
        for (const auto& [name, value] : r.headers)
            names.insert(name);
        EXPECT_EQ(names, c.headers);
        // The extra header line arrives as an ordinary header: the stub sees its value without the
        // name or the trailing CRLF.
        EXPECT_EQ(r.headers.at("user-agent"), "Quorin%20Velde.UpdateTool.v1.04.011.0");
        if (c.post)
        {
            EXPECT_EQ(r.headers.at("content-length"), "0");
        }
    }
}

TEST_F(UrlRequestTest, RedirectsAreFollowedOnlyToAllowedAddresses)
{
    // The Location is the reply's first header line: the stub sends the extra
    // header lines first.
    const auto redirect = [](int status, const std::string& location) {
        httpstub::Reply reply = Body(status, "moved");
        reply.headers.push_back({ "Location", location });
        return reply;
    };
    // Another line before the Location.
    const auto locationSecond = [&](int status, const std::string& location) {
        httpstub::Reply reply = redirect(status, location);
        reply.headers.insert(reply.headers.begin(), { "Server", "stub" });
        return reply;
    };
    m_stub.SetReply("/target", Body(200, "arrived"));
    // An absolute URL back to the same loopback server, which is an allowed hop.
    const std::string self = m_stub.BaseUrl() + "target";

    struct Case
    {
        const char* name;
        httpstub::Reply reply;
        bool ok;
        juce::String text;
        size_t targetRequests;
    };
    // targetRequests counts the hits on /target. A refused hop must never reach it, and a 3xx with
    // no Location is refused rather than taken as the final reply.
    const Case cases[] = {
        { "sameLoopbackServer", redirect(302, self), true, "arrived", 1 },
        { "relativePath", redirect(307, "target"), true, "arrived", 1 },
        { "plainHttpElsewhere", redirect(302, "http://example.invalid/veloran.update"), false,
          UrlRequestErrors::kRefused, 0 },
        { "fileScheme", redirect(301, "file:///etc/passwd"), false, UrlRequestErrors::kRefused, 0 },
        { "ftpScheme", redirect(302, "ftp://127.0.0.1/x"), false, UrlRequestErrors::kRefused, 0 },
        { "noLocation", Body(302, "moved"), false, UrlRequestErrors::kRefused, 0 },
        { "locationSecond", locationSecond(302, "target"), true, "arrived", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_stub.ClearRequests();
        const std::string path = std::string("/") + c.name;
        m_stub.SetReply(path, c.reply);
        auto result = StartUrlRequest(Url(path.substr(1)), kUserAgentLine, UrlRequestKind::Text, true, ShortLimits());
        ASSERT_TRUE(WaitDone(result));
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(m_stub.RequestCount("/target"), c.targetRequests);
    }

    // A loop of redirects ends after five hops.
    m_stub.ClearRequests();
    // The Location points back to the same path, so the request keeps being redirected to itself.
    m_stub.SetReply("/loop", redirect(302, "/loop"));
    auto result = StartUrlRequest(Url("loop"), kUserAgentLine, UrlRequestKind::Text, true, ShortLimits());
    ASSERT_TRUE(WaitDone(result));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->text, UrlRequestErrors::kTooManyRedirects);
    // Six requests are the first one plus five followed hops. The sixth redirect is refused as one
    // too many.
    EXPECT_EQ(m_stub.RequestCount("/loop"), 6u);
}

TEST(UrlRequestAddress, OnlyHttpsOrLoopbackHttp)
{
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        { "https://downloads.example.com/veloran.update", true },
        { "http://127.0.0.1:8080/veloran.update", true },
        { "http://localhost/veloran.update", true },
        { "http://downloads.example.com/veloran.update", false },
        { "file:///etc/passwd", false },
        { "ftp://downloads.example.com/x", false },
        { "veloran.update", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAllowedRequestUrl(c.url), c.allowed) << c.url;

    // No connection is tried for a refused address.
    auto reply = PerformUrlRequest({ "file:///etc/passwd", {}, true, {}, false, {} }, {});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, UrlRequestErrors::kRefused);

    struct Hop
    {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Hops are stricter than start addresses: after https, even loopback http is refused. From
    // loopback http, loopback http and https are both allowed.
    const Hop hops[] = {
        { "https://a.example.com/x", "https://b.example.com/y", true },
        { "https://a.example.com/x", "http://a.example.com/y", false },
        { "https://a.example.com/x", "http://127.0.0.1/y", false },
        { "http://127.0.0.1:9/x", "http://127.0.0.1:9/y", true },
        { "http://127.0.0.1:9/x", "https://a.example.com/y", true },
        { "http://127.0.0.1:9/x", "http://a.example.com/y", false },
    };
    for (const auto& h : hops)
        EXPECT_EQ(IsAllowedRedirect(h.from, h.to), h.allowed) << h.from << " -> " << h.to;
}

TEST_F(UrlRequestTest, ResultIsPendingUntilTheRequestEndsAndThreadIsCountedUntilDeleted)
{
    httpstub::Reply slow = Body(200, "body");
    // The reply is held back for 1500 ms, so the checks right after the start see the request
    // pending.
    slow.delayMs = 1500;
    m_stub.SetReply("/slow", slow);

    ASSERT_EQ(g_nBusyThreads, 0);
    auto result = StartUrlRequest(Url("slow"), kUserAgentLine, UrlRequestKind::Text, true);
    EXPECT_EQ(g_nBusyThreads, 1);
    EXPECT_FALSE(result->IsDone());
    // The count rises as soon as the thread starts. A status of -1 marks a result that is not yet
    // done.
    EXPECT_EQ(result->status, -1);

    // Without the message loop the object can't be reaped: still counted after
    // its request has ended.
    ASSERT_TRUE(m_stub.WaitForRequests(1, kWaitMs));
    const auto end = juce::Time::getMillisecondCounterHiRes() + kWaitMs;
    // Sleeping without pumping: done is set from the worker thread, but the count stays at 1 until
    // the loop deletes the thread.
    while (!result->IsDone() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep(5);
    ASSERT_TRUE(result->IsDone());
    EXPECT_EQ(result->text, "body");
    EXPECT_EQ(g_nBusyThreads, 1);

    // Pumping now lets the finished thread be deleted and the count return to 0.
    EXPECT_TRUE(WaitNoBusyThreads());
}

TEST_F(UrlRequestTest, AbandonedRequestNeverReachesTheNextOne)
{
    httpstub::Reply endless = Body(200, "A");
    // The endless body keeps the first thread reading until Abandon is called, so the second
    // request starts while the first is still active.
    endless.trickleIntervalMs = 5;
    endless.trickleBytes = 512;
    endless.trickleForever = true;
    m_stub.SetReply("/first.bin", endless);
    m_stub.SetReply("/second.bin", Body(200, "BBBB"));

    auto first = StartUrlRequest(Url("first.bin"), kUserAgentLine, UrlRequestKind::Bytes, true);
    ASSERT_TRUE(m_stub.WaitForRequests(1, kWaitMs));
    qvtest::pumpFor(200); // some bytes arrive
    // The weak_ptr watches the record without keeping it alive. After the reset, only the thread
    // can own it.
    std::weak_ptr<UrlRequestResult> firstWatch = first;
    first->Abandon();
    first.reset();

    // The second request must hold only its own four bytes and an empty text, with nothing carried
    // over from the abandoned stream.
    auto second = StartUrlRequest(Url("second.bin"), kUserAgentLine, UrlRequestKind::Bytes, true);
    ASSERT_TRUE(WaitDone(second));
    ASSERT_TRUE(WaitNoBusyThreads()); // the abandoned thread has ended too
    EXPECT_TRUE(second->ok);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(Bytes(second->data), "BBBB");
    EXPECT_EQ(second->text, "");
    // The abandoned record went with its thread.
    EXPECT_TRUE(firstWatch.expired());
}


// Tests of the real binary may shorten the minute of the stall rule, and
// nothing else: the setting can't lengthen it or turn it off.
TEST(UrlRequestLimits, OnlyTestsShortenTheStallTimeOut)
{
    struct Case
    {
        const char* value; // nullptr: not set
        int stallMs;
    };
    // Only whole values from 1000 to 60000, with surrounding spaces trimmed, are used. Values
    // below or above that range, zero, negative numbers, units, the empty string and overflow all
    // keep 60000.
    const Case cases[] = {
        { nullptr, 60000 }, { "5000", 5000 }, { " 3000 ", 3000 }, { "1000", 1000 }, { "60000", 60000 },
        { "999", 60000 },   { "0", 60000 },   { "60001", 60000 },  { "-5000", 60000 }, { "5s", 60000 },
        { "", 60000 },      { "99999999999", 60000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(not set)");
        qvtest::ScopedEnv env(UrlRequestLimits::kTestStallEnv, "");
        qvtest::SetOrUnsetEnv(UrlRequestLimits::kTestStallEnv, c.value);
        // The setting is read when the limits are constructed, so each case builds a fresh default
        // UrlRequestLimits after setting the variable.
        EXPECT_EQ(UrlRequestLimits().stallTimeoutMs, c.stallMs);
    }
}
