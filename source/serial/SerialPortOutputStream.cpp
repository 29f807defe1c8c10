#include "serial/SerialPortOutputStream.h"

#include "serial/StreamThreadStop.h"

#include <unistd.h>

#include <cstring>

namespace
{
// Pause after a failed or empty write before the next try (the port has gone;
// without it the writer would spin at full speed until the stream is deleted).
constexpr int kBackOffMs = 10;
} // namespace

SerialPortOutputStream::SerialPortOutputStream(SerialPort* port) : juce::Thread("SerialOutThread"), m_port(port)
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    // The data signal wakes a writer waiting for data; notify() ends a back-off pause.
    StopStreamThread(*this, [this] {
        m_dataReady.signal();
        notify();
    }, "SerialPortOutputStream");

    const juce::ScopedLock sl(m_queueLock);
    m_queue.reset();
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
        m_queue.append(data, numBytes);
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
            m_dataReady.wait(100);
            if (m_pendingBytes.load() == 0)
                continue;
        }

        int count = 0;
        {
            const juce::ScopedLock sl(m_queueLock);
            count = juce::jmin(m_pendingBytes.load(), chunkSize);
            std::memcpy(chunk, m_queue.getData(), static_cast<size_t>(count));
        }
        if (count <= 0)
            continue;

        const auto written = ::write(m_port->fd, chunk, static_cast<size_t>(count));
        if (written <= 0)
        {
            wait(kBackOffMs);
            continue;
        }

        int stillPending = 0;
        {
            const juce::ScopedLock sl(m_queueLock);
            m_queue.removeSection(0, static_cast<size_t>(written));
            stillPending = m_pendingBytes.fetch_sub(static_cast<int>(written)) - static_cast<int>(written);
        }

        if (stillPending > 0)
        {
            // One to two milliseconds between chunks; spun, not slept, so that the
            // pause does not stretch to a scheduler tick.
            const auto spinStart = juce::Time::getMillisecondCounter();
            while (juce::Time::getMillisecondCounter() - spinStart < 2)
            {
            }
        }
    }
}
