// The USB serial port list read from a fake sysfs tree.
#include "common/TestSupport.h"
#include "fakeusb/FakeUsbTree.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using fakeusb::PortShape;
using fakeusb::PortSpec;

// One entry the list should hold: its key, and the tty whose dev node under the tree root is the
// value.
struct Expected
{
    const char* key;
    const char* ttyName; // the value is <root>/dev/<ttyName>
};

// A case names a test, the ports added in the given order, and the exact list expected.
struct ListCase
{
    const char* name;
    std::vector<PortSpec> ports;
    std::vector<Expected> expected; // in list order
};

// The port's dev node points at /dev/null unless the spec says otherwise.
PortSpec port(const char* tty, const char* vid, const char* pid, PortShape shape = PortShape::Acm,
              const char* busId = "")
{
    return PortSpec{ tty, vid, pid, shape, "/dev/null", busId };
}

// A cleared node target means no dev node is made for the tty. MissingDevNodeLeftOut shows that
// such a tty is not listed.
PortSpec withoutNode(PortSpec spec)
{
    spec.nodeTarget = {};
    return spec;
}

// These cases fix the rules. A key is "VID_xxxx+PID_yyyy" in lower-case hex padded to four digits
// ("3eb" becomes "03eb"), and unparsable ids give the NONE key. Non-USB ttys, devices without a
// product id, and missing or dangling nodes are left out. Entries are sorted by tty name, so
// ttyACM2 comes before ttyUSB1. Equal keys keep the first position but take the later path.
std::vector<ListCase> listCases()
{
    return {
        { "Empty", {}, {} },
        { "AcmPort", { port("ttyACM0", "03eb", "6124") }, { { "VID_03eb+PID_6124", "ttyACM0" } } },
        { "UsbSerialPort",
          { port("ttyUSB0", "0403", "6001", PortShape::UsbSerial) },
          { { "VID_0403+PID_6001", "ttyUSB0" } } },
        { "UpperCaseIdsGiveLowerCaseKey", { port("ttyACM0", "7B3D", "00AF") }, { { "VID_7b3d+PID_00af", "ttyACM0" } } },
        { "ShortIdsArePadded", { port("ttyACM0", "3eb", "124") }, { { "VID_03eb+PID_0124", "ttyACM0" } } },
        { "UnreadableIdsGiveNoneKey", { port("ttyACM0", "zz", "6124") }, { { "VID_NONE+PID_NONE", "ttyACM0" } } },
        { "NonUsbTtyLeftOut",
          { port("ttyS0", "", "", PortShape::NonUsb), port("ttyUSB0", "0403", "6001", PortShape::UsbSerial) },
          { { "VID_0403+PID_6001", "ttyUSB0" } } },
        { "UsbDeviceWithoutIdsLeftOut", { port("ttyACM0", "03eb", "") }, {} },
        { "MissingDevNodeLeftOut",
          { withoutNode(port("ttyACM0", "03eb", "6124")), port("ttyACM1", "7b3d", "0001") },
          { { "VID_7b3d+PID_0001", "ttyACM1" } } },
        { "DanglingDevNodeLeftOut",
          { PortSpec{ "ttyACM0", "03eb", "6124", PortShape::Acm, "/nonexistent/pts/99", "" } },
          {} },
        // Two ttys of one USB device: one entry, the last tty by name.
        { "TwoTtysOfOneDevice",
          { port("ttyACM0", "7b3d", "0002", PortShape::Acm, "1-2"), port("ttyACM1", "7b3d", "0002", PortShape::Acm, "1-2") },
          { { "VID_7b3d+PID_0002", "ttyACM1" } } },
        // Two devices with equal ids: the later path replaces the earlier one in its place.
        { "EqualIdsLastPathWinsAtFirstPosition",
          { port("ttyACM0", "03eb", "6124"), port("ttyACM1", "7b3d", "0001"), port("ttyUSB3", "03EB", "6124", PortShape::UsbSerial) },
          { { "VID_03eb+PID_6124", "ttyUSB3" }, { "VID_7b3d+PID_0001", "ttyACM1" } } },
        // Listed by name whatever the order the ports were plugged in.
        { "SortedByName",
          { port("ttyUSB1", "0403", "6015", PortShape::UsbSerial), port("ttyACM2", "7b3d", "0003") },
          { { "VID_7b3d+PID_0003", "ttyACM2" }, { "VID_0403+PID_6015", "ttyUSB1" } } },
    };
}

