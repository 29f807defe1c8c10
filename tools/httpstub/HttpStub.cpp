/*
 * Runs a scripted HTTP/1.1 server on a loopback address. Start binds an ephemeral port and
 * launches an accept thread, which polls the listening socket together with a wake pipe and starts
 * one worker thread per connection. Each worker parses the request line, headers and body, appends
 * the request to the shared record, then takes the next scripted reply for the path and sends it.
 * That reply may be delayed, stalled, cut short, trickled or raw. The script, default reply,
 * request record, stopping flag, open sockets and workers are all guarded by m_lock, and m_changed
 * is signalled both when a request is recorded and when Stop begins.
 */
#include "httpstub/HttpStub.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpstub
{
namespace
{
// Checked before each append, so a head still without its blank line after more than this many
// bytes (plus at most one chunk) is dropped without a reply.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Larger Content-Length values are clamped, so a recorded body is at most 16 MiB.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Unlisted codes still send their number, with the generic phrase "Status".
const char* ReasonPhrase(int status)
{
    switch (status)
    {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only spaces and tabs are stripped; an all-blank text gives an empty string.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

HttpStub::HttpStub()
{
    // Unscripted paths get a 404 with an empty body and the other Reply defaults.
    m_default.status = 404;
}

HttpStub::~HttpStub()
{
    Stop();
}

bool HttpStub::Start(const std::string& loopbackAddress)
{
    // An already started stub returns true without binding again.
    if (m_listenFd >= 0)
        return true;

    // AcceptLoop polls the read end of this pipe, so Stop can wake a poll that is blocked waiting
    // for connections.
    if (::pipe(m_wakePipe) != 0)
        return false;

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // Only addresses of the loopback network: the stub is never reachable from outside.
    if (::inet_pton(AF_INET, loopbackAddress.c_str(), &addr.sin_addr) != 1
        || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_address = loopbackAddress;
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(m_listenFd, 64) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);

    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Cleared so a stub started again after Stop serves requests again.
        m_stopping = false;
    }
    // The thread starts last, so Port and BaseUrl already hold the bound values when Start
    // returns.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpStub::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A second Stop, such as the destructor's after an explicit call, returns here without
        // doing anything.
        if (m_stopping && m_listenFd < 0)
            return;
        m_stopping = true;
        // Wake every worker that waits in recv/send.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes workers in WaitStopped (delays, stalls, trickles) as well as callers of
    // WaitForRequests.
    m_changed.notify_all();

    if (m_wakePipe[1] >= 0)
    {
        // The byte's value is irrelevant: AcceptLoop returns on any event on the pipe.
        const char byte = 'x';
        [[maybe_unused]] auto written = ::write(m_wakePipe[1], &byte, 1);
    }
    // The accept thread is joined before the workers are taken, so no worker can be added to
    // m_workers after the swap.
    if (m_acceptThread.joinable())
        m_acceptThread.join();

    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out under the lock and joined without it, because each worker takes m_lock as it
        // finishes.
        workers.swap(m_workers);
    }
    for (auto& t : workers)
        if (t.joinable())
            t.join();

    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    for (int& fd : m_wakePipe)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::string HttpStub::BaseUrl() const
{
    return "http://" + m_address + ":" + std::to_string(m_port) + "/";
}

void HttpStub::SetReply(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the whole queue, dropping replies appended earlier with AddReply.
    m_script[path] = { reply };
}

void HttpStub::AddReply(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script[path].push_back(reply);
}

void HttpStub::SetDefaultReply(const Reply& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_default = reply;
}

std::vector<Request> HttpStub::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

size_t HttpStub::RequestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

size_t HttpStub::RequestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                             [&](const Request& r) { return r.path == path; }));
}

void HttpStub::ClearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}

bool HttpStub::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns true at once if enough requests are already recorded, and false on timeout.
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

// Decodes only a '%' followed by two hex digits: "a%2Fb" gives "a/b", while "%zz" or a trailing
// "%4" stay as they are.
std::string HttpStub::PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

