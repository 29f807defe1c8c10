// The pending automatic restores, kept per pedal by PedalDebts, as sequences
// of the events that move them: the backup, the pedal's hand-over to its
// bootloader, the erase, the end of the update flow, a pedal identified by its
// serial number, acknowledged records, the settings, a stop, the tool closed
// and started again -- for the pedal itself and for a second pedal.
#include "common/TestSupport.h"
#include "presets/PedalDebts.h"
#include "presets/PresetBank.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using State = PendingRestore::State;
using Verdict = PendingRestore::Verdict;

// Both pedals are model 1 with no socket given, so across these sequences only the serial number
// tells the pedal from the second one.
const char* const kOwn = "QV-000123";
const char* const kOther = "QV-999999";
const PedalDebts::Pedal kOwnPedal { 1, kOwn, {} };
const PedalDebts::Pedal kOtherPedal { 1, kOther, {} };
// Two different checksums let a case check that the pedal's pending restore still holds its own
// checksum after the second pedal's backup has been written.
const char* const kChecksum = "0123456789abcdef0123456789abcdef";
const char* const kOtherChecksum = "fedcba9876543210fedcba9876543210";

// Holds the unit under test together with what the events produced: one verdict per identification
// in the order they came, the log lines, and a count of change notifications. The bank is used
// only to hand to ToolClosed on a restart.
struct Played
{
    // Kept behind a pointer because a restart throws the unit away and reads a new one from the
    // stored text.
    std::unique_ptr<PedalDebts> unit = std::make_unique<PedalDebts>();
    std::unique_ptr<PresetBank> bank = std::make_unique<PresetBank>();
    std::vector<Verdict> verdicts;
    juce::StringArray log;
    int changes = 0;

    // The callbacks belong to the unit, not to Played, so Hook has to be called again for each new
    // unit or a restarted unit's log lines and changes go uncounted.
    void Hook()
    {
        unit->onLog = [this](const juce::String& text) { log.add(text); };
        unit->onChange = [this](bool) { ++changes; };
    }
};

// Applies space-separated events to the pedal (kOwn) and to a second pedal
// (kOther):
//   backup, backup-noserial, handover, erase, ended, own, other, ack:N,
//   settings, stopped, restart (closed, then a new unit from the stored text);
//   other-backup, other-handover: the second pedal's update;
//   other-ack:N, other-settings: the second pedal's restore (after "other").
Played Play(const std::string& events, const juce::File& file, const juce::File& otherFile = {})
{
    Played run;
    run.Hook();
    std::istringstream words(events);
    std::string e;
    // One empty record serves every ack event; these cases check which slots were acknowledged,
    // never what they held.
    const PresetRecord record;
    while (words >> e)
    {
        // Each word maps onto one PedalDebts call; only "own" and "other" add a verdict. The
        // "other-ack" and "other-settings" words make the same calls as "ack" and "settings", so
        // which pedal they act on depends on which pedal was identified before them.
        if (e == "backup")
            run.unit->BackupWritten(file, kOwnPedal, kChecksum);
        else if (e == "backup-noserial")
            run.unit->BackupWritten(file, { 1, "None" }, kChecksum);
        else if (e == "handover")
            run.unit->HandedOver(kOwnPedal);
        else if (e == "erase")
            run.unit->Erased();
        else if (e == "ended")
            run.unit->UpdateEnded();
        else if (e == "own")
            run.verdicts.push_back(run.unit->PedalIdentified(kOwnPedal));
        else if (e == "other")
            run.verdicts.push_back(run.unit->PedalIdentified(kOtherPedal));
        else if (e.rfind("ack:", 0) == 0 || e.rfind("other-ack:", 0) == 0)
            run.unit->RecordAcknowledged(std::stoi(e.substr(e.find(':') + 1)), record);
        else if (e == "settings" || e == "other-settings")
            run.unit->SettingsSet();
        else if (e == "stopped")
            run.unit->Stopped();
        else if (e == "other-backup")
            run.unit->BackupWritten(otherFile, kOtherPedal, kOtherChecksum);
        else if (e == "other-handover")
            run.unit->HandedOver(kOtherPedal);
        else if (e == "restart")
        {
            // ToolClosed runs before ToText, so whatever closing records is part of the stored
            // text. The new unit is built only from that text.
            run.unit->ToolClosed(*run.bank);
            const auto stored = run.unit->ToText();
            run.unit = std::make_unique<PedalDebts>();
            run.Hook();
            // The backup's own folder is given as the user directory, so the stored path lies
            // inside it and the restarted unit can take the restore back.
            run.unit->FromText(stored, file.getParentDirectory());
        }
        else
            ADD_FAILURE() << "unknown event " << e;
    }
    return run;
}

