#pragma once
// One serial port of a USB device, opened for exclusive raw use.
//
// The pedal and its ROM bootloader show up as USB serial ports. getSerialPortPaths
// lists them by USB vendor and product id; a SerialPort opens one of them, applies
// and reads back a SerialPortConfig and closes it again. The reader and writer
// threads of SerialPortInputStream / SerialPortOutputStream use `fd` directly.
//
// Created, configured and deleted on the message thread; the streams on this port
// must be deleted before the port.
#include "serial/SerialPortConfig.h"
#include "support/DebugLogger.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class SerialPort : public DebugLogger
{
public:
    // The system call that opens a device node (::open by default); tests put one
    // in that fails with a chosen errno.
    using OpenFunction = int (*)(const char* path, int flags);

    // open(path), then setConfig(config) whether or not the open succeeded.
    // `configured` is the setConfig result, `ok` both results: test `ok`.
    SerialPort(const juce::String& path, const SerialPortConfig& config, OpenFunction openFunction = nullptr);
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The USB serial ports: key "VID_xxxx+PID_yyyy" (lower-case hex, at least four
    // digits; "VID_NONE+PID_NONE" when the USB device's ids can't be read), value the
    // device path that open() takes. Keys compare ignoring case; for two ports of one
    // device the last one listed wins, at the first one's position.
    //
    // Both arguments may be null. *failed is set false at entry and true when the
    // list can't be made at all; then each failure is appended to *errorLog as one
    // line ending in "\n" and the list is empty.
    //
    // Read from the sysfs tty class under the device root: "/" unless the
    // environment variable QV_DEVICE_ROOT names another folder (see deviceRoot()).
    static juce::StringPairArray getSerialPortPaths(juce::String* errorLog, bool* failed);

    // The same list, read from the tree under `root` (a folder holding
    // sys/class/tty/... and dev/...).
    static juce::StringPairArray getSerialPortPaths(const juce::File& root, juce::String* errorLog, bool* failed);

    // Every USB serial port, in list order, without folding ports of one key
    // into one: two boards whose USB ids are the same (the ROM monitor of one
    // chip family on several boards) are both there.
    struct PortEntry
    {
        juce::String key;  // "VID_03eb+PID_6124"
        juce::String path; // the node the port is opened by
        // The USB device behind the port: the real path of its sysfs folder,
        // which names the USB socket the board is plugged into. A board that
        // restarts as another USB device (its ROM monitor, say) shows up under
        // the same folder as long as it stays in the same socket.
        juce::String usbDevice;

        bool operator==(const PortEntry& other) const
        {
            return key == other.key && path == other.path && usbDevice == other.usbDevice;
        }
        bool operator!=(const PortEntry& other) const { return !(*this == other); }
    };
    static std::vector<PortEntry> getAllSerialPorts(juce::String* errorLog, bool* failed);
    static std::vector<PortEntry> getAllSerialPorts(const juce::File& root, juce::String* errorLog, bool* failed);

    // getAllSerialPorts' entries folded into getSerialPortPaths' list.
    static juce::StringPairArray toPortPaths(const std::vector<PortEntry>& entries);

    // The folder the port list is read from: QV_DEVICE_ROOT when set and not empty, else "/".
    static juce::File deviceRoot();

    // Opens `path` for exclusive, raw use. The descriptor does not block: the
    // reader waits for input and the writer for room with poll(), each with a
    // bound, so that neither can hang on a device. Sets portPath first, even when
    // the open fails. A port that is still open is closed first. On failure fd
    // is -1.
    bool open(const juce::String& path);

    bool isOpen() const { return fd != -1; }

    // When open: waits for written output to be sent, at most kCloseDrainMs
    // (a device that never takes it can't hang the caller), drops what is
    // left, closes, fd = -1.
    static constexpr int kCloseDrainMs = 250;
    void close();

    // Applies `config` to the open port and reads the settings back. False, with
    // the port's settings untouched, when the port is closed, when a value is
    // refused (parity 3 or 4, stop bits 1, a speed the system has no constant for,
    // speed 0) or when the system refuses; false too (logged) when the port
    // reports other settings than those asked for.
    bool setConfig(const SerialPortConfig& config);

    // Reads the current settings back; false (config unchanged) when closed or unreadable.
    bool getConfig(SerialPortConfig& config) const;

    // Descriptor of the open port, -1 while closed. The stream threads read and write it.
    int fd = -1;
    // The path last passed to open().
    juce::String portPath;
    // The constructor opened and configured the port.
    bool ok = false;
    // The constructor's setConfig succeeded.
    bool configured = false;
    // errno of the last open() whose system call failed (EACCES: no permission on
    // the device node), 0 when the node itself was opened.
    int openError = 0;

private:
    OpenFunction m_openFunction;
};
