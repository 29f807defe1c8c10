// The scripted test server that the update-service tests share.
#include "httpstub/HttpStub.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
struct Answer
{
    // Stays 0 when no connection is made, because only a response sets it.
    int status = 0;
    juce::String body;
};

// Sends the body as POST with a five-second connection timeout. The status is written through
// withStatusCode. The body stays empty if no stream opens.
Answer Post(const std::string& url, const juce::String& body, const juce::String& headers = {})
{
    Answer answer;
    auto stream = juce::URL(juce::String(url))
                      .withPOSTData(body)
                      .createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                             .withConnectionTimeoutMs(5000)
                                             .withExtraHeaders(headers)
                                             .withStatusCode(&answer.status));
    if (stream != nullptr)
        answer.body = stream->readEntireStreamAsString();
    return answer;
}
} // namespace

// Replies for a path are handed out in the order they were added, and the last one repeats. A path
// with no script gets the default reply, which is 404 with an empty body. The query string is
// ignored when matching, but it is kept in the recorded target.
TEST(HttpStub, ScriptedRepliesInOrderAndRecordedRequests)
{
    httpstub::HttpStub stub;
    ASSERT_TRUE(stub.Start());
    EXPECT_GT(stub.Port(), 0);

    httpstub::Reply first;
    first.status = 404;
    first.body = "missing";
    httpstub::Reply second;
    second.body = "found";
    stub.AddReply("/a.update", first);
    stub.AddReply("/a.update", second);

    const auto base = stub.BaseUrl();
    struct Step
    {
        std::string path;
        int status;
        const char* body;
    };
    const Step steps[] = {
        { "a.update", 404, "missing" },
        { "a.update?x=1", 200, "found" },
        { "a.update", 200, "found" }, // the last reply repeats
        { "other", 404, "" },         // no script: the default reply
    };
    for (const auto& step : steps)
    {
        const auto answer = Post(base + step.path, "k=v", "User-Agent: Quorin%20Velde.UpdateTool.test\r\n");
        EXPECT_EQ(answer.status, step.status) << step.path;
        EXPECT_EQ(answer.body, juce::String(step.body)) << step.path;
    }

    const auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/a.update?x=1");
    EXPECT_EQ(requests[1].path, "/a.update");
    EXPECT_EQ(requests[1].body, "k=v");
    // Header names are recorded in lower case. The value is stored as sent, without
    // percent-decoding.
    EXPECT_EQ(requests[1].headers.at("user-agent"), "Quorin%20Velde.UpdateTool.test");
    EXPECT_EQ(stub.RequestCount("/a.update"), 3u);
    // Valid escapes are decoded, while a malformed one such as "%zz" is left as it is.
    EXPECT_EQ(httpstub::HttpStub::PercentDecode("a%20b%2Fc%zz"), "a b/c%zz");
}

// The stalled default reply never answers, so the client blocks. Stop must return anyway and let
// the client finish, or join would hang. WaitForRequests waits up to 5000 ms for the first
// request.
TEST(HttpStub, StopEndsAStalledReply)
{
    httpstub::HttpStub stub;
    ASSERT_TRUE(stub.Start());
    httpstub::Reply stalled;
    stalled.stall = true;
    stub.SetDefaultReply(stalled);

    std::thread client([&] { Post(stub.BaseUrl() + "x", ""); });
    ASSERT_TRUE(stub.WaitForRequests(1, 5000));
    stub.Stop(); // returns although the reply never went out
    client.join();
    EXPECT_EQ(stub.RequestCount(), 1u);
}
