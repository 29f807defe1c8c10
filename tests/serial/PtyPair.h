#pragma once
// A pseudo-terminal pair for serial tests: the slave stands in for the pedal's
// port (raw from the start, so nothing is echoed or translated), the master is
// the pedal's end of the line.
#include <juce_core/juce_core.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

class PtyPair
{
public:
    PtyPair()
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        m_slavePath = name;
    }

    ~PtyPair()
    {
        closeMaster();
        if (m_slave != -1)
            ::close(m_slave);
    }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master != -1 && m_slavePath.isNotEmpty(); }
    const juce::String& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }
    // The test's own descriptor of the slave: shows the line's settings.
    int slave() const { return m_slave; }

    // The peer goes away.
    void closeMaster()
    {
        if (m_master != -1)
            ::close(m_master);
        m_master = -1;
    }

    bool send(const std::string& bytes) const { return send(bytes.data(), bytes.size()); }

    bool send(const void* data, size_t size) const
    {
        const auto* p = static_cast<const char*>(data);
        while (size > 0)
        {
            const auto n = ::write(m_master, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Reads from the master until `count` bytes have come or nothing has come for `idleMs`.
    std::string receive(size_t count, int idleMs = 2000) const
    {
        std::string got;
        char chunk[4096];
        while (got.size() < count)
        {
            pollfd pfd{ m_master, POLLIN, 0 };
            if (poll(&pfd, 1, idleMs) <= 0)
                break;
            const auto n = ::read(m_master, chunk, sizeof(chunk));
            if (n <= 0)
                break;
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    juce::String m_slavePath;
};
