// Port management and the pedal command protocol against a plain
// pseudo-terminal that the test speaks for.
#include "engine/EngineTestRig.h"
#include "serial/SerialPort.h"
#include "serial/SerialPortInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using enginetest::PlainPty;
using enginetest::TestEngine;

namespace
{
class PortTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()); }

    // Publishes the pty as a Veloran and opens it the way scanning does.
    void ConnectVeloran()
    {
        ASSERT_TRUE(devices.add("ttyACM0", "7b3d", "a1c4", pty.slavePath()));
        ASSERT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
        engine.SetDeviceIndex(DEVICE_VELORAN);
        ASSERT_TRUE(engine.IsPortOpen());
    }

    // Sends a command and returns what reached the device.
    std::string Send(const juce::String& command, bool logRx = true)
    {
        EXPECT_TRUE(engine.SendCommand(command, logRx, 100, 2.0f));
        return pty.readAll(1000);
    }

    juce::String WaitForReply(int ms = 2000)
    {
        qvtest::pumpUntil([this] { return engine.HasSerialResponse(); }, ms);
        return engine.GetSerialResponse();
    }

    // The engine's timer runs, but no tick is due for a minute: only what
    // arrives on the line can move the engine on.
    void RunOnDataOnly()
    {
        engine.StopEngineTimer();
        engine.m_nTickMs = 60000;
        engine.StartEngineTimer();
    }

    enginetest::FakeDevices devices;
    PlainPty pty;
    TestEngine engine;
};
} // namespace

TEST_F(PortTest, CommandsGoOutAsBareBytesAndArmTheirTimeout)
{
    ConnectVeloran();
    EXPECT_EQ(Send("Version"), "Version");
    EXPECT_EQ(engine.m_nTimeoutTicks, 20);
    EXPECT_EQ(engine.m_nTimeoutReload, 20);
    EXPECT_EQ(engine.m_nTickMs, 100);

    EXPECT_TRUE(engine.SendCommand("Factory", true, 100, 10.0f));
    EXPECT_EQ(pty.readAll(1000), "Factory");
    EXPECT_EQ(engine.m_nTimeoutTicks, 100);

    EXPECT_TRUE(engine.SendCommand("Preset" + juce::String::formatted("%02X", 127), false, 1, 2.0f));
    EXPECT_EQ(pty.readAll(1000), "Preset7F");
    EXPECT_EQ(engine.m_nTickMs, 1);
    EXPECT_EQ(engine.m_nTimeoutTicks, 2000);
}

TEST_F(PortTest, ReplyLines)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> writes; // written one after another, pumped between
        const char* expected;
    };
    const Case cases[] = {
        { "one line", { "v1.05.000.0.master.20230301120000\r\n" }, "v1.05.000.0.master.20230301120000" },
        { "bare LF", { "QV-000123\n" }, "QV-000123" },
        { "split across writes", { "QV-0", "00", "123\r\n" }, "QV-000123" },
        { "two lines in one write", { "first\r\nsecond\r\n" }, "first" },
        { "blanks trimmed", { "  OK \r\n" }, "OK" },
        { "character split across writes", { "S/N \xC3", "\xA9\r\n" }, "S/N \xC3\xA9" },
        { "invalid bytes repaired", { "A\xFF" "B\r\n" }, "A\xEF\xBF\xBD" "B" },
    };

    ConnectVeloran();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Send("Serial");
        for (size_t i = 0; i < c.writes.size(); ++i)
        {
            pty.write(c.writes[i]);
            qvtest::pumpFor(30);
            if (i + 1 < c.writes.size())
            {
                EXPECT_FALSE(engine.HasSerialResponse()) << "a partial line is no reply";
            }
        }
        EXPECT_EQ(WaitForReply(), juce::String::fromUTF8(c.expected));
        // Whatever came after the first line was dropped with it.
        qvtest::pumpFor(30);
        EXPECT_FALSE(engine.HasSerialResponse());
        EXPECT_EQ(engine.GetSerialResponse(), juce::String());
    }
}

