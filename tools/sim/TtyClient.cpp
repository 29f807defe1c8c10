/*
 * Opens a tty path non-blocking, optionally switching it to raw 115200 8N1 without flow control,
 * and collects incoming bytes in m_buffer through fill(), which waits with poll for at most the
 * time given. readLine, readBytes and readQuiet differ only in when they stop filling and how much
 * of m_buffer they hand back; anything beyond that stays buffered for the next call. Both open()
 * and close() clear the buffer.
 */
#include "sim/TtyClient.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qvsim
{
namespace
{
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end)
{
    // Returns 0 instead of a negative count, since poll treats a negative timeout as infinite.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

TtyClient::~TtyClient()
{
    close();
}

bool TtyClient::open(const std::string& path, bool configure)
{
    close();
    // Non-blocking, so write() and fill() wait through poll rather than in read or write.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    if (configure)
    {
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
        {
            close();
            return false;
        }
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS | CSIZE);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        // VMIN and VTIME of 0 make read return at once with whatever is there.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
        {
            close();
            return false;
        }
    }
    m_buffer.clear();
    return true;
}

void TtyClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

bool TtyClient::write(const std::string& bytes)
{
    size_t done = 0;
    // Gives up after 5 s of the tty refusing bytes, polling for room 10 ms at a time.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (m_fd >= 0 && done < bytes.size())
    {
        const auto n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero-byte write, EAGAIN or EINTR waits for room; any other error ends the write.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() > end)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return m_fd >= 0;
}

bool TtyClient::fill(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or poll error reads nothing.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const auto n = ::read(m_fd, buffer, sizeof(buffer));
    if (n <= 0)
    {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            ::usleep(1000); // hang-up: no spinning while the caller waits
        return false;
    }
    m_buffer.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TtyClient::readLine(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Example: a buffer of "ok\nmore" returns "ok\n" and keeps "more" for the next call.
        const auto lf = m_buffer.find('\n');
        if (lf != std::string::npos)
        {
            std::string line = m_buffer.substr(0, lf + 1);
            m_buffer.erase(0, lf + 1);
            return line;
        }
        const int left = remainingMs(end);
        if (left <= 0)
            break;
        // fill's result is not needed here; the deadline alone ends the loop.
        fill(left);
    }
    std::string partial;
    partial.swap(m_buffer);
    return partial;
}

std::string TtyClient::readBytes(size_t count, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_buffer.size() < count)
    {
        const int left = remainingMs(end);
        if (left <= 0)
            break;
        fill(left);
    }
    // Fewer than count bytes only when the time ran out.
    const size_t n = std::min(count, m_buffer.size());
    std::string out = m_buffer.substr(0, n);
    m_buffer.erase(0, n);
    return out;
}

std::string TtyClient::readQuiet(int quietMs)
{
    // Each fill waits up to quietMs afresh, so a steady trickle keeps this reading with no overall
    // limit.
    while (fill(quietMs))
    {
    }
    std::string out;
    out.swap(m_buffer);
    return out;
}

bool TtyClient::stillThere()
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    // POLLNVAL counts as gone too.
    return !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}
} // namespace qvsim
