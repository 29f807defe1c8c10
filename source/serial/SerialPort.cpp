#include "serial/SerialPort.h"

#include "serial/TermiosSettings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
int SystemOpen(const char* path, int flags)
{
    return ::open(path, flags);
}
} // namespace

SerialPort::SerialPort(const juce::String& path, const SerialPortConfig& config, OpenFunction openFunction)
    : m_openFunction(openFunction != nullptr ? openFunction : &SystemOpen)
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

    fd = m_openFunction(path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    openError = fd == -1 ? errno : 0;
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
        close();
    return ready;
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
    // A refused value returns before anything is applied: the port keeps its settings.
    termios settings{};
    if (!TermiosSettings::MakeSettings(config, settings))
        return false;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool SerialPort::getConfig(SerialPortConfig& config) const
{
    if (fd == -1)
        return false;
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    config = TermiosSettings::ReadSettings(settings);
    return true;
}
