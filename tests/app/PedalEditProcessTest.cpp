// A preset and a setting changed on the pedal itself after the tool read it,
// then UPDATE and OK with real X input: the update reads the pedal again just
// before its automatic backup, so after the flash the pedal holds the edit,
// not the values read when it connected.
#include "ConsentProcessFixture.h"

namespace
{
using namespace consenttest;

class PedalEditProcessTest : public ConsentProcessTest
{
};

TEST_F(PedalEditProcessTest, EditOnThePedalAfterTheReadIsOnThePedalAfterTheUpdate)
{
    constexpr int kEdited = 5; // 02B
    EnableDebugKeywords();
    OwnPedalRig rig(m_tree, "QV0077140");
    auto& pedal = rig.pedal;
    ASSERT_TRUE(pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal("QV0077140")) << pedal.record().dump();

    // The user edits a preset and a setting on the pedal.
    const auto edited = qvsim::defaultPresetImage(1, 99);
    ASSERT_NE(edited, rig.presetsBefore[kEdited]);
    pedal.setPresetImage(kEdited, edited);
    rig.presetsBefore[kEdited] = edited;
    pedal.setSettings({ 7, 0, 1, 0 });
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

    const auto backWithTheEdit = [&]
    {
        if (!rig.pedalBack.load() || !rig.PresetsAsBefore())
            return false;
        const auto settings = pedal.settings();
        return settings.midiChannel == 7 && settings.bpmMode == 0 && settings.dryKill == 1 && settings.pingPong == 0
               && Count(".psx restored.") == 1;
    };
    EXPECT_TRUE(qvtest::pumpUntil(backWithTheEdit, 240000))
        << pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    EXPECT_EQ(pedal.presetImage(kEdited), edited);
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
} // namespace
