// The flash states of the real engine, over its serial port and streams,
// against the pedal and bootloader simulators on pseudo-terminals.
#include "common/TestSupport.h"
#include "engine/DeviceEngine.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{
constexpr const char* kNewVersion = "v1.06.000.0.master.20240101120000";

class FlashEngine : public DeviceEngine
{
public:
    FlashEngine() { FillCatalogue(); }

    void ErrorMessage(juce::String title, juce::String message, bool cut) override
    {
        if (onAlert)
            onAlert();
        alerts.add(title + "|" + message);
        DeviceEngine::ErrorMessage(title, message, cut);
    }
    void GetUpdate(int device, bool force) override
    {
        updates.push_back({ device, force });
        SetState(COMM_STATE_IDLE, false);
    }

    // The Veloran on its port, about to send "Update" with `image`.
    bool PrepareVeloranUpdate(const juce::MemoryBlock& image)
    {
        m_firmwareImage = image;
        m_nExpectedSignature = 0x7B3DA1C4;
        m_nTargetDevice = 1;
        if (ScanSerialPorts(1) != 1)
            return false;
        SetDeviceIndex(1);
        m_nCommState = COMM_START_UPDATE;
        m_nPrevCommState = -1;
        return true;
    }

    juce::StringArray alerts;
    std::vector<std::pair<int, bool>> updates;
    std::function<void()> onAlert;
};

juce::MemoryBlock Image(size_t size)
{
    juce::MemoryBlock image(size);
    auto* p = static_cast<juce::uint8*>(image.getData());
    for (size_t i = 0; i < size; ++i)
        p[i] = (juce::uint8) (i * 13 + (i >> 8));
    return image;
}

class FlashEndToEnd : public ::testing::Test
{
protected:
    FlashEndToEnd() : env("QV_DEVICE_ROOT", folder.path()) {}

    qvtest::TempFolder folder { "qvflash" };
    qvtest::ScopedEnv env;
    fakeusb::FakeUsbTree tree { folder.file() };
};

TEST_F(FlashEndToEnd, UpdateFromThePedalProgramsTheFlashAndTheNewFirmwareComesBack)
{
    // The monitor's replies as written, and one byte at a time (its version
    // line's ending LF CR then arrives in two pieces).
    for (const auto delivery : { qvsim::BootloaderSimConfig::Delivery::AsWritten,
                                 qvsim::BootloaderSimConfig::Delivery::ByteByByte })
    {
        SCOPED_TRACE(delivery == qvsim::BootloaderSimConfig::Delivery::AsWritten ? "as written" : "byte by byte");
        qvsim::PedalConfig pedalConfig;
        pedalConfig.updateDelayMs = 200;
        qvsim::PedalSim pedal(tree, pedalConfig);
        qvsim::BootloaderSimConfig bootConfig;
        bootConfig.chip.flashSize = 64 * 1024;
        bootConfig.chip.pageSize = 256;
        bootConfig.chip.signature = 0x7B3DA1C4;
        bootConfig.delivery = delivery;
        qvsim::BootloaderSim boot(tree, bootConfig);
        boot.port().setRecord(pedal.port().recordPtr());
        pedal.setUpdateHandler([&] { boot.plug(); });
        std::atomic<bool> pedalBack { false };
        boot.setResetHandler(
            [&](bool fromFlash)
            {
                if (fromFlash)
                {
                    pedal.setFirmwareVersion(kNewVersion);
                    pedal.plug();
                    pedalBack = true;
                }
            });
        ASSERT_TRUE(pedal.plug());

        FlashEngine engine;
        const auto image = Image(5000);
        ASSERT_TRUE(engine.PrepareVeloranUpdate(image));
        engine.StartEngineTimer();

        EXPECT_TRUE(qvtest::pumpUntil([&] { return pedalBack.load(); }, 60000)) << pedal.record().dump();
        engine.StopEngineTimer();

        const auto flash = boot.flash();
        EXPECT_EQ(0, memcmp(flash.data(), image.getData(), image.getSize()));
        for (size_t i = image.getSize(); i < 5120; ++i)
            ASSERT_EQ(flash[i], 0xFF) << i;
        EXPECT_TRUE(boot.bootBit());
        EXPECT_EQ(boot.resets(), 1);
        EXPECT_TRUE(engine.m_bPowerCycleNeeded);
        EXPECT_TRUE(engine.alerts.isEmpty()) << engine.alerts.joinIntoString("\n");
        EXPECT_TRUE(pedal.violations().empty());
        EXPECT_TRUE(boot.violations().empty()) << pedal.record().dump();

        const auto pedalCommands = pedal.commands();
        ASSERT_FALSE(pedalCommands.empty());
        EXPECT_EQ(pedalCommands.back(), "Update");
        const auto bootCommands = boot.commands();
        ASSERT_GE(bootCommands.size(), 2u);
        EXPECT_EQ(bootCommands[0], "N#");
        EXPECT_EQ(bootCommands[1], "V#");
        EXPECT_EQ(bootCommands.back(), "We000ed0c,05fa0004#");
    }
}

