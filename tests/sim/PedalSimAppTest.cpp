// The command-line pedal simulator, run as its own process: the tool's port
// enumeration finds it through QV_DEVICE_ROOT and it answers on that port.
#include "common/TestSupport.h"
#include "serial/SerialPort.h"
#include "sim/TtyClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef QV_PEDAL_SIM_BINARY
namespace
{
// The simulator as a child process with pipes on its standard input and output.
class SimProcess
{
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv;
            args.insert(args.begin(), QV_PEDAL_SIM_BINARY);
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~SimProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        ::close(m_stdin);
        ::close(m_stdout);
    }

    std::string readLine(int timeoutMs)
    {
        std::string line;
        char c = 0;
        while (line.empty() || line.back() != '\n')
        {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0 || ::read(m_stdout, &c, 1) != 1)
                break;
            line += c;
        }
        return juce::String(line).trim().toStdString();
    }
    void say(const std::string& line) { [[maybe_unused]] auto n = ::write(m_stdin, line.data(), line.size()); }
    // Ends its standard input, as a shell does when the writer goes.
    void closeInput()
    {
        ::close(m_stdin);
        m_stdin = -1;
    }
    // CPU time (user and system) used so far, in clock ticks, from /proc.
    long cpuTicks() const
    {
        const auto stat = juce::File("/proc/" + juce::String(m_pid) + "/stat").loadFileAsString();
        // The fields after the command name in brackets; utime and stime are the 14th and 15th.
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
        return fields.size() > 13 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : -1;
    }

    // Sends the signal and returns the exit status (-1 when it did not end).
    int stop(int signal)
    {
        kill(m_pid, signal);
        for (int i = 0; i < 500; ++i)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

TEST(PedalSimApp, ToolEnumerationFindsTheSimulatedPedalThroughTheDeviceRoot)
{
    SimProcess sim({"--model", "2", "--serial", "GM-5150", "--firmware", "v1.02.003.0.master.20220505050505"});
    const juce::File root(sim.readLine(10000));
    ASSERT_TRUE(root.isDirectory()) << root.getFullPathName();

    juce::StringPairArray ports;
    {
        qvtest::ScopedEnv env("QV_DEVICE_ROOT", root.getFullPathName());
        bool failed = true;
        juce::String errors;
        ports = SerialPort::getSerialPortPaths(&errors, &failed);
        EXPECT_FALSE(failed) << errors;
    }
    ASSERT_EQ(ports.size(), 1) << ports.getDescription();
    EXPECT_EQ(ports.getAllKeys()[0].toLowerCase(), "vid_7b3d+pid_a1c5");
    const auto path = ports.getAllValues()[0];

    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(path.toStdString()));
    for (const auto& [command, reply] : std::vector<std::pair<std::string, std::string>>{
             {"Version", "v1.02.003.0.master.20220505050505\r\n"}, {"Serial", "GM-5150\r\n"}, {"GetDrK", "DryKill:00\r\n"}})
    {
        ASSERT_TRUE(client.write(command));
        EXPECT_EQ(client.readLine(2000), reply);
    }

    // Unplug from its standard input: the port leaves the enumeration.
    sim.say("unplug\n");
    ASSERT_TRUE(qvtest::pumpUntil(
        [&]
        {
            qvtest::ScopedEnv env("QV_DEVICE_ROOT", root.getFullPathName());
            return SerialPort::getSerialPortPaths(nullptr, nullptr).size() == 0;
        },
        3000));
    EXPECT_FALSE(client.stillThere());

    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(root.exists()) << "its own folder is removed at the end";
}

juce::StringPairArray portsUnder(const juce::File& root)
{
    qvtest::ScopedEnv env("QV_DEVICE_ROOT", root.getFullPathName());
    return SerialPort::getSerialPortPaths(nullptr, nullptr);
}

// Waits until the enumeration under root shows exactly the one port `key`.
juce::String waitForOnlyPort(const juce::File& root, const juce::String& key)
{
    juce::String path;
    qvtest::pumpUntil(
        [&]
        {
            const auto ports = portsUnder(root);
            if (ports.size() != 1 || !ports.containsKey(key))
                return false;
            path = ports[key];
            return true;
        },
        5000);
    return path;
}

