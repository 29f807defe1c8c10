// A move in the pedal's list, dragged with the mouse (xdotool), cut by an
// unplug after the pedal stored its first record: whatever comes between -
// another pedal read, a restart of the tool - the changes the pedal did not
// take are kept for it and sent when it is back and read. Afterwards every one
// of its presets is on one of its slots, where the move put it, and the other
// pedal got nothing of its. Slots edited on the pedal itself meanwhile keep
// the edit: the older change is not sent again, and the window says so.
#include "ConsentProcessFixture.h"

#include <algorithm>

namespace
{
using namespace consenttest;

struct BetweenCase
{
    const char* name;
    bool otherPedal; // read, then unplugged, while the first pedal is away
    bool restart;    // the tool closed and started again while it is away
    bool edits;      // slots 0-2 edited on the pedal while it is away
};

void PrintTo(const BetweenCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string BetweenCaseName(const ::testing::TestParamInfo<BetweenCase>& info)
{
    return info.param.name;
}

class MoveCutProcessTest : public ConsentProcessTest, public ::testing::WithParamInterface<BetweenCase>
{
protected:
    // Waits until the tool has said that the pedal went (one more time than
    // `before`).
    static bool WaitForDisconnect(int before)
    {
        return qvtest::pumpUntil([&] { return Count("Disconnected.") > before; }, apptest::kEventWaitMs);
    }
};

TEST_P(MoveCutProcessTest, EveryPresetIsOnItsPedalWhenItComesBack)
{
    const auto& param = GetParam();
    const char* const serialA = "QV0077160";
    const char* const serialB = "QV0077161";
    EnableDebugKeywords();
    OwnPedalRig a(m_tree, serialA);
    std::unique_ptr<OwnPedalRig> b;
    if (param.otherPedal)
        b = std::make_unique<OwnPedalRig>(m_tree, serialB, nullptr, 1);
    ASSERT_TRUE(a.pedal.plug());
    StartTool();
    ASSERT_TRUE(WaitForIdleWithPedal(serialA)) << a.pedal.record().dump();

    // 01A dragged onto 01C: the pedal goes after it stored the first record.
    qvsim::PedalFaults faults;
    faults.unplug = qvsim::FaultRule::nth("StPrst", 2);
    a.pedal.setFaults(faults);
    const int disconnects = Count("Disconnected.");
    ASSERT_TRUE(apptest::Drag(m_main, apptest::DeviceRow(0), apptest::DeviceRow(2)));
    m_x.ParkPointer();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !a.pedal.isPlugged(); }, apptest::kEventWaitMs))
        << "the move sent nothing\n"
        << a.pedal.record().dump();
    ASSERT_TRUE(WaitForDisconnect(disconnects));
    ASSERT_EQ(a.pedal.storedRecords(), 1);
    a.pedal.setFaults({});

    if (b != nullptr)
    {
        ASSERT_TRUE(b->pedal.plug());
        ASSERT_TRUE(qvtest::pumpUntil([&] { return IdleWithPedal(serialB); }, apptest::kEventWaitMs))
            << b->pedal.record().dump();
        const int before = Count("Disconnected.");
        b->pedal.unplug();
        ASSERT_TRUE(WaitForDisconnect(before));
    }
    if (param.edits)
        for (int slot = 0; slot <= 2; ++slot)
            a.pedal.setPresetImage(slot, qvsim::defaultPresetImage(1, 100 + slot));
    if (param.restart)
    {
        m_x.RequestClose(m_main);
        ASSERT_EQ(m_app.WaitForExit(apptest::kEventWaitMs), 0);
        m_main = 0;
        StartTool();
        qvtest::pumpFor(1000);
    }

    // A completed move of 01A onto 01C leaves 01B's preset on 01A, 01C's on
    // 01B and 01A's on 01C; every other slot as it was.
    auto expected = a.presetsBefore;
    std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 3);
    if (param.edits)
        for (int slot = 0; slot <= 2; ++slot)
            expected[static_cast<size_t>(slot)] = qvsim::defaultPresetImage(1, 100 + slot);
    const size_t sentBefore = a.pedal.commands().size();
    const auto asMoved = [&]
    {
        for (int slot = 0; slot < 128; ++slot)
            if (a.pedal.presetImage(slot) != expected[static_cast<size_t>(slot)])
                return false;
        return true;
    };
    ASSERT_TRUE(a.pedal.plug());
    EXPECT_TRUE(qvtest::pumpUntil([&] { return IdleWithPedal(serialA) && asMoved(); }, apptest::kEventWaitMs))
        << a.pedal.record().dump() << apptest::ReadLogLines().joinIntoString("\n");
    for (int slot = 0; slot < 128; ++slot)
        EXPECT_EQ(a.pedal.presetImage(slot), expected[static_cast<size_t>(slot)]) << "slot " << slot;
    if (param.edits)
    {
        const auto all = a.pedal.commands();
        EXPECT_EQ(std::count_if(all.begin() + static_cast<long>(sentBefore), all.end(),
                                [](const std::string& c) { return c.rfind("StPrst", 0) == 0; }),
                  0)
            << "nothing sent over the edits";
        EXPECT_TRUE(qvtest::pumpUntil(
            [] { return Count("Presets 2 (01B) to 3 (01C) were changed on the pedal since")  > 0; },
            apptest::kEventWaitMs))
            << apptest::ReadLogLines().joinIntoString("\n");
    }
    else
        EXPECT_GE(Count("Changes not yet on the pedal are sent again"), 1);
    EXPECT_TRUE(a.pedal.violations().empty()) << a.pedal.record().dump();
    EXPECT_TRUE(qvtest::pumpUntil([&] { return !StoredDebts().contains(serialA); }, apptest::kEventWaitMs))
        << "paid once the pedal took them: " << StoredDebts();
    if (b != nullptr)
    {
        EXPECT_EQ(b->pedal.storedRecords(), 0) << "nothing of A's goes into B";
        EXPECT_TRUE(b->AsBefore());
    }
}

INSTANTIATE_TEST_SUITE_P(Between, MoveCutProcessTest,
                         ::testing::Values(BetweenCase { "AnotherPedal", true, false, false },
                                           BetweenCase { "ARestart", false, true, false },
                                           BetweenCase { "AnotherPedalAndARestart", true, true, false },
                                           BetweenCase { "EditsOnThePedal", false, false, true },
                                           BetweenCase { "EditsOnThePedalAndARestart", true, true, true }),
                         BetweenCaseName);
} // namespace
