// The settings chain against the simulated pedal: the GET chain per model and
// firmware, a user's change, the restore chain, echo flags, the automatic
// backup's owner and the end of a chain that loses its pedal.
#include "app/ChoiceTables.h"
#include "engine/EngineTestRig.h"
#include "engine/SettingsChain.h"
#include "presets/ArchiveSettings.h"
#include "presets/PresetBank.h"
#include "sim/PedalSim.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using enginetest::RecordingHandler;
using enginetest::TestEngine;
using Commands = std::vector<std::string>;

namespace
{
// The tick length used when no reply is awaited, and the reply wait that the time-out tests fall
// back to.
constexpr int kPumpMs = 20;
// While a request waits for its reply a tick waits this long for it, so that a
// slow machine never makes the engine time out and send again.
constexpr int kReplyWaitMs = 3000;

// The checksum the tool keeps for a backup it wrote.
juce::String FileChecksum(const juce::File& file)
{
    // Hashes the file's whole contents with MD5 and returns the hex string; the tests pass it to
    // BackupWritten together with the file it was taken from.
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return juce::MD5(data).toHexString();
}

// Four real combo boxes, as the settings panel has them: a selection that
// changes notifies later, on the message loop, and goes to the chain.
class ComboDisplay : public SettingsDisplay, private juce::ComboBox::Listener
{
public:
    explicit ComboDisplay(SettingsChain& chain) : m_chain(chain)
    {
        // The boxes are indexed by setting - 1, so this relies on the four setting constants
        // running consecutively from SETTING_MIDI_CHANNEL to SETTING_PING_PONG. Each box gets the
        // item ids that ChoiceTables lists for its setting.
        for (int setting = SETTING_MIDI_CHANNEL; setting <= SETTING_PING_PONG; ++setting)
        {
            auto& box = m_boxes[setting - 1];
            for (const auto& item : ChoiceTables::ItemsFor(setting))
                box.addItem(item.text, item.id);
            box.addListener(this);
        }
    }

    // Id 0 is what a JUCE combo box reports when nothing is selected.
    int GetShownItemId(int setting) const override { return m_boxes[setting - 1].getSelectedId(); }
    void ShowItemId(int setting, int itemId) override
    {
        // A choice clears the out-of-range marker. The asynchronous notification reaches
        // comboBoxChanged, and so the chain, only later on the message loop, which is why the
        // tests pump or tick before checking the echo flags.
        outOfRange[setting - 1] = -2;
        m_boxes[setting - 1].setSelectedId(itemId, juce::sendNotificationAsync);
    }
    void ShowOutOfRange(int setting, int value) override
    {
        // Id 0 empties the box, and the raw value is kept for the tests to read.
        m_boxes[setting - 1].setSelectedId(0, juce::sendNotificationAsync);
        outOfRange[setting - 1] = value;
    }
    // The value last shown as out of range; -2 when a choice is shown.
    int outOfRange[4] = { -2, -2, -2, -2 };
    // What a click on an item of the list does.
    void Choose(int setting, int itemId) { m_boxes[setting - 1].setSelectedId(itemId, juce::sendNotificationAsync); }

private:
    // Finds which of the four boxes changed and hands its selected id to the chain as setting
    // index + 1. This runs for the chain's own ShowItemId as well as for Choose; the echo flags
    // are what tell the two apart.
    void comboBoxChanged(juce::ComboBox* box) override
    {
        for (int i = 0; i < 4; ++i)
            if (box == &m_boxes[i])
                m_chain.OnSettingChosen(i + 1, box->getSelectedId());
    }

    SettingsChain& m_chain;
    juce::ComboBox m_boxes[4];
};

// Every rig pedal has the serial "QV-000123", the owner that the automatic-backup cases use for
// "same pedal". The settings default to a value-initialised PedalSettings.
qvsim::PedalConfig Pedal(int model, const char* firmware, qvsim::PedalSettings settings = {})
{
    qvsim::PedalConfig config;
    config.model = model;
    config.firmwareVersion = firmware;
    config.serialNumber = "QV-000123";
    config.settings = settings;
    return config;
}

// Drives the real SettingsChain against one simulated pedal. The preset states are a recording
// stub that returns to idle at once, so the chain's hand-over to the presets shows up as an entry
// in presetStates->inits.
class ChainRig
{
public:
    explicit ChainRig(const qvsim::PedalConfig& config, const qvsim::PedalFaults& faults = {})
    {
        pedal = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        pedal->setFaults(faults);
        engine = std::make_unique<TestEngine>();
        auto handler = std::make_unique<SettingsChain>(*engine, bank);
        // The raw pointers stay valid because the engine owns both handlers until the destructor
        // resets it.
        chain = handler.get();
        engine->AddStateHandler(std::move(handler));
        // The preset states stand in for the preset transfer: straight to idle.
        auto presets = std::make_unique<RecordingHandler>(std::vector<int> { COMM_GET_PRESET, COMM_SET_PRESET });
        presetStates = presets.get();
        presetStates->onInit = [this](int) { engine->SetState(COMM_STATE_IDLE, false); };
        engine->AddStateHandler(std::move(presets));
        // The display is built after the chain exists because it keeps a reference to it.
        display = std::make_unique<ComboDisplay>(*chain);
        chain->SetDisplay(display.get());
    }