TEST(PedalSimApp, UpdateHandsThePortToTheBootloaderAndAResetBringsThePedalBack)
{
    SimProcess sim({"--model", "3", "--update-delay", "100", "--flashed-firmware", "v1.02.000.0.master.20240202020202"});
    const juce::File root(sim.readLine(10000));
    ASSERT_TRUE(root.isDirectory());

    qvsim::TtyClient pedal;
    ASSERT_TRUE(pedal.open(waitForOnlyPort(root, "VID_7b3d+PID_a1c6").toStdString()));
    ASSERT_TRUE(pedal.write("Update"));

    const auto monitorPath = waitForOnlyPort(root, "VID_03eb+PID_6124");
    ASSERT_TRUE(monitorPath.isNotEmpty()) << portsUnder(root).getDescription();
    EXPECT_FALSE(pedal.stillThere());
    qvsim::TtyClient monitor;
    ASSERT_TRUE(monitor.open(monitorPath.toStdString()));
    ASSERT_TRUE(monitor.write("N#"));
    EXPECT_EQ(monitor.readBytes(2, 2000), "\n\r");
    ASSERT_TRUE(monitor.write("V#"));
    EXPECT_EQ(monitor.readLine(2000).substr(0, 1), "v");
    EXPECT_EQ(monitor.readBytes(1, 2000), "\r"); // the monitor ends its lines LF CR
    // The signature page holds the model's signature.
    ASSERT_TRUE(monitor.write("W400e0c04,5a000014#w400e0c08,#"));
    EXPECT_EQ(monitor.readBytes(4, 2000), std::string("\0\0\0\0", 4)) << "signature mode: status is not ready";
    ASSERT_TRUE(monitor.write("w00400000,#"));
    EXPECT_EQ(monitor.readBytes(4, 2000), std::string("\xC6\xA1\x3D\x7B", 4));
    ASSERT_TRUE(monitor.write("W400e0c04,5a000015#"));
    // Boot from flash, then reset.
    ASSERT_TRUE(monitor.write("W400e0c04,5a00010b#"));
    std::string status;
    for (int i = 0; i < 10 && status != std::string("\x01\0\0\0", 4); ++i)
    {
        ASSERT_TRUE(monitor.write("w400e0c08,#"));
        status = monitor.readBytes(4, 2000);
    }
    ASSERT_EQ(status, std::string("\x01\0\0\0", 4));
    ASSERT_TRUE(monitor.write("We000ed0c,05fa0004#"));

    const auto pedalPath = waitForOnlyPort(root, "VID_7b3d+PID_a1c6");
    ASSERT_TRUE(pedalPath.isNotEmpty()) << portsUnder(root).getDescription();
    ASSERT_TRUE(pedal.open(pedalPath.toStdString()));
    ASSERT_TRUE(pedal.write("Version"));
    EXPECT_EQ(pedal.readLine(2000), "v1.02.000.0.master.20240202020202\r\n");
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(PedalSimApp, ClosedStandardInputLeavesItIdleAndServing)
{
    SimProcess sim({"--model", "1"});
    const juce::File root(sim.readLine(10000));
    ASSERT_TRUE(root.isDirectory());
    sim.closeInput();
    // A while for the end of input to be seen, then a window of idle time.
    usleep(300 * 1000);
    const long before = sim.cpuTicks();
    ASSERT_GE(before, 0);
    usleep(2000 * 1000);
    const long used = sim.cpuTicks() - before;
    // Polling a closed input spins a core: about 200 ticks in this window.
    // Idle, it uses next to none; the bound leaves room for a busy machine.
    EXPECT_LT(used, 40) << "ticks of CPU time in 2 s with nothing to do";

    // Still a pedal after its input ended; it runs until a signal.
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(waitForOnlyPort(root, "VID_7b3d+PID_a1c4").toStdString()));
    ASSERT_TRUE(client.write("Serial"));
    EXPECT_FALSE(client.readLine(2000).empty());
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(PedalSimApp, CanStartWithTheBootloaderAlone)
{
    SimProcess sim({"--in-bootloader", "--signature", "FFFFFFFF"});
    const juce::File root(sim.readLine(10000));
    ASSERT_TRUE(root.isDirectory());
    qvsim::TtyClient monitor;
    ASSERT_TRUE(monitor.open(waitForOnlyPort(root, "VID_03eb+PID_6124").toStdString()));
    ASSERT_TRUE(monitor.write("N#W400e0c04,5a000014#w00400000,#"));
    EXPECT_EQ(monitor.readBytes(6, 2000), std::string("\n\r\xFF\xFF\xFF\xFF", 6));
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(PedalSimApp, ExitStatusReportsProtocolViolations)
{
    qvtest::TempFolder folder("qvsim-app");
    const auto rootPath = folder.file().getChildFile("tree").getFullPathName().toStdString();
    SimProcess sim({"--root", rootPath, "--model", "2"});
    ASSERT_EQ(sim.readLine(10000), rootPath);
    qvsim::TtyClient client;
    ASSERT_TRUE(client.open(rootPath + "/dev/ttyACM0"));
    ASSERT_TRUE(client.write("GetBPM")); // Glass Moor has no tempo display
    EXPECT_EQ(client.readQuiet(300), "");
    EXPECT_EQ(sim.stop(SIGINT), 3);
    EXPECT_TRUE(juce::File(rootPath).isDirectory()) << "a given folder stays";
}
} // namespace
#endif
