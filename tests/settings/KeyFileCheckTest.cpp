/*
 * Checks KeyFileCheck against a local HTTP stub. A key is sent as one percent-encoded path segment
 * in a POST under the beta base address. The tests expect a confirmation only when the server
 * answers 200 with a body equal to the trimmed key. The fixture starts the stub in SetUp and
 * builds the base address from it, so each test scripts replies by path and then calls ConfirmKey,
 * CheckFile, CheckKeyFile or CheckKeyFiles. Other tests cover redirects, time-outs, blank keys,
 * the order in which the two folders are searched, and keeping keys out of the log.
 */
#include "support/DebugLogger.h"
#include "update/KeyFileCheck.h"
#include "update/ServerConfig.h"

#include "common/TestSupport.h"
#include "httpstub/HttpStub.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{
// Path prefix every confirmation request lands under; the stub's replies are keyed by this prefix
// plus the encoded key.
const std::string kBetaPath = "/quorin/betaCode/";

class KeyFileCheckTest : public ::testing::Test
{
protected:
    // An ASSERT in SetUp ends the test before its body runs if the stub cannot listen.
    void SetUp() override { ASSERT_TRUE(stub.Start()); }

    // The stub's base URL ends with a slash, so appending the path without a leading slash gives a
    // base that also ends in one, the form every KeyFileCheck here is given.
    juce::String Base() const { return juce::String(stub.BaseUrl()) + "quorin/betaCode/"; }

    // Creates the folder first, since tests pass folders that may not exist yet or were just
    // deleted, then overwrites any earlier file of that name and returns it.
    juce::File WriteKeyFile(const juce::File& folder, const juce::String& name, const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile(name);
        file.replaceWithText(text);
        return file;
    }

    // High-resolution millisecond counter used to time calls against the time-out bounds below.
    static double Now() { return juce::Time::getMillisecondCounterHiRes(); }

    httpstub::HttpStub stub;
    qvtest::TempFolder temp { "qvkeys" };
};

httpstub::Reply Body(int status, const std::string& body)
{
    httpstub::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// Redirect with an empty body; the status defaults to 302 and tests pass 307 or 308 for the other
// redirect codes.
httpstub::Reply Redirect(const std::string& location, int status = 302)
{
    httpstub::Reply r = Body(status, "");
    r.headers.push_back({ "Location", location });
    return r;
}
} // namespace

