// The shared simulator base: pty life cycle, byte delivery, the record, the
// line settings check and the line-speed limit.
#include "common/TestSupport.h"
#include "sim/SimPort.h"
#include "sim/TtyClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace
{
// Answers every LF-terminated line with "<line>!" and keeps every chunk it got.
class EchoDevice : public qvsim::SimDevice
{
public:
    // Appends each chunk to m_line and cuts out every complete line, so a line split over writes
    // waits for its LF. For example, "ab" gives no line, then "c\nde" gives "abc" and leaves "de"
    // pending. The lock is needed because received() reads m_chunks from the test thread.
    void onBytes(qvsim::SimPort& port, const char* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks.emplace_back(data, size);
        m_line.append(data, size);
        size_t lf;
        // A loop rather than one find, because one chunk can close several lines: with "de"
        // pending, "f\ngh\n" yields "def" and then "gh".
        while ((lf = m_line.find('\n')) != std::string::npos)
        {
            const auto line = m_line.substr(0, lf);
            m_line.erase(0, lf + 1);
            // The command is recorded before any reply is sent, so the record lists each command
            // ahead of its reply.
            port.recordCommand(line);
            // "bye" unplugs the port from inside the device's own callback instead of answering,
            // which the self-unplug test relies on.
            if (line == "bye")
                port.unplug();
            else
                port.send(line + "!\n");
        }
    }
    // Counts each time the tool's side is closed. The counter is atomic because the test thread
    // polls it while the port reports closes.
    void onClientClosed(qvsim::SimPort&) override { ++m_closes; }
    // Joins the chunks in arrival order, so the result shows the byte stream without its chunk
    // boundaries.
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& c : m_chunks)
            all += c;
        return all;
    }
    std::atomic<int> m_closes{0};

private:
    std::mutex m_mutex;
    // The raw chunks exactly as delivered.
    std::vector<std::string> m_chunks;
    // The bytes after the last LF seen, kept until a later chunk completes the line.
    std::string m_line;
};

// The members are built in declaration order. The tree is rooted in the temp folder, and the port
// holds the device and the tree, so both must exist before it. The destructor body runs before any
// member is destroyed, so the port is stopped while the device it calls is still alive.
struct PortFixture : ::testing::Test
{
    qvtest::TempFolder folder{"qvsim"};
    fakeusb::FakeUsbTree tree{folder.file()};
    EchoDevice device;
    // The vendor and product ids given here are the ones the plug test reads back from the tree.
    qvsim::SimPort port{"echo", device, tree, {"ttyACM3", "7b3d", "a1c5", fakeusb::PortShape::Acm, ""}};
    ~PortFixture() override { port.stop(); }

    // Where a plugged port appears in the fake tree. It is absent while the port is unplugged.
    juce::File classEntry() const { return folder.file().getChildFile("sys/class/tty/ttyACM3"); }
};

TEST_F(PortFixture, PlugPublishesTheSlaveInTheTreeAndUnplugRemovesIt)
{
    ASSERT_TRUE(port.plug());
    EXPECT_TRUE(port.isPlugged());
    EXPECT_TRUE(classEntry().exists());
    // The device node is a link whose target is the pty slave the port opened.
    EXPECT_EQ(port.devNode().getLinkedTarget().getFullPathName().toStdString(), port.slavePath());
    // Walks from the class entry through its "device" link to the parent directory that holds the
    // idVendor and idProduct files.
    const auto usb = classEntry().getLinkedTarget().getChildFile("device").getLinkedTarget().getParentDirectory();
    EXPECT_EQ(usb.getChildFile("idVendor").loadFileAsString().trim(), "7b3d");
    EXPECT_EQ(usb.getChildFile("idProduct").loadFileAsString().trim(), "a1c5");

    qvsim::TtyClient client;
    // The client is opened before the unplug, so the checks below prove that the unplug kills a
    // descriptor the tool already holds.
    ASSERT_TRUE(client.open(port.devNode().getFullPathName().toStdString()));
    port.unplug();
    EXPECT_FALSE(port.isPlugged());
    EXPECT_FALSE(classEntry().exists());
    // isSymbolicLink also catches a link whose target is gone, which existsAsFile alone would
    // miss.
    EXPECT_FALSE(port.devNode().existsAsFile() || port.devNode().isSymbolicLink());
    EXPECT_FALSE(client.stillThere()) << "the tool's descriptor must fail after an unplug";

    // Plugged again: a new pty under the same name.
    ASSERT_TRUE(port.plug());
    // A new client is needed because the old descriptor stays dead after the replug.
    qvsim::TtyClient again;
    ASSERT_TRUE(again.open(port.devNode().getFullPathName().toStdString()));
    ASSERT_TRUE(again.write("hi\n"));
    EXPECT_EQ(again.readLine(2000), "hi!\n");
}

