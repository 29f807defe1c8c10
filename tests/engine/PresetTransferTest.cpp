// The preset walks against the simulated pedal: the read after every
// connection, BACKUP and RESTORE, the one-slot actions (rename, move, export,
// import), the pedal's faults and unplugging in the middle of a walk.
#include "engine/EngineTestRig.h"
#include "engine/PresetTransferStates.h"
#include "presets/ArchiveSettings.h"
#include "presets/PresetTestSupport.h"
#include "sim/PedalSim.h"
#include "sim/SimCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

using Image = std::vector<uint8_t>;

namespace
{
// Default pump interval, in milliseconds, that the rig hands to TickUntil for each tick unless a
// test asks for a finer one.
constexpr int kPumpMs = 20;

// A test engine with a library folder and scripted preset dialogs.
class PresetEngine : public enginetest::TestEngine
{
public:
    // The bank takes ownership of the scripted dialogs, and `dialogs` keeps a raw pointer to them.
    // Tests use it to answer save, load and name prompts, and it stays valid only while the bank
    // holds that object.
    explicit PresetEngine(const juce::File& folder) : m_folder(folder)
    {
        auto scripted = std::make_unique<presettest::ScriptedDialogs>();
        dialogs = scripted.get();
        GetPresetBank().SetDialogs(std::move(scripted));
    }

    // Points the preset folder at the temporary library before the base request runs, so anything
    // the connection writes to the library lands in the test's own folder.
    void RequestVersion(int device) override
    {
        m_strPresetFolder = m_folder.getFullPathName();
        DeviceEngine::RequestVersion(device);
    }
    // Both refresh hooks only count calls instead of updating any view. The export step checks
    // that exactly one library refresh happened.
    void RefreshPresetLists() override { ++listRefreshes; }
    void RefreshComputerPresetList(int) override { ++libraryRefreshes; }

    presettest::ScriptedDialogs* dialogs = nullptr;
    int listRefreshes = 0;
    int libraryRefreshes = 0;

private:
    juce::File m_folder;
};

// Formats the low byte of `value` as two uppercase hex digits, e.g. 10 gives "0A" and 127 gives
// "7F". Bits above the low eight are masked away, so 256 gives "00".
std::string Hex2(int value)
{
    static const char* digits = "0123456789ABCDEF";
    return { digits[(value >> 4) & 15], digits[value & 15] };
}

// Builds one simulated pedal of the given model with the given faults, wired into a fake device
// tree, plus an engine whose library is a fresh temporary folder. `library` and `devices` are
// declared first, so they exist before the pedal and engine are built from them.
class PresetRig
{
public:
    explicit PresetRig(int model, const qvsim::PedalFaults& faults = {})
    {
        // Nothing owed to the pedal from an earlier test in this process.
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        qvsim::PedalConfig config;
        config.model = model;
        config.firmwareVersion = "v1.05.000.0.master.20230301120000";
        // The simulator attaches to the fake device tree, and plugging it in later is what lets
        // the engine find it.
        pedal = std::make_unique<qvsim::PedalSim>(devices.tree(), config);
        pedal->setFaults(faults);
        // The engine is made last so that its first scan already sees the fake device list with
        // the pedal in it.
        engine = std::make_unique<PresetEngine>(library.file());
    }

    ~PresetRig()
    {
        // Releases the engine before the pedal it talks to. The device tree and library folder go
        // afterwards with the other members.
        engine.reset();
        pedal.reset();
    }

    bool InIdle() const
    {
        // Requires the previous state to be idle too, so a state that has only just switched to
        // idle does not count until a tick has run in it.
        return engine->m_nCommState == COMM_STATE_IDLE && engine->m_nPrevCommState == COMM_STATE_IDLE;
    }
    // Idle, and no send walk about to start.
    bool Settled() const
    {
        // A modified bank holds slots marked to send, which the idle tick turns into a send walk.
        // A next state other than -1 is still queued. Either one means the engine is not done.
        return InIdle() && !engine->GetPresetBank().IsModified() && engine->m_nNextCommState == -1;
    }
    bool RunToSettled(int maxTicks = 3000, int pumpMs = kPumpMs)
    {
        // Returns false if the engine has not settled within `maxTicks` ticks.
        return engine->TickUntil([this] { return Settled(); }, maxTicks, pumpMs);
    }
    // Short-circuits: a failed plug runs no ticks, and success also needs the connection's full
    // read to have finished.
    bool Connect() { return pedal->plug() && RunToSettled() && engine->m_bPresetsRead; }

