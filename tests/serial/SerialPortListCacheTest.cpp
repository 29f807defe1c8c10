// The kept port list: made again when a port comes or goes, and not otherwise
// until it is old.
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "serial/SerialPortListCache.h"

#include <gtest/gtest.h>

namespace
{
using fakeusb::PortShape;
using fakeusb::PortSpec;

PortSpec acm(const char* tty, const char* vid, const char* pid)
{
    return PortSpec{ tty, vid, pid, PortShape::Acm, "/dev/null", "" };
}

// A device root with a frozen clock: nothing here waits for the safety net
// unless the test moves the clock on.
class SerialPortListCacheTest : public ::testing::Test
{
protected:
    qvtest::TempFolder folder{ "qv-portcache" };
    fakeusb::FakeUsbTree tree{ folder.file() };
    qvtest::ScopedEnv root{ "QV_DEVICE_ROOT", folder.file().getFullPathName() };
    juce::int64 nowMs = 1000;
    SerialPortListCache cache{ [this] { return nowMs; } };

    juce::StringPairArray list()
    {
        juce::String errors;
        bool failed = true;
        const auto ports = cache.getSerialPortPaths(&errors, &failed);
        EXPECT_FALSE(failed) << errors;
        return ports;
    }

    // Gives the USB device of a listed tty other ids without touching the dev
    // folder: a change the folder does not report.
    void rewriteVendor(const char* ttyName, const char* vendor)
    {
        const auto ttyFolder = folder.file().getChildFile("sys/class/tty").getChildFile(ttyName).getLinkedTarget();
        const auto usbDevice = ttyFolder.getChildFile("device").getLinkedTarget().getParentDirectory();
        ASSERT_TRUE(usbDevice.getChildFile("idVendor").replaceWithText(juce::String(vendor) + "\n"));
    }
};

TEST_F(SerialPortListCacheTest, APortThatComesOrGoesShowsAtTheNextCall)
{
    EXPECT_EQ(list().size(), 0);

    ASSERT_TRUE(tree.addPort(acm("ttyACM0", "7b3d", "0001")));
    EXPECT_EQ(list()["VID_7b3d+PID_0001"], tree.devNode("ttyACM0").getFullPathName());

    ASSERT_TRUE(tree.addPort(acm("ttyACM1", "03eb", "6124")));
    EXPECT_EQ(list().size(), 2);

    ASSERT_TRUE(tree.removePort("ttyACM0"));
    const auto ports = list();
    EXPECT_EQ(ports.size(), 1);
    EXPECT_FALSE(ports.containsKey("VID_7b3d+PID_0001"));
}

TEST_F(SerialPortListCacheTest, AnUnreportedChangeShowsOnceTheListIsOld)
{
    ASSERT_TRUE(tree.addPort(acm("ttyACM0", "7b3d", "0001")));
    EXPECT_TRUE(list().containsKey("VID_7b3d+PID_0001"));

    rewriteVendor("ttyACM0", "03eb");
    nowMs += SerialPortListCache::kRelistIntervalMs - 1;
    EXPECT_TRUE(list().containsKey("VID_7b3d+PID_0001")) << "the kept list is used while it is young";

    nowMs += 1;
    const auto ports = list();
    EXPECT_TRUE(ports.containsKey("VID_03eb+PID_0001")) << ports.getDescription();
    EXPECT_EQ(ports.size(), 1);
}

TEST_F(SerialPortListCacheTest, AnotherDeviceRootIsListedAtOnce)
{
    ASSERT_TRUE(tree.addPort(acm("ttyACM0", "7b3d", "0001")));
    EXPECT_EQ(list().size(), 1);

    qvtest::TempFolder other("qv-portcache-other");
    fakeusb::FakeUsbTree otherTree(other.file());
    ASSERT_TRUE(otherTree.addPort(acm("ttyACM3", "03eb", "6124")));
    {
        qvtest::ScopedEnv otherRoot("QV_DEVICE_ROOT", other.file().getFullPathName());
        const auto ports = list();
        ASSERT_EQ(ports.size(), 1);
        EXPECT_EQ(ports["VID_03eb+PID_6124"], otherTree.devNode("ttyACM3").getFullPathName());

        // And that root's changes are the ones watched now.
        ASSERT_TRUE(otherTree.removePort("ttyACM3"));
        EXPECT_EQ(list().size(), 0);
    }
    EXPECT_TRUE(list().containsKey("VID_7b3d+PID_0001"));
}

// The dev folder made again (a new file system mounted on it, say): the watch
// follows it.
TEST_F(SerialPortListCacheTest, ADevFolderMadeAgainIsStillWatched)
{
    EXPECT_EQ(list().size(), 0);
    const auto dev = folder.file().getChildFile("dev");
    ASSERT_TRUE(dev.deleteRecursively());
    EXPECT_EQ(list().size(), 0);
    ASSERT_TRUE(dev.createDirectory());
    EXPECT_EQ(list().size(), 0);

    ASSERT_TRUE(tree.addPort(acm("ttyACM0", "7b3d", "0001")));
    EXPECT_EQ(list().size(), 1);
    ASSERT_TRUE(tree.removePort("ttyACM0"));
    EXPECT_EQ(list().size(), 0);
}

// A list that could not be made is reported as failed on every call until it
// can be made, and is not kept.
TEST_F(SerialPortListCacheTest, AFailedListIsNotKept)
{
    ASSERT_TRUE(tree.addPort(acm("ttyACM0", "7b3d", "0001")));
    const auto ttyClass = folder.file().getChildFile("sys/class/tty");
    const auto hidden = folder.file().getChildFile("sys/class/tty-away");
    ASSERT_TRUE(ttyClass.moveFileTo(hidden));

    for (int call = 0; call < 2; ++call)
    {
        juce::String errors;
        bool failed = false;
        EXPECT_EQ(cache.getSerialPortPaths(&errors, &failed).size(), 0);
        EXPECT_TRUE(failed) << "call " << call;
        EXPECT_TRUE(errors.contains("cannot read")) << errors;
    }

    // Back, with no change in the dev folder: listed at the next call.
    ASSERT_TRUE(hidden.moveFileTo(ttyClass));
    EXPECT_EQ(list().size(), 1);
}
} // namespace
