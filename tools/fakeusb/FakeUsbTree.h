#pragma once
// A fake USB serial port tree in the shape Linux gives it, under a folder that
// QV_DEVICE_ROOT can point the tool at:
//
//   <root>/sys/devices/fakebus/usb1/<bus>/idVendor, idProduct
//   <root>/sys/devices/fakebus/usb1/<bus>/<bus>:1.0/tty/ttyACM0        (ACM shape)
//   <root>/sys/devices/fakebus/usb1/<bus>/<bus>:1.0/ttyUSB0/tty/ttyUSB0 (USB-serial shape)
//   <root>/sys/class/tty/<name> -> the tty folder above; <tty folder>/device -> its parent device
//   <root>/dev/<name> -> the pseudo-terminal slave (or any other node)
#include <juce_core/juce_core.h>

namespace fakeusb
{
enum class PortShape
{
    Acm,       // ttyACMn: the USB device is one level above the device link
    UsbSerial, // ttyUSBn: two levels above
    NonUsb     // a tty with a device link but no USB ancestor
};

struct PortSpec
{
    juce::String ttyName;   // "ttyACM0"
    juce::String vendorId;  // written as given into idVendor ("7b3d"); empty: no file
    juce::String productId; // written as given into idProduct
    PortShape shape = PortShape::Acm;
    juce::String nodeTarget; // what <root>/dev/<name> links to; empty: no dev node
    juce::String busId;      // USB device folder name; empty: derived from the tty name
};

class FakeUsbTree
{
public:
    // Creates the base folders under `root` (which may already exist).
    explicit FakeUsbTree(const juce::File& root);

    const juce::File& root() const { return m_root; }

    // Adds (plugs in) a port. Returns false when a file could not be made.
    bool addPort(const PortSpec& spec);

    // Removes (unplugs) a port: the class entry, the dev node and its device folder.
    bool removePort(const juce::String& ttyName);

    juce::File devNode(const juce::String& ttyName) const;

    // The USB device folder a port of `spec` goes into is there already: a
    // board sits in that USB socket (or another interface of the same board).
    bool isUsbDeviceInUse(const PortSpec& spec) const;
    // The folder name of the USB device a port of `spec` goes into ("1-2").
    static juce::String busIdOf(const PortSpec& spec);

private:
    juce::File m_root;
};
} // namespace fakeusb