    // Commands that begin with `prefix`, from position `from` of the record on.
    std::vector<std::string> Commands(const std::string& prefix, size_t from = 0) const
    {
        const auto all = pedal->commands();
        std::vector<std::string> picked;
        // A `from` beyond the end of the record yields an empty list. `rfind(prefix, 0) == 0` is a
        // prefix test, so "Preset" matches "Preset0A".
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0)
                picked.push_back(all[i]);
        return picked;
    }
    // The slot numbers of the record lines sent from position `from` on.
    std::vector<int> SentSlots(size_t from) const
    {
        std::vector<int> slots;
        const auto all = pedal->commands();
        for (size_t i = from; i < all.size(); ++i)
        {
            const auto& c = all[i];
            // A record line is told apart from commands such as "StPrst" by being longer than 20
            // characters and starting with two hex digits, which give the slot: a line starting
            // "4D" counts as slot 77.
            if (c.size() > 20 && std::isxdigit(static_cast<unsigned char>(c[0]))
                && std::isxdigit(static_cast<unsigned char>(c[1])))
                slots.push_back(std::stoi(c.substr(0, 2), nullptr, 16));
        }
        return slots;
    }
    size_t CommandCount() const { return pedal->commands().size(); }

    // The bank slot's image as it would be sent, for byte comparison with the pedal's stored
    // image.
    Image SlotImage(int slot) { return engine->GetPresetBank().GetSlot(slot)->BuildImage(); }

    ::testing::AssertionResult BankEqualsPedal()
    {
        // Checks all 128 slots and reports only the first one that differs.
        for (int i = 0; i < 128; ++i)
            if (SlotImage(i) != pedal->presetImage(i))
                return ::testing::AssertionFailure() << "slot " << i << " differs";
        return ::testing::AssertionSuccess();
    }

    qvtest::TempFolder library { "qvlibrary" };
    enginetest::FakeDevices devices;
    std::unique_ptr<qvsim::PedalSim> pedal;
    std::unique_ptr<PresetEngine> engine;
};

// Inclusive range of read requests: (4, 10) gives "Preset04" to "Preset0A", seven entries. `from`
// greater than `to` gives an empty list.
std::vector<std::string> PresetRequests(int from, int to)
{
    std::vector<std::string> requests;
    for (int i = from; i <= to; ++i)
        requests.push_back("Preset" + Hex2(i));
    return requests;
}

// The slots of an archive file, read back by a bank of its own.
std::vector<Image> ArchiveImages(const juce::File& file, int model)
{
    PresetBank bank;
    juce::String error;
    std::vector<Image> images;
    // A failed load returns an empty vector, so the callers' size assertions catch it instead of
    // indexing past the end.
    if (!bank.LoadArchiveData(qvtest::readBytes(file), model, error))
        return images;
    for (int i = 0; i < 128; ++i)
        images.push_back(bank.GetSlot(i)->BuildImage());
    return images;
}

// The three models every model-wide test loops over.
const int kModels[] = { DEVICE_VELORAN, DEVICE_GLASS_MOOR, DEVICE_LOW_TIDE };
} // namespace

TEST(PresetTransfer, ConnectionReadsAllPresetsAndBackupWritesThemByteForByte)
{
    for (int model : kModels)
    {
        SCOPED_TRACE(model);
        PresetRig rig(model);
        // A name with bytes above 127 and no terminator travels unchanged.
        Image odd = qvsim::defaultPresetImage(model, 9);
        odd[2] = 0xE9;
        odd[17] = 'z';
        rig.pedal->setPresetImage(9, odd);

        ASSERT_TRUE(rig.Connect());
        auto& engine = *rig.engine;
        // Exactly 128 requests in slot order, with no request repeated.
        EXPECT_EQ(rig.Commands("Preset"), PresetRequests(0, 127));
        EXPECT_TRUE(rig.BankEqualsPedal());
        EXPECT_TRUE(engine.StatusHas("Presets received."));
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Get Presets (0%)"));
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Get Presets (100%)"));
        EXPECT_TRUE(engine.ConsoleHas("<ORANGE>Get Presets (1/128)"));
        // A plain read must leave no slot marked to send, or the idle walk would write the pedal
        // straight back.
        EXPECT_EQ(engine.GetPresetBank().CountSlotsToSend(), 0);

        const auto target = rig.library.file().getChildFile("mine.psx");
        // The scripted save dialog answers the backup's prompt with this file.
        engine.dialogs->saveFile = target;
        // Record position before the backup, so the checks below see only the commands the backup
        // caused.
        const size_t before = rig.CommandCount();
        ASSERT_TRUE(engine.BackupPresets());
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Backup presets..."));
        ASSERT_TRUE(rig.RunToSettled());
        EXPECT_EQ(rig.Commands("Preset", before), PresetRequests(0, 127)) << "a backup reads every preset again";
        ASSERT_TRUE(target.existsAsFile());
        const auto images = ArchiveImages(target, model);
        ASSERT_EQ(images.size(), 128u);
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ(images[static_cast<size_t>(i)], rig.pedal->presetImage(i)) << "slot " << i;
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Presets saved."));
        // On failure, the pedal's whole command record is dumped for diagnosis.
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
        EXPECT_TRUE(engine.alerts.empty());
    }
}

