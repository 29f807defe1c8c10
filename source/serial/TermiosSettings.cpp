/*
 * Maps SerialPortConfig's numeric codes to and from a termios record. A fixed speed table is
 * searched linearly in both directions. MakeSettings builds from a zeroed raw record and refuses
 * codes the record cannot express, and ReadSettings maps a record back to codes.
 */
#include "serial/TermiosSettings.h"

namespace TermiosSettings
{
namespace
{
struct SpeedEntry
{
    juce::uint32 bitsPerSecond;
    speed_t constant;
};

// The line speeds the terminal interface has constants for. B0 is left out on
// purpose: applying it hangs the line up.
const SpeedEntry kSpeeds[] = {
    { 50, B50 },           { 75, B75 },           { 110, B110 },         { 134, B134 },
    { 150, B150 },         { 200, B200 },         { 300, B300 },         { 600, B600 },
    { 1200, B1200 },       { 1800, B1800 },       { 2400, B2400 },       { 4800, B4800 },
    { 9600, B9600 },       { 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },
    { 115200, B115200 },   { 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },
    { 576000, B576000 },   { 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 },
    { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
    { 3500000, B3500000 }, { 4000000, B4000000 },
};
} // namespace

// The first match wins; without a match `constant` is left untouched. For example, 9600 gives
// B9600 and true, while 14400 gives false.
bool SpeedConstantFor(juce::uint32 bitsPerSecond, speed_t& constant)
{
    for (const auto& entry : kSpeeds)
        if (entry.bitsPerSecond == bitsPerSecond)
        {
            constant = entry.constant;
            return true;
        }
    return false;
}

juce::uint32 BitsPerSecondFor(speed_t constant)
{
    for (const auto& entry : kSpeeds)
        if (entry.constant == constant)
            return entry.bitsPerSecond;
    return 0;
}

bool MakeSettings(const SerialPortConfig& config, termios& settings)
{
    settings = termios{};
    cfmakeraw(&settings);
    // With VMIN 0 and VTIME 5, a read returns as soon as any byte is there, or returns 0 after
    // half a second without one.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    settings.c_cflag |= CREAD | CLOCAL;

    speed_t speed = B0;
    if (!SpeedConstantFor(config.baudRate, speed))
        return false;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)
        return false;

    tcflag_t size = CS8;
    switch (config.dataBits)
    {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        default: break;
    }
    // The size bits are cleared first, because OR-ing CS7 onto the CS8 that cfmakeraw set would
    // not give a 7-bit size.
    settings.c_cflag = (settings.c_cflag & ~tcflag_t(CSIZE)) | size;

    // 1 gives odd parity, 2 gives even parity, and 0 or any value above 4 gives none.
    switch (config.parity)
    {
        case 1: settings.c_cflag |= PARENB | PARODD; break;
        case 2: settings.c_cflag |= PARENB; break;
        case 3: // space
        case 4: // mark
            return false;
        default: break;
    }

    switch (config.stopBits)
    {
        // The record has no one-and-a-half setting, so 1 is refused; 0 and any other value leave
        // one stop bit.
        case 1: return false; // one and a half
        case 2: settings.c_cflag |= CSTOPB; break;
        default: break;
    }

    switch (config.flowControl)
    {
        case 1: settings.c_cflag |= CRTSCTS; break;
        case 2: settings.c_iflag |= IXON | IXOFF; break;
        default: break;
    }
    return true;
}

SerialPortConfig ReadSettings(const termios& settings)
{
    SerialPortConfig config;
    // Taking the larger value means a record with input speed B0 and output B115200 reads as
    // 115200.
    config.baudRate = juce::jmax(BitsPerSecondFor(cfgetispeed(&settings)), BitsPerSecondFor(cfgetospeed(&settings)));

    switch (settings.c_cflag & CSIZE)
    {
        case CS5: config.dataBits = 5; break;
        case CS6: config.dataBits = 6; break;
        case CS7: config.dataBits = 7; break;
        default: config.dataBits = 8; break;
    }

    if ((settings.c_cflag & PARENB) != 0)
        config.parity = (settings.c_cflag & PARODD) != 0 ? 1 : 2;
    else
        config.parity = 0;

    config.stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 0;

    // IXOFF alone also counts as Xon/Xoff (2).
    if ((settings.c_iflag & (IXON | IXOFF)) != 0)
        config.flowControl = 2;
    else if ((settings.c_cflag & CRTSCTS) != 0)
        config.flowControl = 1;
    else
        config.flowControl = 0;
    return config;
}
} // namespace TermiosSettings
