// The engine against the simulated pedal: finding each model, reading version
// and serial number, retries, unplugging and replugging, the factory reset.
#include "engine/EngineTestRig.h"
#include "sim/BootloaderSim.h"
#include "sim/PedalSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using enginetest::TestEngine;
using Commands = std::vector<std::string>;

namespace
{
// Default time to pump the message loop in each tick while waiting for the simulated pedal's
// reply.
constexpr int kPumpMs = 20;

// Owns the fake device tree, one simulated pedal on it and an engine. The members are declared so
// that the tree exists before the pedal is built on it.
class PedalRig
{
public:
    explicit PedalRig(qvsim::PedalConfig config = {}, const qvsim::PedalFaults& faults = {})
    {
        pedal = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        pedal->setFaults(faults);
        // The pedal is not plugged yet, so the engine finds nothing until a test calls plug().
        engine = std::make_unique<TestEngine>();
    }

    ~PedalRig()
    {
        // The engine goes first so that it closes its port while the simulated pedal still exists;
        // the devices member goes last.
        engine.reset();
        pedal.reset();
    }

    // Both the current and the previous state must be idle, so an engine that has only just
    // switched into idle is not counted yet.
    bool InIdle() const { return engine->m_nCommState == COMM_STATE_IDLE && engine->m_nPrevCommState == COMM_STATE_IDLE; }
    // Every connection ends with the read of all 128 presets (their own tests
    // look at it): enough ticks for that, and commands() leaves it out.
    bool RunToIdle(int maxTicks = 1000) { return engine->TickUntil([this] { return InIdle(); }, maxTicks, kPumpMs); }
    // Unlike the engine's own TickUntil, this one pumps kPumpMs by default.
    bool TickUntil(const std::function<bool()>& done, int maxTicks, int pumpMs = kPumpMs)
    {
        return engine->TickUntil(done, maxTicks, pumpMs);
    }
    Commands commands() const
    {
        Commands picked;
        // rfind at position 0 is a prefix test: a log of Version, Serial, Preset... gives
        // {Version, Serial}.
        for (const auto& command : pedal->commands())
            if (command.rfind("Preset", 0) != 0)
                picked.push_back(command);
        return picked;
    }
    // The engine's last command may still be on its way to the pedal when the
    // engine has already moved on: waits until `count` commands have arrived.
    bool WaitForCommands(size_t count) const
    {
        // Pumps only the message loop, without ticking the engine, for at most kEventWaitMs.
        return qvtest::pumpUntil([&] { return commands().size() >= count; }, qvtest::kEventWaitMs);
    }
    size_t CountCommand(const std::string& text) const
    {
        // Counts after the filter, so commands starting with "Preset" never count.
        const auto all = commands();
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }

    enginetest::FakeDevices devices;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<TestEngine> engine;
};

qvsim::PedalConfig Model(int model)
{
    qvsim::PedalConfig config;
    config.model = model;
    // The status text shows only "v1.05.000" of this string (see the check on DeviceStatusText
    // below).
    config.firmwareVersion = "v1.05.000.0.master.20230301120000";
    config.serialNumber = "QV-000123";
    return config;
}
} // namespace

TEST(PedalSimTest, EachModelIsFoundAndIdentified)
{
    struct Case
    {
        int model;
        const char* name;
        juce::uint32 signature;
    };
    // Each model with its display name and the signature that the engine must expect for it.
    const Case cases[] = {
        { DEVICE_VELORAN, "Veloran", 0x7B3DA1C4 },
        { DEVICE_GLASS_MOOR, "Glass Moor", 0x7B3DA1C5 },
        { DEVICE_LOW_TIDE, "Low Tide", 0x7B3DA1C6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PedalRig rig(Model(c.model));
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.RunToIdle());
        auto& engine = *rig.engine;

        // Exactly one Version and one Serial, so a pedal that answers at once gets no retries.
        EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial" }));
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
        EXPECT_EQ(engine.m_nDeviceIndex, c.model);
        EXPECT_EQ(engine.m_nTargetDevice, static_cast<juce::uint32>(c.model));
        EXPECT_EQ(engine.m_nExpectedSignature, c.signature);
        EXPECT_EQ(engine.m_deviceVersion.ToString(), "v1.05.000.0.master.20230301120000");
        EXPECT_EQ(engine.m_strSerialNumber, "QV-000123");

        const juce::String name(c.name);
        EXPECT_TRUE(engine.ConsoleHas("=== Found " + name + " ==="));
        EXPECT_TRUE(engine.StatusHas(name + " connected."));
        EXPECT_TRUE(engine.StatusHas("Request " + name + " version."));
        EXPECT_TRUE(engine.StatusHas("Request " + name + " serial number.."));
        EXPECT_TRUE(engine.ConsoleHas("<BLUE>  rx:QV-000123"));
        // The firmware is cut to its first three fields in the status text.
        EXPECT_EQ(engine.DeviceStatusText(true, false), name + " | Firmware v1.05.000 | S/N QV-000123");
        // "Presets received." first, then, settled in idle, the device line.
        EXPECT_TRUE(rig.TickUntil([&] { return engine.GetCurrentStatusLine() == "Device connected."; }, 40));
        EXPECT_TRUE(engine.alerts.empty());
    }
}

