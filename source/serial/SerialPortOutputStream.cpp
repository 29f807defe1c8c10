#include "serial/SerialPortOutputStream.h"

#include "serial/StreamThreadStop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
// The longest the writer waits for room on the port before it looks whether it
// should stop. It waits for data without a bound: a write or the stop wakes it.
constexpr int kWaitMs = 100;
// Pause after a failed write or a port that reports an error or a hang-up (the
// port has gone; without it the writer would spin until the stream is deleted).
constexpr int kBackOffMs = 10;
} // namespace

SerialPortOutputStream::SerialPortOutputStream(SerialPort* port, WriteFunction writeFunction)
    : juce::Thread("SerialOutThread"), m_port(port), m_write(std::move(writeFunction))
{
    if (!m_write)
        m_write = [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    // The data signal wakes a writer waiting for data; notify() ends a pause.
    StopStreamThread(*this, [this] {
        m_dataReady.signal();
        notify();
    }, "SerialPortOutputStream");

    const juce::ScopedLock sl(m_queueLock);
    m_queue.clear();
    m_sentOffset = 0;
    m_pendingBytes.store(0);
}

void SerialPortOutputStream::flush()
{
}

bool SerialPortOutputStream::setPosition(juce::int64)
{
    return false;
}

juce::int64 SerialPortOutputStream::getPosition()
{
    return -1;
}

bool SerialPortOutputStream::write(const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return true;
    {
        const juce::ScopedLock sl(m_queueLock);
        if (m_sentOffset > 0 && m_sentOffset >= m_queue.size() / 2)
        {
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_sentOffset));
            m_sentOffset = 0;
        }
        const auto* bytes = static_cast<const juce::uint8*>(data);
        m_queue.insert(m_queue.end(), bytes, bytes + numBytes);
        m_pendingBytes.fetch_add(static_cast<int>(numBytes));
    }
    m_dataReady.signal();
    return true;
}

void SerialPortOutputStream::run()
{
    juce::uint8 chunk[chunkSize];

    while (!threadShouldExit() && m_port != nullptr && m_port->fd != -1)
    {
        if (m_pendingBytes.load() == 0)
        {
            m_dataReady.wait();
            continue;
        }

        // Room on the port, or give the stop a look after a while.
        pollfd p {};
        p.fd = m_port->fd;
        p.events = POLLOUT;
        const int ready = ::poll(&p, 1, kWaitMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        {
            wait(kBackOffMs);
            continue;
        }

        int count = 0;
        {
            const juce::ScopedLock sl(m_queueLock);
            count = juce::jmin(m_pendingBytes.load(), chunkSize);
            std::memcpy(chunk, m_queue.data() + m_sentOffset, static_cast<size_t>(count));
        }
        if (count <= 0)
            continue;

        // The port's descriptor does not block: a write takes what fits now,
        // and the rest of the chunk goes with the next one.
        const auto written = m_write(m_port->fd, chunk, static_cast<size_t>(count));
        if (written <= 0)
        {
            if (written < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            wait(kBackOffMs);
            continue;
        }

        int stillPending = 0;
        {
            const juce::ScopedLock sl(m_queueLock);
            m_sentOffset += static_cast<size_t>(written);
            if (m_sentOffset >= m_queue.size())
            {
                m_queue.clear();
                m_sentOffset = 0;
            }
            stillPending = m_pendingBytes.fetch_sub(static_cast<int>(written)) - static_cast<int>(written);
        }

        // One to two milliseconds between chunks, asleep (a stop ends it early).
        if (stillPending > 0)
            wait(1);
    }
}
