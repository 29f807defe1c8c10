#pragma once
// Small helpers shared by all test programs.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qvtest
{
// How long a test waits at most for an event that is bound to come (a window,
// a log line, a message, a child process's file). Generous: tests run on
// loaded machines, and a wait ends as soon as its event is there.
constexpr int kEventWaitMs = 60000;

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempFolder
{
public:
    explicit TempFolder(const char* prefix = "qvtest");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::String& path() const { return m_path; }
    juce::File file() const { return juce::File(m_path); }

private:
    juce::String m_path;
};

// Sets an environment variable for the lifetime of the object and restores the
// previous value afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const juce::String& value);
    ~ScopedEnv();

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_oldValue;
};

// Sets the environment variable, or unsets it when `value` is null.
void SetOrUnsetEnv(const char* name, const char* value);

// Runs the JUCE message loop (on the message thread) until `done` returns true
// or `timeoutMs` passes. Returns the last value of `done`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

// Runs the message loop for the given time.
void pumpFor(int ms);

// Bytes of a file, or an empty block when it can't be read.
juce::MemoryBlock readBytes(const juce::File& file);
} // namespace qvtest