TEST(PresetTransfer, RestoreOfAnEditedArchiveSendsTheChangedSlotsOnly)
{
    for (int model : kModels)
    {
        SCOPED_TRACE(model);
        PresetRig rig(model);
        ASSERT_TRUE(rig.Connect());
        auto& engine = *rig.engine;

        // An archive of what the pedal holds, with slots 5 and 77 edited.
        const auto archive = rig.library.file().getChildFile("edited.psx");
        {
            // A separate bank is initialised slot by slot and filled from the engine's bank, so
            // editing it leaves the engine's slots unmarked.
            PresetBank copy;
            for (int i = 0; i < 128; ++i)
            {
                copy.GetSlot(i)->Init(&copy, model, true);
                copy.GetSlot(i)->AssignContents(*engine.GetPresetBank().GetSlot(i));
            }
            copy.GetSlot(5)->SetName("Edited five");
            copy.GetSlot(77)->SetName("Edited 77");
            // Settings word 0 is passed here, unlike the settings test below, which passes a
            // packed word.
            const auto data = copy.BuildArchiveData(model, 0);
            ASSERT_TRUE(archive.replaceWithData(data.getData(), data.getSize()));
        }
        // The expected result is what the archive decodes to, not the in-memory copy, so the
        // comparison covers the archive round trip too.
        const auto wanted = ArchiveImages(archive, model);
        ASSERT_EQ(wanted.size(), 128u);

        engine.dialogs->loadFile = archive;
        const size_t before = rig.CommandCount();
        ASSERT_TRUE(engine.RestorePresets());
        ASSERT_TRUE(rig.RunToSettled());

        // The walk always starts at slot 0, then the marked slots in order.
        EXPECT_EQ(rig.SentSlots(before), (std::vector<int> { 0, 5, 77 }));
        // Each record is preceded by its own "StPrst", hence one per sent slot: 0, 5 and 77.
        EXPECT_EQ(rig.Commands("StPrst", before).size(), 3u);
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ(rig.pedal->presetImage(i), wanted[static_cast<size_t>(i)]) << "slot " << i;
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Restoring presets..."));
        EXPECT_TRUE(engine.StatusHas("<ORANGE>Presets transfered."));
        // After a successful restore no mark remains, so the idle walk has nothing left to send.
        EXPECT_EQ(engine.GetPresetBank().CountSlotsToSend(), 0);
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

TEST(PresetTransfer, OneSlotActionsChangeExactlyWhatTheyName)
{
    PresetRig rig(DEVICE_VELORAN);
    ASSERT_TRUE(rig.Connect());
    auto& engine = *rig.engine;
    auto& bank = engine.GetPresetBank();
    std::vector<Image> expected;
    for (int i = 0; i < 128; ++i)
        expected.push_back(rig.pedal->presetImage(i));
    // Compares the pedal against `expected`, which each step below updates by just the slots its
    // action should change.
    const auto pedalEquals = [&] {
        for (int i = 0; i < 128; ++i)
            if (rig.pedal->presetImage(i) != expected[static_cast<size_t>(i)])
                return ::testing::AssertionFailure() << "slot " << i << " differs";
        return ::testing::AssertionSuccess();
    };

    // Move: slot 10 onto 4 re-reads 4 to 10, puts the old 10 at 4 and the old
    // 4 to 9 at 5 to 10, and the idle walk sends slot 0 and those seven.
    size_t before = rig.CommandCount();
    // Moves the preset in slot 10 to slot 4 after reading the affected range again.
    ASSERT_TRUE(engine.GetPresetTransfer().MoveSlotAfterRead(10, 4));
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.Commands("Preset", before), PresetRequests(4, 10));
    EXPECT_EQ(rig.SentSlots(before), (std::vector<int> { 0, 4, 5, 6, 7, 8, 9, 10 }));
    // Rotating [4, 11) so that the old element 10 comes first shifts old 4..9 up to 5..10,
    // matching the move described above.
    std::rotate(expected.begin() + 4, expected.begin() + 10, expected.begin() + 11);
    EXPECT_TRUE(pedalEquals());

    // Rename: the slot is read again, renamed, and sent.
    engine.dialogs->names = { "Bright Lead" };
    before = rig.CommandCount();
    ASSERT_TRUE(engine.GetPresetTransfer().RenameSlotAfterRead(7));
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.Commands("Preset", before), PresetRequests(7, 7));
    EXPECT_EQ(rig.SentSlots(before), (std::vector<int> { 0, 7 }));
    PresetRecord renamed(nullptr, DEVICE_VELORAN, false);
    // Parses the pedal's stored text for slot 7 back into a record, with trailing whitespace
    // trimmed, to check the name it now holds.
    ASSERT_TRUE(renamed.ParseSerialized(juce::String(qvsim::presetText(rig.pedal->presetImage(7))).trimEnd(), 7,
                                        DEVICE_VELORAN));
    EXPECT_EQ(renamed.GetName(), "Bright Lead");
    // The rename changed slot 7's bytes, so the pedal's new image becomes the expectation. Every
    // other slot must be unchanged.
    expected[7] = rig.pedal->presetImage(7);
    EXPECT_TRUE(pedalEquals());

    // Export: the slot is read again and written as one library file.
    before = rig.CommandCount();
    ASSERT_TRUE(engine.GetPresetTransfer().ExportSlotAfterRead(12));
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.Commands("Preset", before), PresetRequests(12, 12));
    // An export only reads and writes a file, so no record goes to the pedal.
    EXPECT_TRUE(rig.SentSlots(before).empty());
    // Non-recursive listing: the export must have written exactly one file into the library, named
    // after the slot.
    const auto files = rig.library.file().findChildFiles(juce::File::findFiles, false, "*");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].getFileName(), bank.GetSlot(12)->GetFileName());
    EXPECT_EQ(engine.libraryRefreshes, 1);
    // The scan must find that one file as library preset 0, whose image matches the pedal's slot
    // 12.
    ASSERT_EQ(bank.ScanPresetLibrary(rig.library.file(), DEVICE_VELORAN).size(), 1);
    EXPECT_EQ(bank.GetLibraryPreset(0)->BuildImage(), rig.pedal->presetImage(12));

    // Import: the library preset replaces slot 20 and only it is sent (after 0).
    before = rig.CommandCount();
    // Imports library preset 0 into slot 20. This marks it to send, and the idle walk then sends
    // it after slot 0.
    ASSERT_TRUE(bank.ImportSinglePreset(0, 20));
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.SentSlots(before), (std::vector<int> { 0, 20 }));
    // The library preset came from slot 12, which is unchanged on the pedal, so slot 20 must now
    // equal it.
    expected[20] = expected[12];
    EXPECT_TRUE(pedalEquals());
    EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
}

