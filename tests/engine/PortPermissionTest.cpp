// A pedal's port that the system refuses for lack of permission (no udev rules,
// user not in the dialout group), and the udev rules that prevent it.
#include "engine/EngineTestRig.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

using enginetest::FakeDevices;
using enginetest::PlainPty;
using enginetest::TestEngine;

namespace
{
int DeniedOpen(const char*, int)
{
    errno = EACCES;
    return -1;
}

// An engine whose port opens fail as the system fails them for a user without
// access to the device node, until `denied` is cleared (rules installed and
// the pedal plugged in again).
class DeniedEngine : public TestEngine
{
public:
    bool denied = true;

protected:
    std::unique_ptr<SerialPort> CreateSerialPort(const juce::String& path, const SerialPortConfig& config) override
    {
        return std::make_unique<SerialPort>(path, config, denied ? &DeniedOpen : nullptr);
    }
};

int CountConsole(const TestEngine& engine, const juce::String& text)
{
    int count = 0;
    for (const auto& line : engine.consoleHistory)
        count += line.contains(text) ? 1 : 0;
    return count;
}

// A Veloran's port on a pseudo-terminal that the engine may not open yet.
class PortPermission : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(devices.add("ttyACM0", "7b3d", "a1c4", pty.slavePath()));
        path = devices.nodePath("ttyACM0");
    }

    PlainPty pty;
    FakeDevices devices;
    DeniedEngine engine;
    juce::String path;
};
} // namespace

TEST_F(PortPermission, ARefusedPortIsExplainedOnceAndScanningGoesOn)
{
    // Far more scans than the ten failures that raise the "unable to connect" alert.
    for (int scan = 0; scan < 25; ++scan)
        EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);

    EXPECT_EQ(CountConsole(engine, "Failed to open " + path), 1);
    EXPECT_EQ(CountConsole(engine, "Permission denied on " + path), 1);
    const auto explained = engine.consoleHistory.joinIntoString("\n");
    EXPECT_TRUE(explained.contains("udev rules")) << explained;
    EXPECT_TRUE(explained.contains("dialout group")) << explained;
    EXPECT_TRUE(engine.alerts.empty()) << "the generic alert's advice does not fit a refused permission";
    EXPECT_FALSE(engine.IsPortOpen());

    // With access granted, the next scan opens the port.
    engine.denied = false;
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
    EXPECT_TRUE(engine.IsPortOpen());
}

TEST_F(PortPermission, ARefusalAfterAnOpenIsExplainedAgain)
{
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
    engine.denied = false;
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), DEVICE_VELORAN);
    engine.Disconnect();
    engine.denied = true;
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
    EXPECT_EQ(CountConsole(engine, "Permission denied on " + path), 2);
}

TEST(PortPermissionOther, OtherOpenFailuresStillCountTowardsTheAlert)
{
    // A refusal explained earlier must not hide later failures of another kind.
    FakeDevices devices;
    ASSERT_TRUE(devices.add("ttyACM0", "7b3d", "a1c4", "/dev/null"));
    DeniedEngine engine;
    EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
    engine.denied = false;
    for (int attempt = 1; attempt <= 10; ++attempt)
        EXPECT_EQ(engine.ScanSerialPorts(DEVICE_VELORAN), -1);
    EXPECT_EQ(engine.alerts.size(), 1u);
}
