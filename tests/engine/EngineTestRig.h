#pragma once
// A headless engine for tests: records what the view would show (status lines,
// console lines, alerts), runs on a clock the test moves, and is stepped by
// hand. Plus a plain pseudo-terminal that stands for a device the test speaks
// for itself, and a fake USB tree that the engine lists ports from.
#include "common/TestSupport.h"
#include "engine/DeviceEngine.h"
#include "fakeusb/FakeUsbTree.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace enginetest
{
struct Alert
{
    juce::String title;
    juce::String message;
};

class TestEngine : public DeviceEngine
{
public:
    TestEngine();
    ~TestEngine() override;

    using DeviceEngine::Log;
    void Log(juce::String text, bool replaceLast) override;
    void AddLogLine(juce::String text, bool repaintNow) override;
    void SayStatusLine(const juce::String& text) override;
    void InitState(int state) override;
    void ErrorMessage(juce::String title, juce::String message, bool cutMessage) override;
    void UpdateTheme(int device) override { themes.push_back(device); }
    void ShowProgress(const juce::String& title, const juce::String& message, float progress) override
    {
        progressMessages.add(message);
        progressOpen = true;
    }
    bool IsProgressWindowOpen() const override { return progressOpen; }
    void CloseProgressWindow() override { progressOpen = false; }

    // Pumps the message loop until a reply waits or `pumpMs` pass, moves the
    // clock by one tick and runs one step.
    void Tick(int pumpMs = 0);
    // Ticks until `done` holds; false when it didn't within maxTicks.
    bool TickUntil(const std::function<bool()>& done, int maxTicks, int pumpMs = 0);
    void Ticks(int count, int pumpMs = 0);

    bool ConsoleHas(const juce::String& text) const { return consoleHistory.contains(text); }
    bool StatusHas(const juce::String& text) const { return statusHistory.contains(text); }
    int CountEntries(int state) const;

    juce::int64 now = 1000000;
    std::vector<Alert> alerts;
    juce::StringArray statusHistory;  // every AddLogLine and SayStatusLine
    juce::StringArray consoleHistory; // every Log text, replace-last ones too
    std::vector<int> entered;         // every InitState
    std::vector<int> themes;
    juce::StringArray progressMessages;
    bool progressOpen = false;
};

// A state handler that records its calls and can run a script on entry.
class RecordingHandler : public StateHandler
{
public:
    explicit RecordingHandler(std::vector<int> states) : m_states(std::move(states)) {}

    bool HandlesState(int state) const override;
    void InitState(int state) override;
    void RunState(int state) override;

    std::vector<int> inits;
    std::vector<int> runs;
    std::function<void(int)> onInit;
    std::function<void(int)> onRun;

private:
    std::vector<int> m_states;
};

// A pseudo-terminal whose slave the engine opens; the test writes the
// device's bytes to the master and reads what the engine sent.
class PlainPty
{
public:
    PlainPty();
    ~PlainPty();
    PlainPty(const PlainPty&) = delete;
    PlainPty& operator=(const PlainPty&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& slavePath() const { return m_slave; }
    void write(const std::string& bytes);
    // Everything the engine wrote, waiting up to waitMs for the first byte and
    // a little longer for more.
    std::string readAll(int waitMs);
    // Closes the master: the engine's side hangs up, as on an unplug.
    void close();

private:
    int m_master = -1;
    std::string m_slave;
};

// A fake USB tree in a temporary folder that the engine lists ports from.
class FakeDevices
{
public:
    FakeDevices();

    // Publishes a port with the given USB ids whose node links to `target`.
    bool add(const juce::String& tty, const juce::String& vid, const juce::String& pid, const std::string& target);
    bool remove(const juce::String& tty) { return m_tree.removePort(tty); }
    juce::String nodePath(const juce::String& tty) const { return m_tree.devNode(tty).getFullPathName(); }
    fakeusb::FakeUsbTree& tree() { return m_tree; }

private:
    qvtest::TempFolder m_folder { "qvengine" };
    qvtest::ScopedEnv m_env;
    fakeusb::FakeUsbTree m_tree;
};

// Lines of the log file that contain `text`.
int CountLogLines(const juce::String& text);
} // namespace enginetest