TEST_F(PortTest, ReceivedLinesAreLoggedOnlyWhenAsked)
{
    ConnectVeloran();
    Send("Serial", true);
    pty.write("QV-1\r\n");
    EXPECT_EQ(WaitForReply(), "QV-1");
    EXPECT_TRUE(engine.ConsoleHas("<BLUE>  rx:QV-1"));
    EXPECT_TRUE(engine.ConsoleHas("<BLUE>  rx state: COMM_SCAN_FOR_DEVICES"));

    Send("Preset00", false);
    pty.write("QV-2\r\n");
    EXPECT_EQ(WaitForReply(), "QV-2");
    EXPECT_FALSE(engine.ConsoleHas("<BLUE>  rx:QV-2"));
}

TEST_F(PortTest, StaleBytesAreDrainedBeforeACommand)
{
    ConnectVeloran();
    pty.write("late answer");
    // All of it waits in the input stream before the command goes out.
    ASSERT_TRUE(qvtest::pumpUntil(
        [&] { return engine.GetInputStream() != nullptr && engine.GetInputStream()->getTotalLength() >= 11; }, 10000));
    Send("Version");
    pty.write("v1.00.000.0.x.1\r\n");
    EXPECT_EQ(WaitForReply(), "v1.00.000.0.x.1");
}

// The reader thread hands bytes over one at a time, so a reply may be taken
// while only part of the line after it is in; neither the rest of that line
// nor a whole line that follows may stand in for the reply, or for the reply
// to the next command. Each piece is fed into the input stream and then read,
// in a fixed order, without the message loop running.
TEST_F(PortTest, LinesAfterAReplyNeverBecomeAReply)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> toVersion; // fed after "Version" went out
        std::vector<std::string> between;   // fed after its reply was read
        std::vector<std::string> toSerial;  // fed after "Serial" went out, its reply last
    };
    const Case cases[] = {
        { "rest of the next line after the drain", { "v1.05.000\r\nv9.99", ".999.0.bogus.2000\r\n" }, {}, { "QV-000123\r\n" } },
        { "next line in a later write", { "v1.05.000\r\n", "v9.99.999.0.bogus.2000\r\n" }, {}, { "QV-000123\r\n" } },
        { "rest after the next command", { "v1.05.000\r\nv9.99" }, {}, { ".999.0.bogus.2000\r\n", "QV-000123\r\n" } },
        { "rest on both sides of the next command", { "v1.05.000\r\nv9.99" }, { ".999.0" }, { ".bogus.2000\r\n", "QV-000123\r\n" } },
        { "next line cut before its LF", { "v1.05.000\r\nv9.99.999.0.bogus.2000\r" }, {}, { "\n", "QV-000123\r\n" } },
    };

    ConnectVeloran();
    auto* input = engine.GetInputStream();
    ASSERT_NE(input, nullptr);
    auto feed = [&](const std::vector<std::string>& pieces) {
        for (const auto& bytes : pieces)
        {
            const auto target = input->getTotalLength() + static_cast<juce::int64>(bytes.size());
            pty.write(bytes);
            const auto start = juce::Time::getMillisecondCounter();
            while (input->getTotalLength() < target
                   && juce::Time::getMillisecondCounter() - start < static_cast<juce::uint32>(qvtest::kEventWaitMs))
                juce::Thread::sleep(1);
            ASSERT_EQ(input->getTotalLength(), target) << "the bytes reached the input stream";
            engine.ProcessSerialResponse();
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send("Version"), "Version");
        feed(c.toVersion);
        EXPECT_EQ(engine.GetSerialResponse(), "v1.05.000");
        feed(c.between);
        EXPECT_FALSE(engine.HasSerialResponse());
        EXPECT_EQ(Send("Serial"), "Serial");
        feed({ c.toSerial.begin(), c.toSerial.end() - 1 });
        EXPECT_FALSE(engine.HasSerialResponse()) << "no reply before the pedal's";
        feed({ c.toSerial.back() });
        EXPECT_EQ(engine.GetSerialResponse(), "QV-000123");
        EXPECT_FALSE(engine.HasSerialResponse());
    }
}

