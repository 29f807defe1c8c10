// The automatic restore after a firmware update, with the real preset walks
// and settings chain against the simulated pedal: a restore cut short by an
// unplug comes back on the next connection, a finished one never again, and a
// backup whose update never erased the pedal is not restored at all.
#include "engine/RestoreRig.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace restoretest;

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
            [&] { return rig.Settled() && rig.engine->m_bPresetsRead && rig.bank().Debts().RestoreOf({ kModel, kSerial }) == nullptr; },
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
    EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr);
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
        EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr);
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

    EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr) << "the restore is over";
    EXPECT_EQ(rig.bank().Debts().RestoreStateOf({ kModel, kSerial }), PendingRestore::State::Done);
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
    ASSERT_NE(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr);
    EXPECT_TRUE(rig.bank().Debts().RestoreOf({ kModel, kSerial })->IsArmed());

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
    EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr);
    EXPECT_EQ(rig.engine->GetCurrentStatusLine(), "Presets received.");
}

// Pedal A's restore is cut after 5 records and A stays away; pedal B is
// plugged in (nothing is written to it), updated and restored; B leaves and A
// comes back -- perhaps after a restart of the tool: each pedal ends with its
// own presets and settings.
TEST(AutoRestore, EachPedalGetsItsOwnRestoreWhateverAnotherPedalDidMeanwhile)
{
    for (const bool restart : { false, true })
    {
        SCOPED_TRACE(restart ? "with a restart" : "without a restart");
        RestoreRig rig;
        ASSERT_TRUE(rig.Connect());
        rig.UpdateAndErase(*rig.pedal);
        qvsim::PedalFaults faults;
        faults.unplug = qvsim::FaultRule::nth("record", 6);
        rig.pedal->setFaults(faults);
        ASSERT_TRUE(rig.pedal->plug());
        ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.pedal->isPlugged(); }, 6000, kPumpMs));
        ASSERT_TRUE(rig.WaitUntilGone());
        ASSERT_EQ(rig.pedal->storedRecords(), 5);
        const auto backupA = rig.backup;

        auto other = rig.OtherPedal("QV-000456");
        ASSERT_TRUE(rig.Connect(*other));
        EXPECT_EQ(RestoreRig::Count(other->commands(), "StPrst"), 0u) << "nothing of A's goes into B";
        EXPECT_EQ(RestoreRig::Count(other->commands(), "Set"), 0u);
        if (restart)
            rig.RestartTool();
        ASSERT_TRUE(rig.engine->TickUntil([&] { return rig.Settled() && rig.engine->m_bPresetsRead; }, 6000, kPumpMs));
        rig.UpdateAndErase(*other);
        ASSERT_NE(rig.backup, backupA);
        ASSERT_TRUE(rig.Connect(*other)) << other->record().dump();
        EXPECT_TRUE(RestoreRig::HoldsOtherPresets(*other));
        other->unplug();
        ASSERT_TRUE(rig.WaitUntilGone());

        rig.pedal->setFaults({});
        ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
        EXPECT_TRUE(rig.PedalHoldsItsOwn());
        EXPECT_TRUE(rig.engine->StatusHas("<ORANGE>Resuming the preset restore..."));
        EXPECT_TRUE(RestoreRig::HoldsOtherPresets(*other));
        EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr);
        EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, "QV-000456" }), nullptr);
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