// Lists the slots the restore has marked acknowledged, in ascending order. A null restore gives an
// empty list, so cases that leave nothing pending expect {}.
std::vector<int> Acknowledged(const PendingRestore* unit)
{
    std::vector<int> slots;
    for (int i = 0; unit != nullptr && i < PendingRestore::kNumSlots; ++i)
        if (unit->IsSlotAcknowledged(i))
            slots.push_back(i);
    return slots;
}
} // namespace

// Each case plays its events on fresh files. It then checks the pedal's final restore state, every
// verdict in order, the acknowledged slots, the file and checksum of a pending restore, and
// whether the restored message was logged.
TEST(PendingRestore, EventSequences)
{
    struct Case
    {
        const char* what;
        const char* events;
        State state;
        std::vector<Verdict> verdicts;
        std::vector<int> acknowledged;
    };
    // How to read the cases: "ended" before "erase" is a cut before the erase. If the pedal then
    // comes back as itself, the restore is dropped. A later erase, as in a recovery, keeps it for
    // restoring. Acks before "stopped" survive into a resumed restore, but a new erase clears
    // them, as the case with ack:0 then erase expects {}.
    const Case cases[] = {
        { "update erased the pedal, pedal back", "backup handover erase ended own", State::Restoring,
          { Verdict::Restore }, {} },
        { "... and the pedal took it all", "backup handover erase ended own ack:0 ack:127 settings", State::Done,
          { Verdict::Restore }, {} },
        { "download failed: the pedal never left", "backup ended", State::None, {}, {} },
        { "cut before the erase, the recovery erases", "backup handover ended erase ended own", State::Restoring,
          { Verdict::Restore }, {} },
        { "cut before the erase, a second cut in the recovery before its erase, then a recovery",
          "backup handover ended ended erase ended own", State::Restoring, { Verdict::Restore }, {} },
        { "cut before the erase, the pedal back as itself", "backup handover ended own", State::None,
          { Verdict::Dropped }, {} },
        { "another pedal first, then its own", "backup handover erase ended other own", State::Restoring,
          { Verdict::OtherPedal, Verdict::Restore }, {} },
        { "another pedal while never erased", "backup handover ended other", State::Made, { Verdict::OtherPedal },
          {} },
        { "restore cut: what was taken is not sent again", "backup handover erase own ack:0 ack:1 stopped own",
          State::Restoring, { Verdict::Restore, Verdict::Resume }, { 0, 1 } },
        { "restore cut, then the pedal erased again", "backup handover erase own ack:0 stopped erase own",
          State::Restoring, { Verdict::Restore, Verdict::Resume }, {} },
        { "dropped once back as itself: a later erase brings nothing back", "backup handover own ack:4 erase own", State::None,
          { Verdict::Dropped, Verdict::Nothing }, {} },
        { "refused record, tool closed and started again", "backup handover erase own ack:0 ack:1 stopped restart own",
          State::Restoring, { Verdict::Restore, Verdict::Resume }, { 0, 1 } },
        { "tool closed while restoring", "backup handover erase own ack:3 restart own", State::Restoring,
          { Verdict::Restore, Verdict::Resume }, { 3 } },
        { "tool closed after the hand-over, then a recovery", "backup handover restart ended erase ended own",
          State::Restoring, { Verdict::Restore }, {} },
        { "tool closed before the hand-over", "backup restart ended", State::None, {}, {} },
        { "tool closed erased, another pedal after the start", "backup handover erase restart other", State::Armed,
          { Verdict::OtherPedal }, {} },
        { "without a serial number it is never restored", "backup-noserial handover erase own", State::None,
          { Verdict::OtherPedal }, {} },
        { "a finished restore never comes again", "backup handover erase own settings stopped own", State::Done,
          { Verdict::Restore, Verdict::Nothing }, {} },
        { "settings before the restore began do not end it", "backup handover erase settings own", State::Restoring,
          { Verdict::Restore }, {} },
        { "a new backup starts afresh", "backup handover erase own ack:9 stopped backup", State::Made,
          { Verdict::Restore }, {} },
        { "another pedal's whole update and restore leave this one's alone",
          "backup handover erase ended other-backup other-handover erase ended other other-ack:0 other-settings own",
          State::Restoring, { Verdict::Restore, Verdict::Restore }, {} },
        { "another pedal's backup while this one is away", "backup handover erase other-backup restart own",
          State::Restoring, { Verdict::Restore }, {} },
        { "cut while programming, another pedal updated after a restart, then this one recovered",
          "backup handover erase other restart other-backup other-handover erase ended other other-settings erase "
          "ended own",
          State::Restoring, { Verdict::OtherPedal, Verdict::Restore, Verdict::Restore }, {} },
        { "another pedal's erase leaves what this one took",
          "backup handover erase own ack:5 stopped other-backup other-handover erase ended own", State::Restoring,
          { Verdict::Restore, Verdict::Resume }, { 5 } },
        { "another pedal whose update never left drops only its own backup",
          "backup handover erase other-backup ended own", State::Restoring, { Verdict::Restore }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh folder per case means no backup or stored text from one case can be found by
        // another.
        qvtest::TempFolder folder("qvpending");
        const auto file = folder.file().getChildFile("AutoBackup.psx");
        const auto otherFile = folder.file().getChildFile("AutoBackup2.psx");
        // Both backups must exist before any event; the final check confirms the pedal's file is
        // still on disk whatever the outcome, including a drop or a finished restore.
        ASSERT_TRUE(file.replaceWithText("archive"));
        ASSERT_TRUE(otherFile.replaceWithText("archive"));
        const auto run = Play(c.events, file, otherFile);
        // Done is the only state in which the restored message is expected in the log.
        const bool done = c.state == State::Done;
        EXPECT_EQ(run.unit->RestoreStateOf(kOwnPedal), c.state);
        EXPECT_EQ(run.verdicts, c.verdicts);
        const auto* own = run.unit->RestoreOf(kOwnPedal);
        EXPECT_EQ(Acknowledged(own), c.acknowledged);
        // Made, Armed and Restoring count as pending. Only then may RestoreOf return a restore,
        // and it must still name the pedal's own file and checksum. None and Done must leave
        // nothing.
        const bool pending = c.state == State::Made || c.state == State::Armed || c.state == State::Restoring;
        ASSERT_EQ(own != nullptr, pending);
        if (pending)
        {
            EXPECT_EQ(own->GetFile(), file);
            EXPECT_EQ(own->GetChecksum(), juce::String(kChecksum));
        }
        // The message must appear exactly when the sequence ends Done, for example after acks and
        // settings, and be absent in every other case.
        EXPECT_EQ(run.log.contains("Automatic backup AutoBackup.psx restored."), done);
        EXPECT_TRUE(file.existsAsFile()) << "the file stays on disk";
    }
}

// Each drop logs exactly one line naming the file and the reason. A restore that goes ahead logs
// nothing, which the empty expected text stands for.
TEST(PendingRestore, DropsAreSaidWithTheirReason)
{
    qvtest::TempFolder folder("qvpending");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("archive"));
    struct Case
    {
        const char* events;
        const char* said;
    };
    const Case cases[] = {
        { "backup ended", "Automatic backup AutoBackup.psx kept on disk; not restored: the update ended before the "
                          "pedal was erased." },
        { "backup handover ended own", "Automatic backup AutoBackup.psx kept on disk; not restored: the pedal came "
                                       "back with nothing erased." },
        { "backup handover erase other", "Automatic backup AutoBackup.psx kept for S/N QV-000123 (model 1); not "
                                         "restored into S/N QV-999999 (model 1)" },
        { "backup handover erase own", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.events);
        const auto run = Play(c.events, file);
        // An empty expected text means an empty log; any other means the log holds that line and
        // nothing else.
        EXPECT_EQ(run.log, juce::String(c.said).isEmpty() ? juce::StringArray() : juce::StringArray(c.said));
    }
}

