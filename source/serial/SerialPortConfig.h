#pragma once
// Line settings of one serial port.
#include <juce_core/juce_core.h>

struct SerialPortConfig
{
    juce::uint32 baudRate = 0;    // bits per second; must be one of the system's standard rates
    juce::uint32 dataBits = 8;    // 5, 6, 7 or 8 (any other value gives 8)
    juce::uint32 parity = 0;      // 0 none, 1 odd, 2 even; 3 space and 4 mark are refused; above 4: none
    juce::uint32 stopBits = 0;    // 0 one, 1 one and a half (refused), 2 two
    juce::uint32 flowControl = 0; // 0 none, 1 hardware (RTS/CTS), 2 Xon/Xoff, anything else none
};

// Every pedal and bootloader port: 115200 baud, 8 data bits, no parity, one
// stop bit, flow-control code 3 (none of 0 to 2, so no flow control).
inline constexpr SerialPortConfig kPedalPortConfig { 115200, 8, 0, 0, 3 };

inline bool operator==(const SerialPortConfig& a, const SerialPortConfig& b)
{
    return a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity
           && a.stopBits == b.stopBits && a.flowControl == b.flowControl;
}

inline bool operator!=(const SerialPortConfig& a, const SerialPortConfig& b) { return !(a == b); }
