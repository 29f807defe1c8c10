// The automatic restore after a firmware update, with the real preset walks
// and settings chain against the simulated pedal: a restore cut short by an
// unplug comes back on the next connection, a finished one never again, and a
// backup whose update never erased the pedal is not restored at all.
#include "engine/EngineTestRig.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Image = std::vector<uint8_t>;
constexpr int kPumpMs = 20;
constexpr int kModel = DEVICE_LOW_TIDE; // all four settings

class RestoreEngine : public enginetest::TestEngine
{
public:
    explicit RestoreEngine(const juce::File& folder) : m_folder(folder) {}
    void RequestVersion(int device) override
    {
        m_strPresetFolder = m_folder.getFullPathName();
        DeviceEngine::RequestVersion(device);
    }

private:
    juce::File m_folder;
};

// The pedal's own presets before the update: none of them is a factory preset.
Image OwnPreset(int slot)
{
    return qvsim::defaultPresetImage(kModel, (slot + 7) % 128);
}

const qvsim::PedalSettings kOwnSettings { 12, 1, 2, 1 };

bool SameSettings(const qvsim::PedalSettings& a, const qvsim::PedalSettings& b)
{
    return a.midiChannel == b.midiChannel && a.bpmMode == b.bpmMode && a.dryKill == b.dryKill
        && a.pingPong == b.pingPong;
}

class RestoreRig
{
public:
    RestoreRig()
    {
        qvsim::PedalConfig config;
        config.model = kModel;
        config.firmwareVersion = "v1.05.000.0.master.20230301120000";
        config.serialNumber = "QV-000123";
        config.settings = kOwnSettings;
        pedal = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        for (int slot = 0; slot < 128; ++slot)
            pedal->setPresetImage(slot, OwnPreset(slot));
        StartTool();
    }

    void StartTool()
    {
        engine = std::make_unique<RestoreEngine>(library.file());
        engine->AddStateHandler(std::make_unique<SettingsChain>(*engine, engine->GetPresetBank()));
    }
    // The tool is closed (its settings written) and started again.
    void RestartTool()
    {
        engine.reset();
        StartTool();
    }
    // The user picks a MIDI channel in the settings panel.
    bool ChooseMidiChannel(int channel)
    {
        auto* chain = dynamic_cast<SettingsChain*>(engine->FindStateHandler(COMM_SET_MIDI_CHANNEL));
        return chain != nullptr && chain->OnSettingChosen(SETTING_MIDI_CHANNEL, channel + 1);
    }

    ~RestoreRig()
    {
        engine.reset();
        pedal.reset();
    }

    PresetBank& bank() { return engine->GetPresetBank(); }
    bool Settled() const
    {
        return engine->m_nCommState == COMM_STATE_IDLE && engine->m_nPrevCommState == COMM_STATE_IDLE
            && engine->m_nNextCommState == -1 && !engine->GetPresetBank().IsModified();
    }
    bool RunToSettled(int maxTicks = 6000)
    {
        return engine->TickUntil([this] { return Settled() && engine->m_bPresetsRead; }, maxTicks, kPumpMs);
    }
    bool Connect() { return pedal->plug() && RunToSettled(); }
    bool WaitUntilGone()
    {
        return engine->TickUntil([this] { return engine->m_nDeviceIndex == DEVICE_NONE; }, 2000, kPumpMs);
    }
    // Unplugs the pedal and plugs it in again; `sent` gets the commands it
    // received after its unplug. False when the tool did not settle.
    bool Reconnect(std::vector<std::string>& sent)
    {
        const size_t before = pedal->commands().size();
        pedal->unplug();
        if (!WaitUntilGone() || !Connect())
            return false;
        sent = CommandsFrom(before);
        return true;
    }

    // What the update flow does before the download (the backup of this
    // pedal), and what the erase does to it.
    void BackUp(bool erased)
    {
        ASSERT_TRUE(engine->BackupPresets(true));
        backup = bank().Pending().GetFile();
        ASSERT_TRUE(backup.existsAsFile());
        if (erased)
            bank().Pending().Erased();
    }
    // The pedal leaves and comes back erased: factory presets and settings.
    void EraseThePedal()
    {
        pedal->unplug();
        ASSERT_TRUE(WaitUntilGone());
        for (int slot = 0; slot < 128; ++slot)
            pedal->setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
        pedal->setSettings({});
    }