TEST(PresetTransfer, FaultyPedalEndsTheWalkAtTheSlotWithMarksKept)
{
    // `duringRead` chooses whether the fault hits the read of a BACKUP or the send of a changed
    // slot.
    struct Case
    {
        const char* what;
        bool duringRead;
        void (*setUp)(qvsim::PedalFaults&);
    };
    const Case cases[] = {
        { "bad records", true, [](qvsim::PedalFaults& f) { f.badChecksum = qvsim::FaultRule::always("Preset"); } },
        { "no GO", false, [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("StPrst"); } },
        { "ERR to StPrst", false, [](qvsim::PedalFaults& f) { f.errToStPrst = qvsim::FaultRule::always(); } },
        { "OK in place of GO", false, [](qvsim::PedalFaults& f) { f.okInsteadOfGo = qvsim::FaultRule::always(); } },
        { "no OK", false, [](qvsim::PedalFaults& f) { f.noReply = qvsim::FaultRule::always("record"); } },
        { "ERR to the record", false, [](qvsim::PedalFaults& f) { f.errToRecord = qvsim::FaultRule::always(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PresetRig rig(DEVICE_VELORAN);
        auto& engine = *rig.engine;
        auto& bank = engine.GetPresetBank();
        qvsim::PedalFaults faults;
        c.setUp(faults);

        if (c.duringRead)
        {
            // The read of a BACKUP stops at its first slot.
            ASSERT_TRUE(rig.Connect());
            // Faults are set only after the connection, so the connection's own read is clean.
            rig.pedal->setFaults(faults);
            engine.dialogs->saveFile = rig.library.file().getChildFile("never.psx");
            ASSERT_TRUE(engine.BackupPresets());
        }
        else
        {
            ASSERT_TRUE(rig.Connect());
            rig.pedal->setFaults(faults);
            // Renaming slot 3 marks it, so the next idle tick starts a send walk into the faulty
            // pedal.
            bank.GetSlot(3)->SetName("Changed");
        }
        // The pedal's slot 3 before any send, to show later that the failed walk left it
        // untouched.
        const Image slot3 = rig.pedal->presetImage(3);

        // Three failures of one slot, each bounded by its time-out (2 s read,
        // 0.5 s send, in 1 ms ticks): well within this many ticks.
        ASSERT_TRUE(rig.engine->TickUntil([&] { return !engine.alerts.empty(); }, 8000, 1)) << engine.m_nCommState;
        // Once the alert is raised, the engine must reach idle within 20 one-millisecond ticks.
        ASSERT_TRUE(rig.engine->TickUntil([&] { return rig.InIdle(); }, 20, 1));
        EXPECT_EQ(engine.alerts.size(), 1u);
        // A read passes over a slot with broken records, but stops after three
        // such slots in a row.
        const juce::String failedSlot =
            c.duringRead ? "Presets 1 (01A) to 3 (01C) could not be read" : "Preset 1 (01A) could not be sent";
        EXPECT_TRUE(engine.alerts[0].message.startsWith(failedSlot)) << engine.alerts[0].message;
        // The failure also becomes the current status line, in red.
        EXPECT_EQ(engine.GetCurrentStatusLine(), "<RED>" + engine.alerts[0].message);
        EXPECT_FALSE(engine.IsProgressWindowOpen());
        EXPECT_TRUE(engine.m_bErrorFlag);

        // It stays idle: no new walk starts by itself, and nothing was written.
        const size_t commands = rig.CommandCount();
        engine.Ticks(300, 1);
        EXPECT_EQ(engine.m_nCommState, COMM_STATE_IDLE);
        // No new commands in 300 ticks: the kept marks do not restart the walk.
        EXPECT_EQ(rig.CommandCount(), commands);
        EXPECT_EQ(engine.alerts.size(), 1u);
        if (c.duringRead)
        {
            EXPECT_FALSE(rig.library.file().getChildFile("never.psx").exists());
            // Slots after the failed ones stay marked for reading, up to the last slot.
            EXPECT_TRUE(bank.GetSlot(1)->m_bPendingRead);
            EXPECT_TRUE(bank.GetSlot(127)->m_bPendingRead);
            // The backup belonged to the failed read: a later good read saves nothing.
            rig.pedal->setFaults({});
            // A fresh read with faults cleared must fill the bank again without writing the
            // abandoned backup.
            engine.RefreshPresets();
            ASSERT_TRUE(rig.RunToSettled());
            EXPECT_TRUE(rig.BankEqualsPedal());
            EXPECT_FALSE(rig.library.file().getChildFile("never.psx").exists());
        }
        else
        {
            // The change is still marked to be sent and the pedal's slot untouched.
            EXPECT_TRUE(bank.GetSlot(3)->IsPendingSend());
            EXPECT_EQ(rig.pedal->presetImage(3), slot3);
        }
    }
}

TEST(PresetTransfer, RepliesInPiecesStillMovePresets)
{
    qvsim::PedalFaults faults;
    // Every reply arrives in parts, 3 ms apart.
    faults.splitReply = qvsim::FaultRule::always();
    faults.splitGapMs = 3;
    PresetRig rig(DEVICE_GLASS_MOOR, faults);
    ASSERT_TRUE(rig.Connect());
    EXPECT_TRUE(rig.BankEqualsPedal());
    // The rename marks slot 40, and RunToSettled lets the idle walk send it through the split
    // replies.
    rig.engine->GetPresetBank().GetSlot(40)->SetName("In pieces");
    ASSERT_TRUE(rig.RunToSettled());
    EXPECT_EQ(rig.pedal->presetImage(40), rig.SlotImage(40));
    EXPECT_TRUE(rig.engine->alerts.empty());
    EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
}

TEST(PresetTransfer, UnplugInTheMiddleOfAWalkLeavesACleanStateAndTheNextConnectionReadsAll)
{
    struct Case
    {
        const char* what;
        const char* command;
        bool backup;
        std::vector<int> sentAgain; // after the read of the next connection
    };
    // The send walk is cut at the record of slot 9 (0 and 2 went before): the
    // same pedal gets the changes it had not acknowledged after its read.
    for (const auto& c : { Case { "read walk of a backup", "Preset", true, {} },
                           Case { "send walk", "record", false, { 0, 9, 33, 60 } } })
    {
        SCOPED_TRACE(c.what);
        PresetRig rig(DEVICE_LOW_TIDE);
        auto& engine = *rig.engine;
        auto& bank = engine.GetPresetBank();
        ASSERT_TRUE(rig.Connect());

        qvsim::PedalFaults faults;
        // Unplugs on the third command matching `command`. For "record" that is slot 9's record,
        // after those of slots 0 and 2.
        faults.unplug = qvsim::FaultRule::nth(c.command, 3);
        rig.pedal->setFaults(faults);
        if (c.backup)
        {
            engine.dialogs->saveFile = rig.library.file().getChildFile("never.psx");
            ASSERT_TRUE(engine.BackupPresets());
        }
        else
        {
            // Four marked slots. The idle walk sends 0, then 2, 9, 33 and 60 in order.
            for (int slot : { 2, 9, 33, 60 })
                bank.GetSlot(slot)->SetName("Unsent " + juce::String(slot));
        }

        // First wait for the simulator to be unplugged, then for the engine to drop the device and
        // go back to scanning.
        ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.pedal->isPlugged(); }, 3000, kPumpMs));
        ASSERT_TRUE(rig.engine->TickUntil(
            [&] { return engine.m_nCommState == COMM_SCAN_FOR_DEVICES && engine.m_nDeviceIndex == DEVICE_NONE; }, 400,
            5));
        EXPECT_FALSE(engine.IsPortOpen());
        EXPECT_FALSE(engine.m_bPresetsRead);
        EXPECT_FALSE(engine.IsProgressWindowOpen());
        // An unplug raises no alert, unlike a pedal fault.
        EXPECT_EQ(engine.alerts.size(), 0u);
        // Nothing half-written: the library holds no archive and no partial file.
        EXPECT_TRUE(rig.library.file().findChildFiles(juce::File::findFilesAndDirectories, false, "*").isEmpty());

        // Plugged in again: every preset is read once more, what was not sent
        // goes now, and idle stays idle.
        rig.pedal->setFaults({});
        const size_t before = rig.CommandCount();
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.RunToSettled(4000));
        EXPECT_TRUE(engine.m_bPresetsRead);
        EXPECT_EQ(rig.Commands("Preset", before), PresetRequests(0, 127));
        // The backup case sends nothing. The send case sends 0 again and the slots whose records
        // were not acknowledged. Slot 2 was taken before the cut, so it is not resent.
        EXPECT_EQ(rig.SentSlots(before), c.sentAgain);
        EXPECT_TRUE(rig.BankEqualsPedal());
        if (!c.backup)
        {
            for (int slot : { 2, 9, 33, 60 })
                EXPECT_EQ(bank.GetSlot(slot)->GetName(), "Unsent " + juce::String(slot));
        }
        EXPECT_FALSE(rig.library.file().getChildFile("never.psx").exists());
    }
}

