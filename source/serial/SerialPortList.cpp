// The USB serial port list, read from the sysfs tty class.
//
// Each entry of <root>/sys/class/tty with a "device" link is a tty with hardware
// behind it. The device link is resolved and its parents are walked upwards to the
// first folder holding both idVendor and idProduct: that is the USB device (one
// level up for ttyACM, two for ttyUSB). A tty without such a parent is not a USB
// port and is left out, as is one whose <root>/dev/<name> node does not exist.
#include "serial/SerialPort.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const char* const kDeviceRootVariable = "QV_DEVICE_ROOT";
const char* const kNoneKey = "VID_NONE+PID_NONE";

juce::String realPathOf(const juce::String& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8(resolved);
}

// The entry is there, whatever it is and whether or not it can be followed.
bool isPresent(const juce::String& path)
{
    struct stat info;
    return lstat(path.toRawUTF8(), &info) == 0;
}

bool exists(const juce::String& path)
{
    struct stat info;
    return stat(path.toRawUTF8(), &info) == 0;
}

// An id file holds the id as hexadecimal text ("03eb\n"). Returns false when the
// file can't be read or holds anything else.
bool readHexId(const juce::String& path, juce::uint32& id)
{
    juce::FileInputStream in{ juce::File(path) };
    if (!in.openedOk())
        return false;
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, 64);
    const auto text = bytes.toString().trim();
    if (text.isEmpty() || text.length() > 8 || !text.containsOnly("0123456789abcdefABCDEF"))
        return false;
    id = static_cast<juce::uint32>(text.getHexValue64());
    return true;
}

juce::String hexId(juce::uint32 id)
{
    return juce::String::toHexString(static_cast<juce::int64>(id)).toLowerCase().paddedLeft('0', 4);
}

// The key of the USB device at `usbDevicePath`.
juce::String keyForUsbDevice(const juce::String& usbDevicePath)
{
    juce::uint32 vendor = 0;
    juce::uint32 product = 0;
    if (!readHexId(usbDevicePath + "/idVendor", vendor) || !readHexId(usbDevicePath + "/idProduct", product))
        return kNoneKey;
    return "VID_" + hexId(vendor) + "+PID_" + hexId(product);
}

// The folder of the tty's USB device, or empty when it has none. The walk stays
// inside `sysRoot` (the real path of <root>/sys).
juce::String findUsbDevice(const juce::String& ttyEntryPath, const juce::String& sysRoot)
{
    auto folder = realPathOf(ttyEntryPath + "/device");
    while (folder.startsWith(sysRoot + "/"))
    {
        if (isPresent(folder + "/idVendor") && isPresent(folder + "/idProduct"))
            return folder;
        folder = folder.upToLastOccurrenceOf("/", false, false);
    }
    return {};
}

void reportFailure(juce::String* errorLog, bool* failed, const juce::String& text)
{
    if (failed != nullptr)
        *failed = true;
    if (errorLog != nullptr)
        *errorLog << text << "\n";
}
} // namespace

juce::File SerialPort::deviceRoot()
{
    const char* value = std::getenv(kDeviceRootVariable);
    if (value == nullptr || *value == '\0')
        return juce::File("/");
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(value));
}

juce::StringPairArray SerialPort::getSerialPortPaths(juce::String* errorLog, bool* failed)
{
    return getSerialPortPaths(deviceRoot(), errorLog, failed);
}

juce::StringPairArray SerialPort::getSerialPortPaths(const juce::File& root, juce::String* errorLog, bool* failed)
{
    return toPortPaths(getAllSerialPorts(root, errorLog, failed));
}

juce::StringPairArray SerialPort::toPortPaths(const std::vector<PortEntry>& entries)
{
    juce::StringPairArray ports(true);
    for (const auto& entry : entries)
        ports.set(entry.key, entry.path);
    return ports;
}

std::vector<SerialPort::PortEntry> SerialPort::getAllSerialPorts(juce::String* errorLog, bool* failed)
{
    return getAllSerialPorts(deviceRoot(), errorLog, failed);
}

std::vector<SerialPort::PortEntry> SerialPort::getAllSerialPorts(const juce::File& root, juce::String* errorLog,
                                                                 bool* failed)
{
    std::vector<PortEntry> ports;
    if (failed != nullptr)
        *failed = false;

    const auto classPath = root.getChildFile("sys/class/tty").getFullPathName();
    DIR* dir = opendir(classPath.toRawUTF8());
    if (dir == nullptr)
    {
        reportFailure(errorLog, failed,
                      "SerialPort::getSerialPortPaths : cannot read " + classPath + " ("
                          + juce::String::fromUTF8(std::strerror(errno)) + ")");
        return ports;
    }

    juce::StringArray names;
    while (const dirent* entry = readdir(dir))
    {
        const juce::String name = juce::String::fromUTF8(entry->d_name);
        if (name != "." && name != "..")
            names.add(name);
    }
    closedir(dir);
    names.sort(false);

    const auto sysRoot = realPathOf(root.getChildFile("sys").getFullPathName());
    const auto devFolder = root.getChildFile("dev");

    for (const auto& name : names)
    {
        const auto entryPath = classPath + "/" + name;
        if (!exists(entryPath + "/device"))
            continue;

        const auto usbDevice = findUsbDevice(entryPath, sysRoot);
        if (usbDevice.isEmpty())
            continue;

        const auto nodePath = devFolder.getChildFile(name).getFullPathName();
        if (!exists(nodePath))
            continue;

        ports.push_back({ keyForUsbDevice(usbDevice), nodePath, usbDevice });
    }
    return ports;
}