TEST(PedalSimTest, TimerDrivenEngineSendsTheSameSequenceAsOneSteppedTickByTick)
{
    // Stepped by hand, every reply waits for the next tick.
    PedalRig stepped(Model(DEVICE_VELORAN));
    ASSERT_TRUE(stepped.pedal->plug());
    ASSERT_TRUE(stepped.RunToIdle());

    // Driven by its own timer on the real clock, replies are acted on as they come.
    PedalRig timed(Model(DEVICE_VELORAN));
    // Removes the test clock that TestEngine set, so this engine runs on real time.
    timed.engine->SetClock(nullptr);
    ASSERT_TRUE(timed.pedal->plug());
    timed.engine->StartEngineTimer();
    // The long limit only bounds a hang; pumping the loop is what lets the timer fire.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return timed.InIdle(); }, 60000));
    timed.engine->StopEngineTimer();

    // Compares the raw logs, including the preset read that commands() leaves out.
    EXPECT_EQ(timed.pedal->commands(), stepped.pedal->commands());
    EXPECT_TRUE(timed.pedal->violations().empty()) << timed.pedal->record().dump();
    EXPECT_EQ(timed.engine->m_strSerialNumber, "QV-000123");
}

TEST(PedalSimTest, RepliesInPiecesOrWithAnExtraLineGiveTheSameResult)
{
    struct Case
    {
        const char* what;
        void (*setUp)(qvsim::PedalFaults&);
    };
    // A reply split across writes, and a second, different version line appended in the same
    // write; the status text must still show v1.05.000.
    const Case cases[] = {
        { "split across writes", [](qvsim::PedalFaults& f) { f.splitReply = qvsim::FaultRule::always(); } },
        { "two lines in one write",
          [](qvsim::PedalFaults& f) {
              f.twoLines = qvsim::FaultRule::always();
              f.extraLine = "v9.99.999.0.bogus.20000101000000";
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvsim::PedalFaults faults;
        c.setUp(faults);
        PedalRig rig(Model(DEVICE_VELORAN), faults);
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.RunToIdle());
        EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial" }));
        EXPECT_EQ(rig.engine->DeviceStatusText(true, false), "Veloran | Firmware v1.05.000 | S/N QV-000123");
    }
}

TEST(PedalSimTest, SilentVersionRequestEndsInAlertAndWaitsForUnplug)
{
    qvsim::PedalFaults faults;
    // The pedal never answers Version, so every attempt times out.
    faults.noReply = qvsim::FaultRule::always("Version");
    PedalRig rig(Model(DEVICE_VELORAN), faults);
    auto& engine = *rig.engine;
    ASSERT_TRUE(rig.pedal->plug());

    // Ticks pump 5 ms each, so each timeout takes only a few milliseconds of real time.
    ASSERT_TRUE(rig.TickUntil([&] { return engine.m_nCommState == COMM_ERROR_SCAN_FOR_DISCONNECT; }, 200, 5));
    // The third Version may still be on its way when the engine is already in the error state.
    EXPECT_TRUE(rig.WaitForCommands(3));
    EXPECT_EQ(rig.commands(), (Commands { "Version", "Version", "Version" }));
    ASSERT_EQ(engine.alerts.size(), 1u);
    EXPECT_EQ(engine.alerts[0].title, "An error has occurred");
    EXPECT_EQ(engine.alerts[0].message, "Unable to communicate with the device.\n\nPlease disconnect and "
                                        "power-cycle your Veloran\nbefore attempting to connect again.");
    EXPECT_TRUE(engine.StatusHas("Error: Unable to communicate with the device."));
    // The error state is entered only once, not once per failed attempt.
    EXPECT_EQ(engine.CountEntries(COMM_STATE_ERROR), 1);

    // It waits there, sending nothing, while the pedal stays plugged in...
    engine.Ticks(40, 2);
    EXPECT_EQ(engine.m_nCommState, COMM_ERROR_SCAN_FOR_DISCONNECT);
    EXPECT_EQ(rig.commands().size(), 3u);

    // ... and scans once it is gone.
    rig.pedal->unplug();
    // Within 10 ticks of the unplug, the engine must be scanning again with no device index.
    ASSERT_TRUE(rig.TickUntil([&] { return engine.m_nCommState == COMM_SCAN_FOR_DEVICES && engine.m_nDeviceIndex == -1; },
                              10, 2));
    EXPECT_FALSE(engine.IsPortOpen());
    // Leaving the error on an unplug raises no second alert.
    EXPECT_EQ(engine.alerts.size(), 1u);
}

TEST(PedalSimTest, SilentSerialRequestLeavesNoneAndGoesIdle)
{
    qvsim::PedalFaults faults;
    // In contrast to Version, a silent Serial ends in idle with "None" and no alert.
    faults.noReply = qvsim::FaultRule::always("Serial");
    PedalRig rig(Model(DEVICE_LOW_TIDE), faults);
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle(300));
    // One Version, then three Serial requests before the engine gives up.
    EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial", "Serial", "Serial" }));
    EXPECT_EQ(rig.engine->m_strSerialNumber, "None");
    EXPECT_TRUE(rig.engine->ConsoleHas("- None"));
    EXPECT_TRUE(rig.engine->alerts.empty());
}