TEST(PresetTransfer, ArchiveSettingsLastOnlyForTheRestoreThatLoadedThem)
{
    struct Case
    {
        const char* what;
        bool unplug;
    };
    for (const auto& c : { Case { "the walk fails", false }, Case { "the pedal is unplugged", true } })
    {
        SCOPED_TRACE(c.what);
        PresetRig rig(DEVICE_VELORAN);
        ASSERT_TRUE(rig.Connect());
        auto& engine = *rig.engine;
        auto& bank = engine.GetPresetBank();

        const auto archive = rig.library.file().getChildFile("with-settings.psx");
        {
            PresetBank copy;
            for (int i = 0; i < 128; ++i)
            {
                copy.GetSlot(i)->Init(&copy, DEVICE_VELORAN, true);
                copy.GetSlot(i)->AssignContents(*bank.GetSlot(i));
            }
            copy.GetSlot(6)->SetName("With settings");
            ArchiveSettings settings;
            settings.midiChannel = 5;
            settings.tempoMode = 1;
            settings.dryKill = 2;
            settings.pingPong = 1;
            // The settings are packed into the word the archive carries, unlike the zero used in
            // the restore test above.
            const auto data = copy.BuildArchiveData(DEVICE_VELORAN, PackSettingsWord(settings));
            ASSERT_TRUE(archive.replaceWithData(data.getData(), data.getSize()));
        }

        qvsim::PedalFaults faults;
        // Either one unplug at the first "StPrst" or an ERR to every "StPrst". Both end the
        // restore's walk early.
        if (c.unplug)
            faults.unplug = qvsim::FaultRule::once("StPrst");
        else
            faults.errToStPrst = qvsim::FaultRule::always();
        rig.pedal->setFaults(faults);
        engine.dialogs->loadFile = archive;
        ASSERT_TRUE(engine.RestorePresets());
        // Two ticks are enough for the restore to enter the set-preset state, while the loaded
        // settings are still held.
        engine.Tick(kPumpMs);
        engine.Tick(kPumpMs);
        ASSERT_EQ(engine.m_nCommState, COMM_SET_PRESET);
        ASSERT_TRUE(bank.IsSettingsPresent()) << "the restore carries the archive's settings";

        // An unplug ends in scanning for devices, and a failed walk ends in idle. Either way the
        // settings must be gone.
        const int endState = c.unplug ? COMM_SCAN_FOR_DEVICES : COMM_STATE_IDLE;
        ASSERT_TRUE(engine.TickUntil([&] { return engine.m_nCommState == endState; }, 8000, 1));
        EXPECT_FALSE(bank.IsSettingsPresent()) << "no later write may use them";
    }
}

