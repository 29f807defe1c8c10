#pragma once
// The sending half of an open serial port.
//
// write() queues bytes and returns at once; a thread "SerialOutThread" drains the
// queue to the port in chunks of at most 512 bytes with a pause of one to two
// milliseconds between chunks. The writer never blocks on the port: it waits for
// queued data (an event) and for room on the port (poll), each for at most
// 100 ms, and writes without blocking, so that a device that never reads can't
// hold it and stopping it is always clean. Bytes still queued when the stream is
// deleted are dropped.
#include "serial/SerialPort.h"
#include "support/DebugLogger.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

class SerialPortOutputStream : public juce::OutputStream, private juce::Thread, public DebugLogger
{
public:
    static constexpr int chunkSize = 512;

    // How one chunk is written to the port's descriptor (as ::write: bytes
    // written, or -1 with errno). Tests pass their own to see short writes.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;

    // Starts the writer thread at once. `port` is not owned and must outlive the stream.
    explicit SerialPortOutputStream(SerialPort* port, WriteFunction writeFunction = {});

    // Stops the writer thread (up to four waits of 500 ms, then forcibly) and drops the queue.
    ~SerialPortOutputStream() override;

    // Does nothing: the writer thread sends queued bytes as soon as it can.
    void flush() override;
    // Always false / -1: the stream has no position.
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override;

    // Queues the bytes and wakes the writer. Never waits for them to be sent; true.
    bool write(const void* data, size_t numBytes) override;

    // Bytes queued and not yet written to the port.
    int getPendingBytes() const { return m_pendingBytes.load(); }

    using juce::Thread::isThreadRunning;
    using juce::Thread::signalThreadShouldExit;

private:
    void run() override;

    SerialPort* m_port = nullptr;
    WriteFunction m_write;
    std::atomic<int> m_pendingBytes{ 0 }; // changed under m_queueLock, read without it by the writer
    // The bytes still to send are [m_sentOffset, m_queue.size()); sent bytes are
    // dropped by moving the offset, and the block is compacted only when the
    // sent part is the larger one (amortised O(1) per byte).
    std::vector<juce::uint8> m_queue;     // guarded by m_queueLock
    size_t m_sentOffset = 0;              // guarded by m_queueLock
    juce::CriticalSection m_queueLock;
    juce::WaitableEvent m_dataReady;      // auto-reset

    JUCE_DECLARE_NON_COPYABLE(SerialPortOutputStream)
};
