#pragma once
// A plain termios client of a serial port, for the simulators' tests and
// benchmarks: opens a path raw at 115200 8N1 without flow control (the way the
// tool does), writes bytes and reads with time limits. Independent of the
// tool's own serial classes on purpose.
#include <cstddef>
#include <string>

namespace qvsim
{
class TtyClient
{
public:
    TtyClient() = default;
    ~TtyClient();
    TtyClient(const TtyClient&) = delete;
    TtyClient& operator=(const TtyClient&) = delete;

    // configure false leaves the port's settings as they are (to provoke the
    // simulator's line settings check).
    bool open(const std::string& path, bool configure = true);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool write(const std::string& bytes);
    // One line up to and including its LF; what has arrived when the time runs out
    // (possibly nothing) otherwise.
    std::string readLine(int timeoutMs);
    // Exactly `count` bytes, or fewer when the time runs out.
    std::string readBytes(size_t count, int timeoutMs);
    // Everything that arrives until nothing more has come for `quietMs`.
    std::string readQuiet(int quietMs);
    // False when the port reports an error or hang-up (unplugged).
    bool stillThere();

private:
    bool fill(int timeoutMs); // reads what is there into m_buffer; false on timeout or error

    int m_fd = -1;
    std::string m_buffer;
};
} // namespace qvsim