    ~ChainRig()
    {
        // The chain is detached from the display first; then the engine, which owns the chain,
        // goes before the pedal it talks to.
        chain->SetDisplay(nullptr);
        engine.reset();
        pedal.reset();
    }

    // Both the current and the previous state must be idle, so a state just switched to idle while
    // the previous one still differs does not count.
    bool InIdle() const { return engine->m_nCommState == COMM_STATE_IDLE && engine->m_nPrevCommState == COMM_STATE_IDLE; }
    void Tick()
    {
        const int state = engine->m_nCommState;
        // Only these states wait for a pedal reply. On a repeated tick in one of them (previous
        // equals current) the tick waits replyWaitMs, 3000 ms by default; first ticks and all
        // other states use kPumpMs.
        const bool awaiting = state == COMM_STATE_REQUEST_VERSION || state == COMM_STATE_REQUEST_SERIAL
            || state == COMM_GET_MIDI_CHANNEL || state == COMM_GET_BPM_MODE || state == COMM_GET_DRY_KILL
            || state == COMM_GET_PING_PONG;
        engine->Tick(awaiting && engine->m_nPrevCommState == state ? replyWaitMs : kPumpMs);
    }
    bool TickUntil(const std::function<bool()>& done, int maxTicks)
    {
        // The condition is checked before each tick and once more afterwards, so a condition met
        // by the last allowed tick still counts.
        for (int i = 0; i < maxTicks && !done(); ++i)
            Tick();
        return done();
    }
    bool RunToIdle(int maxTicks = 300) { return TickUntil([this] { return InIdle(); }, maxTicks); }
    bool Connect()
    {
        // Waits first for the chain to hand over to the presets or for an alert, then for idle;
        // each wait is bounded at 300 ticks.
        return pedal->plug()
            && TickUntil([this] { return !presetStates->inits.empty() || !engine->alerts.empty(); }, 300) && RunToIdle();
    }
    // Lets pending combo notifications arrive and idle ticks pass.
    void Settle(int ticks = 10)
    {
        for (int i = 0; i < ticks; ++i)
            Tick();
    }

    Commands commands() const { return pedal->commands(); }
    Commands CommandsAfter(size_t first) const
    {
        const auto all = commands();
        // A start at or past the end gives an empty list rather than an out-of-range iterator.
        return first < all.size() ? Commands(all.begin() + static_cast<long>(first), all.end()) : Commands {};
    }
    static bool HasSet(const Commands& commands)
    {
        // rfind with position 0 matches only at the start, so this is a prefix test for any
        // "Set..." command.
        return std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("Set", 0) == 0; });
    }

    enginetest::FakeDevices devices;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<TestEngine> engine;
    PresetBank bank;
    SettingsChain* chain = nullptr;
    RecordingHandler* presetStates = nullptr;
    std::unique_ptr<ComboDisplay> display;
    // Tests of time-outs wait no longer than the engine's own ticks.
    int replyWaitMs = kReplyWaitMs;
};

// A ".psx" archive of model `model` carrying `settings` and, as a backup of a
// pedal's presets does, a preset (in slot 0).
juce::MemoryBlock ArchiveWithSettings(int model, const ArchiveSettings& settings)
{
    PresetBank source;
    // Slot 0 is initialised and named so the archive carries a preset. The settings are packed
    // into one word by PackSettingsWord before the archive is built.
    source.GetSlot(0)->Init(&source, model, true);
    source.GetSlot(0)->SetName("Backed up");
    return source.BuildArchiveData(model, PackSettingsWord(settings));
}

// Such an archive loaded into `bank`, its preset not marked to be sent.
void LoadArchiveSettings(PresetBank& bank, int model, const ArchiveSettings& settings)
{
    juce::String error;
    // On failure this ASSERT only leaves this helper; the calling test goes on.
    ASSERT_TRUE(bank.LoadArchiveData(ArchiveWithSettings(model, settings), model, error)) << error;
    // Clearing the pending send and the modified flag leaves the archive's settings as the only
    // loaded thing still waiting to be used.
    bank.GetSlot(0)->SetPendingSend(false);
    bank.SetModified(false);
}
} // namespace