// 01A dragged onto 01C; the pedal leaves after storing the first record of
// the move and stays away. Another pedal comes and goes, or the tool is
// closed and started again, before the pedal comes back: it then gets the
// rest of the move, and every one of its presets is on a slot.
TEST(AutoRestore, MoveCutByAnUnplugGoesOnWhenItsPedalIsBackWhateverCameBetween)
{
    struct Case
    {
        const char* what;
        bool otherPedal;
        bool restart;
        int unreadableSlot; // the pedal comes back with this slot's records always broken (-1: none)
        const char* otherSerial = "QV-000456";
    };
    const Case cases[] = {
        { "another pedal", true, false, -1 },
        { "a restart", false, true, -1 },
        { "another pedal and a restart", true, true, -1 },
        { "nothing, but the read after passes over a slot", false, false, 50 },
        // Its serial number can't be read; the user presses REFRESH.
        { "a pedal without a serial number", true, false, -1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RestoreRig rig;
        ASSERT_TRUE(rig.Connect());
        qvsim::PedalFaults faults;
        faults.unplug = qvsim::FaultRule::nth("StPrst", 2);
        rig.pedal->setFaults(faults);
        ASSERT_TRUE(rig.engine->GetPresetTransfer().MoveSlotAfterRead(0, 2));
        ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.pedal->isPlugged(); }, 6000, kPumpMs));
        ASSERT_TRUE(rig.WaitUntilGone());
        ASSERT_EQ(rig.pedal->storedRecords(), 1);

        std::unique_ptr<qvsim::PedalSim> other;
        if (c.otherPedal)
        {
            other = rig.OtherPedal(c.otherSerial);
            ASSERT_TRUE(other->plug());
            ASSERT_TRUE(rig.engine->TickUntil([&] { return rig.Settled() && rig.engine->m_nDeviceIndex == kModel; },
                                              2000, kPumpMs));
            if (!rig.engine->m_bPresetsRead)
                rig.engine->RefreshPresets();
            ASSERT_TRUE(rig.RunToSettled());
            EXPECT_EQ(RestoreRig::Count(other->commands(), "StPrst"), 0u);
        }
        if (c.restart)
            rig.RestartTool();
        if (other != nullptr)
        {
            other->unplug();
            ASSERT_TRUE(rig.WaitUntilGone());
            EXPECT_TRUE(RestoreRig::HoldsOtherPresets(*other));
        }

        qvsim::PedalFaults back;
        back.badChecksumSlot = c.unreadableSlot;
        rig.pedal->setFaults(back);
        if (c.unreadableSlot >= 0)
        {
            // The read ends as failed, naming the slot; the move goes on.
            ASSERT_TRUE(rig.pedal->plug());
            ASSERT_TRUE(rig.engine->TickUntil(
                [&] { return rig.Settled() && rig.engine->m_bPresetsPartlyRead && rig.pedal->storedRecords() >= 3; },
                8000, kPumpMs))
                << rig.pedal->record().dump();
            EXPECT_EQ(rig.engine->alerts.size(), 1u);
        }
        else
        {
            ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
        }
        std::vector<Image> expected;
        for (int slot = 0; slot < 128; ++slot)
            expected.push_back(OwnPreset(slot));
        std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 3);
        for (int slot = 0; slot < 128; ++slot)
            EXPECT_EQ(rig.pedal->presetImage(slot), expected[static_cast<size_t>(slot)]) << "slot " << slot;
        EXPECT_EQ(rig.bank().Debts().CountUnsent({ kModel, kSerial }), 0) << "paid once the pedal took them";
        if (c.unreadableSlot >= 0)
            continue;

        // Paid: the next connection sends nothing.
        std::vector<std::string> again;
        ASSERT_TRUE(rig.Reconnect(again));
        EXPECT_EQ(RestoreRig::Count(again, "StPrst"), 0u);
        EXPECT_TRUE(rig.pedal->violations().empty()) << rig.pedal->record().dump();
    }
}

