#pragma once
// The typed keywords of the hidden debug console: the buffer of the last typed
// characters and the rule that turns the buffer into the commands one key
// press runs. Pure functions, no window.
#include <juce_core/juce_core.h>

#include <vector>

enum class DebugCommand
{
    EnableConsole,  // "BRAMKET" while hidden
    DisableConsole, // "BRAMKET" while shown
    PrintCommands,  // "HELP" or "-HELP"
    LogFileOn,      // "LOGFILEON"
    LogFileOff,     // "LOGFILEOFF"
    SaveBin,        // "SAVEBIN"
    LogPorts,       // "LOGPORTS"
    OpenConfig,     // "CONFIG"
    SystemInfo,     // "INFO"
    ForceUpdate,    // "FORCE" while shown
    TestUpdate      // "TESTUPDATE" while hidden
};

namespace DebugKeywords
{
constexpr int kKeyBufferLength = 15;

// `buffer` with the upper-cased character appended (nothing for 0, a key
// without a text character), cut to its last 15 characters.
juce::String AppendKey(const juce::String& buffer, juce::juce_wchar character);

// One key press: appends its text character to `buffer` and returns the
// commands it runs. Only a typed character completes a keyword; a key without
// one (arrow, function key) leaves the buffer and runs nothing, so a keyword
// acts once per typing of it.
std::vector<DebugCommand> KeyPressed(juce::String& buffer, juce::juce_wchar character, bool consoleShown,
                                     int commState, int deviceIndex);

// Whether the buffer ends with `keyword`, ignoring case.
bool Matches(const juce::String& buffer, const char* keyword);

// The commands the buffer asks for, in the order they run. A forced update
// only starts in idle with a pedal (not the ROM bootloader) connected, so a
// keyword can never cut into a transfer or a flash.
std::vector<DebugCommand> CommandsFor(const juce::String& buffer, bool consoleShown, int commState, int deviceIndex);
} // namespace DebugKeywords