TEST(PresetTransfer, AutomaticBackupOnlyFromPresetsReadInThisConnection)
{
    PresetRig rig(DEVICE_GLASS_MOOR);
    auto& engine = *rig.engine;
    // Before any connection there is no read, so an automatic backup is refused.
    EXPECT_FALSE(engine.BackupPresets(true)) << "nothing read yet";
    ASSERT_TRUE(rig.Connect());

    ASSERT_TRUE(engine.BackupPresets(true));
    const auto backup = engine.GetPresetBank().GetLastArchive();
    ASSERT_TRUE(backup.existsAsFile());
    EXPECT_EQ(backup.getFileName(), "AutoBackup.psx");
    // The backup is recorded as a pending restore under this pedal's model and key, and that entry
    // points at the same file.
    const auto* pending = engine.GetPresetBank().Debts().RestoreOf({ DEVICE_GLASS_MOOR, "QV-000123" });
    ASSERT_NE(pending, nullptr) << "it belongs to this pedal";
    EXPECT_EQ(pending->GetFile(), backup);
    const auto images = ArchiveImages(backup, DEVICE_GLASS_MOOR);
    ASSERT_EQ(images.size(), 128u);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(images[static_cast<size_t>(i)], rig.pedal->presetImage(i)) << "slot " << i;

    // A slot still waiting for its read is not backed up as if it were read:
    // its entry stays empty, and a load leaves that slot alone.
    engine.GetPresetBank().GetSlot(50)->m_bPendingRead = true;
    ASSERT_TRUE(engine.BackupPresets(true));
    const auto partial = engine.GetPresetBank().GetLastArchive();
    // A second automatic backup gets a "(2)" name instead of overwriting the first.
    EXPECT_EQ(partial.getFileName(), "AutoBackup(2).psx");
    PresetBank loaded;
    // Every slot is named "Untouched" first, so the load shows which slots it actually wrote.
    for (int i = 0; i < 128; ++i)
        loaded.GetSlot(i)->SetName("Untouched");
    juce::String error;
    ASSERT_TRUE(loaded.LoadArchiveData(qvtest::readBytes(partial), DEVICE_GLASS_MOOR, error)) << error;
    for (int i = 0; i < 128; ++i)
    {
        if (i == 50)
        {
            EXPECT_EQ(loaded.GetSlot(i)->GetName(), "Untouched");
        }
        else
        {
            EXPECT_EQ(loaded.GetSlot(i)->BuildImage(), rig.pedal->presetImage(i)) << "slot " << i;
        }
    }

    // Nothing read at all: nothing to back up.
    for (int i = 0; i < 128; ++i)
        engine.GetPresetBank().GetSlot(i)->m_bPendingRead = true;
    // With every slot pending a read there is nothing to back up, and the call reports failure.
    EXPECT_FALSE(engine.BackupPresets(true));
}

