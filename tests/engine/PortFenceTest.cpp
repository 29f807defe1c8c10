// Which ports the scan passes over around an update and after a declined
// bootloader.
#include "engine/PortFence.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kBootloader = 0;
constexpr int kVeloran = 1;

using Port = PortFence::PortEntry;
const Port kPedal { "VID_1209+PID_0001", "/dev/ttyACM0", "/sys/devices/usb1/1-1" };
const Port kOtherBoard { "VID_03EB+PID_6124", "/dev/ttyACM4", "/sys/devices/usb1/1-4" };
const Port kOtherPedal { "VID_1209+PID_0001", "/dev/ttyACM5", "/sys/devices/usb1/1-5" };
// The pedal's own bootloader comes up in the pedal's USB socket.
const Port kPedalBootloader { "VID_03EB+PID_6124", "/dev/ttyACM1", kPedal.usbDevice };
const Port kNewPedal { "VID_1209+PID_0001", "/dev/ttyACM6", "/sys/devices/usb1/1-6" };

TEST(PortFence, AnUpdatePassesOverWhatWasListedBeforeItUntilItsPedalIsBack)
{
    PortFence fence;
    fence.BeginUpdate({ kPedal, kOtherBoard, kOtherPedal }, kPedal.path, "QV1");
    EXPECT_FALSE(fence.PassesOver(kVeloran, kPedal)) << "the pedal's own port";
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal));
    EXPECT_FALSE(fence.PassesOver(kBootloader, kPedalBootloader)) << "the pedal's bootloader, new";

    // After the reset no bootloader is opened while the tool waits for the pedal.
    fence.ChipReset();
    EXPECT_TRUE(fence.IsWaitingForPedal());
    EXPECT_TRUE(fence.PassesOver(kBootloader, kPedalBootloader));
    EXPECT_FALSE(fence.PassesOver(kVeloran, kNewPedal));

    // Another pedal answers first: passed over, the wait goes on.
    EXPECT_FALSE(fence.PedalIdentified(kNewPedal.path, "QV2"));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kNewPedal));
    EXPECT_TRUE(fence.IsWaitingForPedal());

    // The updated pedal: every port is free again.
    EXPECT_TRUE(fence.PedalIdentified(kPedal.path, "QV1"));
    EXPECT_FALSE(fence.IsUpdateActive());
    for (const auto& port : { kOtherBoard, kOtherPedal, kNewPedal })
        EXPECT_FALSE(fence.PassesOver(kBootloader, port)) << port.path;
}

// A bootloader that comes up during the update is the pedal's only when it
// sits in the pedal's USB socket, whatever its tty name and whenever it came.
TEST(PortFence, OnlyABootloaderInThePedalsSocketIsTheUpdatedOne)
{
    struct Case
    {
        const char* name;
        Port port;
        bool passedOver;
    };
    const Case cases[] = {
        { "pedal's socket, next tty", kPedalBootloader, false },
        { "pedal's socket, the pedal's tty", { "VID_03EB+PID_6124", kPedal.path, kPedal.usbDevice }, false },
        { "another socket, plugged in after Update", { "VID_03EB+PID_6124", "/dev/ttyACM2", "/sys/devices/usb1/1-2" }, true },
        { "another socket, the pedal's tty", { "VID_03EB+PID_6124", kPedal.path, "/sys/devices/usb1/1-2" }, true },
        { "a hub behind the pedal's socket", { "VID_03EB+PID_6124", "/dev/ttyACM3", kPedal.usbDevice + ".1" }, true },
    };
    for (const auto& c : cases)
    {
        PortFence fence;
        fence.BeginUpdate({ kPedal }, kPedal.path, "QV1");
        EXPECT_EQ(fence.PassesOver(kBootloader, c.port), c.passedOver) << c.name;
        // A pedal is never told apart by its socket.
        EXPECT_FALSE(fence.PassesOver(kVeloran, { kPedal.key, c.port.path, c.port.usbDevice })) << c.name;
    }

    // Where the pedal's socket is not known, only what was listed before counts.
    PortFence unknown;
    unknown.BeginUpdate({ kOtherBoard }, kPedal.path, "QV1");
    EXPECT_FALSE(unknown.PassesOver(kBootloader, { "VID_03EB+PID_6124", "/dev/ttyACM2", "/sys/devices/usb1/1-2" }));
    EXPECT_TRUE(unknown.PassesOver(kBootloader, kOtherBoard));
}