TEST(PendingRestore, StoredTextThatCannotBeResumedLeavesNothingPending)
{
    qvtest::TempFolder folder("qvpending");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("VELOarchive"));
    // Erased follows the backup with no hand-over, and the text is checked to give a restore back
    // before any variant is tried, so each failure below comes from the one part that was spoiled.
    PedalDebts stored;
    stored.BackupWritten(file, kOwnPedal, kChecksum);
    stored.Erased();
    const auto text = stored.ToText();
    ASSERT_TRUE(text.isNotEmpty());
    {
        PedalDebts unit;
        unit.FromText(text, folder.file());
        ASSERT_NE(unit.RestoreOf(kOwnPedal), nullptr);
    }

    // Each variant spoils one part: empty or non-JSON text, a relative path, a blank or "None"
    // serial number, an empty or malformed checksum, or an unknown version. None of them may leave
    // a restore under the pedal or under either blank serial.
    const juce::String cases[] = { "",
                                   "not json",
                                   text.replace(file.getFullPathName(), "relative.psx"),
                                   text.replace(kOwn, ""),
                                   text.replace(kOwn, "None"),
                                   text.replace(kChecksum, ""),
                                   text.replace(kChecksum, "not a checksum at all, not at all"),
                                   text.replace("\"version\": 2", "\"version\": 7") };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c);
        PedalDebts unit;
        unit.FromText(c, folder.file());
        EXPECT_EQ(unit.RestoreOf(kOwnPedal), nullptr);
        EXPECT_EQ(unit.RestoreOf({ 1, "" }), nullptr);
        EXPECT_EQ(unit.RestoreOf({ 1, "None" }), nullptr);
    }

    // Stored by the earlier version under one pedal's serial number, naming another's.
    const juce::String earlier = "{\"version\": 1, \"pedals\": {\"QV-555555\": {\"restore\": {\"file\": \""
                                 + file.getFullPathName() + "\", \"md5\": \"" + kChecksum + "\", \"serial\": \""
                                 + kOwn + "\", \"armed\": true}}}}";
    // The earlier form keys a restore by serial number and also names one inside it. When the two
    // differ, nothing is taken under either serial, while the same text with matching serials is
    // read.
    PedalDebts unit;
    unit.FromText(earlier, folder.file());
    PedalDebts right;
    right.FromText(earlier.replace("QV-555555", kOwn), folder.file());
    ASSERT_NE(right.RestoreOf(kOwnPedal), nullptr) << "the earlier form is read";
    EXPECT_EQ(unit.RestoreOf({ 1, "QV-555555" }), nullptr);
    EXPECT_EQ(unit.RestoreOf(kOwnPedal), nullptr);
}