TEST_F(FlashEndToEnd, BootloaderThatNeverAppearsEndsWithTheAlertAfterFiveSeconds)
{
    qvsim::PedalConfig pedalConfig;
    pedalConfig.updateDelayMs = 50;
    qvsim::PedalSim pedal(tree, pedalConfig);
    pedal.setUpdateHandler([] {}); // the monitor's port never shows up
    ASSERT_TRUE(pedal.plug());

    FlashEngine engine;
    juce::int64 now = 1000000;
    engine.SetClock([&] { return now; });
    ASSERT_TRUE(engine.PrepareVeloranUpdate(Image(1000)));

    juce::int64 waitStarted = -1;
    for (int i = 0; i < 200 && engine.alerts.isEmpty(); ++i)
    {
        qvtest::pumpFor(2);
        engine.Step();
        if (waitStarted < 0 && engine.m_nCommState == COMM_WAIT_FOR_BOOTLOADER)
            waitStarted = now;
        now += 100;
    }
    ASSERT_EQ(engine.alerts.size(), 1);
    EXPECT_GE(now - waitStarted, 5000);
    EXPECT_LE(now - waitStarted, 5300);
    EXPECT_EQ(engine.alerts[0], "An error has occurred|Timed-out waiting for bootloader.  Please\ndisconnect and "
                                "power-cycle your Veloran\nthen restart the update process.");
    EXPECT_TRUE(engine.m_bPowerCycleNeeded);
}

// A bootloader port shows up while the pedal's own port is still listed
// (another board plugged in just then, say): it is not taken, not even once the
// pedal has left, for it sits in another USB socket; the pedal's own monitor,
// in the pedal's socket, is.
TEST_F(FlashEndToEnd, OnlyTheBootloaderInThePedalsSocketIsTaken)
{
    qvsim::PedalConfig pedalConfig;
    pedalConfig.updateDelayMs = 50;
    qvsim::PedalSim pedal(tree, pedalConfig);
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(tree, bootConfig);
    qvsim::BootloaderSimConfig otherConfig = bootConfig;
    otherConfig.ttyName = "ttyACM2";
    otherConfig.usbPath = "1-2";
    qvsim::BootloaderSim other(tree, otherConfig);
    std::atomic<bool> bothListed { false };
    pedal.setUpdateHandler(
        [&]
        {
            other.plug();
            pedal.plug(); // the pedal's port is listed again under its path
            bothListed = true;
        });
    ASSERT_TRUE(pedal.plug());

    FlashEngine engine;
    ASSERT_TRUE(engine.PrepareVeloranUpdate(Image(1000)));
    engine.StartEngineTimer();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return bothListed.load(); }, 30000));
    qvtest::pumpFor(800);
    EXPECT_EQ(engine.m_nCommState, COMM_WAIT_FOR_BOOTLOADER);

    pedal.unplug();
    qvtest::pumpFor(800);
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();
    EXPECT_EQ(engine.m_nCommState, COMM_WAIT_FOR_BOOTLOADER);

    ASSERT_TRUE(boot.plug());
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !boot.commands().empty(); }, 30000));
    engine.StopEngineTimer();
    EXPECT_TRUE(engine.alerts.isEmpty()) << engine.alerts.joinIntoString("\n");
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();
}

