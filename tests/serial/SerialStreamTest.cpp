// The reader and writer threads on real pseudo-terminals.
#include "PtyPair.h"
#include "common/TestSupport.h"
#include "serial/SerialPortInputStream.h"
#include "serial/SerialPortOutputStream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Fields in order: 115200 baud, 8 data bits, parity code 0, stop bits code 0, flow code 3.
const SerialPortConfig kPedalConfig{ 115200, 8, 0, 0, 3 };

class CountingListener : public juce::ChangeListener
{
public:
    // Change callbacks arrive on the message thread, which is the test thread while it pumps, so a
    // plain int is enough.
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

// A port on the slave of a fresh pseudo-terminal; the master is the pedal.
class SerialStreamTest : public ::testing::Test
{
protected:
    // A failed assertion here skips the test body, and TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        DebugLogger::CheckLogFileSize(); // makes the log folder, so that log lines land
        port = std::make_unique<SerialPort>(pty.slavePath(), kPedalConfig);
        ASSERT_TRUE(port->ok);
    }

    // Listeners are removed before the input stream goes. The streams are reset before the port
    // because they were given its raw pointer.
    void TearDown() override
    {
        if (input != nullptr)
            input->removeAllChangeListeners();
        input.reset();
        output.reset();
        port.reset();
    }

    // getTotalLength counts bytes buffered and not yet read; messages are pumped while waiting.
    bool waitForBuffered(juce::int64 count, int timeoutMs = 3000)
    {
        return qvtest::pumpUntil([&] { return input->getTotalLength() >= count; }, timeoutMs);
    }

    // Reads everything buffered at this moment and trims the string to the count read actually
    // returned.
    std::string readAll()
    {
        std::string got(static_cast<size_t>(input->getTotalLength()), '\0');
        got.resize(static_cast<size_t>(input->read(got.data(), static_cast<int>(got.size()))));
        return got;
    }

    // This line is logged only when a stream thread had to be stopped by force.
    static bool logHasForcedStop()
    {
        return DebugLogger::GetLogFile().loadFileAsString().contains("ERROR: Could not close");
    }

    PtyPair pty;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortInputStream> input;
    std::unique_ptr<SerialPortOutputStream> output;
};

// Bytes are i*7 plus i/251, modulo 256. The i/251 term shifts each later block, so a misplaced
// 256-byte run does not match. For example, byte 251 is (1757+1)&0xff = 222.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Irregular piece sizes, cycled, so that chunk and buffer boundaries fall everywhere.
const size_t kPieces[] = { 1, 7, 513, 4096, 3, 511, 512, 1024, 2, 1500, 9000, 64 };

// Mode 0 never notifies, 1 notifies when the given character arrives, and 2 notifies on every
// byte. The expected callback counts are taken piece by piece.
struct NotifyCase
{
    const char* name;
    int mode;
    juce::uint8 character;
    std::vector<std::string> pieces;
    std::vector<int> callbacksAfterPiece;
};

class SerialStreamNotify : public SerialStreamTest, public ::testing::WithParamInterface<NotifyCase>
{
};

TEST_P(SerialStreamNotify, BroadcastsAsTheModeSays)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    CountingListener listener;
    input->addChangeListener(&listener);
    input->setNotify(GetParam().mode, GetParam().character);

    juce::int64 sent = 0;
    for (size_t i = 0; i < GetParam().pieces.size(); ++i)
    {
        const auto& piece = GetParam().pieces[i];
        // The count is reset per piece. After the bytes are buffered, 30 ms of pumping lets the
        // change messages arrive before counting.
        listener.calls = 0;
        ASSERT_TRUE(pty.send(piece));
        sent += static_cast<juce::int64>(piece.size());
        ASSERT_TRUE(waitForBuffered(sent));
        qvtest::pumpFor(30);
        EXPECT_EQ(listener.calls, GetParam().callbacksAfterPiece[i]) << "piece " << i;
    }
}

