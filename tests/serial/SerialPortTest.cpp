// Opening, configuring and closing a port, on real pseudo-terminals.
#include "PtyPair.h"
#include "common/TestSupport.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstring>

// Prints a config field by field (baud, data bits, parity, stop bits, flow) when a gtest
// comparison of configs fails.
void PrintTo(const SerialPortConfig& c, std::ostream* os)
{
    *os << "{" << c.baudRate << ", " << c.dataBits << ", " << c.parity << ", " << c.stopBits << ", "
        << c.flowControl << "}";
}

namespace
{
// Fields in order: 115200 baud, 8 data bits, parity code 0, stop bits code 0, flow code 3.
const SerialPortConfig kPedalConfig{ 115200, 8, 0, 0, 3 };

// Counts this process's open descriptors through /proc/self/fd. The listing's own descriptor is
// counted on every call alike, so only differences between calls matter.
int countOpenDescriptors()
{
    return juce::File("/proc/self/fd").getNumberOfChildFiles(juce::File::findFilesAndDirectories);
}

// Compares whole termios records byte for byte; now is zeroed first so bytes tcgetattr leaves
// untouched compare equal.
bool sameTermios(int fd, const termios& before)
{
    termios now{};
    return tcgetattr(fd, &now) == 0 && std::memcmp(&now, &before, sizeof(termios)) == 0;
}
} // namespace

TEST(SerialPort, OpenMakesThePortExclusiveAndRaw)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    // Cooked settings first, so that the open has something to undo.
    termios cooked{};
    // The slave is set to cooked mode first; the assertions after the open then show that the open
    // itself cleared these flags.
    ASSERT_EQ(tcgetattr(pty.slave(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &cooked), 0);

    SerialPort port(pty.slavePath(), kPedalConfig);
    ASSERT_TRUE(port.ok);
    EXPECT_TRUE(port.configured);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.portPath, pty.slavePath());

    int exclusive = 0;
    // Linux TIOCGEXCL reports whether the terminal is in exclusive mode.
    ASSERT_EQ(ioctl(port.fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);

    // Non-blocking: the stream threads wait with poll() and a bound.
    EXPECT_NE(fcntl(port.fd, F_GETFL) & O_NONBLOCK, 0);
    termios now{};
    ASSERT_EQ(tcgetattr(port.fd, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_iflag & ICRNL, 0u);
    // VMIN 0 with VTIME 5 makes a read return with what is there, or after at most half a second
    // (VTIME counts tenths) with nothing.
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 5);
    // CREAD enables the receiver, and CLOCAL ignores the modem control lines.
    EXPECT_NE(now.c_cflag & CREAD, 0u);
    EXPECT_NE(now.c_cflag & CLOCAL, 0u);

    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.fd, -1);
    port.close(); // closing twice is harmless
}

// The three paths fail differently: a missing file, a regular file that is not a tty, and
// /dev/null, a device that is not a tty. Each leaves fd at -1, still records portPath, and leaks
// no descriptor.
TEST(SerialPort, FailedOpensLeaveNoDescriptor)
{
    qvtest::TempFolder folder("qv-serial");
    const auto plainFile = folder.file().getChildFile("not-a-tty");
    ASSERT_TRUE(plainFile.replaceWithText("x"));
    const juce::String paths[] = { folder.file().getChildFile("missing").getFullPathName(),
                                   plainFile.getFullPathName(), "/dev/null" };

    for (const auto& path : paths)
    {
        SCOPED_TRACE(path);
        const int before = countOpenDescriptors();
        {
            SerialPort port(path, kPedalConfig);
            EXPECT_FALSE(port.ok);
            EXPECT_FALSE(port.configured);
            EXPECT_EQ(port.fd, -1);
            EXPECT_EQ(port.portPath, path);
            EXPECT_FALSE(port.open(path));
            EXPECT_EQ(port.fd, -1);
        }
        EXPECT_EQ(countOpenDescriptors(), before);
    }
}

// On a closed port both calls fail, and getConfig leaves its out-argument as it was.
TEST(SerialPort, ClosedPortRefusesConfiguration)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort port(pty.slavePath(), kPedalConfig);
    port.close();

    EXPECT_FALSE(port.setConfig(kPedalConfig));
    SerialPortConfig config{ 1, 2, 3, 4, 5 };
    EXPECT_FALSE(port.getConfig(config));
    EXPECT_EQ(config, (SerialPortConfig{ 1, 2, 3, 4, 5 }));
}

// An unchanged descriptor count after opening the second pty shows that the first descriptor was
// closed.
TEST(SerialPort, ReopenClosesTheEarlierDescriptor)
{
    PtyPair first;
    PtyPair second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    SerialPort port(first.slavePath(), kPedalConfig);
    ASSERT_TRUE(port.ok);

    const int before = countOpenDescriptors();
    ASSERT_TRUE(port.open(second.slavePath()));
    EXPECT_EQ(countOpenDescriptors(), before);
    EXPECT_EQ(port.portPath, second.slavePath());
}

struct RoundTrip
{
    const char* name;
    SerialPortConfig applied;
    // This is what the pseudo-terminal reports, which may differ from what was applied.
    SerialPortConfig readBack;
};

class SerialPortRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(SerialPortRoundTrip, ReadsBackWhatWasApplied)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    // The starting config differs from every applied one, so a setConfig that did nothing would
    // fail the comparison.
    SerialPort port(pty.slavePath(), { 2400, 8, 0, 2, 2 });
    ASSERT_TRUE(port.ok);

    ASSERT_TRUE(port.setConfig(GetParam().applied));
    SerialPortConfig config;
    ASSERT_TRUE(port.getConfig(config));
    EXPECT_EQ(config, GetParam().readBack);
}