TEST_F(PortFixture, BytesArriveInOrderWhateverTheWritesLookLike)
{
    ASSERT_TRUE(port.plug());
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(port.slavePath()));
    // Split across writes, and two lines merged into one write.
    ASSERT_TRUE(client.write("ab"));
    ASSERT_TRUE(client.write("c\nde"));
    ASSERT_TRUE(client.write("f\ngh\n"));
    EXPECT_EQ(client.readLine(2000), "abc!\n");
    EXPECT_EQ(client.readLine(2000), "def!\n");
    EXPECT_EQ(client.readLine(2000), "gh!\n");
    // The device saw the same bytes in the same order, however the writes split them.
    EXPECT_EQ(device.received(), "abc\ndef\ngh\n");
    EXPECT_EQ(port.record().commands(), (std::vector<std::string>{"abc", "def", "gh"}));
    // Replies are recorded with their LF, while commands are recorded without it.
    EXPECT_EQ(port.record().replies(), (std::vector<std::string>{"abc!\n", "def!\n", "gh!\n"}));
    EXPECT_TRUE(port.record().violations().empty()) << port.record().dump();
}

TEST_F(PortFixture, ToolClosingAndReopeningItsSideIsNoError)
{
    ASSERT_TRUE(port.plug());
    for (int round = 0; round < 3; ++round)
    {
        qvsim::TtyClient client;
        ASSERT_TRUE(client.open(port.slavePath()));
        ASSERT_TRUE(client.write("r" + std::to_string(round) + "\n"));
        EXPECT_EQ(client.readLine(2000), "r" + std::to_string(round) + "!\n");
        client.close();
        // The close reaches the device asynchronously, so the test pumps until the count reaches
        // round + 1. This shows exactly one close is counted per round.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return device.m_closes.load() == round + 1; }, 2000));
    }
    EXPECT_TRUE(port.isPlugged());
}

TEST_F(PortFixture, DelayedSendsKeepTheirOrderAndTimersRunOnThePortThread)
{
    ASSERT_TRUE(port.plug());
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(port.slavePath()));
    port.send("late\n", 150);
    // Sends are queued in order, so a send without a delay still waits behind the delayed one.
    port.send("after\n"); // no delay of its own, but queued behind the late one
    std::atomic<bool> onThread{false};
    // The callback stores whether it ran on the port thread. The check at the end proves the test
    // thread is not that thread.
    port.after(10, [&] { onThread = port.onPortThread(); });
    EXPECT_EQ(client.readLine(2000), "late\n");
    EXPECT_EQ(client.readLine(2000), "after\n");
    EXPECT_TRUE(onThread.load());
    EXPECT_FALSE(port.onPortThread());
}

TEST_F(PortFixture, OutputWaitsForRoomWhenTheToolReadsLate)
{
    ASSERT_TRUE(port.plug());
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(port.slavePath()));
    std::string big;
    // Builds about 300000 bytes of comma-separated numbers, far more than the pty buffer holds, so
    // most of it must stay queued in the port.
    for (int i = 0; big.size() < 300000; ++i)
        big += std::to_string(i) + ",";
    port.send(big);
    port.send("end\n");
    qvtest::pumpFor(200); // far more than the pty holds is waiting now
    EXPECT_EQ(client.readBytes(big.size(), 10000), big);
    EXPECT_EQ(client.readLine(2000), "end\n");
}

TEST_F(PortFixture, DeviceMayUnplugItselfFromItsOwnThread)
{
    ASSERT_TRUE(port.plug());
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(port.slavePath()));
    ASSERT_TRUE(client.write("bye\n"));
    // The device unplugs from its own thread, so the test polls for the result instead of
    // expecting it at once.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !port.isPlugged(); }, 2000));
    EXPECT_FALSE(classEntry().exists());
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !client.stillThere(); }, 2000));
}