void HttpStub::AcceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = { { m_listenFd, POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The pipe is checked first, so Stop wins even while a connection is pending.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        // The fd and the thread are registered under the lock, so Stop's shutdown loop sees every
        // live worker's socket; after Stop has begun, the connection is refused instead.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
        {
            ::close(fd);
            return;
        }
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

// With AddReply A then B, requests get A, then B, then B again, because the last reply in the
// queue is never popped.
Reply HttpStub::NextReply(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_script.find(path);
    if (it == m_script.end() || it->second.empty())
        return m_default;
    Reply reply = it->second.front();
    if (it->second.size() > 1)
        it->second.pop_front();
    return reply;
}

bool HttpStub::WaitStopped(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns at once if stopping is already set; with ms 0 it is a check that does not block.
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

bool HttpStub::SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void HttpStub::Serve(int fd)
{
    std::string buffer;
    char chunk[4096];
    bool ok = true;

    // Request line and headers.
    size_t headerEnd = std::string::npos;
    // A read may bring body bytes past the blank line; they stay in buffer and count toward the
    // body.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
    {
        const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0 || buffer.size() > kMaxHeaderBytes)
        {
            ok = false;
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }

    Request request;
    if (ok)
    {
        const std::string head = buffer.substr(0, headerEnd);
        // Skipping the four CR LF CR LF bytes leaves buffer starting at the body.
        buffer.erase(0, headerEnd + 4);

        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' ');
        // For "GET /a?b=1 HTTP/1.1" this gives method "GET", target "/a?b=1" and path "/a".
        const auto sp2 = requestLine.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
        if (sp1 != std::string::npos)
        {
            request.method = requestLine.substr(0, sp1);
            request.target = requestLine.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
        }
        request.path = request.target.substr(0, request.target.find('?'));

        while (lineEnd != std::string::npos)
        {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[ToLower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
        }

        // The interim answer goes out before the body is read, since a client that sent Expect
        // holds its body until it sees it.
        if (auto it = request.headers.find("expect"); it != request.headers.end() && ToLower(it->second) == "100-continue")
            SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");

        size_t contentLength = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            contentLength = std::min(static_cast<size_t>(std::strtoull(it->second.c_str(), nullptr, 10)), kMaxBodyBytes);
        while (buffer.size() < contentLength)
        {
            const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
            // If the client closes early, the shorter body is recorded as it is.
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        request.body = buffer.substr(0, contentLength);

        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(request);
        }
        m_changed.notify_all();
    }

    if (ok)
    {
        const Reply reply = NextReply(request.path);
        bool stopped = false;
        if (reply.delayMs > 0)
            stopped = WaitStopped(reply.delayMs);
        if (reply.stall)
            stopped = WaitStopped(24 * 3600 * 1000);

        // Raw bytes take precedence over every setting for a formed reply except stall, delay and
        // dropConnection.
        if (!stopped && !reply.dropConnection && (!reply.raw.empty() || !reply.rawRepeat.empty()))
        {
            bool sent = SendAll(fd, reply.raw);
            // Repeats until a send fails (the client has left) or Stop is called.
            while (sent && !reply.rawRepeat.empty() && !WaitStopped(0))
                sent = SendAll(fd, reply.rawRepeat);
        }
        else if (!stopped && !reply.dropConnection)
        {
            // An open-ended reply has no Content-Length, so the client sees the body end only when
            // the connection closes.
            const bool openEnded = reply.trickleIntervalMs > 0 && reply.trickleForever;
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            if (!reply.contentType.empty())
                head += "Content-Type: " + reply.contentType + "\r\n";
            if (!openEnded)
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";

            if (SendAll(fd, head))
            {
                if (reply.stallAfterBytes >= 0)
                {
                    // substr clamps a count past the end, so a limit larger than the body sends
                    // all of it.
                    SendAll(fd, reply.body.substr(0, static_cast<size_t>(reply.stallAfterBytes)));
                    WaitStopped(24 * 3600 * 1000);
                }
                else if (reply.closeAfterBytes >= 0)
                {
                    SendAll(fd, reply.body.substr(0, static_cast<size_t>(reply.closeAfterBytes)));
                }
                else if (reply.trickleIntervalMs <= 0)
                {
                    SendAll(fd, reply.body);
                }
                else
                {
                    const size_t step = std::max<size_t>(1, reply.trickleBytes);
                    // With an empty body, trickling sends "x" bytes, so the client still receives
                    // data.
                    const std::string source = reply.body.empty() ? std::string("x") : reply.body;
                    size_t pos = 0;
                    for (;;)
                    {
                        if (pos >= source.size())
                        {
                            if (!reply.trickleForever)
                                break;
                            pos = 0;
                        }
                        // The interval is waited before every piece, the first one included.
                        if (WaitStopped(reply.trickleIntervalMs))
                            break;
                        const std::string piece = source.substr(pos, step);
                        pos += piece.size();
                        if (!SendAll(fd, piece))
                            break;
                    }
                }
            }
        }
    }

    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The fd is removed under the lock before it is closed, so Stop never shuts down a number
        // that the kernel may already have given to another socket.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
} // namespace httpstub