// What the tool stored names something that is not the backup it wrote, or a
// backup that can't be read: when the pedal connects, nothing is written to
// it, the tool says once which file can't be read and why, and forgets the
// restore (the file stays where it is); the next connection says nothing.
TEST(AutoRestore, StoredRestoreThatCanNeverLoadIsSaidOnceAndDropped)
{
    struct Case
    {
        const char* what;
        // Returns the path the entry names; may change the backup file.
        std::function<juce::String(const juce::File& backup, juce::String& md5)> make;
        // Empty: the entry names no automatic backup of the tool's, and is not
        // taken at the start (said then).
        const char* reason;
    };
    const Case cases[] = {
        { "a device", [](const juce::File&, juce::String&) { return juce::String("/dev/zero"); }, "" },
        { "a named pipe",
          [](const juce::File& backup, juce::String&)
          {
              const auto pipe = backup.getSiblingFile("AutoBackupPipe.psx");
              mkfifo(pipe.getFullPathName().toRawUTF8(), 0600);
              return pipe.getFullPathName();
          },
          "not a regular file" },
        { "a folder",
          [](const juce::File& backup, juce::String&)
          {
              const auto folder = backup.getSiblingFile("AutoBackupFolder.psx");
              folder.createDirectory();
              return folder.getFullPathName();
          },
          "a folder, not a file" },
        { "a backup of the user's elsewhere",
          [](const juce::File& backup, juce::String&)
          {
              // The very backup, copied out of the user directory.
              const auto elsewhere = juce::File::createTempFile(".psx");
              backup.copyFileTo(elsewhere);
              return elsewhere.getFullPathName();
          },
          "" },
        { "a backup changed since",
          [](const juce::File& backup, juce::String&)
          {
              // A whole archive, of other presets.
              juce::MemoryBlock data;
              backup.loadFileAsData(data);
              static_cast<char*>(data.getData())[40] ^= 0x01;
              backup.replaceWithData(data.getData(), data.getSize());
              return backup.getFullPathName();
          },
          "not the backup that was written: its checksum differs" },
        { "another archive anywhere",
          [](const juce::File& backup, juce::String&)
          {
              const auto elsewhere = backup.getParentDirectory().getChildFile("x");
              elsewhere.createDirectory();
              backup.copyFileTo(elsewhere.getChildFile("evil.psx"));
              juce::MemoryBlock data;
              backup.loadFileAsData(data);
              static_cast<char*>(data.getData())[100] ^= 0x01;
              elsewhere.getChildFile("evil.psx").replaceWithData(data.getData(), data.getSize());
              return backup.getParentDirectory().getFullPathName() + "/../" + backup.getParentDirectory().getFileName()
                     + "/x/evil.psx";
          },
          "" },
        { "a truncated backup",
          [](const juce::File& backup, juce::String& md5)
          {
              juce::MemoryBlock data;
              backup.loadFileAsData(data);
              data.setSize(200);
              backup.replaceWithData(data.getData(), data.getSize());
              md5 = juce::MD5(data).toHexString();
              return backup.getFullPathName();
          },
          "archive entry runs past the end" },
        { "a file gone", [](const juce::File& backup, juce::String&) { backup.deleteFile(); return backup.getFullPathName(); },
          "file can't be opened" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RestoreRig rig;
        ASSERT_TRUE(rig.Connect());
        rig.UpdateAndErase(*rig.pedal);
        const auto* pending = rig.bank().Debts().RestoreOf({ kModel, kSerial });
        ASSERT_NE(pending, nullptr);
        const juce::String md5 = pending->GetChecksum();
        juce::String newMd5 = md5;
        const juce::String named = c.make(rig.backup, newMd5);
        rig.EditStoredAndRestart(
            [&](const juce::String& stored)
            {
                return stored.replace(rig.backup.getFullPathName().replace("/", "\\/"), named.replace("/", "\\/"))
                    .replace(rig.backup.getFullPathName(), named)
                    .replace(md5, newMd5);
            });
        if (juce::String(c.reason).isEmpty())
        {
            EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr) << "not taken at the start";
            const size_t before = rig.pedal->commands().size();
            ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
            const auto sent = rig.CommandsFrom(before);
            EXPECT_EQ(RestoreRig::Count(sent, "StPrst"), 0u) << "nothing is written to the pedal";
            EXPECT_EQ(RestoreRig::Count(sent, "Set"), 0u);
            EXPECT_TRUE(rig.engine->alerts.empty());
            EXPECT_EQ(rig.engine->GetCurrentStatusLine(),
                      "<ORANGE>The stored restore of " + juce::File(named).getFullPathName() + " into S/N " + kSerial
                          + " is not taken: that file is not one of the tool's automatic backups.");
            continue;
        }
        ASSERT_NE(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr) << "the entry is read at the start";
        ASSERT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial })->GetFile(), juce::File(named));

        const size_t before = rig.pedal->commands().size();
        ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
        const auto sent = rig.CommandsFrom(before);
        EXPECT_EQ(RestoreRig::Count(sent, "StPrst"), 0u) << "nothing is written to the pedal";
        EXPECT_EQ(RestoreRig::Count(sent, "Set"), 0u);
        EXPECT_EQ(RestoreRig::Count(sent, "Preset"), 128u) << "its presets are read";
        ASSERT_EQ(rig.engine->alerts.size(), 1u);
        EXPECT_EQ(rig.engine->alerts[0].message, "The automatic backup " + juce::File(named).getFullPathName()
                                                     + " can't be read (" + c.reason
                                                     + "): your presets were not restored from it. The file is "
                                                       "left on disk.");
        EXPECT_EQ(rig.bank().Debts().RestoreOf({ kModel, kSerial }), nullptr) << "the entry is dropped";
        if (juce::String(c.what) != "a file gone")
        {
            EXPECT_TRUE(juce::File(named).exists()) << "what it names is left where it is";
        }
        rig.engine->Ticks(150, kPumpMs);
        EXPECT_NE(rig.engine->GetCurrentStatusLine(),
                  "<ORANGE>Preset restore not finished: it goes on when the pedal is plugged in again.");

        // The next start and connection say nothing more.
        rig.RestartTool();
        std::vector<std::string> again;
        ASSERT_TRUE(rig.Reconnect(again));
        EXPECT_EQ(RestoreRig::Count(again, "StPrst"), 0u);
        EXPECT_TRUE(rig.engine->alerts.empty());
        EXPECT_FALSE(rig.engine->StatusHas("<ORANGE>Resuming the preset restore..."));
    }
}

