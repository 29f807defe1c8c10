// A preset and a setting changed on the pedal itself after the tool read it,
// then UPDATE and OK with real X input: the update reads the pedal again just
// before its automatic backup, so after the flash (also one cut before the
// erase and recovered) the pedal holds the edit, not the values read when it
// connected. A pedal that leaves during that read is not updated at all.
#include "ConsentProcessFixture.h"

namespace
{
using namespace consenttest;

struct EditCase
{
    const char* name;
    std::vector<qvsim::BootloaderCut> cuts; // in the update's ROM monitor
    bool unplugDuringTheRead;               // back 1.5 s later
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string EditCaseName(const ::testing::TestParamInfo<EditCase>& info)
{
    return info.param.name;
}

class PedalEditProcessTest : public ConsentProcessTest, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(PedalEditProcessTest, EditOnThePedalAfterTheReadIsOnThePedalAfterTheUpdate)
{
    constexpr int kEdited = 5; // 02B
    const auto& param = GetParam();
    EnableDebugKeywords();
    OwnPedalRig rig(m_tree, "QV0077140");
    auto& pedal = rig.pedal;
    rig.boot.setCuts(param.cuts);
    ASSERT_TRUE(pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077140")) << pedal.record().dump();

    // The user edits a preset and a setting on the pedal.
    const auto edited = qvsim::defaultPresetImage(1, 99);
    ASSERT_NE(edited, rig.presetsBefore[kEdited]);
    pedal.setPresetImage(kEdited, edited);
    rig.presetsBefore[kEdited] = edited;
    pedal.setSettings({ 7, 0, 1, 0 });
    if (param.unplugDuringTheRead)
    {
        qvsim::PedalFaults faults;
        faults.unplug = qvsim::FaultRule::nth("Preset", 20);
        faults.replugAfterMs = 1500;
        pedal.setFaults(faults);
    }
    const size_t commandsBefore = pedal.commands().size();

    // UPDATE, and OK clicked once the alert is armed.
    const auto alert = ClickUpdateUntilTheAlertShows();
    ASSERT_NE(alert, 0u) << "no update alert";
    m_x.ParkPointer();
    qvtest::pumpFor(kPastArmingMs);
    // OK, View Changelog, Skip Update, Cancel.
    const auto ok = ButtonCentre(Current(UpdateAlerts::kUpdateTitle), 0, 4);
    ASSERT_NE(ok, juce::Point<int>()) << "buttons not found in the picture";
    Click(Current(UpdateAlerts::kUpdateTitle), ok);

    const auto sentSinceTheClick = [&](const std::string& command)
    {
        const auto commands = pedal.commands();
        return std::count(commands.begin() + static_cast<long>(commandsBefore), commands.end(), command);
    };
    if (param.unplugDuringTheRead)
    {
        // Back, read again on its connection, and left as it is.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return sentSinceTheClick("Serial") == 1 && IdleWithPedal("QV0077140"); },
                                      apptest::kEventWaitMs))
            << pedal.record().dump();
        qvtest::pumpFor(3000);
        EXPECT_EQ(sentSinceTheClick("Update"), 0) << pedal.record().dump();
        EXPECT_EQ(sentSinceTheClick("StPrst"), 0);
        EXPECT_FALSE(rig.boot.isPlugged());
        EXPECT_TRUE(rig.PresetsAsBefore());
        const auto settings = pedal.settings();
        EXPECT_TRUE(settings.midiChannel == 7 && settings.bpmMode == 0 && settings.dryKill == 1
                    && settings.pingPong == 0);
        EXPECT_EQ(Count("auto backup..."), 0) << "no backup was written";
        return;
    }

    const auto backWithTheEdit = [&]
    {
        if (!rig.pedalBack.load() || !rig.PresetsAsBefore())
            return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == 7 && settings.bpmMode == 0 && settings.dryKill == 1 && settings.pingPong == 0
               && Count(".psx restored.") == 1;
    };
    int clicks = 0;
    EXPECT_TRUE(AnswerRecoveryWithOkUntil(backWithTheEdit, 240000, clicks))
        << pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_EQ(pedal.presetImage(kEdited), edited);
    EXPECT_EQ(rig.boot.cutsStruck(), static_cast<int>(param.cuts.size()));
    EXPECT_EQ(clicks, param.cuts.empty() ? 0 : 1);
    EXPECT_TRUE(rig.boot.bootBit());

    // On the wire: every setting and preset asked again after the click, before "Update".
    const auto commands = pedal.commands();
    const auto update = std::find(commands.begin() + static_cast<long>(commandsBefore), commands.end(), "Update");
    ASSERT_NE(update, commands.end());
    for (const char* asked : { "GetMCh", "GetBPM", "GetDrK", "GetPng", "Preset00", "Preset05", "Preset7F" })
        EXPECT_TRUE(std::find(commands.begin() + static_cast<long>(commandsBefore), update, asked) != update) << asked;
    EXPECT_TRUE(pedal.violations().empty()) << pedal.record().dump();
    EXPECT_TRUE(rig.boot.violations().empty()) << rig.boot.record().dump();
}

INSTANTIATE_TEST_SUITE_P(Update, PedalEditProcessTest,
                         ::testing::Values(EditCase { "Whole", {}, false },
                                           EditCase { "CutInTheHandshake", { { "V#", 1, 1500 } }, false },
                                           EditCase { "UnplugDuringTheReadAgain", {}, true }),
                         EditCaseName);
} // namespace