TEST_F(PortTest, SendingWithoutAPortRequestsScanning)
{
    engine.m_nCommState = COMM_STATE_IDLE;
    EXPECT_FALSE(engine.SendCommand("Version", true, 100, 2.0f));
    EXPECT_EQ(engine.m_nNextCommState, COMM_SCAN_FOR_DEVICES);
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
}

TEST_F(PortTest, ScanningTheConnectedDeviceKeepsItsPort)
{
    ConnectVeloran();
    const int opens = enginetest::CountLogLines("InitSerialPort() ");
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
    EXPECT_EQ(enginetest::CountLogLines("InitSerialPort() "), opens);
    EXPECT_TRUE(engine.IsConnectedPortPresent());
}

TEST_F(PortTest, PortsAreMatchedByTheirIds)
{
    ASSERT_TRUE(devices.add("ttyACM3", "7B3D", "A1C6", pty.slavePath())); // ids compared ignoring case
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_BOOTLOADER), -1);
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_LOW_TIDE), DEVICE_LOW_TIDE);
    EXPECT_TRUE(engine.ConsoleHas("<GREY>Opened " + devices.nodePath("ttyACM3")));

    EXPECT_EQ(engine.ScanSerialPorts(4), -1);
    EXPECT_EQ(engine.ScanSerialPorts(-1), -1);
    EXPECT_EQ(enginetest::CountLogLines("ScanSerialPorts(4) Invalid index!"), 1);
}

TEST_F(PortTest, PortWithoutIdsNeverMatches)
{
    // Ids that can't be read give the none key.
    ASSERT_TRUE(devices.add("ttyACM0", "xyz", "a1c4", pty.slavePath()));
    const auto ports = SerialPort::getSerialPortPaths(nullptr, nullptr);
    ASSERT_EQ(ports.size(), 1);
    ASSERT_EQ(ports.getAllKeys()[0], "VID_NONE+PID_NONE");
    for (int device = 0; device < DEVICE_COUNT; ++device)
        EXPECT_EQ(engine.ScanSerialPorts(device), -1) << device;
}

TEST_F(PortTest, QuietDisconnectsSuppressTheMessageOnce)
{
    ConnectVeloran();
    engine.m_nQuietDisconnects = 1;
    engine.Disconnect();
    EXPECT_FALSE(engine.ConsoleHas("<RED>Disconnected."));
    EXPECT_EQ(engine.m_nQuietDisconnects, 0);
    EXPECT_EQ(engine.m_nDeviceIndex, -1);

    ConnectVeloran();
    engine.Disconnect();
    EXPECT_TRUE(engine.ConsoleHas("<RED>Disconnected."));
    EXPECT_TRUE(engine.m_bKeepNextConsoleLine);
    EXPECT_FALSE(engine.IsPortOpen());
}

TEST_F(PortTest, DisconnectWithNothingOpenIsSilent)
{
    const int before = enginetest::CountLogLines("delete ");
    engine.m_bPowerCycleNeeded = true;
    engine.Disconnect();
    EXPECT_EQ(enginetest::CountLogLines("delete "), before);
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
    EXPECT_FALSE(engine.m_bPowerCycleNeeded);
    EXPECT_FALSE(engine.ConsoleHas("<RED>Disconnected."));
}

TEST_F(PortTest, TenthFailedOpenShowsTheAlertOnce)
{
    // A node that is no terminal: the open fails.
    ASSERT_TRUE(devices.add("ttyACM0", "7b3d", "a1c4", "/dev/null"));
    const auto path = devices.nodePath("ttyACM0");
    for (int attempt = 1; attempt <= 11; ++attempt)
    {
        EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
        EXPECT_EQ(engine.alerts.size(), attempt < 10 ? 0u : 1u) << "after attempt " << attempt;
    }
    EXPECT_EQ(engine.GetFailedOpenCount(), 11);
    EXPECT_TRUE(engine.ConsoleHas("<RED>Failed to open " + path + " o: 0 c: 0"));
    ASSERT_EQ(engine.alerts.size(), 1u);
    EXPECT_EQ(engine.alerts[0].title, "An error has occurred");
    EXPECT_EQ(engine.alerts[0].message,
              "This application can see your device, but is unable to connect.\n"
              "Please close the app, then disconnect and reconnect the USB \n"
              "cable to your device.\n"
              "Also ensure that there are no other Quorin Velde \n"
              "applications currently open on your computer, and that only \n"
              "one Quorin Velde device is connected at a time.");
    EXPECT_FALSE(engine.IsPortOpen());
}