// The GET chain depends on model and firmware. DEVICE_VELORAN on v1.02.009 reads two settings,
// adds Dry Kill from v1.03.000 and Ping Pong from v1.04.005. DEVICE_GLASS_MOOR never reads the
// tempo setting and adds Dry Kill by v1.09.000. DEVICE_LOW_TIDE adds Dry Kill at v1.01.041 and
// Ping Pong at v1.01.042.
TEST(SettingsChainTest, ConnectionReadsTheSettingsTheModelOffersThenThePresets)
{
    struct Case
    {
        int model;
        const char* firmware;
        Commands gets;
    };
    const Case cases[] = {
        { DEVICE_VELORAN, "v1.02.009.0.master.20200101000000", { "GetMCh", "GetBPM" } },
        { DEVICE_VELORAN, "v1.03.000.0.master.20200101000000", { "GetMCh", "GetBPM", "GetDrK" } },
        { DEVICE_VELORAN, "v1.04.004.0.master.20200101000000", { "GetMCh", "GetBPM", "GetDrK" } },
        { DEVICE_VELORAN, "v1.04.005.0.master.20200101000000", { "GetMCh", "GetBPM", "GetDrK", "GetPng" } },
        { DEVICE_GLASS_MOOR, "v1.00.009.0.master.20200101000000", { "GetMCh" } },
        { DEVICE_GLASS_MOOR, "v1.09.000.0.master.20200101000000", { "GetMCh", "GetDrK" } },
        { DEVICE_LOW_TIDE, "v1.00.009.0.master.20200101000000", { "GetMCh", "GetBPM" } },
        { DEVICE_LOW_TIDE, "v1.01.041.0.master.20200101000000", { "GetMCh", "GetBPM", "GetDrK" } },
        { DEVICE_LOW_TIDE, "v1.01.042.0.master.20200101000000", { "GetMCh", "GetBPM", "GetDrK", "GetPng" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.model) + " " + c.firmware);
        // Pedal values in order: MIDI channel, tempo display, Dry Kill, Ping Pong.
        ChainRig rig(Pedal(c.model, c.firmware, { 5, 1, 2, 1 }));
        ASSERT_TRUE(rig.Connect());
        rig.Settle();
        auto& engine = *rig.engine;

        Commands expected { "Version", "Serial" };
        expected.insert(expected.end(), c.gets.begin(), c.gets.end());
        EXPECT_EQ(rig.commands(), expected);
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
        EXPECT_EQ(rig.presetStates->inits, std::vector<int> { COMM_GET_PRESET }) << "the presets are read next";

        // Each value read is shown, and nothing is sent back.
        const int read[] = { engine.m_nMidiChannel, engine.m_nBpmMode, engine.m_nDryKill, engine.m_nPingPong };
        const int pedalValues[] = { 5, 1, 2, 1 };
        const char* gets[] = { "GetMCh", "GetBPM", "GetDrK", "GetPng" };
        for (int i = 0; i < 4; ++i)
        {
            const bool asked = std::find(c.gets.begin(), c.gets.end(), gets[i]) != c.gets.end();
            // A setting not asked for stays -1 and its box shows id 0. One asked for shows value +
            // 1, e.g. MIDI channel 5 shows item 6.
            EXPECT_EQ(read[i], asked ? pedalValues[i] : -1) << gets[i];
            EXPECT_EQ(rig.display->GetShownItemId(i + 1), asked ? pedalValues[i] + 1 : 0) << gets[i];
        }
        // Settle's ticks let the box notifications arrive before the flags are checked.
        EXPECT_FALSE(engine.m_bIgnoreChannelSet || engine.m_bIgnoreBpmModeSet || engine.m_bIgnoreDryKillSet
                     || engine.m_bIgnorePingPongSet)
            << "every echo was taken by its notification";
        EXPECT_TRUE(engine.ConsoleHas("<ORANGE>Get MIDI Channel"));
        EXPECT_GE(enginetest::CountLogLines("Update MidiCh: 5"), 1);
    }
}

TEST(SettingsChainTest, PedalWhoseSettingsAreAllZeroIsSentNothingBackOnEveryConnection)
{
    // The config's settings are left at their defaults here, and the chain reads all four without
    // writing any back.
    ChainRig rig(Pedal(DEVICE_LOW_TIDE, "v1.05.000.0.master.20230301120000"));
    ASSERT_TRUE(rig.Connect());
    rig.Settle(30);
    const Commands reads { "Version", "Serial", "GetMCh", "GetBPM", "GetDrK", "GetPng" };
    EXPECT_EQ(rig.commands(), reads) << rig.pedal->record().dump();
    EXPECT_FALSE(ChainRig::HasSet(rig.commands()));
    EXPECT_EQ(rig.presetStates->inits, std::vector<int> { COMM_GET_PRESET }) << "the chain went on to the presets";

    // Plugged in again: the combo boxes already show these values.
    rig.pedal->unplug();
    // The engine must be scanning again before the pedal is plugged back in, within 60 ticks.
    ASSERT_TRUE(rig.TickUntil([&] { return rig.engine->m_nCommState == COMM_SCAN_FOR_DEVICES; }, 60));
    ASSERT_TRUE(rig.Connect());
    rig.Settle(30);
    EXPECT_FALSE(ChainRig::HasSet(rig.commands())) << rig.pedal->record().dump();
    // Each connection enters the preset states once, so there are two entries after the second.
    EXPECT_EQ(rig.presetStates->inits.size(), 2u);

    // ... and the user's next choice is still sent.
    const auto before = rig.commands().size();
    // Item 3 is Dry Kill 2, sent as "SetDrK02"; the read-back then runs from Dry Kill through Ping
    // Pong, the only later setting.
    rig.display->Choose(SETTING_DRY_KILL, 3);
    ASSERT_TRUE(rig.TickUntil([&] { return rig.CommandsAfter(before).size() >= 3 && rig.InIdle(); }, 200));
    EXPECT_EQ(rig.CommandsAfter(before), (Commands { "SetDrK02", "GetDrK", "GetPng" }));
}

