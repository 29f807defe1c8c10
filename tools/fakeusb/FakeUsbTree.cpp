/*
 * Builds and tears down a fake Linux-style sysfs tree of serial ports under one root folder.
 * addPort lays out a device folder and a tty folder, writes optional idVendor/idProduct files, and
 * adds relative symlinks for the tty's "device" entry, its sys/class/tty entry and an optional dev
 * node. removePort follows the class link back to the tty folder and deletes the whole device
 * folder above it.
 */
#include "fakeusb/FakeUsbTree.h"

#include <unistd.h>

namespace fakeusb
{
namespace
{
bool makeLink(const juce::String& target, const juce::File& link)
{
    // symlink() fails when the link path already exists, so any old link is removed first and
    // re-adding a port replaces it.
    link.deleteFile();
    return symlink(target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

juce::File devicesFolder(const juce::File& root)
{
    return root.getChildFile("sys/devices/fakebus/usb1");
}
} // namespace

FakeUsbTree::FakeUsbTree(const juce::File& root) : m_root(root)
{
    m_root.getChildFile("sys/class/tty").createDirectory();
    m_root.getChildFile("dev").createDirectory();
    devicesFolder(m_root).createDirectory();
}

juce::File FakeUsbTree::devNode(const juce::String& ttyName) const
{
    return m_root.getChildFile("dev").getChildFile(ttyName);
}

juce::String FakeUsbTree::busIdOf(const PortSpec& spec)
{
    // With busId empty and ttyName "ttyACM0", this gives "1-ttyACM0".
    return spec.busId.isNotEmpty() ? spec.busId : "1-" + spec.ttyName;
}

bool FakeUsbTree::isUsbDeviceInUse(const PortSpec& spec) const
{
    // NonUsb ports live under serial8250 rather than the fakebus folder, so they never count as in
    // use.
    return spec.shape != PortShape::NonUsb && devicesFolder(m_root).getChildFile(busIdOf(spec)).exists();
}

bool FakeUsbTree::addPort(const PortSpec& spec)
{
    const auto busId = busIdOf(spec);
    auto usbDevice = devicesFolder(m_root).getChildFile(busId);
    juce::File deviceLinkTarget;
    juce::File ttyFolder;

    switch (spec.shape)
    {
        case PortShape::Acm:
        {
            const auto iface = usbDevice.getChildFile(busId + ":1.0");
            ttyFolder = iface.getChildFile("tty").getChildFile(spec.ttyName);
            deviceLinkTarget = iface;
            break;
        }
        case PortShape::UsbSerial:
        {
            const auto port = usbDevice.getChildFile(busId + ":1.0").getChildFile(spec.ttyName);
            ttyFolder = port.getChildFile("tty").getChildFile(spec.ttyName);
            deviceLinkTarget = port;
            break;
        }
        case PortShape::NonUsb:
        {
            // usbDevice is moved outside the fakebus folder, so removePort later deletes only the
            // tty folder.
            usbDevice = m_root.getChildFile("sys/devices/platform/serial8250").getChildFile(spec.ttyName);
            ttyFolder = usbDevice.getChildFile("tty").getChildFile(spec.ttyName);
            deviceLinkTarget = usbDevice;
            break;
        }
    }

    // createDirectory also makes missing parents, so this one call builds the whole chain; on
    // failure nothing else is written.
    if (!ttyFolder.createDirectory())
        return false;

    bool ok = true;
    if (spec.shape != PortShape::NonUsb)
    {
        if (spec.vendorId.isNotEmpty())
            ok &= usbDevice.getChildFile("idVendor").replaceWithText(spec.vendorId + "\n");
        if (spec.productId.isNotEmpty())
            ok &= usbDevice.getChildFile("idProduct").replaceWithText(spec.productId + "\n");
    }

    // The target is relative; for ACM, the tty folder .../1-2:1.0/tty/ttyACM0 links "device" to
    // "../..".
    ok &= makeLink(deviceLinkTarget.getRelativePathFrom(ttyFolder), ttyFolder.getChildFile("device"));

    const auto classEntry = m_root.getChildFile("sys/class/tty").getChildFile(spec.ttyName);
    ok &= makeLink(ttyFolder.getRelativePathFrom(classEntry.getParentDirectory()), classEntry);

    if (spec.nodeTarget.isNotEmpty())
        ok &= makeLink(spec.nodeTarget, devNode(spec.ttyName));
    return ok;
}

bool FakeUsbTree::removePort(const juce::String& ttyName)
{
    const auto classEntry = m_root.getChildFile("sys/class/tty").getChildFile(ttyName);
    // The link must be resolved before it is deleted, or the tty folder could not be found.
    juce::File ttyFolder = classEntry.getLinkedTarget();
    bool ok = classEntry.deleteFile();
    devNode(ttyName).deleteFile();
    // Drop the whole USB device folder: the tty folder lies 3 or 4 levels below it.
    if (ttyFolder.exists())
    {
        auto usbDevice = ttyFolder;
        // Climbs until the parent is the usb1 folder, stopping at the filesystem root or on
        // leaving sys/devices.
        while (usbDevice.getParentDirectory() != devicesFolder(m_root)
               && usbDevice.getParentDirectory() != usbDevice
               && usbDevice.isAChildOf(m_root.getChildFile("sys/devices")))
            usbDevice = usbDevice.getParentDirectory();
        // Only a folder directly under usb1 is a USB device; otherwise just the tty folder goes,
        // and its result is not added to ok.
        if (usbDevice.getParentDirectory() == devicesFolder(m_root))
            ok &= usbDevice.deleteRecursively();
        else
            ttyFolder.deleteRecursively();
    }
    return ok;
}
} // namespace fakeusb
