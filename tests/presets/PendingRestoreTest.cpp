// The pending automatic restore as sequences of the events that move it: the
// backup, the pedal's hand-over to its bootloader, the erase, the end of the
// update flow, the pedal identified by its serial number, acknowledged records,
// the settings, a stop, the tool closed and started again.
#include "common/TestSupport.h"
#include "presets/PendingRestore.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using State = PendingRestore::State;
using Verdict = PendingRestore::Verdict;

const char* const kOwn = "QV-000123";

struct Played
{
    std::unique_ptr<PendingRestore> unit = std::make_unique<PendingRestore>();
    std::vector<Verdict> verdicts;
    juce::StringArray log;
    int changes = 0;

    void Hook()
    {
        unit->onLog = [this](const juce::String& text) { log.add(text); };
        unit->onChange = [this] { ++changes; };
    }
};

// Applies space-separated events:
//   backup, backup-noserial, handover, erase, ended, own, other, ack:N,
//   settings, stopped, restart (closed, then a new unit from the stored text).
Played Play(const std::string& events, const juce::File& file)
{
    Played run;
    run.Hook();
    std::istringstream words(events);
    std::string e;
    while (words >> e)
    {
        if (e == "backup")
            run.unit->BackupWritten(file, kOwn);
        else if (e == "backup-noserial")
            run.unit->BackupWritten(file, {});
        else if (e == "handover")
            run.unit->HandedOver();
        else if (e == "erase")
            run.unit->Erased();
        else if (e == "ended")
            run.unit->UpdateEnded();
        else if (e == "own")
            run.verdicts.push_back(run.unit->PedalIdentified(kOwn));
        else if (e == "other")
            run.verdicts.push_back(run.unit->PedalIdentified("QV-999999"));
        else if (e.rfind("ack:", 0) == 0)
            run.unit->RecordAcknowledged(std::stoi(e.substr(4)));
        else if (e == "settings")
            run.unit->SettingsSet();
        else if (e == "stopped")
            run.unit->Stopped();
        else if (e == "restart")
        {
            run.unit->ToolClosed();
            const auto stored = run.unit->ToText();
            run.unit = std::make_unique<PendingRestore>();
            run.Hook();
            run.unit->FromText(stored);
        }
        else
            ADD_FAILURE() << "unknown event " << e;
    }
    return run;
}

std::vector<int> Acknowledged(const PendingRestore& unit)
{
    std::vector<int> slots;
    for (int i = 0; i < PendingRestore::kNumSlots; ++i)
        if (unit.IsSlotAcknowledged(i))
            slots.push_back(i);
    return slots;
}
} // namespace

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
          { Verdict::Nothing }, {} },
        { "a finished restore never comes again", "backup handover erase own settings stopped own", State::Done,
          { Verdict::Restore, Verdict::Nothing }, {} },
        { "settings before the restore began do not end it", "backup handover erase settings own", State::Restoring,
          { Verdict::Restore }, {} },
        { "a new backup starts afresh", "backup handover erase own ack:9 stopped backup", State::Made,
          { Verdict::Restore }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvpending");
        const auto file = folder.file().getChildFile("AutoBackup.psx");
        ASSERT_TRUE(file.replaceWithText("archive"));
        const auto run = Play(c.events, file);
        const bool done = c.state == State::Done;
        EXPECT_EQ(run.unit->GetState(), c.state);
        EXPECT_EQ(run.verdicts, c.verdicts);
        EXPECT_EQ(Acknowledged(*run.unit), c.acknowledged);
        const bool pending = c.state == State::Made || c.state == State::Armed || c.state == State::Restoring;
        EXPECT_EQ(run.unit->IsPending(), pending);
        EXPECT_EQ(run.unit->GetFile(), pending ? file : juce::File());
        EXPECT_EQ(run.unit->GetSerial(), pending ? juce::String(kOwn) : juce::String());
        EXPECT_EQ(run.log.contains("Automatic backup AutoBackup.psx restored."), done);
        EXPECT_TRUE(file.existsAsFile()) << "the file stays on disk";
    }
}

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
        { "backup handover erase other", "Automatic backup AutoBackup.psx kept for S/N QV-000123; not restored into "
                                         "S/N QV-999999" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.events);
        const auto run = Play(c.events, file);
        EXPECT_EQ(run.log, juce::StringArray(c.said));
    }
}

TEST(PendingRestore, StoredTextThatCannotBeResumedLeavesNothingPending)
{
    qvtest::TempFolder folder("qvpending");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("archive"));
    PendingRestore stored;
    stored.BackupWritten(file, kOwn);
    stored.Erased();
    const auto text = stored.ToText();
    ASSERT_TRUE(text.isNotEmpty());

    const juce::String cases[] = { "", "not json", "{\"file\": \"relative.psx\", \"serial\": \"QV-000123\"}",
                                   text.replace(kOwn, "") };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c);
        PendingRestore unit;
        unit.FromText(c);
        EXPECT_FALSE(unit.IsPending());
    }

    // The backup file is gone (removed, or a library folder that moved).
    ASSERT_TRUE(file.deleteFile());
    PendingRestore unit;
    unit.FromText(text);
    EXPECT_FALSE(unit.IsPending());
}

TEST(PendingRestore, EveryChangeIsStored)
{
    qvtest::TempFolder folder("qvpending");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("archive"));
    Played run;
    run.Hook();
    juce::StringArray stored;
    run.unit->onChange = [&] { stored.add(run.unit->ToText()); };
    run.unit->BackupWritten(file, kOwn);
    run.unit->HandedOver();
    run.unit->Erased();
    run.unit->PedalIdentified(kOwn);
    run.unit->RecordAcknowledged(7);
    run.unit->Stopped();

    // Whatever the tool stored last resumes where it stopped.
    PendingRestore next;
    next.FromText(stored[stored.size() - 1]);
    EXPECT_EQ(next.GetState(), State::Armed);
    EXPECT_TRUE(next.HasBegun());
    EXPECT_EQ(Acknowledged(next), std::vector<int> { 7 });
    EXPECT_EQ(next.PedalIdentified(kOwn), Verdict::Resume);
}