    ::testing::AssertionResult PedalHoldsItsOwn()
    {
        for (int slot = 0; slot < 128; ++slot)
            if (pedal->presetImage(slot) != OwnPreset(slot))
                return ::testing::AssertionFailure() << "slot " << slot << " differs";
        if (!SameSettings(pedal->settings(), kOwnSettings))
            return ::testing::AssertionFailure() << "settings differ";
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> CommandsFrom(size_t from) const
    {
        const auto all = pedal->commands();
        return { all.begin() + static_cast<long>(std::min(from, all.size())), all.end() };
    }
    // The slots of the record lines among `commands`.
    static std::vector<int> RecordSlots(const std::vector<std::string>& commands)
    {
        std::vector<int> slots;
        for (const auto& c : commands)
            if (c.size() > 20 && std::isxdigit(static_cast<unsigned char>(c[0])))
                slots.push_back(std::stoi(c.substr(0, 2), nullptr, 16));
        return slots;
    }
    static size_t Count(const std::vector<std::string>& commands, const std::string& prefix)
    {
        return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // The number of commands the pedal had received when the fault struck.
    size_t CommandsBeforeFault() const
    {
        size_t commands = 0;
        for (const auto& e : pedal->record().events())
        {
            if (e.kind == qvsim::WireKind::Event && e.text.rfind("fault: unplug", 0) == 0)
                return commands;
            commands += e.kind == qvsim::WireKind::Command ? 1 : 0;
        }
        return commands;
    }

    qvtest::TempFolder library { "qvrestore" };
    enginetest::FakeDevices devices;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<RestoreEngine> engine;
    juce::File backup;
};

std::vector<int> Slots(int from, int to)
{
    std::vector<int> slots;
    for (int i = from; i <= to; ++i)
        slots.push_back(i);
    return slots;
}
} // namespace

TEST(AutoRestore, RestoreCutByAnUnplugResumesOnTheReplugUntilEverythingIsBack)
{
    struct Case
    {
        const char* what;
        const char* command; // the pedal unplugs instead of answering the nth of these
        int nth;
        int replugAfterMs;
        std::vector<int> resent; // the records the resumed restore sends
    };
    const Case cases[] = {
        { "after the first record", "record", 2, 1500, Slots(1, 127) },
        { "in the middle", "record", 64, 8000, Slots(63, 127) },
        { "at the last record", "record", 128, 1500, { 127 } },
        { "between the last record and the settings", "SetMCh", 1, 1500, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RestoreRig rig;
        ASSERT_TRUE(rig.Connect());
        ASSERT_TRUE(rig.PedalHoldsItsOwn());
        rig.BackUp(true);
        rig.EraseThePedal();

        qvsim::PedalFaults faults;
        faults.unplug = qvsim::FaultRule::nth(c.command, c.nth);
        faults.replugAfterMs = c.replugAfterMs;
        rig.pedal->setFaults(faults);
        ASSERT_TRUE(rig.pedal->plug());

        // Cut, plugged in again by itself; the user does nothing.
        ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.pedal->isPlugged(); }, 6000, kPumpMs));
        ASSERT_TRUE(rig.engine->TickUntil([&] { return rig.pedal->isPlugged(); }, 2000, kPumpMs));
        ASSERT_TRUE(rig.engine->TickUntil(
            [&] { return rig.Settled() && rig.engine->m_bPresetsRead && rig.bank().Pending().GetFile() == juce::File(); },
            8000, kPumpMs))
            << rig.pedal->record().dump();

        EXPECT_TRUE(rig.PedalHoldsItsOwn());
        EXPECT_TRUE(rig.engine->StatusHas("<ORANGE>Resuming the preset restore..."));
        const auto resumed = rig.CommandsFrom(rig.CommandsBeforeFault() + 1);
        EXPECT_EQ(RestoreRig::RecordSlots(resumed), c.resent) << "what the pedal took is not sent again";
        EXPECT_EQ(RestoreRig::Count(resumed, "SetMCh"), 1u);
        EXPECT_TRUE(rig.backup.existsAsFile());

