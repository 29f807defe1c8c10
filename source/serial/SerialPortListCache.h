#pragma once
// The USB serial port list of SerialPort, listed again only when it may have
// changed.
//
// Listing the ports walks every entry of the tty class and the device folders
// above it: a hundred entries and several hundred file-system calls on a usual
// machine, where the engine asks for the list several times a second for as
// long as the tool is open. A port comes and goes with its node in the device
// root's dev folder, so the list is kept and made again when that folder
// reports a change (a node made, removed, renamed or given other rights). As a
// safety net against a change the folder does not report, the list is also made
// again once it is older than kRelistIntervalMs.
//
// A list that could not be made is not kept, and where the folder can't be
// watched every call lists the ports, as SerialPort does. The device root is
// read on each call; another root starts over.
#include "serial/SerialPort.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class SerialPortListCache
{
public:
    static constexpr juce::int64 kRelistIntervalMs = 2000;

    // `clock`, in ms, times the safety net; the default is the monotonic clock.
    explicit SerialPortListCache(std::function<juce::int64()> clock = {});
    ~SerialPortListCache();

    SerialPortListCache(const SerialPortListCache&) = delete;
    SerialPortListCache& operator=(const SerialPortListCache&) = delete;

    // As SerialPort::getAllSerialPorts and SerialPort::getSerialPortPaths, for the
    // current device root.
    std::vector<SerialPort::PortEntry> getAllSerialPorts(juce::String* errorLog, bool* failed);
    juce::StringPairArray getSerialPortPaths(juce::String* errorLog, bool* failed);

private:
    juce::int64 Now() const;
    void Watch(const juce::String& root);
    void Unwatch();
    // Reads every pending notification; true when any arrived or the watch is gone.
    bool DrainChanges();

    std::function<juce::int64()> m_clock;
    int m_fd = -1;
    int m_watch = -1;
    juce::String m_root;
    bool m_bValid = false;
    juce::int64 m_tListed = 0;
    std::vector<SerialPort::PortEntry> m_ports;
};
