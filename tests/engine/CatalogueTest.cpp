// Device catalogue, feature table, setting ranges, status text, time-out
// arithmetic and the settings store's place.
#include "engine/EngineTestRig.h"
#include "support/AppInfo.h"

#include "update/ServerConfig.h"

#include <gtest/gtest.h>

using enginetest::TestEngine;

namespace
{
// devices is declared before engine, so the fake devices are built before the engine and destroyed
// after it, because members are constructed in declaration order and destroyed in reverse.
class CatalogueTest : public ::testing::Test
{
protected:
    enginetest::FakeDevices devices;
    TestEngine engine;
};
} // namespace

TEST_F(CatalogueTest, RecordsOfTheFourDevices)
{
    struct Row
    {
        int index;
        const char* name;
        const char* vid;
        const char* pid;
        juce::uint32 signature;
        const char* key;
        const char* prefix;
    };
    // Index 0 has signature 0. The other three share VID 7B3D, and each signature joins VID and
    // PID into one 32-bit value: 7B3D and A1C4 give 0x7B3DA1C4.
    const Row rows[] = {
        { 0, "Platform bootloader", "03EB", "6124", 0, "APP", "platform-bootloader" },
        { 1, "Veloran", "7B3D", "A1C4", 0x7B3DA1C4, "VELORAN", "veloran" },
        { 2, "Glass Moor", "7B3D", "A1C5", 0x7B3DA1C5, "RERUZEZIV", "glass-moor" },
        { 3, "Low Tide", "7B3D", "A1C6", 0x7B3DA1C6, "ZOVAZOZ", "low-tide" },
    };
    for (const auto& row : rows)
    {
        // SCOPED_TRACE adds the device name to any failure inside the loop, so a failing row can
        // be told apart.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine.DeviceName(row.index), row.name);
        EXPECT_EQ(engine.DeviceVidText(row.index), row.vid);
        EXPECT_EQ(engine.DevicePidText(row.index), row.pid);
        EXPECT_EQ(engine.DevicePlatformKey(row.index), row.signature);
        EXPECT_EQ(engine.DeviceKey(row.index), row.key);
        EXPECT_EQ(AppCommon::DeviceSettingsPrefix(row.index), row.prefix);
    }
    EXPECT_EQ(engine.DeviceUpdateFile(2), "qv_hall.update");
    EXPECT_EQ(engine.DeviceChangelogFile(3), "qv_EchoAmbience.changelog");
    EXPECT_EQ(engine.DeviceSubName(3), "Echo + Ambience");
    // The bool picks the beta base over the download base, and index 0 gets no URL at all. For
    // DeviceRefUrl, the second argument 0 gives a URL for device 1, while 1 for the bootloader and
    // 2 for device 1 both give empty text.
    EXPECT_TRUE(engine.DeviceURL(0, false).isEmpty());
    EXPECT_EQ(engine.DeviceURL(1, false), ServerConfig::DownloadBase());
    EXPECT_EQ(engine.DeviceURL(1, true), ServerConfig::BetaBase());
    EXPECT_TRUE(AppCommon::DeviceRefUrl(1, 0).endsWith("veloran.ref"));
    EXPECT_TRUE(AppCommon::DeviceRefUrl(0, 1).isEmpty());
    EXPECT_TRUE(AppCommon::DeviceRefUrl(1, 2).isEmpty());
}

TEST_F(CatalogueTest, InvalidIndexesAreLoggedAndAnswered)
{
    // Indexes past either end return the text "INVALID DEVICE" and write one log line naming the
    // index and the function, with the bool argument shown for DeviceURL.
    EXPECT_EQ(engine.DeviceName(4), "INVALID DEVICE");
    EXPECT_EQ(enginetest::CountLogLines("Invalid Device 4 AppCommon::DeviceName()"), 1);
    EXPECT_EQ(engine.DeviceName(-1), "INVALID DEVICE");
    EXPECT_EQ(engine.DeviceSubName(7), "INVALID DEVICE");
    EXPECT_EQ(engine.DeviceURL(9, true), "INVALID DEVICE");
    EXPECT_EQ(enginetest::CountLogLines("Invalid Device 9 AppCommon::DeviceURL( 1 )"), 1);
    // The platform key answers 0xFFFFFFFF for a bad index, which differs from every signature in
    // the table.
    EXPECT_EQ(engine.DevicePlatformKey(4), 0xFFFFFFFFu);
    EXPECT_EQ(engine.DevicePlatformKey(-3), 0xFFFFFFFFu);

    // Nothing connected: no read outside the table.
    ASSERT_EQ(engine.m_nDeviceIndex, -1);
    // With the index at -1, the connected-device lookup takes the same invalid path, so the log
    // names -1.
    EXPECT_EQ(engine.ConnectedDeviceName(), "INVALID DEVICE");
    EXPECT_EQ(enginetest::CountLogLines("Invalid Device -1 AppCommon::ConnectedDeviceName()"), 1);
}