// "OK\r\nGO\r\n" holds two LFs yet gives one callback: JUCE's ChangeBroadcaster merges change
// messages sent before the first is delivered.
INSTANTIATE_TEST_SUITE_P(
    Modes, SerialStreamNotify,
    ::testing::Values(NotifyCase{ "PerLineOnlyWhenLfArrives", 1, '\n', { "v1.4.0", ".3\r", "\n" }, { 0, 0, 1 } },
                      NotifyCase{ "PerLineTwoLinesBeforeDeliveryGiveOneCallback", 1, '\n', { "OK\r\nGO\r\n" }, { 1 } },
                      NotifyCase{ "PerByte", 2, 0, { "a", "\x01", "\n" }, { 1, 1, 1 } },
                      NotifyCase{ "Never", 0, 0, { "ab\n", "cd\n" }, { 0, 0 } }),
    [](const auto& p) { return std::string(p.param.name); });

// setNotify writes its mode to the log.
TEST_F(SerialStreamTest, SetNotifyIsLogged)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    input->setNotify(1, '\n');
    EXPECT_TRUE(DebugLogger::GetLogFile().loadFileAsString().contains("SerialPortInputStream::setNotify( 1 )"));
}

// The 13 bytes are "OK\r\n" (4), "  GO \r\n" (7) and 0xe9 'x' (2). CR is stripped, and
// readNextLine also trims the spaces around GO.
TEST_F(SerialStreamTest, ReadsLinesAndBytes)
{
    input = std::make_unique<SerialPortInputStream>(port.get());

    // Two lines and the start of a third.
    ASSERT_TRUE(pty.send(std::string("OK\r\n  GO \r\n\xe9x")));
    ASSERT_TRUE(waitForBuffered(13));
    juce::String line;
    EXPECT_TRUE(input->containsByte('\n'));
    EXPECT_TRUE(input->readCompleteLine(line));
    EXPECT_EQ(line, "OK");
    EXPECT_EQ(input->readNextLine(), "GO");

    // No LF: readCompleteLine leaves the partial line, readNextLine takes it.
    EXPECT_FALSE(input->containsByte('\n'));
    EXPECT_FALSE(input->readCompleteLine(line));
    EXPECT_EQ(input->getTotalLength(), 2);
    const juce::String partial = input->readNextLine();
    EXPECT_EQ(partial.length(), 2);
    // The byte 0xe9 is not decoded as UTF-8; it becomes the single character U+00E9.
    EXPECT_EQ(partial[0], static_cast<juce::juce_wchar>(0xe9)); // a byte is the character of that value
    EXPECT_EQ(partial[1], 'x');
    // With the buffer empty, isExhausted holds and readNextLine returns an empty text.
    EXPECT_TRUE(input->isExhausted());
    EXPECT_EQ(input->readNextLine(), "");

    // read() takes from the front, in order, and never waits.
    ASSERT_TRUE(pty.send(std::string("0123456789")));
    ASSERT_TRUE(waitForBuffered(10));
    char four[4];
    EXPECT_EQ(input->read(four, 4), 4);
    EXPECT_EQ(std::string(four, 4), "0123");
    EXPECT_EQ(input->getTotalLength(), 6);
    EXPECT_EQ(readAll(), "456789");
    // With nothing buffered, read returns 0 at once.
    EXPECT_EQ(input->read(four, 4), 0);
}

// Every byte of a line is kept; a NUL, which a text can't hold, stands as U+FFFD
// instead of vanishing (which would join what stood on both sides of it).
TEST_F(SerialStreamTest, NulBytesInALineAreKept)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    // Six bytes give a four-character line: A, U+FFFD, B, U+FFFD, with the CR LF dropped.
    ASSERT_TRUE(pty.send(std::string("A\0B\0\r\n", 6)));
    ASSERT_TRUE(waitForBuffered(6));
    const auto line = input->readNextLine();
    ASSERT_EQ(line.length(), 4);
    EXPECT_EQ(line[0], 'A');
    EXPECT_EQ(line[1], (juce::juce_wchar) 0xFFFD);
    EXPECT_EQ(line[2], 'B');
    EXPECT_EQ(line[3], (juce::juce_wchar) 0xFFFD);
}