class SerialPortListTest : public ::testing::TestWithParam<ListCase>
{
};

// Each case builds its own tree in a fresh folder, so cases share nothing.
TEST_P(SerialPortListTest, ListsUsbPortsByVendorAndProduct)
{
    qvtest::TempFolder folder("qv-sysfs");
    fakeusb::FakeUsbTree tree(folder.file());
    for (const auto& spec : GetParam().ports)
        ASSERT_TRUE(tree.addPort(spec)) << spec.ttyName;

    juce::String errors;
    // failed starts true, so the check below proves the call cleared it.
    bool failed = true;
    // The root is passed explicitly, so QV_DEVICE_ROOT plays no part here.
    const auto ports = SerialPort::getSerialPortPaths(folder.file(), &errors, &failed);

    EXPECT_FALSE(failed);
    EXPECT_TRUE(errors.isEmpty()) << errors;
    const auto& expected = GetParam().expected;
    // getDescription prints the whole list when the count is wrong.
    ASSERT_EQ(ports.size(), static_cast<int>(expected.size())) << ports.getDescription();
    for (int i = 0; i < ports.size(); ++i)
    {
        const auto& want = expected[static_cast<size_t>(i)];
        EXPECT_EQ(ports.getAllKeys()[i], want.key);
        EXPECT_EQ(ports.getAllValues()[i], tree.devNode(want.ttyName).getFullPathName());
    }
}

// Test names come from the case names, so they must stay valid gtest name characters.
INSTANTIATE_TEST_SUITE_P(Trees, SerialPortListTest, ::testing::ValuesIn(listCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A juce::StringPairArray compares keys ignoring case by default, so the upper-case text finds the
// lower-case key.
TEST(SerialPortList, KeysMatchCatalogueTextsIgnoringCase)
{
    qvtest::TempFolder folder("qv-sysfs");
    fakeusb::FakeUsbTree tree(folder.file());
    ASSERT_TRUE(tree.addPort(port("ttyACM0", "3eb", "6124")));

    const auto ports = SerialPort::getSerialPortPaths(folder.file(), nullptr, nullptr);
    EXPECT_EQ(ports["VID_03EB+PID_6124"], tree.devNode("ttyACM0").getFullPathName());
}

// Two boards with the same USB ids: the keyed list keeps one of them, the full
// list both, in list order, each with the USB device (socket) it sits in; the
// two interfaces of one board share theirs, in both tty shapes.
TEST(SerialPortList, FullListKeepsBoardsThatShareTheirIds)
{
    // The ports are added out of name order, and two boards share the ids 03eb/6124.
    qvtest::TempFolder folder("qv-sysfs");
    fakeusb::FakeUsbTree tree(folder.file());
    ASSERT_TRUE(tree.addPort(port("ttyACM2", "03eb", "6124", PortShape::Acm, "1-3")));
    ASSERT_TRUE(tree.addPort(port("ttyACM0", "7b3d", "a1c4", PortShape::Acm, "1-1")));
    ASSERT_TRUE(tree.addPort(port("ttyACM1", "03eb", "6124", PortShape::Acm, "1-2")));
    ASSERT_TRUE(tree.addPort(port("ttyUSB0", "0403", "6001", PortShape::UsbSerial, "1-4")));
    ASSERT_TRUE(tree.addPort(port("ttyUSB1", "0403", "6001", PortShape::UsbSerial, "1-4")));

    // There are three distinct keys, so the keyed list has three entries while the full list keeps
    // all five.
    EXPECT_EQ(SerialPort::getSerialPortPaths(folder.file(), nullptr, nullptr).size(), 3);
    const auto all = SerialPort::getAllSerialPorts(folder.file(), nullptr, nullptr);
    ASSERT_EQ(all.size(), 5u);
    // A port's USB device is the folder named by its bus id under the fake bus, so ttyUSB0 and
    // ttyUSB1, both on 1-4, share one.
    const auto socket = [&](const char* busId)
    { return folder.file().getChildFile("sys/devices/fakebus/usb1").getChildFile(busId).getFullPathName(); };
    const SerialPort::PortEntry expected[] = {
        { "VID_7b3d+PID_a1c4", tree.devNode("ttyACM0").getFullPathName(), socket("1-1") },
        { "VID_03eb+PID_6124", tree.devNode("ttyACM1").getFullPathName(), socket("1-2") },
        { "VID_03eb+PID_6124", tree.devNode("ttyACM2").getFullPathName(), socket("1-3") },
        { "VID_0403+PID_6001", tree.devNode("ttyUSB0").getFullPathName(), socket("1-4") },
        { "VID_0403+PID_6001", tree.devNode("ttyUSB1").getFullPathName(), socket("1-4") },
    };
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].key, expected[i].key) << i;
        EXPECT_EQ(all[i].path, expected[i].path) << i;
        EXPECT_EQ(all[i].usbDevice, expected[i].usbDevice) << i;
    }
}