TEST(PortFence, EndsWithAnErrorOrTheWaitAndForgetsUnpluggedPorts)
{
    PortFence fence;
    fence.BeginUpdate({ kPedal, kOtherBoard }, kPedal.path, "QV1");
    fence.AddListed({ kOtherPedal });
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal)) << "listed before the pedal left";

    // Unplugged and plugged in again, a port is a new one.
    fence.Prune({ kPedal, kOtherPedal });
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard)) << "back in another socket than the pedal's";
    EXPECT_FALSE(fence.PassesOver(kVeloran, { kPedal.key, kOtherBoard.path, kOtherBoard.usbDevice }));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal));

    fence.EndUpdate();
    EXPECT_FALSE(fence.PassesOver(kVeloran, kOtherPedal));
    EXPECT_FALSE(fence.PassesOver(kBootloader, kOtherBoard));
    // Without an update every pedal is taken.
    EXPECT_TRUE(fence.PedalIdentified(kOtherPedal.path, "QV2"));

    // In recovery the serial number is unknown: the first pedal ends the wait.
    fence.BeginUpdate({ kOtherBoard }, kOtherBoard.path, {});
    fence.ChipReset();
    EXPECT_TRUE(fence.PedalIdentified(kPedal.path, "QV9"));
    EXPECT_FALSE(fence.IsUpdateActive());
}

// The pedal never came back: the boards that were there before "Update" are
// not the user's pedal, and stay passed over until they are unplugged; what
// turns up later (the pedal's own bootloader, a pedal plugged in) is free.
TEST(PortFence, AWaitThatTimesOutKeepsPassingOverTheBoardsListedBefore)
{
    PortFence fence;
    fence.BeginUpdate({ kPedal, kOtherBoard }, kPedal.path, "QV1");
    fence.AddListed({ kPedal, kOtherBoard, kOtherPedal });
    fence.ChipReset();
    EXPECT_FALSE(fence.PedalIdentified(kNewPedal.path, "QV2"));
    fence.GiveUpWaiting();

    EXPECT_FALSE(fence.IsUpdateActive());
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard));
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal));
    EXPECT_FALSE(fence.PassesOver(kVeloran, kNewPedal)) << "plugged in after Update";
    EXPECT_FALSE(fence.PassesOver(kBootloader, kPedalBootloader));
    EXPECT_FALSE(fence.PassesOver(kVeloran, kPedal));

    // A later update starts from a clean slate but keeps what is held.
    fence.BeginUpdate({ kNewPedal, kOtherBoard }, kNewPedal.path, "QV2");
    fence.EndUpdate();
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard));

    fence.Prune({ kOtherPedal });
    EXPECT_FALSE(fence.PassesOver(kBootloader, kOtherBoard)) << "unplugged: plugged in again it is asked about";
    EXPECT_TRUE(fence.PassesOver(kVeloran, kOtherPedal)) << "still plugged in";
}

TEST(PortFence, ADeclinedBootloaderIsPassedOverUntilUnplugged)
{
    PortFence fence;
    fence.Decline(kOtherBoard.path);
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard));
    fence.Prune({ kPedal, kOtherBoard });
    EXPECT_TRUE(fence.PassesOver(kBootloader, kOtherBoard)) << "still plugged in";
    fence.Prune({ kPedal });
    EXPECT_FALSE(fence.PassesOver(kBootloader, kOtherBoard)) << "unplugged: plugged in again it is asked about";
}
} // namespace
