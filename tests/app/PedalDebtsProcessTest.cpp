// What a pedal is owed, through the real executable: the restore of its
// backup after an update goes back into that pedal alone, whatever another
// pedal's update did meanwhile; a restore killed while it runs goes on after
// the next start; a stored restore that can never load is said once and
// dropped without anything being written to the pedal.
#include "ConsentProcessFixture.h"
#include "engine/StoredPedalDebts.h"
#include "presets/PedalDebts.h"
#include "presets/PresetBank.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <csignal>
#include <sys/stat.h>

using namespace consenttest;

namespace
{
size_t CountCommands(const qvsim::PedalSim& pedal, const std::string& prefix)
{
    const auto all = pedal.commands();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Pedal A's update is cut in its restore after 5 records and A stays away;
// pedal B is plugged in (nothing of A's goes into it), updated and restored;
// B leaves and A comes back: each ends with its own presets and settings.
TEST_F(ConsentProcessTest, EachPedalGetsItsOwnRestoreWhateverAnotherPedalsUpdateDid)
{
    EnableDebugKeywords();
    OwnPedalRig a(m_tree, "QV0077150",
                  [](qvsim::PedalSim& back)
                  {
                      qvsim::PedalFaults faults;
                      faults.unplug = qvsim::FaultRule::nth("record", 6);
                      back.setFaults(faults);
                  });
    OwnPedalRig b(m_tree, "QV0077151", {}, 1);
    ASSERT_TRUE(a.pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077150")) << a.pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    int clicks = 0;
    ASSERT_TRUE(AnswerRecoveryWithOkUntil([&] { return a.pedalBack.load() && !a.pedal.isPlugged(); }, 240000, clicks))
        << a.boot.record().dump() << a.pedal.record().dump();
    ASSERT_EQ(a.pedal.storedRecords(), 5);

    ASSERT_TRUE(b.pedal.plug());
    ASSERT_TRUE(qvtest::pumpUntil([] { return IdleWithPedal("QV0077151"); }, apptest::kEventWaitMs))
        << b.pedal.record().dump();
    EXPECT_EQ(CountCommands(b.pedal, "StPrst"), 0u) << "nothing of A's goes into B";
    EXPECT_EQ(CountCommands(b.pedal, "Set"), 0u);
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    EXPECT_TRUE(AnswerRecoveryWithOkUntil([&] { return b.pedalBack.load() && b.AsBefore() && Count(".psx restored.") == 1; },
                                          240000, clicks))
        << b.boot.record().dump() << b.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");

    b.pedal.unplug();
    a.pedal.setFaults({});
    qvtest::pumpFor(1000);
    ASSERT_TRUE(a.pedal.plug());
    EXPECT_TRUE(AnswerRecoveryWithOkUntil([&] { return a.AsBefore() && Count(".psx restored.") == 2; }, 180000, clicks))
        << a.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_GE(Count("Resuming the preset restore..."), 1);
    EXPECT_TRUE(b.AsBefore());
    EXPECT_FALSE(StoredDebts().contains("QV0077150"));
    EXPECT_FALSE(StoredDebts().contains("QV0077151"));
}

// The tool is killed (no clean close) while it restores the updated pedal's
// presets: after the next start and a replug the restore goes on and ends.
TEST_F(ConsentProcessTest, RestoreKilledWhileItRunsGoesOnAfterTheNextStart)
{
    EnableDebugKeywords();
    OwnPedalRig rig(m_tree, "QV0077152",
                    [](qvsim::PedalSim& back)
                    {
                        // Slow enough to be caught in the middle.
                        qvsim::PedalFaults faults;
                        faults.delayReply = qvsim::FaultRule::always("record");
                        faults.delayMs = 100;
                        back.setFaults(faults);
                    });
    ASSERT_TRUE(rig.pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077152")) << rig.pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    int clicks = 0;
    ASSERT_TRUE(AnswerRecoveryWithOkUntil([&] { return rig.pedal.storedRecords() >= 10; }, 240000, clicks))
        << rig.boot.record().dump() << rig.pedal.record().dump();
    ASSERT_EQ(::kill(m_app.Pid(), SIGKILL), 0);
    m_app.WaitForExit(apptest::kEventWaitMs);
    ASSERT_LT(rig.pedal.storedRecords(), 128);
    rig.pedal.unplug();
    rig.pedal.setFaults({});

    m_main = 0;
    StartTool();
    qvtest::pumpFor(1000);
    ASSERT_TRUE(rig.pedal.plug());
    EXPECT_TRUE(
        AnswerRecoveryWithOkUntil([&] { return rig.AsBefore() && Count(".psx restored.") == 1; }, 180000, clicks))
        << rig.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_GE(Count("Resuming the preset restore..."), 1);
}

// What the tool stored names a device, a file outside the user directory (a
// whole archive of other presets with its right checksum beside it), or, in
// the user directory, a named pipe, a folder, or a truncated archive: the
// pedal is read and nothing is written to it; one message names the file and
// why; the stored restore is gone; the tool closes when asked.
TEST_F(ConsentProcessTest, StoredRestoreThatCanNeverLoadIsSaidOnceAndDropped)
{
    const char* const serial = "QV0077153";
    qvtest::TempFolder files("qvtest-backups");
    const auto own = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                         .getChildFile("QuorinVelde")
                         .getChildFile("Veloran");
    ASSERT_TRUE(own.createDirectory());
    struct Case
    {
        const char* what;
        std::function<juce::File(juce::String& md5)> make;
        bool taken; // an automatic backup of the tool's: taken, then found unreadable
    };
    const Case cases[] = {
        { "a device", [](juce::String&) { return juce::File("/dev/zero"); }, false },
        { "a foreign archive",
          [&](juce::String& md5)
          {
              PresetBank bank;
              for (int i = 0; i < PresetBank::kNumSlots; ++i)
              {
                  bank.GetSlot(i)->Init(&bank, 1, false);
                  bank.GetSlot(i)->SetName("Foreign " + juce::String(i));
              }
              const auto data = bank.BuildArchiveData(1, 0);
              const auto foreign = files.file().getChildFile("AutoBackup.psx");
              foreign.replaceWithData(data.getData(), data.getSize());
              md5 = juce::MD5(data).toHexString();
              return foreign;
          },
          false },
        { "a named pipe",
          [&](juce::String&)
          {
              const auto pipe = own.getChildFile("AutoBackup-pipe.psx");
              mkfifo(pipe.getFullPathName().toRawUTF8(), 0600);
              return pipe;
          },
          true },
        { "a folder",
          [&](juce::String&)
          {
              const auto folder = own.getChildFile("AutoBackup-folder.psx");
              folder.createDirectory();
              return folder;
          },
          true },
        { "a truncated archive",
          [&](juce::String& md5)
          {
              PresetBank bank;
              auto data = bank.BuildArchiveData(1, 0);
              data.setSize(300);
              const auto cut = own.getChildFile("AutoBackup-cut.psx");
              cut.replaceWithData(data.getData(), data.getSize());
              md5 = juce::MD5(data).toHexString();
              return cut;
          },
          true },
    };
    EnableDebugKeywords();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        apptest::LogFile().deleteFile();
        juce::String md5 = "0123456789abcdef0123456789abcdef";
        const auto named = c.make(md5);
        {
            PedalDebts debts;
            debts.BackupWritten(named, { DEVICE_VELORAN, serial }, md5);
            debts.HandedOver({ DEVICE_VELORAN, serial });
            debts.Erased();
            juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
            settings.setValue(StoredPedalDebts::kKey, debts.ToText());
            ASSERT_TRUE(settings.saveIfNeeded());
        }
        qvsim::PedalSim pedal(m_tree, OwnPedalRig::PedalConfig(serial));
        ASSERT_TRUE(pedal.plug());
        StartTool();
        int clicks = 0;
        const juce::String said = c.taken ? "can't be read" : "is not taken";
        ASSERT_TRUE(AnswerRecoveryWithOkUntil(
            [&] { return IdleWithPedal(serial) && Count(said) > 0 && !IsShown("An error has occurred"); },
            apptest::kEventWaitMs, clicks))
            << pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
        EXPECT_EQ(Count("Automatic backup " + named.getFullPathName() + " can't be read ("), c.taken ? 1 : 0);
        EXPECT_EQ(Count("The stored restore of " + named.getFullPathName() + " into S/N " + serial
                        + " is not taken: that file is not one of the tool's automatic backups."),
                  c.taken ? 0 : 1);
        EXPECT_EQ(CountCommands(pedal, "StPrst"), 0u) << "nothing is written to the pedal";
        EXPECT_EQ(CountCommands(pedal, "Set"), 0u);
        EXPECT_EQ(CountCommands(pedal, "Preset"), 128u);
        EXPECT_FALSE(StoredDebts().contains(serial)) << "the stored restore is dropped";
        EXPECT_TRUE(named.exists()) << "what it names is left where it is";

        m_x.RequestClose(m_main);
        EXPECT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
        m_main = 0;
        pedal.unplug();
    }
}
} // namespace

namespace
{
// A Veloran updated through the window (TESTUPDATE) comes back on its USB
// socket: whatever serial number it gives -- none before and after, or another
// one after its flash -- it ends with its presets and settings.
struct BoardCase
{
    const char* name;
    const char* before; // the serial number before the update ("None": none)
    const char* after;  // ... and after its flash
};

void PrintTo(const BoardCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string BoardCaseName(const ::testing::TestParamInfo<BoardCase>& param)
{
    return param.param.name;
}

class UpdatedBoardProcessTest : public ConsentProcessTest, public ::testing::WithParamInterface<BoardCase>
{
};

TEST_P(UpdatedBoardProcessTest, EndsWithItsPresetsAndSettings)
{
    const auto& c = GetParam();
    EnableDebugKeywords();
    OwnPedalRig rig(m_tree, c.before, [&c](qvsim::PedalSim& back) { back.setSerialNumber(c.after); });
    ASSERT_TRUE(rig.pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal(c.before))
        << rig.pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    int clicks = 0;
    EXPECT_TRUE(AnswerRecoveryWithOkUntil(
        [&] { return rig.pedalBack.load() && rig.AsBefore() && Count(".psx restored.") == 1; }, 240000, clicks))
        << rig.boot.record().dump() << rig.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_TRUE(rig.boot.bootBit());
    EXPECT_EQ(clicks, 0) << "no recovery";
    EXPECT_EQ(Count("load that file with RESTORE"), c.before == std::string("None") ? 1 : 0)
        << "said before the erase, for a pedal without a serial number";
    EXPECT_EQ(Count("did not come back on its USB socket"), 0);
}

INSTANTIATE_TEST_SUITE_P(Serial, UpdatedBoardProcessTest,
                         ::testing::Values(BoardCase { "NoneBeforeAndAfter", "None", "None" },
                                           BoardCase { "ChangedByTheFlash", "QV0077160", "QV0077161" },
                                           BoardCase { "LostByTheFlash", "QV0077162", "None" }),
                         BoardCaseName);
} // namespace

namespace
{
// Pedal A's restore is cut after 5 records and A stays away; a Glass Moor that
// answers A's serial number is plugged in: a pedal is its model and its serial
// number, so nothing of A's goes into it and A's restore is neither dropped
// nor said unreadable; A comes back and gets every preset and setting.
TEST_F(ConsentProcessTest, APedalOfAnotherModelWithTheSameSerialNumberLeavesTheRestoreAlone)
{
    const char* const serial = "QV0077170";
    EnableDebugKeywords();
    OwnPedalRig a(m_tree, serial,
                  [](qvsim::PedalSim& back)
                  {
                      qvsim::PedalFaults faults;
                      faults.unplug = qvsim::FaultRule::nth("record", 6);
                      back.setFaults(faults);
                  });
    qvsim::PedalConfig config;
    config.model = DEVICE_GLASS_MOOR;
    config.firmwareVersion = "v1.05.000.0.master.20230301120000";
    config.serialNumber = serial;
    config.ttyName = "ttyACM2";
    config.usbPath = "1-2";
    config.settings = { 3, 0, 1, 0 };
    qvsim::PedalSim moor(m_tree, config);

    ASSERT_TRUE(a.pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal(serial)) << a.pedal.record().dump();
    ASSERT_TRUE(m_x.TypeText(m_main, "testupdate"));
    int clicks = 0;
    ASSERT_TRUE(AnswerRecoveryWithOkUntil([&] { return a.pedalBack.load() && !a.pedal.isPlugged(); }, 240000, clicks))
        << a.boot.record().dump() << a.pedal.record().dump();
    ASSERT_EQ(a.pedal.storedRecords(), 5);
    a.pedal.setFaults({});

    ASSERT_TRUE(moor.plug());
    const auto moorIdle = []
    {
        const auto log = apptest::LogFile().loadFileAsString();
        const int at = log.lastIndexOf("Request Glass Moor serial number");
        return at >= 0 && log.lastIndexOf("Idle.") > at;
    };
    ASSERT_TRUE(qvtest::pumpUntil(moorIdle, apptest::kEventWaitMs)) << moor.record().dump();
    EXPECT_EQ(CountCommands(moor, "StPrst"), 0u) << "nothing of A's goes into the Glass Moor";
    EXPECT_EQ(CountCommands(moor, "Set"), 0u);
    EXPECT_EQ(Count("can't be read"), 0);
    EXPECT_TRUE(StoredDebts().contains(serial)) << "A's restore is kept";
    moor.unplug();

    ASSERT_TRUE(a.pedal.plug());
    EXPECT_TRUE(AnswerRecoveryWithOkUntil([&] { return a.AsBefore() && Count(".psx restored.") == 1; }, 180000, clicks))
        << a.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_GE(Count("Resuming the preset restore..."), 1);
}

// The stored debts are the user's to damage: a value that nests 100,000
// levels deep is not parsed. The tool starts, reads the pedal and says that
// what was owed could not be read; the next start reads the pedal again and
// has nothing more to say.
TEST_F(ConsentProcessTest, DeeplyNestedStoredDebtsNeitherCrashNorStayStored)
{
    const char* const serial = "QV0077171";
    EnableDebugKeywords();
    {
        juce::PropertiesFile settings(AppCommon::GetSettingsOptions());
        settings.setValue(StoredPedalDebts::kKey,
                          "{\"version\":1,\"pedals\":" + juce::String::repeatedString("[", 100000));
        ASSERT_TRUE(settings.saveIfNeeded());
    }
    OwnPedalRig rig(m_tree, serial);
    ASSERT_TRUE(rig.pedal.plug());
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start));
        const size_t readsBefore = CountCommands(rig.pedal, "Preset");
        StartTool();
        ASSERT_NE(m_main, 0u) << "the tool did not start";
        ASSERT_TRUE(qvtest::pumpUntil(
            [&] { return CountCommands(rig.pedal, "Preset") - readsBefore >= 128u && IdleWithPedal(serial); },
            apptest::kEventWaitMs))
            << rig.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
        EXPECT_EQ(CountCommands(rig.pedal, "Preset") - readsBefore, 128u) << "every preset read";
        if (start == 1)
            EXPECT_EQ(Count("could not be read from the settings (nested deeper than"), 1);
        else
            EXPECT_LE(Count("could not be read from the settings (nested deeper than"), 1) << "said once";
        EXPECT_FALSE(StoredDebts().contains("[[[")) << "not stored again";
        m_x.RequestClose(m_main);
        ASSERT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
        m_main = 0;
        rig.pedal.unplug();
        ASSERT_TRUE(rig.pedal.plug());
    }
}
} // namespace