TEST(PedalSimTest, UnplugInIdleIsNoticedWithinTheIdleCheck)
{
    PedalRig rig(Model(DEVICE_GLASS_MOOR));
    auto& engine = *rig.engine;
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle());

    rig.pedal->unplug();
    int ticks = 0;
    // Allows up to 40 ticks so that a late notice shows as a failed expectation rather than a
    // hang.
    while (!engine.ConsoleHas("<RED>Lost connection. (2)") && ticks < 40)
    {
        engine.Tick(2);
        ++ticks;
    }
    EXPECT_LE(ticks, 20) << "noticed by the idle check of every 20 ticks";
    // The tick length grows after the loss, so the next Tick jumps the clock two seconds.
    EXPECT_EQ(engine.m_nTickMs, 2000) << "a pause follows a lost connection";
    EXPECT_TRUE(engine.StatusHas("<RED>Lost connection."));
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
    EXPECT_FALSE(engine.IsPortOpen());
    // One more tick ends the pause and returns the engine to scanning.
    engine.Tick();
    EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
}

TEST(PedalSimTest, QuickReplugIsNoticedAndTheNewPortOpened)
{
    struct Case
    {
        const char* what;
        const char* ttyAfter;
    };
    // The pedal comes back under the same tty name, or under a new one.
    const Case cases[] = {
        { "same port name", "ttyACM0" },
        { "new port name", "ttyACM2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PedalRig rig(Model(DEVICE_VELORAN));
        auto& engine = *rig.engine;
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.RunToIdle());

        // Out and in again well within one idle check.
        rig.pedal->unplug();
        auto identity = rig.pedal->port().identity();
        // The identity changes while the pedal is out, so the replug publishes its port under the
        // new name.
        identity.ttyName = c.ttyAfter;
        rig.pedal->port().setIdentity(identity);
        ASSERT_TRUE(rig.pedal->plug());

        // Four commands mean two full identifications: one before the unplug and one after.
        ASSERT_TRUE(rig.TickUntil([&] { return rig.commands().size() == 4 && rig.InIdle(); }, 1000));
        EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial", "Version", "Serial" }));
        // The open port is the node of the name after the replug, so the engine reopened it rather
        // than kept the old one.
        EXPECT_EQ(engine.GetOpenPortPath(), rig.devices.nodePath(c.ttyAfter));
        EXPECT_TRUE(engine.IsConnectedPortPresent());
        // The console line tagged (1), not the (2) that the idle-check test waits for.
        EXPECT_TRUE(engine.ConsoleHas("<RED>Lost connection. (1)"));
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

TEST(PedalSimTest, FactoryResetReadsTheDeviceAgain)
{
    PedalRig rig(Model(DEVICE_VELORAN));
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle());

    rig.engine->SetState(COMM_FACTORY_RESET, true);
    EXPECT_TRUE(rig.engine->ConsoleHas("Request Factory Reset..."));
    // Identification, the reset, then a second identification: five commands.
    ASSERT_TRUE(rig.TickUntil([&] { return rig.commands().size() == 5 && rig.InIdle(); }, 1000));
    EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial", "Factory", "Version", "Serial" }));
}

TEST(PedalSimTest, UnansweredFactoryResetIsSentInBatchesOfThree)
{
    qvsim::PedalFaults faults;
    // The pedal never answers Factory, so the engine has to resend it.
    faults.noReply = qvsim::FaultRule::always("Factory");
    PedalRig rig(Model(DEVICE_VELORAN), faults);
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle());

    rig.engine->SetState(COMM_FACTORY_RESET, true);
    // A fourth Factory is the first of a second batch of three.
    ASSERT_TRUE(rig.TickUntil([&] { return rig.CountCommand("Factory") == 4; }, 400, 1));
    EXPECT_EQ(rig.engine->m_nCommState, COMM_FACTORY_RESET);
    EXPECT_TRUE(rig.engine->ConsoleHas("<RED>Factory reset timeout"));
    // The retry counter starts again at zero for the new batch.
    EXPECT_EQ(rig.engine->m_nRequestRetries, 0) << "the new batch counts from the start";
}

