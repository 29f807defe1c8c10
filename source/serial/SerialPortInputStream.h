#pragma once
// The receiving half of an open serial port.
//
// A thread "SerialInThread" reads the port one byte at a time into a locked
// buffer and, depending on the notify mode, broadcasts a change message when a
// byte arrives. Change messages are delivered later on the message thread and
// several may arrive as one callback, so a listener must take everything that is
// buffered, not one line or byte per callback.
//
// Everything public except the reader thread runs on the message thread.
//
// Scanning for a complete line and then reading it, without another thread taking
// bytes in between, can be done in one of two ways:
//   - `juce::String line; if (stream.readCompleteLine(line)) ...` does both at once;
//   - or hold the buffer lock yourself; it is re-entrant, so read() and
//     readNextLine() may be called while it is held:
//         const juce::ScopedLock sl(stream.getBufferLock());
//         if (stream.containsByte('\n'))
//             line = stream.readNextLine();
// The buffer lock must always be the inner lock: take your own locks first.
#include "serial/SerialPort.h"
#include "support/DebugLogger.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>

class SerialPortInputStream : public juce::InputStream,
                              public juce::ChangeBroadcaster,
                              private juce::Thread,
                              public DebugLogger
{
public:
    enum NotifyMode
    {
        notifyNever = 0,  // bytes accumulate silently
        notifyOnChar = 1, // a change message when the byte equals the notify character
        notifyEveryByte = 2
    };

    // Starts the reader thread at once. `port` is not owned and must outlive the stream.
    explicit SerialPortInputStream(SerialPort* port);

    // Stops the reader thread (up to four waits of 500 ms, then forcibly) and drops the buffer.
    ~SerialPortInputStream() override;

    // Sets when change messages are sent (see NotifyMode). Safe while the reader runs.
    void setNotify(int mode, juce::uint8 character);

    // Bytes waiting in the buffer.
    juce::int64 getTotalLength() override;
    // True when nothing is buffered.
    bool isExhausted() override;

    // Moves up to maxBytes buffered bytes, oldest first, to dest. Never waits: 0 when empty.
    int read(void* dest, int maxBytes) override;

    // Takes bytes up to and including the next LF (or everything buffered when no LF
    // has arrived yet). The LF is dropped, every other byte becomes the character
    // with that value (1-255; a NUL byte, which a text can't hold, becomes U+FFFD
    // as in the reply path), and the result is trimmed of white space, so a CR
    // before the LF goes too. Empty when nothing is buffered.
    juce::String readNextLine() override;

    // Always -1 / false: the stream has no position.
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;

    // True when the buffered bytes hold `value`. Takes the buffer lock.
    bool containsByte(juce::uint8 value) const;

    // Under the buffer lock: when an LF is buffered, takes the line as readNextLine
    // does and returns true; otherwise leaves the buffer as it is and returns false.
    bool readCompleteLine(juce::String& line);

    // The re-entrant lock that guards the buffer. Hold it to make a scan and the
    // following reads one step; never hold it while waiting for anything.
    const juce::CriticalSection& getBufferLock() const { return m_bufferLock; }

    // The buffer holds at most this many bytes. A device that sends more without
    // the engine taking them (text without line ends, as a rule) overflows it:
    // what follows is read and dropped, and hasOverflowed() turns true (with one
    // change message), so that the engine can drop the device.
    static constexpr int kMaxBufferedBytes = 64 * 1024;
    bool hasOverflowed() const { return m_overflowed.load(); }

    // Thread control that owners may use (the reader also stops by itself once the
    // port is closed).
    using juce::Thread::isThreadRunning;
    using juce::Thread::signalThreadShouldExit;

private:
    void run() override;
    void appendByte(juce::uint8 byte); // reader thread, takes the lock
    void removeFront(int numBytes);    // lock held

    SerialPort* m_port = nullptr;
    int m_bufferedBytes = 0;           // guarded by m_bufferLock
    juce::MemoryBlock m_buffer;        // guarded by m_bufferLock; bytes at [m_readOffset, +m_bufferedBytes)
    size_t m_readOffset = 0;           // guarded by m_bufferLock
    juce::CriticalSection m_bufferLock;
    std::atomic<int> m_notifyMode{ notifyNever };
    std::atomic<juce::uint8> m_notifyChar{ 0 };
    std::atomic<bool> m_overflowed{ false };

    JUCE_DECLARE_NON_COPYABLE(SerialPortInputStream)
};