// A Veloran on a plain pseudo-terminal that the test answers itself, idle,
// with slot 0 changed (named `name`) and so waiting to be sent.
struct OneSlotToSend
{
    explicit OneSlotToSend(const char* name)
    {
        // `ready` is false unless the pseudo-terminal opened, the device was added and the scan
        // found a Veloran. The statements below run either way, so each test asserts `ready`
        // first.
        ready = pty.ok() && devices.add("ttyACM0", "7b3d", "a1c4", pty.slavePath())
                && engine.ScanSerialPorts(DEVICE_VELORAN) == DEVICE_VELORAN;
        engine.SetDeviceIndex(DEVICE_VELORAN);
        engine.m_strPresetFolder = library.path();
        auto& bank = engine.GetPresetBank();
        // Only slot 0 is initialised and renamed. That marks it, and setting both states to idle
        // lets the next tick start the send walk.
        bank.GetSlot(0)->Init(&bank, DEVICE_VELORAN, true);
        bank.GetSlot(0)->SetName(name);
        engine.m_nCommState = engine.m_nPrevCommState = COMM_STATE_IDLE;
    }

    enginetest::PlainPty pty;
    enginetest::FakeDevices devices;
    qvtest::TempFolder library { "qvlibrary" };
    PresetEngine engine { library.file() };
    bool ready = false;
};

TEST(PresetTransfer, GoToTheRecordIsAnsweredOnlySoOften)
{
    // A device that says "GO" to everything: the record is sent again, but the
    // slot fails on the third time and the walk ends.
    OneSlotToSend rig("Answered GO");
    ASSERT_TRUE(rig.ready);
    auto& pty = rig.pty;
    auto& engine = rig.engine;
    auto& bank = engine.GetPresetBank();

    int starts = 0;
    int records = 0;
    // Stops at the first alert, or after 40 ticks if none comes.
    for (int i = 0; i < 40 && engine.alerts.empty(); ++i)
    {
        engine.Tick();
        const auto sent = pty.readAll(200);
        if (sent.empty())
            continue;
        // The exact "StPrst" counts as a start, and any long line counts as a record. Every write
        // is answered "GO", even where "OK" is expected.
        if (sent == "StPrst")
            ++starts;
        else if (sent.size() > 20)
            ++records;
        pty.write("GO\r\n");
        // Waits for the engine to see the reply before the next tick handles it.
        qvtest::pumpUntil([&] { return engine.HasSerialResponse(); }, 2000);
    }
    EXPECT_EQ(starts, 1);
    // One start and three tries of the record, then the slot fails, and the mark on slot 0 is
    // kept.
    EXPECT_EQ(records, 3);
    ASSERT_EQ(engine.alerts.size(), 1u);
    EXPECT_TRUE(engine.alerts[0].message.startsWith("Preset 1 (01A) could not be sent")) << engine.alerts[0].message;
    EXPECT_TRUE(bank.GetSlot(0)->IsPendingSend());
}

TEST(PresetTransfer, OnlyAnExactGoAndAnExactOkMoveTheSendOn)
{
    // go: the reply to "StPrst" that has the record sent; ok: the reply to the
    // record that counts it as taken.
    struct Case
    {
        const char* reply;
        bool go;
        bool ok;
    };
    // Only an exact "GO" to "StPrst" and an exact "OK" to the record count. Longer words that
    // begin with them, ERR, and an empty line all fail.
    const Case cases[] = {
        { "GO", true, false },    { "GOX", false, false }, { "GONE", false, false }, { "OK", false, true },
        { "OKAY", false, false }, { "ERR", false, false }, { "", false, false },
    };
    for (const auto& c : cases)
    {
        for (const bool toRecord : { false, true })
        {
            SCOPED_TRACE(std::string("\"") + c.reply + (toRecord ? "\" to the record" : "\" to StPrst"));
            OneSlotToSend rig("Exact replies");
            ASSERT_TRUE(rig.ready);
            auto& pty = rig.pty;
            auto& engine = rig.engine;
            auto& bank = engine.GetPresetBank();

            // The idle tick starts the walk; its entry sends "StPrst".
            std::string sent;
            // Ticks up to five times until the walk's first write appears.
            for (int i = 0; i < 5 && sent.empty(); ++i)
            {
                engine.Tick();
                sent = pty.readAll(100);
            }
            ASSERT_EQ(sent, "StPrst");
            if (toRecord)
            {
                pty.write("GO\r\n");
                ASSERT_TRUE(qvtest::pumpUntil([&] { return engine.HasSerialResponse(); }, 2000));
                engine.Tick();
                sent = pty.readAll(200);
                ASSERT_GT(sent.size(), 20u) << "the record";
            }

            pty.write(std::string(c.reply) + "\r\n");
            // The empty case still sends the line ending, so the engine gets an empty reply rather
            // than silence.
            qvtest::pumpUntil([&] { return engine.HasSerialResponse(); }, 300);
            engine.Ticks(3);
            sent = pty.readAll(200);
            // A record is any long write other than "StPrst".
            const bool recordSent = sent.size() > 20 && sent != "StPrst";
            if (toRecord)
            {
                // Only "OK" to the record clears slot 0's mark and ends the walk in idle.
                EXPECT_EQ(!bank.GetSlot(0)->IsPendingSend(), c.ok);
                EXPECT_EQ(engine.m_nCommState == COMM_STATE_IDLE, c.ok) << engine.m_nCommState;
            }
            else
            {
                // A reply to "StPrst" can at most bring the record. The slot stays marked because
                // no "OK" has come yet.
                EXPECT_EQ(recordSent, c.go) << sent;
                EXPECT_TRUE(bank.GetSlot(0)->IsPendingSend());
            }
        }
    }
}