// A device that floods the line without a line end fills the buffer to its
// bound and no further; the overflow is announced once.
TEST_F(SerialStreamTest, InputWithoutLineEndsIsBounded)
{
    // The flood is sent from its own thread so that this thread can keep pumping messages while
    // the send is held up by the full line. Mode 1 with no LF in the data means the single
    // callback expected comes from the overflow.
    input = std::make_unique<SerialPortInputStream>(port.get());
    input->setNotify(1, '\n');
    CountingListener listener;
    input->addChangeListener(&listener);

    const std::string flood(256 * 1024, 'x');
    std::thread device([&] { (void) pty.send(flood); });
    EXPECT_TRUE(qvtest::pumpUntil([&] { return input->hasOverflowed() && listener.calls > 0; }, 20000));
    device.join();
    // After the sender ends, further pumping gives any second overflow callback the chance to
    // arrive and be counted.
    qvtest::pumpFor(100);
    EXPECT_EQ(input->getTotalLength(), SerialPortInputStream::kMaxBufferedBytes);
    EXPECT_EQ(listener.calls, 1);
    input->removeChangeListener(&listener);
}

// A write that takes only part of a chunk: the next write starts at the first
// byte not taken. (A pseudo-terminal takes whole chunks once it reports room, so
// the short writes are made here.)
TEST_F(SerialStreamTest, PartialWritesContinueWhereTheyStopped)
{
    // Every third call fails with EAGAIN. The others pass on at most 1 + (n*97) % 511 bytes: call
    // 1 takes 98, call 2 takes 195, call 4 takes 389.
    std::atomic<int> calls { 0 };
    std::atomic<int> shortWrites { 0 };
    auto shortWriter = [&](int fd, const void* data, size_t size) -> ssize_t
    {
        const int n = ++calls;
        if (n % 3 == 0)
        {
            errno = EAGAIN;
            return -1;
        }
        const size_t take = std::min(size, static_cast<size_t>(1 + (n * 97) % 511));
        shortWrites += take < size ? 1 : 0;
        return ::write(fd, data, take);
    };
    // The stream calls shortWriter in place of ::write, with the same arguments.
    output = std::make_unique<SerialPortOutputStream>(port.get(), shortWriter);
    // The odd size, 77 bytes past 40 KiB, leaves a final chunk that is not full.
    const auto data = pattern(40 * 1024 + 77);
    ASSERT_TRUE(output->write(data.data(), data.size()));

    const auto received = pty.receive(data.size(), 5000);
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    // More than ten short writes shows the resume path actually ran.
    EXPECT_GT(shortWrites.load(), 10);
}

// containsByte and readNextLine take the buffer lock again while this scope holds it. That works
// because juce::CriticalSection is re-entrant.
TEST_F(SerialStreamTest, BufferLockIsReentrantForScanThenRead)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    ASSERT_TRUE(pty.send(std::string("Serial 42\n")));
    ASSERT_TRUE(waitForBuffered(10));

    const juce::ScopedLock outer(input->getBufferLock());
    ASSERT_TRUE(input->containsByte('\n'));
    EXPECT_EQ(input->readNextLine(), "Serial 42");
}

TEST_F(SerialStreamTest, LargeStreamOutArrivesWholeAndInOrder)
{
    output = std::make_unique<SerialPortOutputStream>(port.get());
    const auto data = pattern(100 * 1024);

    size_t offset = 0;
    for (size_t i = 0; offset < data.size(); ++i)
    {
        // min trims the last piece so it ends at the end of the data.
        const auto size = std::min(kPieces[i % std::size(kPieces)], data.size() - offset);
        ASSERT_TRUE(output->write(data.data() + offset, size));
        offset += size;
    }

    const auto received = pty.receive(data.size());
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    // The writer counts the last chunk off just after the peer may have read it.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return output->getPendingBytes() == 0; }, 2000));
}

