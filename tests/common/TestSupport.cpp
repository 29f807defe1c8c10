/*
 * Implements the shared test helpers: a temporary folder made with mkdtemp and deleted recursively
 * on destruction, a guard that sets an environment variable and restores or unsets it afterwards,
 * and loop pumping that polls a condition in 5 ms dispatch slices until a deadline.
 */
#include "common/TestSupport.h"

#include <cstdlib>
#include <unistd.h>

namespace qvtest
{
TempFolder::TempFolder(const char* prefix)
{
    juce::String templ = juce::String("/tmp/") + prefix + "-XXXXXX";
    std::string buffer = templ.toStdString();
    // mkdtemp replaces the six X's in place, so the buffer must be writable; on failure m_path
    // stays empty and the destructor deletes nothing.
    if (mkdtemp(buffer.data()) != nullptr)
        m_path = buffer;
}

TempFolder::~TempFolder()
{
    // Setting QV_KEEP_TEMP keeps the folder for inspection.
    if (m_path.isNotEmpty() && std::getenv("QV_KEEP_TEMP") == nullptr)
        juce::File(m_path).deleteRecursively();
}

ScopedEnv::ScopedEnv(const char* name, const juce::String& value) : m_name(name)
{
    if (const char* old = std::getenv(name))
    {
        m_hadValue = true;
        m_oldValue = old;
    }
    setenv(name, value.toRawUTF8(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadValue)
        setenv(m_name.c_str(), m_oldValue.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

void SetOrUnsetEnv(const char* name, const char* value)
{
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done())
    {
        // The condition is checked once more at the deadline, so one met during the last slice
        // still counts.
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return done();
        mm->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpFor(int ms)
{
    // A condition that never holds runs the loop for the whole time.
    pumpUntil([] { return false; }, ms);
}

juce::MemoryBlock readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}
} // namespace qvtest
