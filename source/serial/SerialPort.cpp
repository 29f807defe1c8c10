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

    // The descriptor stays non-blocking (see the header).
    termios options{};
    bool ready = tcgetattr(fd, &options) == 0;
    if (ready)
    {
        cfmakeraw(&options);
        options.c_cc[VMIN] = 0;
        options.c_cc[VTIME] = 5;
        ready = tcsetattr(fd, TCSANOW, &options) == 0;
    }

    if (!ready)
        close();
    return ready;
}

void SerialPort::close()
{
    if (fd == -1)
        return;
    // Let queued output go, but not for ever: a device that stopped reading
    // (or a flow control that holds the line) must not hang the window or the
    // quit. What is still queued then is dropped.
    const auto started = juce::Time::getMillisecondCounter();
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0
           && juce::Time::getMillisecondCounter() - started < (juce::uint32) kCloseDrainMs)
        juce::Thread::sleep(5);
    (void) tcflush(fd, TCOFLUSH);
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
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        return false;

    // tcsetattr succeeds when any one of the settings was taken: read them back.
    const auto asked = TermiosSettings::ReadSettings(settings);
    SerialPortConfig got;
    if (!getConfig(got))
        return false;
    if (got.baudRate != asked.baudRate || got.dataBits != asked.dataBits || got.parity != asked.parity
        || got.stopBits != asked.stopBits || got.flowControl != asked.flowControl)
    {
        auto text = [](const SerialPortConfig& c) {
            return juce::String(c.baudRate) + " " + juce::String(c.dataBits) + "/" + juce::String(c.parity) + "/"
                   + juce::String(c.stopBits) + " flow " + juce::String(c.flowControl);
        };
        Log("SerialPort::setConfig(): " + portPath + " asked " + text(asked) + ", the port has " + text(got));
        return false;
    }
    return true;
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