TEST(PendingRestore, EveryChangeIsStored)
{
    qvtest::TempFolder folder("qvpending");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("archive"));
    Played run;
    run.Hook();
    juce::StringArray stored;
    // onChange is replaced after Hook, so every change stores a snapshot of the text at that
    // moment. Only the last snapshot is read back, which fails if any event changed the state
    // without notifying.
    run.unit->onChange = [&](bool) { stored.add(run.unit->ToText()); };
    run.unit->BackupWritten(file, kOwnPedal, kChecksum);
    run.unit->HandedOver(kOwnPedal);
    run.unit->Erased();
    run.unit->PedalIdentified(kOwnPedal);
    run.unit->RecordAcknowledged(7, PresetRecord());
    run.unit->Stopped();

    // Whatever the tool stored last resumes where it stopped.
    PedalDebts next;
    next.FromText(stored[stored.size() - 1], folder.file());
    const auto* restore = next.RestoreOf(kOwnPedal);
    ASSERT_NE(restore, nullptr);
    // After Stopped the restore is back to Armed but keeps HasBegun and slot 7, so identifying the
    // pedal again answers Resume rather than Restore.
    EXPECT_EQ(restore->GetState(), State::Armed);
    EXPECT_TRUE(restore->HasBegun());
    EXPECT_EQ(Acknowledged(restore), std::vector<int> { 7 });
    EXPECT_EQ(next.PedalIdentified(kOwnPedal), Verdict::Resume);
}