// Another board whose ROM monitor has the same USB ids, with a blank signature,
// in another USB socket, attached before "Update" is sent or just after the
// pedal left for its bootloader: the update never touches it, whether the
// pedal's own bootloader shows up or not.
struct OtherBoardCase
{
    const char* name;
    bool pedalBootloaderAppears;
    bool pluggedAfterUpdate;
};

class FlashOtherBoard : public FlashEndToEnd, public ::testing::WithParamInterface<OtherBoardCase>
{
};

TEST_P(FlashOtherBoard, IsNeverTakenForThePedalsBootloader)
{
    const auto c = GetParam();
    qvsim::PedalConfig pedalConfig;
    pedalConfig.updateDelayMs = 300;
    qvsim::PedalSim pedal(tree, pedalConfig);
    qvsim::BootloaderSimConfig otherConfig;
    otherConfig.ttyName = "ttyACM2";
    otherConfig.usbPath = "1-2";
    otherConfig.chip.signature = 0xFFFFFFFF;
    qvsim::BootloaderSim other(tree, otherConfig);
    if (!c.pluggedAfterUpdate)
    {
        ASSERT_TRUE(other.plug());
    }
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(tree, bootConfig);
    std::atomic<bool> reset { false };
    boot.setResetHandler([&](bool) { reset = true; });
    pedal.setUpdateHandler(
        [&]
        {
            if (c.pluggedAfterUpdate)
                other.plug();
            // The pedal's monitor comes up a while after the other board.
            if (c.pedalBootloaderAppears)
                boot.port().after(c.pluggedAfterUpdate ? 1500 : 0, [&] { boot.plug(); });
        });
    ASSERT_TRUE(pedal.plug());

    FlashEngine engine;
    ASSERT_TRUE(engine.PrepareVeloranUpdate(Image(3000)));
    engine.StartEngineTimer();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return reset.load() || !engine.alerts.isEmpty(); }, 60000));
    engine.StopEngineTimer();

    EXPECT_TRUE(other.isPlugged());
    EXPECT_TRUE(other.commands().empty()) << other.record().dump();
    EXPECT_EQ(other.signatureWord(), 0xFFFFFFFFu);
    EXPECT_FALSE(other.bootBit());
    if (c.pedalBootloaderAppears)
    {
        EXPECT_TRUE(reset.load());
        EXPECT_TRUE(boot.bootBit());
        EXPECT_TRUE(engine.alerts.isEmpty()) << engine.alerts.joinIntoString("\n");
    }
    else
    {
        ASSERT_EQ(engine.alerts.size(), 1);
        EXPECT_TRUE(engine.alerts[0].contains("Timed-out waiting for bootloader."));
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashOtherBoard,
                         ::testing::Values(OtherBoardCase { "BeforeUpdatePedalBootloaderAppears", true, false },
                                           OtherBoardCase { "BeforeUpdatePedalBootloaderNeverAppears", false, false },
                                           OtherBoardCase { "AfterUpdatePedalBootloaderAppears", true, true },
                                           OtherBoardCase { "AfterUpdatePedalBootloaderNeverAppears", false, true }),
                         [](const auto& param) { return std::string(param.param.name); });

struct RecoveryCase
{
    const char* name;
    juce::uint32 signature;
    int device; // handed to the update flow; -1 none
};

class FlashRecovery : public FlashEndToEnd, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(FlashRecovery, OnlyTheBootloaderPresent)
{
    const auto& c = GetParam();
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.signature = c.signature;
    bootConfig.delivery = qvsim::BootloaderSimConfig::Delivery::ByteByByte;
    qvsim::BootloaderSim boot(tree, bootConfig);
    ASSERT_TRUE(boot.plug());

