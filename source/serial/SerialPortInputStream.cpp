#include "serial/SerialPortInputStream.h"

#include "serial/StreamThreadStop.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace
{
// A read waits at most this long for a byte.
constexpr int kReadWaitMs = 500;
// A read that comes back empty much sooner than that means the line has gone (a
// hung-up tty returns at once); the reader then pauses this long before it tries
// again instead of spinning.
constexpr juce::uint32 kImmediateReadMs = 50;
constexpr int kBackOffMs = 10;
} // namespace

SerialPortInputStream::SerialPortInputStream(SerialPort* port) : juce::Thread("SerialInThread"), m_port(port)
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    // notify() ends a back-off pause at once.
    StopStreamThread(*this, [this] { notify(); }, "SerialPortInputStream");

    const juce::ScopedLock sl(m_bufferLock);
    m_buffer.reset();
    m_bufferedBytes = 0;
    m_readOffset = 0;
}

void SerialPortInputStream::setNotify(int mode, juce::uint8 character)
{
    Log("SerialPortInputStream::setNotify( " + juce::String(mode) + " )");
    m_notifyChar.store(character);
    m_notifyMode.store(mode);
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock sl(m_bufferLock);
    return m_bufferedBytes;
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock sl(m_bufferLock);
    return m_bufferedBytes == 0;
}

int SerialPortInputStream::read(void* dest, int maxBytes)
{
    if (dest == nullptr || maxBytes <= 0)
        return 0;
    const juce::ScopedLock sl(m_bufferLock);
    const int count = juce::jmin(m_bufferedBytes, maxBytes);
    if (count > 0)
    {
        std::memcpy(dest, static_cast<const char*>(m_buffer.getData()) + m_readOffset, static_cast<size_t>(count));
        removeFront(count);
    }
    return count;
}

juce::String SerialPortInputStream::readNextLine()
{
    juce::String line;
    {
        const juce::ScopedLock sl(m_bufferLock);
        const auto* bytes = static_cast<const juce::uint8*>(m_buffer.getData()) + m_readOffset;
        int taken = 0;
        while (taken < m_bufferedBytes)
        {
            const auto byte = bytes[taken++];
            if (byte == '\n')
                break;
            line += byte != 0 ? static_cast<juce::juce_wchar>(byte) : static_cast<juce::juce_wchar>(0xFFFD);
        }
        removeFront(taken);
    }
    return line.trim();
}

juce::int64 SerialPortInputStream::getPosition()
{
    return -1;
}

bool SerialPortInputStream::setPosition(juce::int64)
{
    return false;
}

bool SerialPortInputStream::containsByte(juce::uint8 value) const
{
    const juce::ScopedLock sl(m_bufferLock);
    if (m_bufferedBytes == 0)
        return false;
    const auto* bytes = static_cast<const char*>(m_buffer.getData()) + m_readOffset;
    return std::memchr(bytes, value, static_cast<size_t>(m_bufferedBytes)) != nullptr;
}

bool SerialPortInputStream::readCompleteLine(juce::String& line)
{
    const juce::ScopedLock sl(m_bufferLock);
    if (!containsByte('\n'))
        return false;
    line = readNextLine();
    return true;
}

void SerialPortInputStream::removeFront(int numBytes)
{
    m_readOffset += static_cast<size_t>(numBytes);
    m_bufferedBytes -= numBytes;
    if (m_bufferedBytes == 0)
        m_readOffset = 0;
}

void SerialPortInputStream::appendByte(juce::uint8 byte)
{
    const juce::ScopedLock sl(m_bufferLock);

    if (m_overflowed.load())
        return;
    if (m_bufferedBytes >= kMaxBufferedBytes)
    {
        m_overflowed.store(true);
        Log("SerialPortInputStream: " + juce::String(m_bufferedBytes)
            + " bytes waiting without being taken; further input is dropped.");
        sendChangeMessage();
        return;
    }

    auto end = m_readOffset + static_cast<size_t>(m_bufferedBytes);
    if (end == m_buffer.getSize())
    {
        // Out of room at the back: move the waiting bytes to the front when that
        // frees at least half of the block, otherwise double the block.
        if (m_readOffset > 0 && m_readOffset >= m_buffer.getSize() / 2)
        {
            auto* data = static_cast<char*>(m_buffer.getData());
            std::memmove(data, data + m_readOffset, static_cast<size_t>(m_bufferedBytes));
            m_readOffset = 0;
            end = static_cast<size_t>(m_bufferedBytes);
        }
        else
        {
            m_buffer.setSize(juce::jmax(static_cast<size_t>(256), m_buffer.getSize() * 2));
        }
    }

    static_cast<juce::uint8*>(m_buffer.getData())[end] = byte;
    ++m_bufferedBytes;

    const int mode = m_notifyMode.load();
    if (mode == notifyEveryByte || (mode == notifyOnChar && byte == m_notifyChar.load()))
        sendChangeMessage();
}

void SerialPortInputStream::run()
{
    while (!threadShouldExit() && m_port != nullptr && m_port->fd != -1)
    {
        const auto started = juce::Time::getMillisecondCounter();
        juce::uint8 byte = 0;
        // The descriptor does not block: wait for a byte (at most 0.5 s), then read it.
        pollfd p {};
        p.fd = m_port->fd;
        p.events = POLLIN;
        ssize_t result = 0;
        if (::poll(&p, 1, kReadWaitMs) > 0)
            result = ::read(m_port->fd, &byte, 1);
        if (result == 1)
        {
            appendByte(byte);
            continue;
        }
        // Nothing arrived, or an error: try again. Only an empty read that came back
        // at once (the port has gone) pauses first.
        if (juce::Time::getMillisecondCounter() - started < kImmediateReadMs)
            wait(kBackOffMs);
    }
}