TEST_F(PortFixture, LineSettingsAreCheckedOnTheFirstBytes)
{
    struct Case
    {
        bool configure;
        size_t violations;
    };
    // The first case opens the client with line settings configured and expects no violation. The
    // second opens it raw and expects exactly one.
    for (const Case c : {Case{true, 0}, Case{false, 1}})
    {
        // Each round starts on a fresh pty with an empty record, so each violation count belongs
        // to that round alone.
        port.unplug();
        port.record().clear();
        ASSERT_TRUE(port.plug());
        qvsim::TtyClient client;
        ASSERT_TRUE(client.open(port.slavePath(), c.configure));
        ASSERT_TRUE(client.write("x\n"));
        // The line check runs on the first bytes, so the test waits for the command before it
        // counts violations.
        ASSERT_TRUE(port.record().waitForCommands(1, 2000));
        EXPECT_EQ(port.record().violations().size(), c.violations) << port.record().dump();
    }
    // After the loop the record holds the raw-open round, and its violation names the wrong speed.
    EXPECT_NE(port.record().violations().at(0).find("speed not 115200"), std::string::npos);
}

// The limit must hold the set rate within 10% in both directions. Faster is
// never allowed (the measured time can only be too long). A slow result may
// come from a loaded machine starving the threads, so it gets three tries: a
// limiter that is slow by itself fails all of them.
TEST_F(PortFixture, LineSpeedLimitHoldsTheRateBothWays)
{
    constexpr double rate = 11520.0;
    port.setBytesPerSecond(rate);
    ASSERT_TRUE(port.plug());
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(port.slavePath()));

    // Each line is 99 'x' plus an LF, 100 bytes, so 60 lines make 6000 bytes. At 11520 B/s that
    // takes about 0.52 s.
    const std::string line(99, 'x');
    constexpr int lines = 60; // 6000 bytes each way, about 0.52 s at the rate
    std::string burst;
    for (int i = 0; i < lines; ++i)
        burst += line + "\n";
    const std::string bulk(6000, 'y');

    bool inboundWithin = false;
    bool outboundWithin = false;
    // At most three attempts, and it stops early once both directions have been seen within the
    // lower bound.
    for (int attempt = 0; attempt < 3 && !(inboundWithin && outboundWithin); ++attempt)
    {
        port.record().clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.write(burst));
        // The inbound time ends when the 60th command is recorded, which means every byte has
        // passed the limiter.
        ASSERT_TRUE(port.record().waitForCommands(lines, 10000));
        const std::chrono::duration<double> inbound = std::chrono::steady_clock::now() - start;
        // The replies are drained before the outbound timing starts, so they do not count toward
        // it.
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(client.readLine(5000), line + "!\n");

        // The way back, measured on its own with one large write.
        const auto outStart = std::chrono::steady_clock::now();
        // 6000 bytes plus an LF, 6001 in all, sent as one write.
        port.send(bulk + "\n");
        const auto received = client.readBytes(bulk.size() + 1, 10000);
        const std::chrono::duration<double> outbound = std::chrono::steady_clock::now() - outStart;
        ASSERT_EQ(received.size(), bulk.size() + 1);

        // For example, 6000 bytes in 0.55 s gives about 10909 B/s. The allowed band is 10368 to
        // 12672 B/s (0.9 and 1.1 times 11520).
        const double inboundRate = double(burst.size()) / inbound.count();
        const double outboundRate = double(received.size()) / outbound.count();
        // EXPECT rather than a flag, so a too-fast result in any attempt fails the test.
        EXPECT_LT(inboundRate, rate * 1.1);
        EXPECT_LT(outboundRate, rate * 1.1);
        // A slow attempt alone does not fail. The direction only has to reach the lower bound in
        // one attempt.
        inboundWithin |= inboundRate > rate * 0.9;
        outboundWithin |= outboundRate > rate * 0.9;
        std::printf("attempt %d: inbound %.0f B/s, outbound %.0f B/s\n", attempt + 1, inboundRate, outboundRate);
    }
    EXPECT_TRUE(inboundWithin);
    EXPECT_TRUE(outboundWithin);
}
} // namespace