TEST(PedalSimTest, UnplugDuringFactoryResetEndsInScanning)
{
    qvsim::PedalFaults faults;
    faults.noReply = qvsim::FaultRule::always("Factory");
    PedalRig rig(Model(DEVICE_VELORAN), faults);
    auto& engine = *rig.engine;
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle());

    engine.SetState(COMM_FACTORY_RESET, true);
    // Waits until the pedal has received Factory, so that the unplug lands while the engine waits
    // for the reset.
    ASSERT_TRUE(rig.pedal->record().waitForCommand("Factory", 2000));
    rig.pedal->unplug();

    ASSERT_TRUE(rig.TickUntil([&] { return engine.m_nCommState == COMM_SCAN_FOR_DEVICES; }, 400, 1));
    EXPECT_EQ(engine.m_nDeviceIndex, -1);
    EXPECT_FALSE(engine.IsPortOpen());
    // With nothing plugged in, ten more ticks leave the engine scanning.
    engine.Ticks(10, 1);
    EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
}

TEST(PedalSimTest, ErrorBeforeScanningFindsTheDeviceAgain)
{
    PedalRig rig(Model(DEVICE_VELORAN));
    auto& engine = *rig.engine;
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.RunToIdle());
    // Only the status lines added after this point are inspected below.
    const int statusBefore = engine.statusHistory.size();

    // The message is only compared back word for word; the next state named is scanning.
    engine.SetErrorState("at 0x400000 expected 0x00000001, got 0x00000002", COMM_SCAN_FOR_DEVICES);
    ASSERT_TRUE(rig.TickUntil([&] { return rig.commands().size() == 4 && rig.InIdle(); }, 1000));
    EXPECT_EQ(rig.commands(), (Commands { "Version", "Serial", "Version", "Serial" }));

    // Between the error and the device found again, the error stays the status.
    juce::StringArray after;
    for (int i = statusBefore; i < engine.statusHistory.size(); ++i)
        after.add(engine.statusHistory[i]);
    ASSERT_GE(after.size(), 2);
    // The error is the first new status line and "connected" the next, with no scanning line in
    // between.
    EXPECT_EQ(after[0], "Error: at 0x400000 expected 0x00000001, got 0x00000002");
    EXPECT_EQ(after[1], "Veloran connected.");
}

TEST(PedalSimTest, ErrorBeforeScanningFindsAPedalLeftInItsBootloaderAgain)
{
    // No PedalRig here: a simulated bootloader takes the pedal's place on the fake tree.
    enginetest::FakeDevices devices;
    qvsim::BootloaderSimConfig config;
    // The same signature that the first test expects for DEVICE_VELORAN.
    config.chip.signature = 0x7B3DA1C4;
    qvsim::BootloaderSim boot(devices.tree(), config);
    auto engine = std::make_unique<TestEngine>();
    ASSERT_TRUE(boot.plug());

    // Recognising the bootloader puts the engine into recovery mode.
    ASSERT_TRUE(engine->TickUntil([&] { return engine->m_bRecoveryMode; }, 40, 5));
    ASSERT_EQ(engine->m_nDeviceIndex, DEVICE_BOOTLOADER);
    engine->Ticks(20, 5);

    // A failure of the update path that names scanning as the next state while
    // the bootloader's port is open.
    engine->SetErrorState("at 0x400000 expected 0x00000001, got 0x00000002", COMM_SCAN_FOR_DEVICES);
    // Two ticks after the error, recovery mode is off and the error is the status line.
    engine->Ticks(2);
    EXPECT_FALSE(engine->m_bRecoveryMode);
    EXPECT_EQ(engine->GetCurrentStatusLine(), "Error: at 0x400000 expected 0x00000001, got 0x00000002");

    // A second entry into COMM_GET_DEVICE_PLATFORM shows that the engine found the bootloader
    // again after the error.
    ASSERT_TRUE(engine->TickUntil([&] { return engine->CountEntries(COMM_GET_DEVICE_PLATFORM) == 2; }, 40, 5));
    EXPECT_TRUE(engine->m_bRecoveryMode);
    EXPECT_EQ(engine->m_nDeviceIndex, DEVICE_BOOTLOADER);
    EXPECT_TRUE(engine->IsConnectedPortPresent());
    engine.reset();
}