// A pseudo-terminal keeps speed, stop bits and flow control but always reports
// 8 data bits and no parity; character size and parity are checked on the
// settings record alone (TermiosSettingsTest).
INSTANTIATE_TEST_SUITE_P(
    Configs, SerialPortRoundTrip,
    ::testing::Values(RoundTrip{ "Pedal115200NoFlow", { 115200, 8, 0, 0, 3 }, { 115200, 8, 0, 0, 0 } },
                      RoundTrip{ "TwoStopBitsRtsCts", { 9600, 8, 0, 2, 1 }, { 9600, 8, 0, 2, 1 } },
                      RoundTrip{ "XonXoff", { 19200, 8, 0, 0, 2 }, { 19200, 8, 0, 0, 2 } },
                      RoundTrip{ "FastestRate", { 4000000, 8, 0, 0, 0 }, { 4000000, 8, 0, 0, 0 } },
                      RoundTrip{ "SlowestRate", { 50, 8, 0, 0, 0 }, { 50, 8, 0, 0, 0 } }),
    [](const auto& p) { return std::string(p.param.name); });

// Settings the port takes in part: the system accepts the call, the port
// reports other settings, and that is a failure (a pseudo-terminal keeps 8 data
// bits and no parity whatever is asked).
TEST(SerialPort, SettingsTheDeviceDidNotTakeAreReported)
{
    // Asking for 5 or 7 data bits, or any parity, is accepted by the system but read back as
    // 8/none. setConfig then returns false, and a constructor given such a config sets neither
    // configured nor ok.
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    // Makes the log folder, so that the mismatch line is written and can be read back below.
    DebugLogger::CheckLogFileSize();
    SerialPort port(pty.slavePath(), { 115200, 8, 0, 0, 3 });
    ASSERT_TRUE(port.ok);

    for (const SerialPortConfig asked : { SerialPortConfig{ 115200, 5, 1, 0, 0 }, SerialPortConfig{ 9600, 7, 2, 2, 0 } })
    {
        EXPECT_FALSE(port.setConfig(asked)) << asked.dataBits;
        SerialPort fresh(pty.slavePath(), asked);
        EXPECT_FALSE(fresh.configured);
        EXPECT_FALSE(fresh.ok);
    }
    // The logged line gives the speed and data/parity/stop codes asked for and those the port
    // reports.
    EXPECT_TRUE(DebugLogger::GetLogFile().loadFileAsString().contains("asked 115200 5/1/0 flow 0, the port has 115200 8/0/0"));
}

// Closing with output the device has not taken returns within its bound.
TEST(SerialPort, CloseDoesNotWaitForADeviceThatStopsTheLine)
{
    // Xon/Xoff flow is set, so an XOFF byte (ASCII 0x13) from the master stops the slave's output.
    // The 4096 bytes written then cannot drain, and close must still return within 2 s.
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort port(pty.slavePath(), { 115200, 8, 0, 0, 2 }); // Xon/Xoff
    ASSERT_TRUE(port.ok);
    const char xoff = 0x13;
    ASSERT_TRUE(pty.send(&xoff, 1));
    // Gives the XOFF time to reach the terminal before the data is written.
    juce::Thread::sleep(50);
    const std::string data(4096, 'x');
    (void) ::write(port.fd, data.data(), data.size());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    port.close();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    EXPECT_FALSE(port.isOpen());
}

struct Refused
{
    const char* name;
    SerialPortConfig config;
};

class SerialPortRefused : public ::testing::TestWithParam<Refused>
{
};

// A refused config must leave the terminal attributes byte-identical and getConfig still reporting
// the earlier config.
TEST_P(SerialPortRefused, LeavesThePortAsItWas)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    const SerialPortConfig earlier{ 9600, 8, 0, 2, 1 };
    SerialPort port(pty.slavePath(), earlier);
    ASSERT_TRUE(port.ok);
    termios before{};
    // The snapshot is read through the pty's own slave descriptor, apart from the port's.
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);

    EXPECT_FALSE(port.setConfig(GetParam().config));

    EXPECT_TRUE(sameTermios(pty.slave(), before));
    SerialPortConfig config;
    ASSERT_TRUE(port.getConfig(config));
    EXPECT_EQ(config, earlier);

    // The constructor reports the refusal, with the port still open.
    SerialPort refused(pty.slavePath(), GetParam().config);
    EXPECT_FALSE(refused.configured);
    EXPECT_FALSE(refused.ok);
}

// Space and mark parity, 1.5 stop bits, and speeds outside the table are refused. Speed 0 is
// refused too, since termios treats B0 as hanging up the line.
INSTANTIATE_TEST_SUITE_P(Configs, SerialPortRefused,
                         ::testing::Values(Refused{ "SpaceParity", { 115200, 8, 3, 0, 0 } },
                                           Refused{ "MarkParity", { 115200, 8, 4, 0, 0 } },
                                           Refused{ "OneAndAHalfStopBits", { 115200, 8, 0, 1, 0 } },
                                           Refused{ "UnsupportedSpeed", { 12345, 8, 0, 0, 0 } },
                                           Refused{ "SpeedAboveTable", { 4000001, 8, 0, 0, 0 } },
                                           Refused{ "ZeroSpeedWouldHangUp", { 0, 8, 0, 0, 0 } }),
                         [](const auto& p) { return std::string(p.param.name); });