        // A further reconnect restores nothing.
        std::vector<std::string> again;
        ASSERT_TRUE(rig.Reconnect(again));
        EXPECT_EQ(RestoreRig::Count(again, "StPrst"), 0u);
        EXPECT_EQ(RestoreRig::Count(again, "Set"), 0u);
        EXPECT_EQ(RestoreRig::Count(again, "Preset"), 128u);
        EXPECT_TRUE(rig.PedalHoldsItsOwn());
        EXPECT_TRUE(rig.engine->alerts.empty());
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

TEST(AutoRestore, BackupOfAnUpdateThatNeverErasedThePedalIsNotRestored)
{
    // The download or its checks failed: the update ends (through the error
    // state) with the pedal untouched, and the user goes on editing it.
    RestoreRig rig;
    ASSERT_TRUE(rig.Connect());
    rig.BackUp(false);
    rig.engine->SetErrorState("Update file checksum failed.", COMM_STATE_IDLE);
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.bank().Pending().GetFile(), juce::File());
    EXPECT_TRUE(rig.backup.existsAsFile()) << "the file stays on disk";

    const Image edited = qvsim::defaultPresetImage(kModel, 99);
    rig.pedal->setPresetImage(5, edited);
    rig.pedal->setSettings({ 3, 0, 1, 0 });
    std::vector<std::string> after;
    ASSERT_TRUE(rig.Reconnect(after));
    EXPECT_EQ(RestoreRig::Count(after, "StPrst"), 0u);
    EXPECT_EQ(RestoreRig::Count(after, "Set"), 0u);
    EXPECT_EQ(rig.pedal->presetImage(5), edited);
    EXPECT_TRUE(SameSettings(rig.pedal->settings(), { 3, 0, 1, 0 }));
}

// The update's read of the pedal again right before its automatic backup: an
// edit made on the pedal itself since the connection is in the bank (and so
// in the backup), a change still owed to the pedal is kept, and a read again
// that lacks a slot or a setting the connection's read had stops the update
// (the continuation never runs) with the user told what could not be read.
TEST(AutoRestore, ReadAgainBeforeTheBackupTakesThePedalAsItIsAndNeverLessThanBefore)
{
    constexpr int kEdited = 5;
    constexpr int kOwed = 9; // 03B: changed in the tool, not yet sent
    struct Case
    {
        const char* what;
        std::function<void(qvsim::PedalFaults&)> faultsBefore; // from the connection on
        std::function<void(qvsim::PedalFaults&)> faultsAfter;  // from the read again on
        bool goesOn;
        const char* said; // in the alert, when the update stops
        int pumpMs = kPumpMs; // while the presets are read (0: time-outs pass quickly)
    };
    const Case cases[] = {
        { "a whole read again", {}, {}, true, nullptr },
        { "a slot that never reads, before and now", [](qvsim::PedalFaults& f) { f.badChecksumSlot = 40; },
          [](qvsim::PedalFaults& f) { f.badChecksumSlot = 40; }, true, nullptr },
        { "a slot read before that does not read now", {}, [](qvsim::PedalFaults& f) { f.badChecksumSlot = 40; },
          false, "The update was not started: preset 41 (11A) could not be read again" },
        { "a setting read before that is not answered now", {},
          [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("GetDrK"); }, false,
          "The update was not started: the Dry Kill setting could not be read again" },
        { "a pedal that stops answering", {},
          [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("Preset"); }, false,
          "The update was not started: the presets of your pedal could not be read again", 0 },
        { "a pedal that leaves", {}, [](qvsim::PedalFaults& f) { f.unplug = qvsim::FaultRule::nth("Preset", 20); },
          false, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RestoreRig rig;
        qvsim::PedalFaults faults;
        if (c.faultsBefore)
            c.faultsBefore(faults);
        rig.pedal->setFaults(faults);
        ASSERT_TRUE(rig.pedal->plug());
        const auto read = [&]
        {
            return rig.Settled() && (rig.engine->m_bPresetsRead || rig.engine->m_bPresetsPartlyRead);
        };
        ASSERT_TRUE(rig.engine->TickUntil(read, 8000, kPumpMs));
        rig.engine->alerts.clear();
        // A change the pedal has not taken yet (its send failed, say).
        PresetRecord* owed = rig.bank().GetSlot(kOwed);
        owed->SetName("Owed to pedal");
        rig.bank().SetModified(false);
        ASSERT_TRUE(owed->IsPendingSend());
        // Edits on the pedal itself.
        const Image edited = qvsim::defaultPresetImage(kModel, 99);
        rig.pedal->setPresetImage(kEdited, edited);
        rig.pedal->setSettings({ 3, 0, 1, 0 });
        qvsim::PedalFaults after;
        if (c.faultsAfter)
            c.faultsAfter(after);
        rig.pedal->setFaults(after);
        const size_t before = rig.pedal->commands().size();

        int wentOn = 0;
        const int idleBefore = rig.engine->CountEntries(COMM_STATE_IDLE);
        ASSERT_TRUE(rig.engine->GetPresetTransfer().ReadAgainForUpdate([&] { ++wentOn; }));
        const auto ended = [&]
        {
            return wentOn > 0 || rig.engine->m_nDeviceIndex == DEVICE_NONE
                || rig.engine->CountEntries(COMM_STATE_IDLE) > idleBefore;
        };
        ASSERT_TRUE(rig.engine->TickUntil([&] { return ended() || rig.engine->m_nCommState == COMM_GET_PRESET; }, 2000,
                                          kPumpMs));
        ASSERT_TRUE(rig.engine->TickUntil(ended, 20000, c.pumpMs)) << rig.pedal->record().dump();
        rig.engine->Ticks(5, kPumpMs);
        EXPECT_EQ(wentOn, c.goesOn ? 1 : 0);
        EXPECT_FALSE(rig.engine->GetPresetTransfer().IsReadingAgainForUpdate());
        const auto sent = rig.CommandsFrom(before);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "Preset09"), 0) << "the owed change is not read over";
        EXPECT_EQ(rig.bank().GetSlot(kOwed)->GetName().trim(), juce::String("Owed to pedal"));
        if (c.goesOn)
        {
            EXPECT_EQ(rig.bank().GetSlot(kEdited)->BuildImage(), edited);
            EXPECT_EQ(rig.engine->m_nMidiChannel, 3);
            EXPECT_EQ(rig.engine->m_nDryKill, 1);
            EXPECT_TRUE(rig.engine->alerts.empty()) << "the update's own question says what was not read";
        }
        else if (c.said != nullptr)
        {
            const auto& alerts = rig.engine->alerts;
            EXPECT_EQ(alerts.size(), 1u) << "one alert says it all";
            EXPECT_TRUE(!alerts.empty() && alerts.back().message.contains(c.said))
                << (alerts.empty() ? juce::String("no alert") : alerts.back().message);
        }
        // Nothing was written, nothing is pending, the pedal is as it was.
        EXPECT_EQ(rig.bank().Pending().GetFile(), juce::File());
        EXPECT_EQ(RestoreRig::Count(sent, "StPrst"), 0u);
        EXPECT_EQ(RestoreRig::Count(sent, "Set"), 0u);
        EXPECT_EQ(rig.pedal->presetImage(kEdited), edited);
    }
}