// A pedal that gives no serial number can't be told from another one: the
// backup taken before its update is never restored by itself, neither into
// it nor into another pedal without one.
TEST(AutoRestore, BackupOfAPedalWithoutASerialNumberIsNeverRestoredByItself)
{
    // Pedals that answer "Serial" with "None" (as the tool names a pedal that
    // gives none) or with an empty line (the tool goes idle without reading
    // their presets; the user presses REFRESH).
    for (const char* serial : { "None", "" })
    {
        SCOPED_TRACE(serial);
        RestoreRig rig;
        const auto connect = [&](qvsim::PedalSim& which)
        {
            if (!which.plug()
                || !rig.engine->TickUntil([&] { return rig.Settled() && rig.engine->m_nDeviceIndex == kModel; }, 2000,
                                          kPumpMs))
                return false;
            if (!rig.engine->m_bPresetsRead)
                rig.engine->RefreshPresets();
            return rig.RunToSettled() && rig.engine->m_strSerialNumber == "None";
        };
        rig.pedal = nullptr;
        qvsim::PedalConfig config;
        config.model = kModel;
        config.serialNumber = serial;
        config.settings = kOwnSettings;
        rig.pedal = std::make_unique<qvsim::PedalSim>(rig.devices.tree(), config);
        for (int slot = 0; slot < 128; ++slot)
            rig.pedal->setPresetImage(slot, OwnPreset(slot));
        ASSERT_TRUE(connect(*rig.pedal)) << rig.pedal->record().dump();
        ASSERT_TRUE(rig.engine->BackupPresets(true));
        rig.bank().Debts().HandedOver(rig.engine->ConnectedPedal());
        rig.bank().Debts().Erased();
        rig.pedal->unplug();
        ASSERT_TRUE(rig.WaitUntilGone());

        auto other = rig.OtherPedal(serial);
        for (int slot = 0; slot < 128; ++slot)
            other->setPresetImage(slot, qvsim::defaultPresetImage(kModel, slot));
        other->setSettings({});
        ASSERT_TRUE(connect(*other));
        rig.RestartTool();
        other->unplug();
        ASSERT_TRUE(rig.WaitUntilGone());
        ASSERT_TRUE(connect(*other));
        EXPECT_EQ(RestoreRig::Count(other->commands(), "StPrst"), 0u);
        EXPECT_EQ(RestoreRig::Count(other->commands(), "Set"), 0u);
        for (int slot = 0; slot < 128; ++slot)
            ASSERT_EQ(other->presetImage(slot), qvsim::defaultPresetImage(kModel, slot)) << slot;
    }
}