TEST_F(PortTest, ReplugBetweenTwoScansOpensTheNewPort)
{
    struct Case
    {
        const char* what;
        const char* newTty;
    };
    const Case cases[] = {
        { "same name, old descriptor hung up", "ttyACM0" },
        { "listed under another name", "ttyACM1" },
        { "listed under another name, old descriptor still alive", "ttyACM1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlainPty first;
        ASSERT_TRUE(devices.add("ttyACM0", "7b3d", "a1c4", first.slavePath()));
        ASSERT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
        engine.SetDeviceIndex(DEVICE_VELORAN);

        // Unplug and plug in again before anything noticed. Without the hang-up
        // only the path tells that the port is another one.
        if (juce::String(c.what).endsWith("alive"))
            EXPECT_FALSE(engine.IsPortHungUp());
        else
            first.close();
        devices.remove("ttyACM0");
        PlainPty second;
        ASSERT_TRUE(devices.add(c.newTty, "7b3d", "a1c4", second.slavePath()));
        EXPECT_FALSE(engine.IsConnectedPortPresent());

        EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
        EXPECT_EQ(engine.GetOpenPortPath(), devices.nodePath(c.newTty));
        EXPECT_FALSE(engine.IsPortHungUp());
        engine.SetDeviceIndex(DEVICE_VELORAN);
        EXPECT_TRUE(engine.IsConnectedPortPresent());
        EXPECT_TRUE(engine.SendCommand("Version", true, 100, 2.0f));
        EXPECT_EQ(second.readAll(1000), "Version");

        engine.Disconnect();
        devices.remove(c.newTty);
    }
}

// A replug whose new port can't be opened is a lost connection like any other:
// the recovery flag, the theme and the firmware check do not outlive it.
TEST_F(PortTest, ReplugWhoseReopenFailsLosesTheConnection)
{
    ConnectVeloran();
    engine.m_nCommState = COMM_STATE_IDLE;
    engine.m_bRecoveryMode = true; // left from before
    engine.themes.clear();

    devices.remove("ttyACM0");
    ASSERT_TRUE(devices.add("ttyACM1", "7b3d", "a1c4", "/dev/null")); // listed, but no terminal
    engine.ScanForDevices(false);

    EXPECT_FALSE(engine.IsPortOpen());
    EXPECT_EQ(engine.m_nDeviceIndex, DEVICE_NONE);
    EXPECT_FALSE(engine.m_bRecoveryMode);
    ASSERT_FALSE(engine.themes.empty());
    EXPECT_EQ(engine.themes.back(), 0);
    EXPECT_TRUE(engine.StatusHas("<RED>Lost connection."));
    EXPECT_EQ(engine.m_nTickMs, 2000);
}

// A device that floods the line without line ends is dropped with a message and
// waited on until it is unplugged; the flood is not kept.
TEST_F(PortTest, DeviceFloodingWithoutLineEndsIsDropped)
{
    ConnectVeloran();
    engine.m_nCommState = COMM_STATE_IDLE;
    pty.write(std::string(SerialPortInputStream::kMaxBufferedBytes + 4096, 'x'));
    EXPECT_TRUE(qvtest::pumpUntil([this] { return engine.m_nNextCommState == COMM_STATE_ERROR; }, 20000));
    EXPECT_TRUE(engine.TickUntil([this] { return engine.m_nCommState == COMM_ERROR_SCAN_FOR_DISCONNECT; }, 5));
    EXPECT_TRUE(engine.consoleHistory.joinIntoString("\n").contains("without a line end"));
    EXPECT_TRUE(engine.StatusHas("Error: The device sends data that is not understood."));
    EXPECT_LE(engine.GetInputStream()->getTotalLength(), SerialPortInputStream::kMaxBufferedBytes);

    // Unplugged: scanning again.
    pty.close();
    devices.remove("ttyACM0");
    EXPECT_TRUE(engine.TickUntil([this] { return engine.m_nCommState == COMM_SCAN_FOR_DEVICES; }, 5));
}

TEST_F(PortTest, UnlistedPortIsNotPresent)
{
    ConnectVeloran();
    devices.remove("ttyACM0");
    EXPECT_TRUE(engine.IsPortOpen());
    EXPECT_FALSE(engine.IsConnectedPortPresent());
}

// ---------------------------------------------------------------------------
// Scanning through the state machine

TEST_F(PortTest, ScanningTriesEveryDeviceInTurnAndRestartsEvery100Ticks)
{
    engine.Ticks(101);
    EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
    EXPECT_EQ(engine.CountEntries(COMM_SCAN_FOR_DEVICES), 2);
    EXPECT_EQ(engine.m_nScanCounter, 101u);
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
}

TEST_F(PortTest, APluggedPedalIsOpenedOnTheNextTickAndAskedAtOnce)
{
    // Whichever device's turn it is, the pedal's listed port is tried on the
    // next tick, and the version request goes out in the same step.
    for (juce::uint32 turn = 0; turn < DEVICE_COUNT; ++turn)
    {
        SCOPED_TRACE("turn of device " + std::to_string(turn));
        PlainPty pedal;
        TestEngine scanning;
        scanning.Tick(); // scanning, nothing listed
        ASSERT_EQ(scanning.m_nCommState, COMM_SCAN_FOR_DEVICES);
        ASSERT_TRUE(devices.add("ttyACM" + juce::String(turn), "7b3d", "a1c4", pedal.slavePath()));
        scanning.m_nScanCounter = turn;

        scanning.Tick();
        EXPECT_EQ(scanning.m_nDeviceIndex, DEVICE_VELORAN);
        EXPECT_EQ(scanning.CountEntries(COMM_STATE_REQUEST_VERSION), 1);
        EXPECT_EQ(pedal.readAll(2000), "Version");
        EXPECT_EQ(scanning.m_nScanCounter, turn + 1) << "the turns go on one per tick";
        devices.remove("ttyACM" + juce::String(turn));
    }
}

TEST_F(PortTest, AHungUpPortInIdleIsNoticedOnTheNextTick)
{
    ConnectVeloran();
    engine.m_nCommState = COMM_STATE_IDLE;
    engine.Tick();
    engine.m_nTickCounter = 1; // far from the check of every 20 ticks
    pty.close();
    engine.Tick();
    EXPECT_TRUE(engine.ConsoleHas("<RED>Lost connection. (1)"));
    EXPECT_FALSE(engine.IsPortOpen());
    EXPECT_EQ(engine.m_nTickMs, 2000) << "the pause after a lost connection stays";
}

TEST_F(PortTest, OnlyTheBootloaderPresentEntersRecoveryWithoutWritingTheChip)
{
    ASSERT_TRUE(devices.add("ttyACM0", "03eb", "6124", pty.slavePath()));
    ASSERT_TRUE(engine.TickUntil([this] { return engine.m_nCommState == COMM_GET_DEVICE_PLATFORM; }, 8));
    engine.Ticks(20, 5);

    EXPECT_TRUE(engine.m_bRecoveryMode);
    EXPECT_EQ(engine.m_nDeviceIndex, DEVICE_BOOTLOADER);
    EXPECT_EQ(engine.m_nCommState, COMM_GET_DEVICE_PLATFORM);
    EXPECT_TRUE(engine.StatusHas("Platform bootloader connected."));
    EXPECT_TRUE(engine.ConsoleHas("=== Found Platform bootloader ==="));
    EXPECT_TRUE(engine.ConsoleHas("<RED>Recovery mode..."));
    EXPECT_EQ(engine.GetCurrentStatusLine(), "<RED>Recovery mode...");
    EXPECT_TRUE(engine.m_deviceVersion.IsZero());
    // No pedal command and no write to the chip: at most the monitor's
    // handshake, which changes nothing.
    const auto written = pty.readAll(300);
    for (const char* forbidden : { "Version", "Serial", "Update", "Factory", "W" })
        EXPECT_EQ(written.find(forbidden), std::string::npos) << forbidden << " in " << written;
}

TEST_F(PortTest, PortListIsLoggedEveryTwoSecondsWhenItChanged)
{
    engine.Tick();
    const int lists = enginetest::CountLogLines("Com Ports: ");
    ASSERT_TRUE(devices.add("ttyACM5", "1234", "5678", pty.slavePath()));

    // The clock moves 100 ms per tick: the change shows at the next 2 s mark.
    engine.Ticks(19);
    EXPECT_EQ(enginetest::CountLogLines("Com Ports: "), lists);
    engine.Ticks(2);
    EXPECT_EQ(enginetest::CountLogLines("Com Ports: "), lists + 1);
    EXPECT_EQ(enginetest::CountLogLines("  VID_1234+PID_5678"), 1);

    // An unchanged list is not logged again.
    engine.Ticks(45);
    EXPECT_EQ(enginetest::CountLogLines("Com Ports: "), lists + 1);
}

TEST_F(PortTest, PowerCycleRequestWaitsTwoSecondsInIdle)
{
    ConnectVeloran();
    engine.m_bPowerCycleNeeded = true;
    engine.m_nCommState = COMM_STATE_IDLE;
    engine.Tick(); // entry at the current time
    const auto entered = engine.m_tStateEntered;

    while (engine.now + engine.m_nTickMs < entered + 2001)
        engine.Tick();
    EXPECT_TRUE(engine.progressMessages.isEmpty());
    engine.Tick();
    EXPECT_EQ(engine.progressMessages, juce::StringArray("Reprogrammed. Please power-cycle the device."));
    engine.Ticks(5);
    EXPECT_EQ(engine.progressMessages.size(), 1) << "shown once while the window stays open";
}

TEST_F(PortTest, IdleShowsDeviceConnectedAgainOnlyAfterAnotherLine)
{
    ConnectVeloran();
    engine.m_nCommState = COMM_STATE_IDLE;
    engine.Tick();
    EXPECT_EQ(engine.statusHistory.size(), 1) << "the entry shows it";
    engine.Ticks(25); // past the 2 s settling time
    EXPECT_EQ(engine.statusHistory, juce::StringArray("Device connected.")) << "no tick adds it again";

    engine.AddLogLine("<BLUE>Presets saved.", true);
    engine.Ticks(3);
    EXPECT_EQ(engine.statusHistory,
              juce::StringArray("Device connected.", "<BLUE>Presets saved.", "Device connected."));
    EXPECT_EQ(engine.m_nCommState, COMM_STATE_IDLE);
}

TEST_F(PortTest, WhileTheTimerRunsAReplyIsActedOnAtOnce)
{
    ConnectVeloran();
    engine.m_nCommState = COMM_STATE_REQUEST_VERSION;
    engine.Tick(); // the entry sends "Version"
    ASSERT_EQ(pty.readAll(2000), "Version");

    RunOnDataOnly();
    const auto stepsBefore = engine.m_nTickCounter;
    pty.write("v1.05.000.0.master.20230301120000\r\n");
    ASSERT_TRUE(qvtest::pumpUntil([this] { return engine.CountEntries(COMM_STATE_REQUEST_SERIAL) == 1; }, 20000))
        << "the serial number's request follows the version's reply";
    EXPECT_EQ(engine.m_nTickCounter - stepsBefore, 2u) << "the reply's step, then the next state's entry";
    EXPECT_EQ(engine.m_deviceVersion.ToString(), "v1.05.000.0.master.20230301120000");
    EXPECT_EQ(pty.readAll(2000), "Serial");
    EXPECT_EQ(engine.m_nTickMs, 100) << "the request's own tick length for its time-out";

    RunOnDataOnly();
    pty.write("QV-7\r\n");
    EXPECT_TRUE(qvtest::pumpUntil([this] { return engine.m_strSerialNumber == "QV-7"; }, 20000));
    engine.StopEngineTimer();
}

TEST_F(PortTest, AnAnswerNobodyWaitsForLeavesTheNextEntryToItsTick)
{
    // Two commands whose answers nobody reads, then one whose answer is read:
    // each entry sends its command and hands over to the next state.
    ConnectVeloran();
    auto chain = std::make_unique<enginetest::RecordingHandler>(
        std::vector<int> { COMM_SET_MIDI_CHANNEL, COMM_SET_BPM_MODE, COMM_GET_MIDI_CHANNEL });
    chain->onInit = [this](int state)
    {
        if (state == COMM_SET_MIDI_CHANNEL)
        {
            engine.SendCommand("SetMCh05", true, 100, 2.0f);
            engine.SetState(COMM_SET_BPM_MODE, false);
        }
        else if (state == COMM_SET_BPM_MODE)
        {
            engine.SendCommand("SetBPM01", true, 100, 2.0f);
            engine.SetState(COMM_GET_MIDI_CHANNEL, false);
        }
        else
        {
            engine.SendCommand("GetMCh", true, 100, 2.0f);
        }
    };
    engine.AddStateHandler(std::move(chain));
    engine.m_nCommState = COMM_SET_MIDI_CHANNEL;
    engine.Tick();
    ASSERT_EQ(pty.readAll(2000), "SetMCh05");

    // The pedal acknowledges the first SET. The next entry waits for its tick:
    // run now, it would send the second SET and the read right behind it, and
    // the second SET's acknowledgement would be taken for the read's answer.
    RunOnDataOnly();
    pty.write("OK\r\n");
    EXPECT_TRUE(qvtest::pumpUntil([this] { return engine.HasSerialResponse(); }, 20000));
    EXPECT_EQ(pty.readAll(300), "");
    EXPECT_EQ(engine.m_nCommState, COMM_SET_BPM_MODE);
    engine.StopEngineTimer();
}

TEST_F(PortTest, TheMonitorsVersionLineEndsBeforeWordsAreRead)
{
    // The monitor ends its lines with LF CR. The CR of the handshake's version
    // line may come a little after the LF; it must be drained with the line,
    // not read as the first byte of the signature check's first word.
    ConnectVeloran();
    engine.SetDeviceIndex(DEVICE_BOOTLOADER);
    engine.m_nCommState = COMM_STATE_FOUND_BOOTLOADER;
    engine.Tick();
    ASSERT_EQ(pty.readAll(2000), "N#V#");

    engine.SetClock(nullptr);
    engine.StartEngineTimer();
    pty.write("v1.1 Dec 15 2010 19:25:04\n");
    qvtest::pumpFor(20);
    pty.write("\r");
    ASSERT_TRUE(qvtest::pumpUntil([this] { return engine.m_nPrevCommState == COMM_VERIFY_DEVICE_PLATFORM; }, 20000));
    EXPECT_EQ(pty.readAll(2000), "W400e0c04,5a000014#w400e0c08,#");

    pty.write(std::string(4, '\0')); // signature mode entered
    EXPECT_TRUE(qvtest::pumpUntil([this] { return engine.ConsoleHas("STOP_READ_SIGNATURE"); }, 20000));
    engine.StopEngineTimer();
    EXPECT_EQ(pty.readAll(2000), "w00400000,#") << "the signature itself is read next";
    EXPECT_TRUE(engine.alerts.empty());
}

TEST_F(PortTest, AWordTheTickWaitsForIsTakenAtOnce)
{
    // The flash descriptor's request waits for the controller to be ready.
    ConnectVeloran();
    engine.SetDeviceIndex(DEVICE_BOOTLOADER);
    engine.SetTextMode(false);
    engine.GetInputStream()->setNotify(SerialPortInputStream::notifyEveryByte, 0);
    engine.m_nCommState = COMM_REQUEST_DEVICE_INFO;
    engine.Tick();
    ASSERT_EQ(pty.readAll(2000), "W400e0c04,5a000000#w400e0c08,#");

    RunOnDataOnly();
    pty.write(std::string("\x01\x00\x00\x00", 4)); // ready
    EXPECT_TRUE(qvtest::pumpUntil([this] { return engine.m_nCommState == COMM_READ_DEVICE_INFO; }, 20000));
    engine.StopEngineTimer();
    EXPECT_EQ(pty.readAll(2000), "w400e0c0c,#") << "the descriptor's first word is read at once";
}