TEST_F(CatalogueTest, FeatureTable)
{
    struct Case
    {
        int device;
        int feature;
        const char* version;
        bool expected;
    };
    // Cases pair a version just under a threshold with one at it: device 1 feature 3 is false at
    // v1.02.99 and true at v1.03.0. Device 1 feature 4 is false at v1.04.4 with a late build date
    // and true at v1.04.5 with an early one, so date and branch do not decide. Device -1 answers
    // like the bootloader, and any unknown device or feature gives false.
    const Case cases[] = {
        { -1, 0, "v1.00.0.0.UNDEF.0", true },  // no device answers as the bootloader
        { -1, 1, "v9.00.0.0.UNDEF.0", false },
        { 0, 0, "v0.0.0.0.UNDEF.0", true },
        { 0, 3, "v9.00.0.0.UNDEF.0", false },
        { 1, 4, "v1.04.4.0.master.20991231235959", false },
        { 1, 4, "v1.04.5.0.other.20000101000000", true },
        { 1, 3, "v1.02.99.0.UNDEF.0", false },
        { 1, 3, "v1.03.0.0.UNDEF.0", true },
        { 1, 1, "v0.0.0.0.UNDEF.0", true },
        { 2, 2, "v9.99.999.0.UNDEF.0", false }, // Glass Moor: no tempo display
        { 2, 4, "v9.99.999.0.UNDEF.0", false }, //   and no Ping Pong, ever
        { 2, 3, "v1.01.0.0.UNDEF.0", true },
        { 3, 4, "v1.01.41.0.UNDEF.0", false },
        { 3, 4, "v1.01.42.0.UNDEF.0", true },
        { 3, 5, "v0.0.0.0.UNDEF.0", true },
        { 4, 0, "v9.00.0.0.UNDEF.0", false }, // no such device
        { 1, 6, "v9.00.0.0.UNDEF.0", false }, // no such feature
        { 1, -1, "v9.00.0.0.UNDEF.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCommon::IsFeatureSupported(c.device, c.feature, VersionNumber(c.version)), c.expected)
            << c.device << " / " << c.feature << " / " << c.version;
}

TEST_F(CatalogueTest, SettingValueRanges)
{
    struct Case
    {
        int setting;
        int value;
        bool valid;
    };
    // Setting 1 takes 0 to 15 or exactly 255, but not 16, 254 or -1. Settings 2, 3 and 4 stop at
    // 1, 2 and 1. Settings 0, 5 and 9 accept every value tried, negatives included.
    const Case cases[] = {
        { 1, 0, true },  { 1, 15, true }, { 1, 16, false }, { 1, 255, true }, { 1, 254, false }, { 1, -1, false },
        { 2, 1, true },  { 2, 2, false }, { 3, 2, true },   { 3, 3, false },  { 4, 1, true },    { 4, 2, false },
        { 0, 999, true }, { 5, -7, true }, { 9, 12345, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCommon::IsValidDeviceSetting(c.setting, c.value), c.valid) << c.setting << " = " << c.value;
}

TEST_F(CatalogueTest, DeviceIndexRules)
{
    // An in-range index is stored. An index of 4 is ignored and the previous 2 stays. Any negative
    // index becomes -1.
    engine.SetDeviceIndex(2);
    EXPECT_EQ(engine.m_nDeviceIndex, 2);
    engine.SetDeviceIndex(4);
    EXPECT_EQ(engine.m_nDeviceIndex, 2);
    engine.SetDeviceIndex(-5);
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
}

TEST_F(CatalogueTest, StatusText)
{
    struct Case
    {
        int device;
        int state;
        // An empty string here is swapped for the all-zero version before parsing, because the
        // version field is always parsed from some string.
        const char* version; // empty: absent
        const char* serial;
        bool withName;
        bool hideVersion;
        const char* expected;
    };
    // Text is built as name, or "Device connected." when withName is false, then firmware, then
    // serial, joined with " | ". State 4 shows the firmware as checking with the serial as dashes,
    // and state 5 shows the serial as checking. The all-zero version or hideVersion prints
    // v-.--.---. The bootloader in state 10 has no firmware part and shows the serial only when it
    // is non-empty.
    const Case cases[] = {
        { -1, 3, "", "", true, false, "No device connected." },
        { 7, 3, "", "", true, false, "INVALID DEVICE INDEX" },
        { 0, 10, "", "", true, false, "Platform bootloader" },
        { 0, 10, "", "123", true, false, "Platform bootloader | S/N 123" },
        { 1, 4, "", "", true, false, "Veloran | Firmware [checking...] | S/N --------" },
        { 1, 5, "v1.04.005.0.master.20210408140335", "", true, false,
          "Veloran | Firmware v1.04.005 | S/N [checking...]" },
        { 2, 3, "v1.04.005.0.master.20210408140335", "QV-9", false, false,
          "Device connected. | Firmware v1.04.005 | S/N QV-9" },
        { 3, 3, "v1.04.005.0.master.20210408140335", "QV-9", true, true, "Low Tide | Firmware v-.--.--- | S/N QV-9" },
        { 3, 3, "", "None", true, false, "Low Tide | Firmware v-.--.--- | S/N None" },
    };
    for (const auto& c : cases)
    {
        // State is written straight into the engine's fields, so each case sets every field the
        // text reads.
        engine.m_nDeviceIndex = c.device;
        engine.m_nCommState = c.state;
        engine.m_deviceVersion.Parse(juce::String(c.version).isEmpty() ? "v0.0.0.0.UNDEF.0" : c.version);
        engine.m_strSerialNumber = c.serial;
        EXPECT_EQ(engine.DeviceStatusText(c.withName, c.hideVersion), c.expected) << c.expected;
    }
}

TEST(Protocol, TimeoutTicksFromPollPeriodAndSeconds)
{
    struct Case
    {
        int pollMs;
        float seconds;
        int ticks;
    };
    // Ticks are seconds times 1000 divided by the poll period in whole numbers: 2 s at 100 ms
    // gives 2000 / 100 = 20, and 1 s at 300 ms gives 3. A period of 0 is treated as 1 ms, so 1 s
    // gives 1000.
    const Case cases[] = {
        { 100, 2.0f, 20 }, { 100, 10.0f, 100 }, { 1, 0.5f, 500 }, { 1, 2.0f, 2000 },
        { 300, 1.0f, 3 }, // 1000 / 300 is 3 in whole numbers
        { 0, 1.0f, 1000 }, // a zero period counts as 1 ms
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCommon::TimeoutTicks(c.pollMs, c.seconds), c.ticks) << c.pollMs << " ms, " << c.seconds << " s";
}

TEST(SettingsStore, LivesInTheXdgConfigFolder)
{
    enginetest::FakeDevices devices;
    {
        qvtest::TempFolder config("qvxdg");
        // With XDG_CONFIG_HOME pointing at a temporary folder, the settings file must sit in an
        // application subfolder under it.
        qvtest::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
        TestEngine engine;
        auto* settings = engine.GetSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->getFile(),
                  config.file().getChildFile("DI Reroredo Zazodod").getChildFile("DI Reroredo Zazodod.settings"));
        // Setting a value gives saveIfNeeded something to write, so a true result and an existing
        // file show the folder is writable.
        settings->setValue("probe", 1);
        EXPECT_TRUE(settings->saveIfNeeded());
        EXPECT_TRUE(settings->getFile().existsAsFile());
    }
    {
        // Once the inner block's ScopedEnv and TempFolder have gone out of scope, a new engine is
        // expected to fall back to .config under the home folder.
        TestEngine engine;
        EXPECT_EQ(engine.GetSettings()->getFile(), juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                                        .getChildFile(".config/DI Reroredo Zazodod/DI Reroredo Zazodod.settings"));
    }
}

TEST(EngineObject, ConstructionAndDestructionWriteTheLog)
{
    enginetest::FakeDevices devices;
    // Log lines are counted before construction, so the checks measure only what this engine
    // writes, whatever earlier tests left.
    const int portLists = enginetest::CountLogLines("Com Ports: ");
    const int noPorts = enginetest::CountLogLines("  None.");
    {
        TestEngine engine;
        EXPECT_EQ(engine.m_strAppName, "DIReroredoZazodod");
        EXPECT_TRUE(engine.m_strUserAgent.startsWith("User-Agent: Quorin%20Velde.UpdateTool.v"));
        EXPECT_TRUE(engine.m_strUserAgent.endsWith("\r\n"));
        // The expected signature equals Veloran's table entry, and the scan state is where the
        // engine begins.
        EXPECT_EQ(engine.m_nExpectedSignature, 0x7B3DA1C4u);
        EXPECT_EQ(engine.m_nTickMs, 100);
        EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
        EXPECT_EQ(enginetest::CountLogLines("Com Ports: "), portLists + 1);
        EXPECT_EQ(enginetest::CountLogLines("  None."), noPorts + 1);
    }
    // After the engine's scope ends, the log must hold a START marker past its first character and
    // an END marker after it.
    const auto log = DebugLogger::GetLogFile().loadFileAsString();
    EXPECT_GT(log.indexOf("START "), 0);
    EXPECT_GT(log.lastIndexOf("END "), log.indexOf("START "));
}
