// Which ports the scan passes over around an update and after a declined
// bootloader.
#include "engine/PortFence.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kBootloader = 0;
constexpr int kVeloran = 1;

const PortFence::PortEntry kPedal { "VID_1209+PID_0001", "/dev/ttyACM0" };
const PortFence::PortEntry kOtherBoard { "VID_03EB+PID_6124", "/dev/ttyACM4" };
const PortFence::PortEntry kOtherPedal { "VID_1209+PID_0001", "/dev/ttyACM5" };

TEST(PortFence, AnUpdatePassesOverWhatWasListedBeforeItUntilItsPedalIsBack)
{
    PortFence fence;
    fence.BeginUpdate({ kPedal, kOtherBoard, kOtherPedal }, kPedal.second, "QV1");
    EXPECT_FALSE(fence.PassesOver(kVeloran, kPedal.second)) << "the pedal's own port";
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard.second));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal.second));
    EXPECT_FALSE(fence.PassesOver(kBootloader, "/dev/ttyACM1")) << "the pedal's bootloader, new";

    // After the reset no bootloader is opened while the tool waits for the pedal.
    fence.ChipReset();
    EXPECT_TRUE(fence.IsWaitingForPedal());
    EXPECT_TRUE(fence.PassesOver(kBootloader, "/dev/ttyACM1"));
    EXPECT_FALSE(fence.PassesOver(kVeloran, "/dev/ttyACM6"));

    // Another pedal answers first: passed over, the wait goes on.
    EXPECT_FALSE(fence.PedalIdentified("/dev/ttyACM6", "QV2"));
    EXPECT_TRUE(fence.PassesOver(kVeloran, "/dev/ttyACM6"));
    EXPECT_TRUE(fence.IsWaitingForPedal());

    // The updated pedal: every port is free again.
    EXPECT_TRUE(fence.PedalIdentified(kPedal.second, "QV1"));
    EXPECT_FALSE(fence.IsUpdateActive());
    for (const auto& path : { kOtherBoard.second, kOtherPedal.second, juce::String("/dev/ttyACM6") })
        EXPECT_FALSE(fence.PassesOver(kBootloader, path)) << path;
}

TEST(PortFence, EndsWithAnErrorOrTheWaitAndForgetsUnpluggedPorts)
{
    PortFence fence;
    fence.BeginUpdate({ kPedal, kOtherBoard }, kPedal.second, "QV1");
    fence.AddListed({ kOtherPedal });
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal.second)) << "listed before the pedal left";

    // Unplugged and plugged in again, a port is a new one.
    fence.Prune({ kPedal, kOtherPedal });
    EXPECT_FALSE(fence.PassesOver(kBootloader, kOtherBoard.second));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal.second));

    fence.EndUpdate();
    EXPECT_FALSE(fence.PassesOver(kVeloran, kOtherPedal.second));
    // Without an update every pedal is taken.
    EXPECT_TRUE(fence.PedalIdentified(kOtherPedal.second, "QV2"));

    // In recovery the serial number is unknown: the first pedal ends the wait.
    fence.BeginUpdate({ kOtherBoard }, kOtherBoard.second, {});
    fence.ChipReset();
    EXPECT_TRUE(fence.PedalIdentified(kPedal.second, "QV9"));
    EXPECT_FALSE(fence.IsUpdateActive());
}

TEST(PortFence, ADeclinedBootloaderIsPassedOverUntilUnplugged)
{
    PortFence fence;
    fence.Decline(kOtherBoard.second);
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard.second));
    fence.Prune({ kPedal, kOtherBoard });
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard.second)) << "still plugged in";
    fence.Prune({ kPedal });
    EXPECT_FALSE(fence.PassesOver(kBootloader, kOtherBoard.second)) << "unplugged: plugged in again it is asked about";
}
} // namespace
