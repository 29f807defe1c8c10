/*
 * Test doubles around the device engine. TestEngine overrides the view hooks so that each one
 * records what it got and then forwards it to DeviceEngine. It also replaces the engine's clock
 * with its own `now`, which moves only when a test ticks. RecordingHandler logs each state entry
 * and run. PlainPty opens a raw pseudo-terminal master. FakeDevices points QV_DEVICE_ROOT at a
 * temporary folder that holds a fake USB tree. CountLogLines scans the debug log file.
 */
#include "engine/EngineTestRig.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace enginetest
{
TestEngine::TestEngine()
{
    FillCatalogue();
    // The lambda captures `this`, so the engine reads the member `now` and time moves only when
    // Tick adds to it, until a test calls SetClock again.
    SetClock([this] { return now; });
}

TestEngine::~TestEngine() = default;

void TestEngine::Log(juce::String text, bool replaceLast)
{
    // The text is recorded before it is forwarded, so a replaceLast line stays in the history even
    // after the base replaces it.
    consoleHistory.add(text);
    DeviceEngine::Log(text, replaceLast);
}

void TestEngine::AddLogLine(juce::String text, bool repaintNow)
{
    statusHistory.add(text);
    DeviceEngine::AddLogLine(text, repaintNow);
}

void TestEngine::SayStatusLine(const juce::String& text)
{
    statusHistory.add(text);
    DeviceEngine::SayStatusLine(text);
}

void TestEngine::InitState(int state)
{
    entered.push_back(state);
    DeviceEngine::InitState(state);
}

void TestEngine::ErrorMessage(juce::String title, juce::String message, bool cutMessage)
{
    alerts.push_back({ title, message });
    DeviceEngine::ErrorMessage(title, message, cutMessage);
}

void TestEngine::Tick(int pumpMs)
{
    // With pumpMs 0 nothing is pumped, so the step sees only replies that were already delivered;
    // otherwise pumping stops early once a reply waits.
    if (pumpMs > 0)
        qvtest::pumpUntil([this] { return HasSerialResponse(); }, pumpMs);
    // The clock moves by the engine's current tick length before the step runs, so after m_nTickMs
    // becomes 2000 one Tick jumps two seconds.
    now += m_nTickMs;
    Step();
}

bool TestEngine::TickUntil(const std::function<bool()>& done, int maxTicks, int pumpMs)
{
    // `done` is checked before each tick and once more after the last one, so at most maxTicks
    // ticks run, and a condition that already holds costs none.
    for (int i = 0; i < maxTicks; ++i)
    {
        if (done())
            return true;
        Tick(pumpMs);
    }
    return done();
}

void TestEngine::Ticks(int count, int pumpMs)
{
    for (int i = 0; i < count; ++i)
        Tick(pumpMs);
}

int TestEngine::CountEntries(int state) const
{
    return static_cast<int>(std::count(entered.begin(), entered.end(), state));
}

bool RecordingHandler::HandlesState(int state) const
{
    return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
}

void RecordingHandler::InitState(int state)
{
    inits.push_back(state);
    if (onInit)
        onInit(state);
}

void RecordingHandler::RunState(int state)
{
    runs.push_back(state);
    if (onRun)
        onRun(state);
}

PlainPty::PlainPty()
{
    // O_NOCTTY keeps the master from becoming the controlling terminal of the test process.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    // On failure m_master stays -1, so ok() is false and write, readAll and close do nothing.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
    {
        ::close(m_master);
        m_master = -1;
        return;
    }
    // ptsname returns static storage; the name is copied into m_slave before any later call can
    // overwrite it.
    m_slave = ptsname(m_master);
    // No echo of what the device side writes before the engine sets raw mode.
    termios t {};
    if (tcgetattr(m_master, &t) == 0)
    {
        cfmakeraw(&t);
        tcsetattr(m_master, TCSANOW, &t);
    }
}

PlainPty::~PlainPty()
{
    close();
}

void PlainPty::write(const std::string& bytes)
{
    if (m_master >= 0 && !bytes.empty())
    {
        // A short or failed write is ignored.
        const auto written = ::write(m_master, bytes.data(), bytes.size());
        (void) written;
    }
}

std::string PlainPty::readAll(int waitMs)
{
    std::string result;
    if (m_master < 0)
        return result;
    int wait = waitMs;
    for (;;)
    {
        pollfd p { m_master, POLLIN, 0 };
        // The first poll waits up to waitMs; a timeout, an error or no POLLIN ends the loop.
        if (::poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0)
            break;
        char buffer[256];
        const auto n = ::read(m_master, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        result.append(buffer, static_cast<size_t>(n));
        // After the first chunk, each wait is only 50 ms, so a burst returns once 50 ms pass with
        // no new byte, while a silent engine returns empty after waitMs.
        wait = 50;
    }
    return result;
}

void PlainPty::close()
{
    // The guard makes close repeatable, so the destructor does nothing after an explicit close.
    if (m_master >= 0)
    {
        ::close(m_master);
        m_master = -1;
    }
}

FakeDevices::FakeDevices()
    : m_env("QV_DEVICE_ROOT", m_folder.path()), m_tree(m_folder.file())
{
}

bool FakeDevices::add(const juce::String& tty, const juce::String& vid, const juce::String& pid,
                      const std::string& target)
{
    fakeusb::PortSpec spec;
    spec.ttyName = tty;
    spec.vendorId = vid;
    spec.productId = pid;
    spec.nodeTarget = juce::String(target);
    return m_tree.addPort(spec);
}

int CountLogLines(const juce::String& text)
{
    juce::StringArray lines;
    // The whole file is reread on each call; a line holding `text` twice still counts once.
    lines.addLines(DebugLogger::GetLogFile().loadFileAsString());
    int count = 0;
    for (const auto& line : lines)
        if (line.contains(text))
            ++count;
    return count;
}
} // namespace enginetest