// Letters, digits and '-', '_', '~', '.' pass through, while the other bytes shown, including '/',
// '%' and each byte of a multi-byte UTF-8 character, become %XX in upper-case hex, so
// '../../admin' stays one segment instead of climbing the path.
TEST(KeyFileCheckEncoding, KeyIsOnePercentEncodedSegment)
{
    struct Case
    {
        const char* key;
        const char* encoded;
    };
    const Case cases[] = {
        { "Abc-123_~.z", "Abc-123_~.z" },
        { "a b/c?d#e%f&g=h", "a%20b%2Fc%3Fd%23e%25f%26g%3Dh" },
        { "../../admin", "..%2F..%2Fadmin" },
        { "\xc3\xbc", "%C3%BC" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyFileCheck::EncodePathSegment(juce::String::fromUTF8(c.key)), juce::String(c.encoded)) << c.key;

    // ConfirmationUrl trims surrounding white space, including a line's CR LF, before encoding, so
    // '  key/1\r\n' becomes 'key%2F1' appended to the base.
    KeyFileCheck check("https://beta.example.com/quorin/betaCode/");
    EXPECT_EQ(check.ConfirmationUrl("  key/1\r\n"), "https://beta.example.com/quorin/betaCode/key%2F1");
}

// Each reply is served at the key's path in turn; the check must accept only a 200 whose trimmed
// body equals the key exactly, and must send its first request as a POST to kBetaPath plus the key
// whatever the reply.
TEST_F(KeyFileCheckTest, ServerRepliesDecide)
{
    const std::string key = "QV-debug_2021";
    struct Case
    {
        const char* what;
        httpstub::Reply reply;
        bool confirmed;
    };
    httpstub::Reply dropped;
    dropped.dropConnection = true;
    // The target /moved/<key> gets an echo reply before the loop, so this case shows a same-server
    // redirect is followed to a confirming answer.
    httpstub::Reply redirected = Body(302, "");
    redirected.headers.push_back({ "Location", "/moved/" + key });

    // The over-long body would equal the key after trimming, so its rejection shows the
    // kMaxReplyBytes cap applies before the comparison.
    const Case cases[] = {
        { "exact echo", Body(200, key), true },
        { "echo with white space", Body(200, "\r\n  " + key + " \n"), true },
        { "redirect to an echo", redirected, true },
        { "echo in other case", Body(200, "qv-debug_2021"), false },
        { "longer echo", Body(200, key + "x"), false },
        { "echo inside a page", Body(200, "<p>" + key + "</p>"), false },
        { "empty body", Body(200, ""), false },
        { "404 with the key", Body(404, key), false },
        { "500 with the key", Body(500, key), false },
        { "connection dropped", dropped, false },
        { "over-long reply", Body(200, std::string(KeyFileCheck::kMaxReplyBytes + 10, ' ') + key), false },
    };
    stub.SetReply("/moved/" + key, Body(200, key));
    for (const auto& c : cases)
    {
        stub.SetReply(kBetaPath + key, c.reply);
        // Cleared per case so front() is this case's first request, not one left from the previous
        // case.
        stub.ClearRequests();
        // A fresh KeyFileCheck per case, so nothing carries over between replies.
        EXPECT_EQ(KeyFileCheck(Base(), 5000).ConfirmKey(key), c.confirmed) << c.what;
        ASSERT_GE(stub.RequestCount(), 1u) << c.what;
        const auto first = stub.Requests().front();
        EXPECT_EQ(first.method, "POST") << c.what;
        EXPECT_EQ(first.target, kBetaPath + key) << c.what;
    }
}

// Requests are counted at the tool's stub only: a followed same-server redirect makes 2, a refused
// target or missing Location stops at 1, and /loop makes 1 initial plus 5 followed redirects = 6
// before the check gives up; the second stub must never be reached.
TEST_F(KeyFileCheckTest, RedirectsThatBreakTheAddressRuleGetNoKey)
{
    // A server on an address the tool refuses, that would "confirm" anything.
    httpstub::HttpStub elsewhere;
    ASSERT_TRUE(elsewhere.Start("127.0.0.2"));
    const std::string key = "QV-debug_2021";
    // It echoes the key for any path, so following the redirect would confirm; only refusing the
    // redirect gives the expected false.
    elsewhere.SetDefaultReply(Body(200, key));
    stub.SetReply("/moved/" + key, Body(200, key));
    // /loop redirects to itself without end, which exercises the redirect limit.
    stub.SetReply("/loop", Redirect("/loop"));

    struct Case
    {
        const char* what;
        httpstub::Reply reply;
        bool confirmed;
        size_t requests; // to the tool's server
    };
    const Case cases[] = {
        { "to the same server by path", Redirect("/moved/" + key), true, 2 },
        { "to the same server by address", Redirect(stub.BaseUrl() + "moved/" + key, 307), true, 2 },
        { "to a refused address", Redirect(elsewhere.BaseUrl() + "steal/" + key), false, 1 },
        { "to a refused address, permanently", Redirect(elsewhere.BaseUrl() + key, 308), false, 1 },
        { "without a location", Body(301, ""), false, 1 },
        { "endless (5 redirects are followed)", Redirect("/loop"), false, 1 + 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        stub.SetReply(kBetaPath + key, c.reply);
        stub.ClearRequests();
        EXPECT_EQ(KeyFileCheck(Base(), 5000).ConfirmKey(key), c.confirmed);
        EXPECT_EQ(stub.RequestCount(), c.requests);
        EXPECT_EQ(elsewhere.RequestCount(), 0u) << "the key went to a refused address";
    }
}

// Runs CheckKeyFiles through confirming, failing, erroring, dropped, stalled and redirected
// replies, then searches the log case-insensitively; the 'Key check:' expectation proves the
// checks did log, so the key's absence means something.
TEST_F(KeyFileCheckTest, KeyNeverReachesTheLog)
{
    DebugLogger::CheckLogFileSize(); // makes the log's folder
    const std::string key = "Secret-Key_4711";
    httpstub::Reply dropped;
    dropped.dropConnection = true;
    httpstub::Reply stalled;
    stalled.stall = true;
    // The first redirect carries the key in a refused URL's path, so redirect targets must stay
    // out of the log too.
    const httpstub::Reply replies[] = {
        Body(200, key), Body(200, "other"), Body(500, key), dropped, stalled,
        Redirect("http://127.0.0.2:9/" + key), Redirect("/loop"),
    };
    stub.SetReply("/loop", Redirect("/loop"));
    const auto cwd = temp.file().getChildFile("cwd");
    // The key is wrapped in newlines, so it matches only after trimming; only the working folder
    // holds a file.
    WriteKeyFile(cwd, KeyFileCheck::kDebugKeyFile, "\n" + juce::String(key) + "\n");
    for (const auto& reply : replies)
    {
        stub.SetReply(kBetaPath + key, reply);
        // A 1500 ms time-out keeps the stalled pass short.
        KeyFileCheck(Base(), 1500).CheckKeyFiles(cwd, temp.file().getChildFile("user"));
    }
    // At least one request per reply, 7 in all, shows every pass reached the server.
    ASSERT_GE(stub.RequestCount(kBetaPath + key), std::size(replies));

    const auto log = DebugLogger::GetLogFile().loadFileAsString();
    EXPECT_TRUE(log.contains("Key check:")) << "the checks wrote nothing to the log";
    EXPECT_FALSE(log.containsIgnoreCase(key));
}

// The stub answers at the encoded path with the raw key as body, so the check must compare with
// the unencoded key and send a single segment in which '/' becomes %2F and '..' stays literal.
TEST_F(KeyFileCheckTest, SpecialCharactersStayInOneSegment)
{
    const juce::String key = juce::String::fromUTF8("a b/../c?x=\xc3\xbc");
    const std::string encoded = "a%20b%2F..%2Fc%3Fx%3D%C3%BC";
    stub.SetReply(kBetaPath + encoded, Body(200, key.toStdString()));
    EXPECT_TRUE(KeyFileCheck(Base(), 5000).ConfirmKey(key));
    ASSERT_EQ(stub.RequestCount(), 1u);
    EXPECT_EQ(stub.Requests().front().path, kBetaPath + encoded);
}

// Blank keys and a missing file all give false without any request, as the zero count after the
// loop confirms.
TEST_F(KeyFileCheckTest, EmptyKeysAreNeverSent)
{
    // The server would "confirm" an empty key by answering nothing.
    stub.SetDefaultReply(Body(200, ""));
    KeyFileCheck check(Base(), 5000);
    for (const char* text : { "", "   ", "\r\n\t\r\n" })
    {
        EXPECT_FALSE(check.ConfirmKey(text));
        const auto file = WriteKeyFile(temp.file().getChildFile("cwd"), KeyFileCheck::kDebugKeyFile, text);
        // A file holding only line breaks or spaces is refused like an empty one.
        EXPECT_FALSE(check.CheckFile(file));
    }
    // A file that does not exist is refused the same way.
    EXPECT_FALSE(check.CheckFile(temp.file().getChildFile("absent.txt")));
    EXPECT_EQ(stub.RequestCount(), 0u);
}

// With the stub stopped nothing listens on its port, so ConfirmKey must return false well before
// the 5000 ms time-out; the base address is captured while the stub still runs.
TEST_F(KeyFileCheckTest, NoServerRefuses)
{
    const auto base = Base();
    stub.Stop();
    const auto start = Now();
    EXPECT_FALSE(KeyFileCheck(base, 5000).ConfirmKey("key"));
    EXPECT_LT(Now() - start, 5000.0);
}

TEST_F(KeyFileCheckTest, RefusedServerAddressIsNotAsked)
{
    KeyFileCheck check("http://example.com/quorin/betaCode/", 1000);
    EXPECT_FALSE(check.ConfirmKey("key"));
}

TEST_F(KeyFileCheckTest, StalledOrTricklingServerIsCutOffAtTheTimeOut)
{
    httpstub::Reply stalled;
    stalled.stall = true;
    // Trickles bytes every 2 ms forever, so only the overall time-out can end the request.
    httpstub::Reply trickling = Body(200, "k");
    trickling.trickleIntervalMs = 2; // well above curl's low-speed limit, and endless
    trickling.trickleBytes = 16;
    trickling.trickleForever = true;

    for (const auto& reply : { stalled, trickling })
    {
        stub.SetReply(kBetaPath + "key", reply);
        const auto start = Now();
        EXPECT_FALSE(KeyFileCheck(Base(), 1000).ConfirmKey("key"));
        // Generous bound: the point is that a server that never finishes does
        // not hold start-up.
        EXPECT_LT(Now() - start, 6000.0);
    }
}

// Four key files (two names in two folders) meet a stalled default reply; at 1500 ms each, one
// after another would take 4 × 1500 = 6000 ms, so finishing under 4000 ms shows one time-out
// covers the whole call, with both flags false.
TEST_F(KeyFileCheckTest, OneTimeOutBoundsTheWholeStartUpCheck)
{
    httpstub::Reply stalled;
    stalled.stall = true;
    stub.SetDefaultReply(stalled);
    const auto cwd = temp.file().getChildFile("cwd");
    const auto user = temp.file().getChildFile("user");
    for (const auto& folder : { cwd, user })
        for (const char* name : { KeyFileCheck::kDebugKeyFile, KeyFileCheck::kBetaKeyFile })
            WriteKeyFile(folder, name, "key");

    // Four stalled requests one after the other would take four time-outs.
    const auto start = Now();
    const auto flags = KeyFileCheck(Base(), 1500).CheckKeyFiles(cwd, user);
    EXPECT_LT(Now() - start, 4000.0);
    EXPECT_FALSE(flags.debugKey);
    EXPECT_FALSE(flags.beta);
    // At least one request proves the check reached the stub rather than giving up early.
    EXPECT_GE(stub.RequestCount(), 1u);
}

// A confirmed key in the working folder stops the search, a bad one falls through to the user
// directory, and a blank working-folder file is skipped without a request.
TEST_F(KeyFileCheckTest, WorkingFolderFirstThenUserDirectory)
{
    const auto cwd = temp.file().getChildFile("cwd");
    const auto user = temp.file().getChildFile("user");
    KeyFileCheck check(Base(), 5000);
    stub.SetReply(kBetaPath + "good", Body(200, "good"));

    struct Case
    {
        const char* cwdKey;  // nullptr: no file
        const char* userKey; // nullptr: no file
        bool confirmed;
        std::vector<std::string> paths; // requests in order
    };
    const Case cases[] = {
        { "\n\ngood\n\n", "good", true, { kBetaPath + "good" } },
        { "bad", "good", true, { kBetaPath + "bad", kBetaPath + "good" } },
        { nullptr, "good", true, { kBetaPath + "good" } },
        { "", "bad", false, { kBetaPath + "bad" } },
        { nullptr, nullptr, false, {} },
    };
    for (const auto& c : cases)
    {
        // Folders are wiped and recreated per case so no file from an earlier case lingers.
        cwd.deleteRecursively();
        user.deleteRecursively();
        cwd.createDirectory();
        user.createDirectory();
        if (c.cwdKey != nullptr)
            WriteKeyFile(cwd, KeyFileCheck::kDebugKeyFile, c.cwdKey);
        if (c.userKey != nullptr)
            WriteKeyFile(user, KeyFileCheck::kDebugKeyFile, c.userKey);
        stub.ClearRequests();

        // Looks for this one file name in the working folder, then the user directory, returning
        // true on the first confirmed key.
        EXPECT_EQ(check.CheckKeyFile(KeyFileCheck::kDebugKeyFile, cwd, user), c.confirmed);
        std::vector<std::string> paths;
        // Paths are collected in arrival order, so comparing with the expected list also checks
        // the folder order.
        for (const auto& r : stub.Requests())
            paths.push_back(r.path);
        EXPECT_EQ(paths, c.paths);
    }
}

// The beta-base variable is set to the stub's address, so ServerConfig::BetaBase() returns it;
// first only the beta flag is set, then both, and KeysLogLine lists 'debug' before 'beta', with no
// trailing space when neither is set.
TEST_F(KeyFileCheckTest, BothKeyFilesGiveTheFlags)
{
    const auto cwd = temp.file().getChildFile("cwd");
    stub.SetReply(kBetaPath + "dbg", Body(200, "dbg"));
    stub.SetReply(kBetaPath + "bta", Body(200, "bta"));

    qvtest::ScopedEnv env(ServerConfig::kBetaBaseEnv, Base());
    KeyFileCheck check(ServerConfig::BetaBase(), 5000);

    WriteKeyFile(cwd, KeyFileCheck::kBetaKeyFile, "bta");
    auto flags = check.CheckKeyFiles(cwd, temp.file().getChildFile("user"));
    EXPECT_FALSE(flags.debugKey);
    EXPECT_TRUE(flags.beta);
    EXPECT_EQ(KeyFileCheck::KeysLogLine(flags), "Keys: beta");

    // The beta file stays, so adding the debug file makes the second call set both flags.
    WriteKeyFile(cwd, KeyFileCheck::kDebugKeyFile, "dbg");
    flags = check.CheckKeyFiles(cwd, temp.file().getChildFile("user"));
    EXPECT_EQ(KeyFileCheck::KeysLogLine(flags), "Keys: debug beta");
    EXPECT_EQ(KeyFileCheck::KeysLogLine({}), "Keys:");
}