    FlashEngine engine;
    ASSERT_EQ(engine.ScanSerialPorts(0), 0);
    engine.SetDeviceIndex(0);
    engine.EnterRecoveryMode();
    engine.StartEngineTimer();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !engine.updates.empty() || !engine.alerts.isEmpty(); }, 10000));
    engine.StopEngineTimer();

    if (c.device > 0)
    {
        ASSERT_EQ(engine.updates.size(), 1u);
        EXPECT_EQ(engine.updates[0], std::make_pair(c.device, true));
        EXPECT_EQ(engine.m_nExpectedSignature, c.signature);
        EXPECT_TRUE(engine.alerts.isEmpty());
    }
    else
    {
        EXPECT_TRUE(engine.updates.empty());
        ASSERT_EQ(engine.alerts.size(), 1);
        EXPECT_TRUE(engine.alerts[0].contains("no platform signature"));
    }
    boot.withModel(
        [](qvsim::BootloaderModel& m)
        {
            EXPECT_EQ(m.commandCount(qvsim::eefc::EA), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::EUS), 0);
            EXPECT_EQ(m.commandCount(qvsim::eefc::WUS), 0);
        });
    EXPECT_TRUE(boot.violations().empty()) << boot.record().dump();
}

std::string RecoveryName(const ::testing::TestParamInfo<RecoveryCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashRecovery,
                         ::testing::Values(RecoveryCase { "LowTide", 0x7B3DA1C6, 3 },
                                           RecoveryCase { "BlankSignature", 0xFFFFFFFF, -1 }),
                         RecoveryName);

// The pedal never comes back after its chip reset. Another pedal plugged in
// after the reset answers first: it is not the updated one (another serial
// number) and is left alone while the tool waits; a pedal that was plugged in
// before "Update" is never opened. When the wait ends the user is told, the
// pedal plugged in later is taken as any pedal is, and the one that was there
// before stays passed over while it is plugged in.
TEST_F(FlashEndToEnd, APedalThatNeverComesBackIsReportedAndNoOtherPedalTakesItsPlace)
{
    qvsim::PedalConfig pedalConfig;
    pedalConfig.updateDelayMs = 100;
    pedalConfig.serialNumber = "QV-UPDATED";
    qvsim::PedalSim pedal(tree, pedalConfig);
    qvsim::BootloaderSimConfig bootConfig;
    bootConfig.chip.flashSize = 64 * 1024;
    bootConfig.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(tree, bootConfig);
    auto otherConfig = pedalConfig;
    otherConfig.serialNumber = "QV-BEFORE";
    otherConfig.ttyName = "ttyACM3";
    otherConfig.usbPath = "1-3";
    qvsim::PedalSim before(tree, otherConfig);
    otherConfig.serialNumber = "QV-AFTER";
    otherConfig.ttyName = "ttyACM4";
    otherConfig.usbPath = "1-4";
    qvsim::PedalSim after(tree, otherConfig);
    pedal.setUpdateHandler([&] { boot.plug(); });
    std::atomic<bool> reset { false };
    boot.setResetHandler(
        [&](bool)
        {
            after.plug(); // the updated pedal itself stays away
            reset = true;
        });
    ASSERT_TRUE(pedal.plug());
    ASSERT_TRUE(before.plug());

    FlashEngine engine;
    engine.m_strSerialNumber = "QV-UPDATED";
    ASSERT_TRUE(engine.PrepareVeloranUpdate(Image(2000)));
    std::vector<std::string> afterCommandsAtAlert;
    engine.onAlert = [&] { afterCommandsAtAlert = after.commands(); };
    engine.StartEngineTimer();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return reset.load(); }, 60000)) << boot.record().dump();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !engine.alerts.isEmpty(); }, 60000)) << "the wait never ended";
    EXPECT_TRUE(engine.alerts[0].contains("did not come back")) << engine.alerts[0];
    EXPECT_EQ(afterCommandsAtAlert, (std::vector<std::string> { "Version", "Serial" }))
        << "a pedal with another serial number was taken for the updated one";

    // The pedal plugged in after the reset is read now, as any pedal is.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return after.commands().size() > 4; }, 60000)) << after.record().dump();
    qvtest::pumpFor(1000);
    engine.StopEngineTimer();
    EXPECT_TRUE(before.commands().empty()) << before.record().dump();
    EXPECT_EQ(engine.alerts.size(), 1) << engine.alerts.joinIntoString("\n");
}
} // namespace
