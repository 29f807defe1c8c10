#pragma once
// Translation between SerialPortConfig and the terminal interface's settings
// record, kept apart from the port so that it can be checked without a device.
#include "serial/SerialPortConfig.h"

#include <termios.h>

namespace TermiosSettings
{
// The speed constant for a rate in bits per second; false when the system has
// none (or for 0, whose constant would hang the line up).
bool SpeedConstantFor(juce::uint32 bitsPerSecond, speed_t& constant);

// The rate of a speed constant; 0 for B0 or an unknown constant.
juce::uint32 BitsPerSecondFor(speed_t constant);

// A raw settings record (receiver on, modem lines ignored, reads return what
// arrived or nothing after 0.5 s) for `config`. False, with `settings`
// unspecified, when a value is refused: parity 3 (space) or 4 (mark), stop bits 1
// (one and a half), or a speed without a constant. Data bits 5 to 7 give that
// size and any other value 8; parity above 4 gives none; flow control other than
// 1 (RTS/CTS) or 2 (Xon/Xoff) gives none.
bool MakeSettings(const SerialPortConfig& config, termios& settings);

// The configuration a settings record stands for: the larger of the two speeds,
// Xon/Xoff ahead of RTS/CTS, and 0 for "none" throughout.
SerialPortConfig ReadSettings(const termios& settings);
} // namespace TermiosSettings