// Mode 2 notifies on every byte, so reads run while change messages are being posted.
TEST_F(SerialStreamTest, LargeStreamInArrivesWholeAndInOrder)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    input->setNotify(2, 0);
    const auto data = pattern(100 * 1024);

    std::thread pedal([&] {
        size_t offset = 0;
        for (size_t i = 0; offset < data.size(); ++i)
        {
            // The sender starts five places into kPieces, so its piece sizes differ from the read
            // sizes.
            const auto size = std::min(kPieces[(i + 5) % std::size(kPieces)], data.size() - offset);
            // A failed send ends the thread, so join returns and the size check reports the loss.
            if (!pty.send(data.data() + offset, size))
                return;
            offset += size;
        }
    });

    // Take the bytes in irregular reads while they are still coming.
    std::string received;
    std::vector<char> room(5000);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    for (size_t i = 0; received.size() < data.size() && juce::Time::getMillisecondCounter() < deadline; ++i)
    {
        // Read sizes are taken modulo 5000 so they fit the room; 9000 becomes 4000.
        const int n = input->read(room.data(), static_cast<int>(kPieces[i % std::size(kPieces)] % room.size()));
        received.append(room.data(), static_cast<size_t>(n));
        // read never waits, so an empty read pumps for 1 ms before trying again.
        if (n == 0)
            qvtest::pumpFor(1);
    }
    pedal.join();

    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

// Each scene is a state the streams must be able to stop from.
enum class StopScene
{
    Idle,
    PeerClosed,
    PeerClosedWithOutputQueued,
    PeerNeverReads
};

class SerialStreamStop : public SerialStreamTest, public ::testing::WithParamInterface<StopScene>
{
};

// In every scene, destroying the streams must take under 1.5 s and must not log a forced stop.
TEST_P(SerialStreamStop, FinishesPromptlyWithoutForcing)
{
    input = std::make_unique<SerialPortInputStream>(port.get());
    output = std::make_unique<SerialPortOutputStream>(port.get());
    input->setNotify(1, '\n');
    qvtest::pumpFor(50);

    // 1 MiB is more than the line holds. Once some of it has gone, the rest stays pending and the
    // writer is left waiting for room.
    if (GetParam() == StopScene::PeerNeverReads)
    {
        // More than the line holds: the writer is left waiting for room.
        output->write(pattern(1024 * 1024).data(), 1024 * 1024);
        EXPECT_TRUE(qvtest::pumpUntil([&] { return output->getPendingBytes() < 1024 * 1024; }, 5000));
        juce::Thread::sleep(300);
        EXPECT_GT(output->getPendingBytes(), 0);
    }
    else if (GetParam() != StopScene::Idle)
    {
        // Closing the master removes the peer that both threads talk to.
        pty.closeMaster();
        if (GetParam() == StopScene::PeerClosedWithOutputQueued)
            output->write(pattern(5000).data(), 5000);

        // Gone peer: the threads keep trying, but must not spin.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep(500);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Adds user and system CPU time in milliseconds.
        const auto cpuMs = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
        };
        const double wallMs = juce::Time::getMillisecondCounterHiRes() - wallStart;
        // The whole process may use under 40% of the wall time: at 500 ms of wall time that is
        // under 200 ms of CPU.
        EXPECT_LT(cpuMs(after) - cpuMs(before), wallMs * 0.4) << "serial threads spin after the peer has gone";
    }

    // Only the teardown of the two streams is timed.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    input->removeAllChangeListeners();
    input.reset();
    output.reset();
    const double stopMs = juce::Time::getMillisecondCounterHiRes() - start;

    // A forced stop would come only after four waits of 500 ms.
    EXPECT_LT(stopMs, 1500.0);
    // A forced stop would also show in the log, even if it came within the time bound.
    EXPECT_FALSE(logHasForcedStop());
}

INSTANTIATE_TEST_SUITE_P(Scenes, SerialStreamStop,
                         ::testing::Values(StopScene::Idle, StopScene::PeerClosed, StopScene::PeerClosedWithOutputQueued,
                                           StopScene::PeerNeverReads),
                         [](const auto& p) {
                             switch (p.param)
                             {
                                 case StopScene::Idle: return std::string("Idle");
                                 case StopScene::PeerClosed: return std::string("PeerClosed");
                                 case StopScene::PeerClosedWithOutputQueued: return std::string("PeerClosedWithOutputQueued");
                                 case StopScene::PeerNeverReads: return std::string("PeerNeverReads");
                             }
                             // Reached only by a value outside the enum; it keeps the lambda
                             // returning on every path.
                             return std::string();
                         });
} // namespace