// The single pending restore an earlier version stored is taken over once:
// the pedal gets its backup back, and the older entry is gone, so that a
// restart after the restore ended restores nothing again.
TEST(AutoRestore, EarlierSingleEntryIsTakenOverOnce)
{
    RestoreRig rig;
    ASSERT_TRUE(rig.Connect());
    rig.UpdateAndErase(*rig.pedal);
    rig.engine.reset();
    {
        juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
        settings.removeValue(StoredPedalDebts::kKey);
        settings.setValue(StoredPedalDebts::kOldRestoreKey,
                          "{\"file\": \"" + rig.backup.getFullPathName() + "\", \"serial\": \"" + kSerial
                              + "\", \"armed\": true, \"handedOver\": true, \"begun\": false, \"acknowledged\": \"\"}");
        ASSERT_TRUE(settings.saveIfNeeded());
    }
    rig.StartTool();
    ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
    EXPECT_TRUE(rig.PedalHoldsItsOwn());
    {
        juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
        EXPECT_FALSE(settings.containsKey(StoredPedalDebts::kOldRestoreKey));
    }

    // The pedal is erased again by hand; a restart and a connection bring nothing back.
    rig.RestartTool();
    rig.EraseThePedal();
    const size_t before = rig.pedal->commands().size();
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(RestoreRig::Count(rig.CommandsFrom(before), "StPrst"), 0u);
}

// A restore cut in its walk sends its own records again itself: they never
// become the pedal's unsent changes. When its stored file can't be read at
// the next connection, the pedal is sent nothing at all.
TEST(AutoRestore, RecordsOfACutRestoreAreNeverSentAsChanges)
{
    RestoreRig rig;
    ASSERT_TRUE(rig.Connect());
    rig.UpdateAndErase(*rig.pedal);
    qvsim::PedalFaults faults;
    faults.unplug = qvsim::FaultRule::nth("record", 10);
    rig.pedal->setFaults(faults);
    ASSERT_TRUE(rig.pedal->plug());
    ASSERT_TRUE(rig.engine->TickUntil([&] { return !rig.pedal->isPlugged(); }, 6000, kPumpMs));
    ASSERT_TRUE(rig.WaitUntilGone());
    rig.pedal->setFaults({});
    const auto* pending = rig.bank().Debts().RestoreOf({ kModel, kSerial });
    ASSERT_NE(pending, nullptr);
    const juce::String md5 = pending->GetChecksum();
    EXPECT_EQ(rig.bank().Debts().CountUnsent({ kModel, kSerial }), 0);

    rig.EditStoredAndRestart([&](const juce::String& stored)
                             { return stored.replace(md5, "00000000000000000000000000000000"); });
    const size_t before = rig.pedal->commands().size();
    ASSERT_TRUE(rig.Connect()) << rig.pedal->record().dump();
    const auto sent = rig.CommandsFrom(before);
    EXPECT_EQ(rig.engine->alerts.size(), 1u) << "the file is said unreadable";
    EXPECT_EQ(RestoreRig::Count(sent, "StPrst"), 0u) << "nothing is sent";
    EXPECT_EQ(rig.bank().Debts().CountUnsent({ kModel, kSerial }), 0);
}