TEST(AutoRestore, SettingThatNeverAnswersIsSaidAndEveryPresetIsReadAnyway)
{
    RestoreRig rig;
    qvsim::PedalFaults faults;
    faults.noReply = qvsim::FaultRule::always("GetMCh");
    rig.pedal->setFaults(faults);
    ASSERT_TRUE(rig.Connect());

    const juce::String said = "<RED>The pedal did not answer the request for its MIDI channel setting (GetMCh).";
    EXPECT_TRUE(rig.engine->ConsoleHas(said));
    // Said when it happened and again once the presets are in.
    const auto& status = rig.engine->statusHistory;
    const int received = status.indexOf("Presets received.");
    ASSERT_GE(received, 0);
    EXPECT_EQ(status[received + 1], said);
    EXPECT_EQ(rig.engine->GetCurrentStatusLine(), said);
    EXPECT_EQ(RestoreRig::Count(rig.pedal->commands(), "GetMCh"), 3u);
    EXPECT_EQ(RestoreRig::Count(rig.pedal->commands(), "Preset"), 128u);
    for (int slot = 0; slot < 128; ++slot)
        ASSERT_EQ(rig.bank().GetSlot(slot)->BuildImage(), OwnPreset(slot)) << slot;
    EXPECT_TRUE(rig.engine->alerts.empty());
}