// The item id is the value + 1, and the value goes out as two hex digits: item 256 gives 255 and
// "SetMChFF", item 16 gives "SetMCh0F". The read-back starts at the changed setting and runs on
// through the later ones, so a MIDI change reads four settings and a Ping Pong change reads one.
TEST(SettingsChainTest, UserChangeSendsOneSetThenReadsItBackWithTheRestOfTheChain)
{
    struct Case
    {
        int setting;
        int itemId;
        Commands sent;
        int value;
    };
    const Case cases[] = {
        { SETTING_MIDI_CHANNEL, 256, { "SetMChFF", "GetMCh", "GetBPM", "GetDrK", "GetPng" }, 255 },
        { SETTING_MIDI_CHANNEL, 16, { "SetMCh0F", "GetMCh", "GetBPM", "GetDrK", "GetPng" }, 15 },
        { SETTING_BPM_MODE, 2, { "SetBPM01", "GetBPM", "GetDrK", "GetPng" }, 1 },
        { SETTING_DRY_KILL, 3, { "SetDrK02", "GetDrK", "GetPng" }, 2 },
        { SETTING_PING_PONG, 2, { "SetPng01", "GetPng" }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sent.front());
        ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000"));
        ASSERT_TRUE(rig.Connect());
        rig.Settle();
        const auto before = rig.commands().size();

        rig.display->Choose(c.setting, c.itemId);
        ASSERT_TRUE(rig.TickUntil(
            [&] { return rig.CommandsAfter(before).size() >= c.sent.size() && rig.InIdle(); }, 300));
        rig.Settle();
        EXPECT_EQ(rig.CommandsAfter(before), c.sent);
        // ValueField points at the engine field that holds the setting's value.
        EXPECT_EQ(*SettingsChain::ValueField(*rig.engine, c.setting), c.value);
        EXPECT_EQ(rig.display->GetShownItemId(c.setting), c.itemId);
        EXPECT_EQ(rig.presetStates->inits.size(), 1u) << "a change does not read the presets again";
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

// Forcing the current and previous state to COMM_GET_PRESET makes the engine look busy. The choice
// of item 9 is not taken: nothing is scheduled or sent, no echo flag is set, and the box goes back
// to item 4, the pedal's channel 3 + 1.
TEST(SettingsChainTest, ChoiceWhileBusyIsNotSentAndTheBoxShowsThePedalsValue)
{
    ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000", { 3, 0, 0, 0 }));
    ASSERT_TRUE(rig.Connect());
    rig.Settle();
    const auto before = rig.commands().size();

    rig.engine->m_nCommState = rig.engine->m_nPrevCommState = COMM_GET_PRESET;
    rig.display->Choose(SETTING_MIDI_CHANNEL, 9);
    // Runs the message loop so the box's async notification reaches the chain.
    qvtest::pumpFor(100);
    EXPECT_EQ(rig.engine->m_nMidiChannel, 3);
    EXPECT_EQ(rig.engine->m_nNextCommState, -1);
    EXPECT_EQ(rig.display->GetShownItemId(SETTING_MIDI_CHANNEL), 4);
    EXPECT_FALSE(rig.engine->m_bIgnoreChannelSet);
    EXPECT_EQ(rig.commands().size(), before);
}

// Only the settings the model and firmware have are written, in the order MIDI channel, tempo, Dry
// Kill, Ping Pong, and no read-back follows. Settings not written keep the pedal's own values, as
// the DEVICE_GLASS_MOOR and DEVICE_VELORAN rows show.
TEST(SettingsChainTest, RestoreChainWritesTheArchivesSettingsInOrder)
{
    struct Case
    {
        int model;
        const char* firmware;
        ArchiveSettings saved;
        Commands sent;
        qvsim::PedalSettings after;
    };
    const Case cases[] = {
        { DEVICE_LOW_TIDE, "v1.01.042.0.master.20200101000000", { 7, 1, 2, 1 },
          { "SetMCh07", "SetBPM01", "SetDrK02", "SetPng01" }, { 7, 1, 2, 1 } },
        { DEVICE_GLASS_MOOR, "v1.05.000.0.master.20200101000000", { 255, 1, 1, 1 }, { "SetMChFF", "SetDrK01" },
          { 255, 0, 1, 0 } },
        { DEVICE_VELORAN, "v1.02.000.0.master.20200101000000", { 0, 1, 2, 1 }, { "SetMCh00", "SetBPM01" },
          { 0, 1, 0, 0 } },
        // A Dry Kill of 3 is no value: the archive doesn't carry it.
        { DEVICE_LOW_TIDE, "v1.05.000.0.master.20200101000000", { 2, 0, 3, 1 }, { "SetMCh02", "SetBPM00", "SetPng01" },
          { 2, 0, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.model) + " " + c.firmware);
        ChainRig rig(Pedal(c.model, c.firmware));
        ASSERT_TRUE(rig.Connect());
        rig.Settle();
        const auto before = rig.commands().size();

        // What the end of a restore's send walk does.
        LoadArchiveSettings(rig.bank, c.model, c.saved);
        // Seeds the engine's MIDI channel from the loaded archive and asks to return to idle
        // before entering the first SET state.
        rig.engine->m_nMidiChannel = rig.bank.GetMidiChannel();
        rig.engine->m_nReturnState = COMM_STATE_IDLE;
        rig.engine->SetState(COMM_SET_MIDI_CHANNEL, true);
        ASSERT_TRUE(rig.RunToIdle());
        rig.Settle(20);

        EXPECT_EQ(rig.CommandsAfter(before), c.sent) << rig.pedal->record().dump();
        const auto pedal = rig.pedal->settings();
        EXPECT_EQ(pedal.midiChannel, c.after.midiChannel);
        EXPECT_EQ(pedal.bpmMode, c.after.bpmMode);
        EXPECT_EQ(pedal.dryKill, c.after.dryKill);
        EXPECT_EQ(pedal.pingPong, c.after.pingPong);
        EXPECT_FALSE(rig.bank.IsSettingsPresent()) << "the archive's settings are used once";
        // The MIDI box shows value + 1, e.g. 255 as item 256.
        EXPECT_EQ(rig.display->GetShownItemId(SETTING_MIDI_CHANNEL), c.after.midiChannel + 1);
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

// The backup is restored only when its owner is this pedal's serial, its file can be read and
// Erased armed it. Then the chain enters COMM_SET_PRESET instead of COMM_GET_PRESET, the restore
// flag is up and the archive's settings are loaded. Another pedal's backup stays pending; the
// others are dropped.
TEST(SettingsChainTest, AutomaticBackupIsRestoredOnlyIntoItsOwnPedalAtTheEndOfAConnection)
{
    struct Case
    {
        const char* what;
        const char* owner;
        bool readable;
        bool armed;
        bool restored;
        bool keptPending;
    };
    const Case cases[] = {
        { "same pedal", "QV-000123", true, true, true, true },
        { "another pedal", "QV-999999", true, true, false, true },
        { "no owner", "", true, true, false, false },
        // A backup that can't be read is given up at once (and said).
        { "unreadable backup", "QV-000123", false, true, false, false },
        // The update never erased the pedal: its own presets are newer, and
        // the backup is dropped now that the pedal is back as itself.
        { "not armed", "QV-000123", true, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvbackup");
        ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000"));
        const auto file = folder.file().getChildFile("AutoBackup.psx");
        if (c.readable)
        {
            // In the unreadable case no file is written, so the debt names a file that does not
            // exist.
            ASSERT_TRUE(PresetBank::WriteFileSafely(file, ArchiveWithSettings(1, { 4, 1, 1, 1 })));
        }
        rig.bank.Debts().BackupWritten(file, { DEVICE_VELORAN, c.owner }, FileChecksum(file));
        if (c.armed)
            rig.bank.Debts().Erased();

        ASSERT_TRUE(rig.Connect());
        // The preset state entered after the settings chain shows which way it decided.
        const std::vector<int> next { c.restored ? COMM_SET_PRESET : COMM_GET_PRESET };
        EXPECT_EQ(rig.presetStates->inits, next);
        EXPECT_EQ(rig.bank.Debts().IsRestoring(), c.restored);
        const auto* pending = rig.bank.Debts().RestoreOf({ DEVICE_VELORAN, c.owner });
        EXPECT_EQ(pending != nullptr ? pending->GetFile() : juce::File(), c.keptPending ? file : juce::File())
            << "pending until the pedal has taken it all";
        EXPECT_EQ(rig.bank.IsSettingsPresent(), c.restored);
        EXPECT_FALSE(rig.engine->progressOpen);
        // The progress message is expected whenever owner and arming match, even when the file
        // cannot be read.
        EXPECT_EQ(rig.engine->progressMessages.contains("Restoring presets..."),
                  juce::String(c.owner) == "QV-000123" && c.armed);
    }
}

// The debt is recorded but never armed with Erased. The user's Ping Pong change runs its set and
// read-back and ends in idle without entering the preset states again, and the debt stays pending
// with its file.
TEST(SettingsChainTest, AutomaticBackupIsNotRestoredAfterAUsersChange)
{
    qvtest::TempFolder folder("qvbackup");
    ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000"));
    ASSERT_TRUE(rig.Connect());
    rig.Settle();

    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(PresetBank::WriteFileSafely(file, ArchiveWithSettings(1, { 4, 1, 1, 1 })));
    rig.bank.Debts().BackupWritten(file, { DEVICE_VELORAN, "QV-000123" }, FileChecksum(file));
    const auto before = rig.commands().size();
    rig.display->Choose(SETTING_PING_PONG, 2);
    ASSERT_TRUE(rig.TickUntil([&] { return rig.CommandsAfter(before).size() >= 2 && rig.InIdle(); }, 200));

    EXPECT_EQ(rig.CommandsAfter(before), (Commands { "SetPng01", "GetPng" }));
    EXPECT_EQ(rig.presetStates->inits, std::vector<int> { COMM_GET_PRESET });
    ASSERT_NE(rig.bank.Debts().RestoreOf({ DEVICE_VELORAN, "QV-000123" }), nullptr);
    EXPECT_EQ(rig.bank.Debts().RestoreOf({ DEVICE_VELORAN, "QV-000123" })->GetFile(), file);
}

// In both cases the archive settings loaded before the connection are dropped and never written.
// An unanswered Dry Kill request is reported in red and the chain still goes on to the presets; an
// unplug at the tempo request ends in scanning with no preset state entered.
TEST(SettingsChainTest, ChainThatTimesOutOrLosesThePedalDropsTheArchiveSettings)
{
    struct Case
    {
        const char* what;
        void (*setUp)(qvsim::PedalFaults&);
        int endState;
        bool presetsRead;
    };
    const Case cases[] = {
        // Said, and the presets are read all the same.
        { "Dry Kill never answered", [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("GetDrK"); },
          COMM_STATE_IDLE, true },
        { "unplugged at the tempo request", [](qvsim::PedalFaults& f) { f.unplug = qvsim::FaultRule::once("GetBPM"); },
          COMM_SCAN_FOR_DEVICES, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvsim::PedalFaults faults;
        c.setUp(faults);
        ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000"), faults);
        // Waiting only kPumpMs for a reply lets the unanswered request time out within the tick
        // budget.
        rig.replyWaitMs = kPumpMs;
        // Settings of a restore that never got to write them.
        LoadArchiveSettings(rig.bank, 1, { 9, 1, 1, 1 });
        ASSERT_TRUE(rig.bank.IsSettingsPresent());

        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.TickUntil(
            [&] {
                // Requiring at least one entry into COMM_GET_MIDI_CHANNEL keeps the states before
                // the chain ran from satisfying the wait.
                return rig.engine->m_nCommState == c.endState && rig.engine->m_nPrevCommState == c.endState
                    && rig.engine->CountEntries(COMM_GET_MIDI_CHANNEL) > 0;
            },
            400));
        EXPECT_FALSE(rig.bank.IsSettingsPresent());
        EXPECT_EQ(rig.presetStates->inits, c.presetsRead ? std::vector<int> { COMM_GET_PRESET } : std::vector<int> {});
        EXPECT_EQ(rig.engine->StatusHas("<RED>The pedal did not answer the request for its Dry Kill setting (GetDrK)."),
                  c.presetsRead);
        EXPECT_FALSE(ChainRig::HasSet(rig.commands()));
    }
}

// Pedal A reported every setting; pedal B, plugged in next on the same run,
// leaves one request unanswered: that setting is unknown for B (its box shows
// nothing, and it counts as not read), never A's value.
TEST(SettingsChainTest, RequestLeftUnansweredNeverKeepsTheValueOfAnEarlierPedal)
{
    struct Case
    {
        int setting;
        const char* get;
        const char* name;
    };
    const Case cases[] = {
        { SETTING_MIDI_CHANNEL, "GetMCh", "MIDI channel" },
        { SETTING_BPM_MODE, "GetBPM", "tempo display" },
        { SETTING_DRY_KILL, "GetDrK", "Dry Kill" },
        { SETTING_PING_PONG, "GetPng", "Ping Pong" },
    };
    const int pedalA[] = { 12, 1, 2, 1 };
    const int pedalB[] = { 3, 0, 1, 0 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.get);
        ChainRig rig(Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000", { 12, 1, 2, 1 }));
        // The same short reply wait, so B's unanswered request times out quickly.
        rig.replyWaitMs = kPumpMs;
        ASSERT_TRUE(rig.Connect());
        rig.Settle();
        for (int s = SETTING_MIDI_CHANNEL; s <= SETTING_PING_PONG; ++s)
            ASSERT_EQ(*SettingsChain::ValueField(*rig.engine, s), pedalA[s - 1]);

        rig.pedal->unplug();
        ASSERT_TRUE(rig.TickUntil([&] { return rig.engine->m_nCommState == COMM_SCAN_FOR_DEVICES; }, 60));
        auto configB = Pedal(DEVICE_VELORAN, "v1.05.000.0.master.20230301120000", { 3, 0, 1, 0 });
        configB.serialNumber = "QV-000999";
        // A new simulator with another serial and settings {3, 0, 1, 0} replaces the first on the
        // same device tree, so only the engine's state carries over from A.
        rig.pedal = std::make_unique<qvsim::PedalSim>(rig.devices.tree(), configB);
        qvsim::PedalFaults faults;
        faults.noReply = qvsim::FaultRule::always(c.get);
        rig.pedal->setFaults(faults);
        ASSERT_TRUE(rig.pedal->plug());
        // Two preset-state entries: one per connection.
        ASSERT_TRUE(rig.TickUntil([&] { return rig.presetStates->inits.size() == 2 && rig.InIdle(); }, 400))
            << rig.pedal->record().dump();
        rig.Settle();

        for (int s = SETTING_MIDI_CHANNEL; s <= SETTING_PING_PONG; ++s)
        {
            // The unanswered setting must read -1, whose box id is 0; every other setting shows
            // B's value + 1.
            const int expected = s == c.setting ? -1 : pedalB[s - 1];
            EXPECT_EQ(*SettingsChain::ValueField(*rig.engine, s), expected) << s;
            EXPECT_EQ(rig.display->GetShownItemId(s), expected + 1) << s;
        }
        // The unread list names only the unanswered setting, by its display name.
        EXPECT_EQ(rig.chain->UnreadSettingNames().joinIntoString(", "), juce::String(c.name));
    }
}

// Only a setting that the connected model and its firmware have can be "not
// read": a pedal that answers every request it gets has none, whatever the
// settings it lacks.
TEST(SettingsChainTest, SettingTheModelOrItsFirmwareLacksIsNeverNamedAsNotRead)
{
    // A null `unanswered` means the pedal answers everything. DEVICE_VELORAN on v1.02.009 lacks
    // Dry Kill and Ping Pong yet has nothing unread, while an unanswered request that the firmware
    // does have is named.
    struct Case
    {
        int model;
        const char* firmware;
        const char* unanswered; // a request the pedal leaves unanswered; null: none
        juce::StringArray unread;
    };
    const Case cases[] = {
        { DEVICE_GLASS_MOOR, "v1.00.009.0.master.20200101000000", nullptr, {} },
        { DEVICE_GLASS_MOOR, "v1.09.000.0.master.20200101000000", "GetMCh", { "MIDI channel" } },
        { DEVICE_VELORAN, "v1.02.009.0.master.20200101000000", nullptr, {} },
        { DEVICE_VELORAN, "v1.04.004.0.master.20200101000000", "GetDrK", { "Dry Kill" } },
        { DEVICE_LOW_TIDE, "v1.00.009.0.master.20200101000000", "GetBPM", { "tempo display" } },
        { DEVICE_LOW_TIDE, "v1.01.041.0.master.20200101000000", nullptr, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.model) + " " + c.firmware);
        qvsim::PedalFaults faults;
        if (c.unanswered != nullptr)
            faults.noReply = qvsim::FaultRule::always(c.unanswered);
        ChainRig rig(Pedal(c.model, c.firmware, { 5, 1, 1, 1 }), faults);
        rig.replyWaitMs = kPumpMs;
        ASSERT_TRUE(rig.Connect());
        rig.Settle();
        EXPECT_EQ(rig.chain->UnreadSettingNames().joinIntoString(", "), c.unread.joinIntoString(", "));
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

// Replies are matched without regard to case and parsed as hex: "0F" and "0f" both give 15. A
// number beyond the setting's range (MidiCh 0x10 = 16, tempo 2, Dry Kill 3) is taken but leaves -1
// and is shown as out of range with the raw number; "x1" is not hex and shows -1. A reply for
// another setting, or one without a value, is not taken and leaves the earlier 1.
TEST(SettingsChainTest, RepliesAreReadAsHexadecimalAndOutOfRangeValuesAreShownAsSuch)
{
    // value: the engine's field afterwards (-1 unknown); outOfRange: the value
    // the box says is out of range (-2: it shows a choice, value + 1).
    struct Case
    {
        const char* reply;
        bool (SettingsChain::*update)(const juce::String&);
        int setting;
        bool taken;
        int value;
        int outOfRange;
    };
    const Case cases[] = {
        { "MidiCh:0F", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, true, 15, -2 },
        { "midich:0f", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, true, 15, -2 },
        { "MidiCh:10", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, true, -1, 16 },
        { "MidiCh:FF", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, true, 255, -2 },
        { "MidiCh:x1", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, true, -1, -1 },
        { "BmpMode:01", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, false, 1, -2 },
        { "MidiCh", &SettingsChain::UpdateMidiCh, SETTING_MIDI_CHANNEL, false, 1, -2 },
        { "BmpMode:01", &SettingsChain::UpdateBpmMode, SETTING_BPM_MODE, true, 1, -2 },
        { "BmpMode:02", &SettingsChain::UpdateBpmMode, SETTING_BPM_MODE, true, -1, 2 },
        { "DryKill:02", &SettingsChain::UpdateDryKill, SETTING_DRY_KILL, true, 2, -2 },
        { "DryKill:03", &SettingsChain::UpdateDryKill, SETTING_DRY_KILL, true, -1, 3 },
        { "PingPong:01", &SettingsChain::UpdatePingPong, SETTING_PING_PONG, true, 1, -2 },
        { "OK", &SettingsChain::UpdatePingPong, SETTING_PING_PONG, false, 1, -2 },
    };
    // A first reply of 1 for each setting, so a reply that is not taken visibly leaves that 1 in
    // place.
    const char* const first[] = { "MidiCh:01", "BmpMode:01", "DryKill:01", "PingPong:01" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        TestEngine engine;
        PresetBank bank;
        SettingsChain chain(engine, bank);
        ComboDisplay display(chain);
        chain.SetDisplay(&display);
        // Idle with a value shown: a change of the box could be sent.
        engine.m_nCommState = engine.m_nPrevCommState = COMM_STATE_IDLE;
        // Calls this case's update method through the member pointer.
        ASSERT_TRUE((chain.*(c.update))(first[c.setting - 1]));
        // Lets the box's notification for the first value arrive, so its echo flag is clear before
        // the reply under test.
        qvtest::pumpFor(30);

        EXPECT_EQ((chain.*c.update)(c.reply), c.taken);
        EXPECT_EQ(*SettingsChain::ValueField(engine, c.setting), c.value);
        EXPECT_EQ(display.outOfRange[c.setting - 1], c.outOfRange);
        // A shown choice is item value + 1; an out-of-range value leaves the box at 0.
        EXPECT_EQ(display.GetShownItemId(c.setting), c.outOfRange == -2 ? c.value + 1 : 0);
        qvtest::pumpFor(30);
        EXPECT_EQ(engine.m_nNextCommState, -1) << "what the pedal reported is never sent back";
        chain.SetDisplay(nullptr);
    }
}

// The flag goes up only when the value differs from what the box shows, since only then will the
// box notify; the notification then clears it. Showing the same value again sets nothing.
TEST(SettingsChainTest, EchoFlagIsSetOnlyWhenTheBoxWillReportAChange)
{
    TestEngine engine;
    PresetBank bank;
    SettingsChain chain(engine, bank);
    ComboDisplay display(chain);
    chain.SetDisplay(&display);

    chain.UpdateDryKill("DryKill:01");
    EXPECT_TRUE(engine.m_bIgnoreDryKillSet) << "nothing was shown";
    qvtest::pumpFor(50);
    EXPECT_FALSE(engine.m_bIgnoreDryKillSet) << "the box's notification took it";

    chain.UpdateDryKill("DryKill:01");
    EXPECT_FALSE(engine.m_bIgnoreDryKillSet) << "the box already shows 1";

    // A value 0 on a box that shows nothing is a change too.
    chain.UpdatePingPong("PingPong:00");
    EXPECT_TRUE(engine.m_bIgnorePingPongSet);
    qvtest::pumpFor(50);
    EXPECT_FALSE(engine.m_bIgnorePingPongSet);
    EXPECT_EQ(engine.m_nNextCommState, -1) << "an echo sends nothing";
    chain.SetDisplay(nullptr);
}

// The whole way back after a firmware update, with the real preset walks: the
// backup of this pedal is sent back, then its settings.
TEST(SettingsChainTest, BackupOfThisPedalComesBackWithItsSettingsAfterItsNextConnection)
{
    // No recording stub is added here, only the settings chain, so the engine runs its own preset
    // states.
    qvtest::TempFolder library("qvlibrary");
    enginetest::FakeDevices devices;
    qvsim::PedalSim pedal(devices.tree(), Pedal(DEVICE_LOW_TIDE, "v1.05.000.0.master.20230301120000", { 3, 1, 2, 1 }));
    TestEngine engine;
    auto handler = std::make_unique<SettingsChain>(engine, engine.GetPresetBank());
    auto& chain = *handler;
    engine.AddStateHandler(std::move(handler));
    ComboDisplay display(chain);
    chain.SetDisplay(&display);
    auto& bank = engine.GetPresetBank();

    // Settled also needs the bank unmodified and no state queued, so a restore's sends have
    // finished before the test looks.
    const auto settled = [&]
    {
        return engine.m_nCommState == COMM_STATE_IDLE && engine.m_nPrevCommState == COMM_STATE_IDLE
            && !bank.IsModified() && engine.m_nNextCommState == -1;
    };
    const auto connect = [&]
    {
        // A connection counts as done once the presets have been read and the engine is settled,
        // within 5000 ticks.
        return pedal.plug() && engine.TickUntil([&] { return engine.m_bPresetsRead && settled(); }, 5000, kPumpMs);
    };
    ASSERT_TRUE(connect());

    // The backup before the update, as the update flow takes it.
    engine.m_strPresetFolder = library.path();
    ASSERT_TRUE(bank.ExportPresetsToArchiveFile(library.file(), DEVICE_LOW_TIDE, true));
    bank.Debts().BackupWritten(bank.GetLastArchive(), engine.ConnectedPedal(), bank.GetLastArchiveChecksum());
    bank.Debts().Erased();
    const auto original = pedal.presetImage(5);

    // The update leaves factory settings and another preset 5.
    pedal.unplug();
    ASSERT_TRUE(engine.TickUntil([&] { return engine.m_nDeviceIndex == DEVICE_NONE; }, 100, kPumpMs));
    pedal.setSettings({ 0, 0, 0, 0 });
    auto changed = original;
    // Flipping the low bit of preset 5's last byte makes the final comparison with `original` pass
    // only if the restore writes slot 5 back.
    changed.back() ^= 0x01;
    pedal.setPresetImage(5, changed);
    const auto before = pedal.commands().size();
    ASSERT_TRUE(connect());
    // Ten more ticks let box notifications and the last states pass before the commands are read.
    engine.Ticks(10, kPumpMs);

    const auto all = pedal.commands();
    const Commands after(all.begin() + static_cast<long>(before), all.end());
    Commands sets;
    std::copy_if(after.begin(), after.end(), std::back_inserter(sets),
                 [](const std::string& c) { return c.rfind("Set", 0) == 0; });
    // The restored settings {3, 1, 2, 1} go out as two hex digits each, in chain order.
    EXPECT_EQ(sets, (Commands { "SetMCh03", "SetBPM01", "SetDrK02", "SetPng01" }));
    const auto firstSet = std::find(after.begin(), after.end(), "SetMCh03");
    // A "StPrst" must come before the first settings write.
    EXPECT_TRUE(std::find(after.begin(), firstSet, "StPrst") != firstSet) << "presets first, then settings";
    EXPECT_TRUE(engine.m_bPresetsRead);

    const auto settings = pedal.settings();
    EXPECT_EQ(settings.midiChannel, 3);
    EXPECT_EQ(settings.bpmMode, 1);
    EXPECT_EQ(settings.dryKill, 2);
    EXPECT_EQ(settings.pingPong, 1);
    EXPECT_EQ(pedal.presetImage(5), original);
    EXPECT_EQ(bank.Debts().RestoreOf(engine.ConnectedPedal()), nullptr) << "the backup is taken once";
    EXPECT_FALSE(bank.IsSettingsPresent());
    EXPECT_TRUE(pedal.violations().empty()) << pedal.record().dump();
    chain.SetDisplay(nullptr);
}
