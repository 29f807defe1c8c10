#include "serial/SerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace
{
struct SpeedEntry
{
    juce::uint32 bitsPerSecond;
    speed_t constant;
};

// The line speeds the terminal interface has constants for. B0 (hang up) is
// deliberately absent: a speed of 0 is refused.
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

bool speedConstantFor(juce::uint32 bitsPerSecond, speed_t& constant)
{
    for (const auto& entry : kSpeeds)
        if (entry.bitsPerSecond == bitsPerSecond)
        {
            constant = entry.constant;
            return true;
        }
    return false;
}

juce::uint32 bitsPerSecondFor(speed_t constant)
{
    for (const auto& entry : kSpeeds)
        if (entry.constant == constant)
            return entry.bitsPerSecond;
    return 0; // B0 or a constant we don't know
}
} // namespace

SerialPort::SerialPort(const juce::String& path, const SerialPortConfig& config)
{
    const bool opened = open(path);
    configured = setConfig(config);
    ok = opened && configured;
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const juce::String& path)
{
    portPath = path;
    // A port still open from an earlier call is closed first rather than leaked.
    close();

    fd = ::open(path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return false;

    // Exclusive use: further opens by anyone but root fail with EBUSY.
    (void) ioctl(fd, TIOCEXCL);

    bool ready = fcntl(fd, F_SETFL, 0) != -1;
    if (ready)
    {
        termios options{};
        ready = tcgetattr(fd, &options) == 0;
        if (ready)
        {
            cfmakeraw(&options);
            options.c_cc[VMIN] = 0;
            options.c_cc[VTIME] = 5;
            ready = tcsetattr(fd, TCSANOW, &options) == 0;
        }
    }

    if (!ready)
    {
        (void) tcdrain(fd);
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

void SerialPort::close()
{
    if (fd == -1)
        return;
    (void) tcdrain(fd);
    ::close(fd);
    fd = -1;
}

bool SerialPort::setConfig(const SerialPortConfig& config)
{
    if (fd == -1)
        return false;

    termios options{};
    cfmakeraw(&options);
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 5;
    options.c_cflag |= CREAD | CLOCAL;

    speed_t speed = B0;
    if (!speedConstantFor(config.baudRate, speed))
        return false;
    if (cfsetispeed(&options, speed) != 0 || cfsetospeed(&options, speed) != 0)
        return false;

    switch (config.dataBits)
    {
        case 5: options.c_cflag = (options.c_cflag & ~tcflag_t(CSIZE)) | CS5; break;
        case 6: options.c_cflag = (options.c_cflag & ~tcflag_t(CSIZE)) | CS6; break;
        case 7: options.c_cflag = (options.c_cflag & ~tcflag_t(CSIZE)) | CS7; break;
        default: options.c_cflag = (options.c_cflag & ~tcflag_t(CSIZE)) | CS8; break;
    }

    switch (config.parity)
    {
        case 1: options.c_cflag |= PARENB | PARODD; break;
        case 2: options.c_cflag |= PARENB; break;
        case 3:
        case 4: return false; // space and mark parity
        default: break;
    }

    switch (config.stopBits)
    {
        case 1: return false; // one and a half
        case 2: options.c_cflag |= CSTOPB; break;
        default: break;
    }

    switch (config.flowControl)
    {
        case 1: options.c_cflag |= CRTSCTS; break;
        case 2: options.c_iflag |= IXON | IXOFF; break;
        default: break;
    }

    return tcsetattr(fd, TCSANOW, &options) == 0;
}

bool SerialPort::getConfig(SerialPortConfig& config) const
{
    if (fd == -1)
        return false;
    termios options{};
    if (tcgetattr(fd, &options) != 0)
        return false;

    config.baudRate = juce::jmax(bitsPerSecondFor(cfgetispeed(&options)), bitsPerSecondFor(cfgetospeed(&options)));

    switch (options.c_cflag & CSIZE)
    {
        case CS5: config.dataBits = 5; break;
        case CS6: config.dataBits = 6; break;
        case CS7: config.dataBits = 7; break;
        default: config.dataBits = 8; break;
    }

    if ((options.c_cflag & PARENB) != 0)
        config.parity = (options.c_cflag & PARODD) != 0 ? 1 : 2;
    else
        config.parity = 0;

    config.stopBits = (options.c_cflag & CSTOPB) != 0 ? 2 : 0;

    if ((options.c_iflag & (IXON | IXOFF)) != 0)
        config.flowControl = 2;
    else if ((options.c_cflag & CRTSCTS) != 0)
        config.flowControl = 1;
    else
        config.flowControl = 0;
    return true;
}
