#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 for tests and demos of the
// update service. It listens on an ephemeral port, answers each request from a
// script of replies kept per path, and records every request it received.
//
//   httpstub::HttpStub stub;
//   stub.SetReply("/quorin/betaCode/abc", { 200, "abc" });
//   stub.Start();
//   ... request stub.BaseUrl() + "quorin/betaCode/abc" ...
//   stub.Requests()  // method, target, headers, body of each request
//
// Every connection is answered on its own thread and closed after one reply
// (the reply says "Connection: close"). Stop() (or the destructor) ends stalled
// and trickling replies at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httpstub
{
struct Reply
{
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    // Extra header lines, sent first (right after the status line), in this order.
    std::vector<std::pair<std::string, std::string>> headers;

    int delayMs = 0;     // wait this long after the request before answering
    bool stall = false;  // read the request, then never answer (until Stop)
    bool dropConnection = false; // close the connection without any reply
    // Send the head (with the whole body's Content-Length) and only this many
    // bytes of the body, then hold the connection open without a further byte
    // (until Stop). Negative: send the whole body.
    long stallAfterBytes = -1;
    // Send the head (with the whole body's Content-Length) and only this many
    // bytes of the body, then close the connection: a transfer cut short.
    // Negative: send the whole body.
    long closeAfterBytes = -1;

    // Send the body in pieces of `trickleBytes` with `trickleIntervalMs` between
    // them; with `trickleForever` the body is repeated until the client leaves
    // (no Content-Length is sent then).
    int trickleIntervalMs = 0;
    size_t trickleBytes = 1;
    bool trickleForever = false;

    // A reply that breaks the HTTP rules: when either is set, these bytes are
    // sent as they are instead of a reply the stub forms: `raw`, then
    // `rawRepeat` again and again until the client leaves (or Stop).
    std::string raw;
    std::string rawRepeat;
};

// A reply without end and without a length, as fast as the connection takes it.
inline Reply EndlessReply()
{
    Reply reply;
    reply.body = std::string(64 * 1024, 'z');
    reply.trickleIntervalMs = 1;
    reply.trickleBytes = reply.body.size();
    reply.trickleForever = true;
    return reply;
}

struct Request
{
    std::string method;
    std::string target; // as sent: path and query, still percent-encoded
    std::string path;   // target without its query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

class HttpStub
{
public:
    HttpStub();
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    // Binds 127.0.0.1 (or another address of the loopback network, such as
    // 127.0.0.2 for a server the tool must not talk to) on an ephemeral port
    // and starts serving. False when the socket could not be opened.
    bool Start(const std::string& loopbackAddress = "127.0.0.1");
    void Stop();

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/" (with the address it was started on)
    std::string BaseUrl() const;

    // The reply for requests whose path (without query) equals `path` exactly.
    // SetReply replaces the script of that path with one reply; AddReply
    // appends one. Replies are used in order and the last one repeats.
    void SetReply(const std::string& path, const Reply& reply);
    void AddReply(const std::string& path, const Reply& reply);
    // The reply for paths without a script (404 with an empty body by default).
    void SetDefaultReply(const Reply& reply);

    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    size_t RequestCount(const std::string& path) const;
    void ClearRequests();

    // Waits until `count` requests have arrived or `timeoutMs` passed.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // Percent-decodes a path or query text ("%41" -> "A"; '+' is kept).
    static std::string PercentDecode(const std::string& text);

private:
    void AcceptLoop();
    void Serve(int fd);
    Reply NextReply(const std::string& path);
    bool WaitStopped(int ms); // true when Stop was called meanwhile
    bool SendAll(int fd, const std::string& data);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::deque<Reply>> m_script;
    Reply m_default;
    std::vector<Request> m_requests;
    bool m_stopping = false;

    int m_listenFd = -1;
    int m_wakePipe[2] = { -1, -1 };
    int m_port = 0;
    std::string m_address = "127.0.0.1";
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
};
} // namespace httpstub