// A tty class entry without a device link is skipped without counting as a failure.
TEST(SerialPortList, TtyWithoutDeviceLinkIsLeftOut)
{
    qvtest::TempFolder folder("qv-sysfs");
    fakeusb::FakeUsbTree tree(folder.file());
    // A virtual console: a class entry with no hardware behind it, and a dev node.
    ASSERT_TRUE(folder.file().getChildFile("sys/class/tty/tty0").createDirectory());
    // POSIX symlink returns 0 on success.
    ASSERT_EQ(symlink("/dev/null", tree.devNode("tty0").getFullPathName().toRawUTF8()), 0);

    bool failed = true;
    EXPECT_EQ(SerialPort::getSerialPortPaths(folder.file(), nullptr, &failed).size(), 0);
    EXPECT_FALSE(failed);
}

// With a missing root, the tty class folder cannot be read. The call fails, returns an empty list,
// and appends one line after whatever errors already holds.
TEST(SerialPortList, UnreadableTtyClassFails)
{
    qvtest::TempFolder folder("qv-sysfs");
    const auto missingRoot = folder.file().getChildFile("no-such-root");

    juce::String errors = "earlier\n";
    bool failed = false;
    const auto ports = SerialPort::getSerialPortPaths(missingRoot, &errors, &failed);

    EXPECT_TRUE(failed);
    EXPECT_EQ(ports.size(), 0);
    EXPECT_TRUE(errors.startsWith("earlier\nSerialPort::getSerialPortPaths : ")) << errors;
    EXPECT_TRUE(errors.endsWith("\n"));
    // "earlier" plus the new message makes exactly two lines, so the message added no line breaks
    // of its own.
    EXPECT_EQ(juce::StringArray::fromLines(errors.trimEnd()).size(), 2) << errors;

    // Null arguments are allowed on the failing path too.
    EXPECT_EQ(SerialPort::getSerialPortPaths(missingRoot, nullptr, nullptr).size(), 0);
}

// deviceRoot reads QV_DEVICE_ROOT, and an empty value gives "/". The last check expects "/" once
// the scoped variable is restored.
TEST(SerialPortList, DeviceRootComesFromEnvironment)
{
    qvtest::TempFolder folder("qv-sysfs");
    fakeusb::FakeUsbTree tree(folder.file());
    ASSERT_TRUE(tree.addPort(port("ttyACM0", "03eb", "6124")));

    {
        qvtest::ScopedEnv root("QV_DEVICE_ROOT", folder.path());
        EXPECT_EQ(SerialPort::deviceRoot(), folder.file());

        bool failed = true;
        // This overload takes no root and lists under deviceRoot(); errors is passed as null.
        const auto ports = SerialPort::getSerialPortPaths(nullptr, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(ports.size(), 1);
        EXPECT_EQ(ports["VID_03eb+PID_6124"], tree.devNode("ttyACM0").getFullPathName());
    }
    {
        qvtest::ScopedEnv root("QV_DEVICE_ROOT", "");
        EXPECT_EQ(SerialPort::deviceRoot(), juce::File("/"));
    }
    EXPECT_EQ(SerialPort::deviceRoot(), juce::File("/"));
}
} // namespace