// The single pending restore an earlier version stored (no checksum) is taken
// over only for an automatic backup inside the folder the tool writes them to.
TEST(PendingRestore, EarlierSingleFormIsTakenOnlyForTheToolsOwnBackup)
{
    qvtest::TempFolder home("qvpending");
    const auto userDir = home.file().getChildFile("QuorinVelde");
    const auto models = userDir.getChildFile("Veloran");
    ASSERT_TRUE(models.createDirectory());
    // This is the one path expected to be taken: a file named like an automatic backup, in a
    // subfolder of the user directory, with content that opens like an archive.
    const auto own = models.getChildFile("AutoBackup.psx");
    // An archive opens with its model's platform key.
    ASSERT_TRUE(own.replaceWithText("VELOarchive"));
    const auto outside = home.file().getChildFile("x").getChildFile("AutoBackup.psx");
    ASSERT_TRUE(outside.getParentDirectory().createDirectory());
    ASSERT_TRUE(outside.replaceWithText("VELOanother archive"));
    const auto named = models.getChildFile("Mine.psx");
    ASSERT_TRUE(named.replaceWithText("VELOarchive"));
    // A single preset file of the tool's naming, not an archive.
    const auto preset = models.getChildFile("AutoBackup.pst");
    ASSERT_TRUE(preset.replaceWithText("VELOarchive"));

    // The earlier single form carries a serial but no checksum and no model. A taken restore gets
    // its checksum from the file's data, which the MD5 check below recomputes.
    const auto entry = [](const juce::String& path)
    {
        return "{\"file\": \"" + path + "\", \"serial\": \"QV-000123\", \"armed\": true, \"handedOver\": true, "
               "\"begun\": false, \"acknowledged\": \"\"}";
    };
    struct Case
    {
        juce::String path;
        bool taken;
    };
    // The refused cases are a file outside the user directory, paths that climb out of it through
    // "..", a file not named as an automatic backup, a single preset file, and a device path.
    const Case cases[] = {
        { own.getFullPathName(), true },
        { outside.getFullPathName(), false },
        { userDir.getFullPathName() + "/../x/AutoBackup.psx", false },
        { models.getFullPathName() + "/../../x/AutoBackup.psx", false },
        { named.getFullPathName(), false },
        { preset.getFullPathName(), false },
        { "/dev/zero", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        PedalDebts debts;
        juce::StringArray said;
        debts.onLog = [&](const juce::String& text) { said.add(text); };
        // The entry names no model, yet a taken restore is looked up under model 1 with the
        // entry's serial number.
        debts.TakeSingleRestore(entry(c.path), userDir);
        const auto* restore = debts.RestoreOf({ 1, "QV-000123" });
        ASSERT_EQ(restore != nullptr, c.taken);
        // A refusal is said once, and a taken restore is silent.
        EXPECT_EQ(said.size(), c.taken ? 0 : 1);
        if (c.taken)
        {
            // The entry is armed and handed over but not begun, so the restore starts Armed.
            EXPECT_EQ(restore->GetState(), State::Armed);
            juce::MemoryBlock data;
            ASSERT_TRUE(own.loadFileAsData(data));
            EXPECT_EQ(restore->GetChecksum(), juce::MD5(data).toHexString());
        }
    }
}