TEST(PresetTransfer, SendProgressCountsTheRecordsOfTheWalk)
{
    // The walk sends slot 0 and then the marked slots: the position counts
    // those records.
    struct Case
    {
        std::vector<int> marked;
        const char* first;
        const char* last;
    };
    // The total counts slot 0 plus the other marked slots, so {0} gives one record and {5} gives
    // two. With five records the cases expect lines at records 1 and 4, so walks of up to three
    // records show only the first position.
    const Case cases[] = {
        { { 0 }, "<ORANGE>Put Presets (1/1)", "<ORANGE>Put Presets (1/1)" },
        { { 5 }, "<ORANGE>Put Presets (1/2)", "<ORANGE>Put Presets (1/2)" },
        { { 3, 9 }, "<ORANGE>Put Presets (1/3)", "<ORANGE>Put Presets (1/3)" },
        // Every fourth record the position is written again.
        { { 1, 2, 3, 4 }, "<ORANGE>Put Presets (1/5)", "<ORANGE>Put Presets (4/5)" },
    };
    PresetRig rig(DEVICE_GLASS_MOOR);
    ASSERT_TRUE(rig.Connect());
    auto& engine = *rig.engine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        // Cleared per case, so lines from the previous walk are not counted.
        engine.consoleHistory.clear();
        for (int slot : c.marked)
            engine.GetPresetBank().GetSlot(slot)->SetName("Count " + juce::String(slot));
        ASSERT_TRUE(rig.RunToSettled());
        juce::StringArray put;
        for (const auto& line : engine.consoleHistory)
            if (line.startsWith("<ORANGE>Put Presets ("))
                put.add(line);
        ASSERT_FALSE(put.isEmpty());
        EXPECT_EQ(put[0], c.first);
        EXPECT_EQ(put[put.size() - 1], c.last);
    }
}

TEST(PresetTransfer, ReadPassesOverASlotWhoseRecordsAreAlwaysBrokenAndNamesIt)
{
    qvsim::PedalFaults faults;
    faults.badChecksumSlot = 40;
    PresetRig rig(DEVICE_VELORAN, faults);
    auto& engine = *rig.engine;
    ASSERT_TRUE(rig.pedal->plug());
    // Waits for both the alert and idle, since the alert comes at the end of the read.
    ASSERT_TRUE(engine.TickUntil([&] { return !engine.alerts.empty() && rig.InIdle(); }, 6000, kPumpMs));

    // 130 requests: 127 good slots asked once, plus three tries of slot 40.
    EXPECT_EQ(rig.Commands("Preset").size(), 130u) << "slot 40 asked three times, every other slot once";
    EXPECT_EQ(engine.alerts.size(), 1u);
    EXPECT_EQ(engine.alerts[0].message, "Preset 41 (11A) could not be read (bad record).");
    EXPECT_FALSE(engine.m_bPresetsRead) << "the read is not complete";
    // Slot 40 is the only one left unread, and every other slot matches the pedal.
    EXPECT_EQ(engine.GetPresetTransfer().UnreadSlots(), juce::Array<int>({ 40 }));
    for (int i = 0; i < 128; ++i)
    {
        if (i != 40)
        {
            EXPECT_EQ(rig.SlotImage(i), rig.pedal->presetImage(i)) << "slot " << i;
        }
    }
    // Consecutive slots merge into "first to last" ranges, and lone slots stand by themselves. The
    // numbers shown are the slot plus one, e.g. slot 40 shows as 41.
    EXPECT_EQ(PresetTransferStates::SlotListText({ 0, 1, 2, 40, 126, 127 }),
              "1 (01A) to 3 (01C), 41 (11A), 127 (32C) to 128 (32D)");
}