// Slot 01A never reads on the updated pedal (a broken record every time): the
// restore still ends once every record and setting was taken, and a setting
// the user changes afterwards is not written over by any later connection.
TEST(AutoRestore, RestoreEndsWhateverTheReadAfterItFinds)
{
    RestoreRig rig;
    ASSERT_TRUE(rig.Connect());
    rig.BackUp(true);
    rig.EraseThePedal();
    qvsim::PedalFaults faults;
    faults.badChecksumSlot = 0;
    rig.pedal->setFaults(faults);
    ASSERT_TRUE(rig.pedal->plug());
    const auto idle = [&] { return rig.Settled() && rig.engine->m_nDeviceIndex == kModel; };
    ASSERT_TRUE(rig.engine->TickUntil([&] { return idle() && !rig.engine->alerts.empty(); }, 8000, kPumpMs))
        << rig.pedal->record().dump();

    EXPECT_EQ(rig.bank().Pending().GetFile(), juce::File()) << "the restore is over";
    EXPECT_EQ(rig.bank().Pending().GetState(), PendingRestore::State::Done);
    EXPECT_TRUE(rig.engine->ConsoleHas("Automatic backup " + rig.backup.getFileName() + " restored."));
    for (int slot = 1; slot < 128; ++slot)
        ASSERT_EQ(rig.pedal->presetImage(slot), OwnPreset(slot)) << slot;
    EXPECT_TRUE(SameSettings(rig.pedal->settings(), kOwnSettings));

    ASSERT_TRUE(rig.ChooseMidiChannel(15));
    ASSERT_TRUE(rig.engine->TickUntil([&] { return idle() && rig.pedal->settings().midiChannel == 15; }, 2000, kPumpMs));
    for (int reconnect = 1; reconnect <= 2; ++reconnect)
    {
        SCOPED_TRACE(reconnect);
        const size_t before = rig.pedal->commands().size();
        rig.pedal->unplug();
        ASSERT_TRUE(rig.WaitUntilGone());
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.engine->TickUntil(
            [&] { return idle() && RestoreRig::Count(rig.CommandsFrom(before), "Preset") >= 3; }, 8000, kPumpMs));
        EXPECT_EQ(RestoreRig::Count(rig.CommandsFrom(before), "Set"), 0u);
        EXPECT_EQ(RestoreRig::Count(rig.CommandsFrom(before), "StPrst"), 0u);
        EXPECT_EQ(rig.pedal->settings().midiChannel, 15);
    }
    EXPECT_FALSE(rig.engine->StatusHas("<ORANGE>Resuming the preset restore..."));
}

// A record the pedal refuses three times stops the restore: the alert says
// what is still to come and that it goes on at the next connection, and so
// does the window; the tool is closed and started again, and the pedal,
// plugged in again, gets the rest.
TEST(AutoRestore, RestoreStoppedByARefusedRecordGoesOnAfterARestart)
{
    constexpr int kRefused = 49; // 13B
    RestoreRig rig;
    ASSERT_TRUE(rig.Connect());
    rig.BackUp(true);
    rig.EraseThePedal();
    qvsim::PedalFaults faults;
    faults.refusedRecordSlot = kRefused;
    rig.pedal->setFaults(faults);
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.engine->alerts.empty() && rig.Settled(); }, 8000, kPumpMs))
        << rig.pedal->record().dump();

    ASSERT_EQ(rig.engine->alerts.size(), 1u);
    EXPECT_EQ(rig.engine->alerts[0].message,
              "Preset 50 (13B) could not be sent (reply ERR).\n\n"
              "The restore of your presets is not finished: 79 presets and the MIDI channel, tempo display, Dry "
              "Kill and Ping Pong settings are still to come. It goes on when the pedal is plugged in again.");
    rig.engine->Ticks(150, kPumpMs); // past the settling time of the idle line
    EXPECT_EQ(rig.engine->GetCurrentStatusLine(),
              "<ORANGE>Preset restore not finished: it goes on when the pedal is plugged in again.");
    EXPECT_TRUE(rig.bank().Pending().IsArmed());

    rig.RestartTool();
    rig.pedal->unplug();
    rig.pedal->setFaults({});
    const size_t before = rig.pedal->commands().size();
    ASSERT_TRUE(rig.engine->TickUntil([&] { return rig.engine->m_nDeviceIndex == DEVICE_NONE; }, 200, kPumpMs));
    ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
    EXPECT_TRUE(rig.engine->StatusHas("<ORANGE>Resuming the preset restore..."));
    EXPECT_EQ(RestoreRig::RecordSlots(rig.CommandsFrom(before)), Slots(kRefused, 127))
        << "what the pedal took before is not sent again";
    EXPECT_TRUE(rig.PedalHoldsItsOwn());
    EXPECT_EQ(rig.bank().Pending().GetFile(), juce::File());
    EXPECT_EQ(rig.engine->GetCurrentStatusLine(), "Presets received.");
}
