// The debug console's keyword matcher: the typed-key buffer and which commands
// a key press runs for the buffer, the console's visibility, the device state
// and the connected device.
#include "app/DebugKeywords.h"
#include "engine/AppCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using C = DebugCommand;

// Builds a buffer the way typing does, one AppendKey per character starting from empty. For
// example, the 18 characters "0123456789abcdefgh" end as the 15-character "3456789ABCDEFGH".
juce::String Typed(const char* text)
{
    juce::String buffer;
    // The loop stops at the terminating zero, so key code 0 can't go through this helper. The
    // cases for a key without text call AppendKey or KeyPressed directly.
    for (const char* p = text; *p != 0; ++p)
        buffer = DebugKeywords::AppendKey(buffer, static_cast<juce::juce_wchar>(*p));
    return buffer;
}

// AppendKey returns the new buffer and leaves its argument unchanged. It keeps at most 15
// characters, dropping the oldest ones, and upper-cases each added character.
TEST(DebugKeywords, BufferKeepsTheLastFifteenTypedCharactersUpperCased)
{
    struct Case
    {
        const char* typed;
        const char* buffer;
    };
    const Case cases[] = {
        { "", "" },
        { "help", "HELP" },
        { "BraMket", "BRAMKET" },
        { "0123456789abcde", "0123456789ABCDE" },    // exactly 15
        { "0123456789abcdefgh", "3456789ABCDEFGH" }, // the oldest characters drop out
        { "xx-help!", "XX-HELP!" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Typed(c.typed), c.buffer) << c.typed;

    // A key without a text character (arrow, function key) adds nothing.
    EXPECT_EQ(DebugKeywords::AppendKey("BRAMKET", 0), "BRAMKET");
}

// Matches is a case-blind suffix test on the buffer. "RAMKET" is shorter than "BRAMKET", so it
// fails, and "LOGFILEOFF" fails because it doesn't end in "LOGFILEON".
TEST(DebugKeywords, KeywordMatchesOnlyAtTheEndOfTheBufferIgnoringCase)
{
    struct Case
    {
        const char* buffer;
        const char* keyword;
        bool matches;
    };
    const Case cases[] = {
        { "BRAMKET", "BRAMKET", true },     { "QWERTYBRAMKET", "BRAMKET", true }, { "bramket", "BRAMKET", true },
        { "BRAMKETX", "BRAMKET", false },   { "RAMKET", "BRAMKET", false },      { "", "INFO", false },
        { "-HELP", "HELP", true },          { "-HELP", "-HELP", true },          { "LOGFILEOFF", "LOGFILEON", false },
        { "TESTUPDATE", "TESTUPDATE", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugKeywords::Matches(c.buffer, c.keyword), c.matches) << c.buffer << " / " << c.keyword;
}

// CommandsFor decides from four inputs: the buffer, whether the console is shown, the comm state
// and the device index. In these rows FORCE needs the console shown, the idle state and a device
// above 0. TESTUPDATE needs the console hidden, a device above 0 and a state other than
// programming.
TEST(DebugKeywords, CommandsForTheTypedKeys)
{
    struct Case
    {
        const char* name;
        const char* typed;
        bool shown;
        int state;
        int device;
        std::vector<C> commands;
    };
    // These are local copies of the state constants so each row of the table stays short.
    const int idle = COMM_STATE_IDLE;
    const int scan = COMM_SCAN_FOR_DEVICES;
    const int program = COMM_PROGRAM_DEVICE;
    // Only the end of the buffer counts. "configinfo" leaves "CONFIGINFO", which runs SystemInfo
    // alone, not OpenConfig as well.
    const Case cases[] = {
        { "keyword shows the console and lists the commands", "bramket", false, scan, -1,
          { C::EnableConsole, C::PrintCommands } },
        { "keyword after other letters", "asdfbramket", false, scan, -1, { C::EnableConsole, C::PrintCommands } },
        { "keyword hides the console and nothing else", "bramket", true, idle, 1, { C::DisableConsole } },
        { "half a keyword", "bramke", false, idle, 1, {} },
        { "console commands do nothing while hidden", "help", false, idle, 1, {} },
        { "help", "xhelp", true, idle, 1, { C::PrintCommands } },
        { "-help prints the list once", "-help", true, idle, 1, { C::PrintCommands } },
        { "log file on", "logfileon", true, scan, -1, { C::LogFileOn } },
        { "log file off is not log file on", "logfileoff", true, scan, -1, { C::LogFileOff } },
        { "save bin", "savebin", true, scan, -1, { C::SaveBin } },
        { "log ports", "logports", true, scan, -1, { C::LogPorts } },
        { "config", "config", true, scan, -1, { C::OpenConfig } },
        { "info", "info", true, scan, -1, { C::SystemInfo } },
        { "info ends the buffer after config", "configinfo", true, scan, -1, { C::SystemInfo } },
        { "force in idle with a pedal", "force", true, idle, 2, { C::ForceUpdate } },
        { "force outside idle", "force", true, scan, 1, {} },
        { "force while flashing", "force", true, program, 1, {} },
        { "force with no device", "force", true, idle, -1, {} },
        { "force with only the bootloader", "force", true, idle, 0, {} },
        { "force while the console is hidden", "force", false, idle, 1, {} },
        { "test update while hidden", "testupdate", false, idle, 3, { C::TestUpdate } },
        { "test update while shown", "testupdate", true, idle, 3, {} },
        { "test update with only the bootloader", "testupdate", false, idle, 0, {} },
        { "test update while flashing", "testupdate", false, program, 1, {} },
        { "keyword pushed out of the window", "bramket123456789", false, idle, 1, {} },
    };
    // Each row's commands are compared as an ordered vector, so both the count and the order
    // matter. For example, EnableConsole must come before PrintCommands.
    for (const auto& c : cases)
        EXPECT_EQ(DebugKeywords::CommandsFor(Typed(c.typed), c.shown, c.state, c.device), c.commands) << c.name;
}

// Keys as they come, with 0 for a key without a text character (arrow, function
// key): each keyword runs once per typing of it.
TEST(DebugKeywords, KeyPressesRunAKeywordOncePerTyping)
{
    // KeyPressed updates the buffer in place and returns the commands for that one key.
    struct Case
    {
        const char* name;
        std::vector<juce::juce_wchar> keys;
        bool shown;
        std::vector<C> commands; // of all the presses together
    };
    // Builds the key list: the text's characters first, then the extra codes, where 0 stands for a
    // key without text.
    const auto keys = [](const char* text, std::vector<juce::juce_wchar> after = {})
    {
        // The length excludes the terminating zero, so no 0 key is added by accident.
        std::vector<juce::juce_wchar> all(text, text + std::char_traits<char>::length(text));
        all.insert(all.end(), after.begin(), after.end());
        return all;
    };
    const Case cases[] = {
        { "force, then arrows", keys("force", { 0, 0, 0 }), true, { C::ForceUpdate } },
        { "config, then a function key", keys("config", { 0 }), true, { C::OpenConfig } },
        { "test update, then arrows", keys("testupdate", { 0, 0 }), false, { C::TestUpdate } },
        { "force typed twice", keys("force", { 0, 'f', 'o', 'r', 'c', 'e' }), true, { C::ForceUpdate, C::ForceUpdate } },
        { "an arrow inside a keyword", keys("for", { 0, 'c', 'e' }), true, { C::ForceUpdate } },
    };
    for (const auto& c : cases)
    {
        // A fresh buffer for each case, so keywords typed in one case can't complete in the next.
        juce::String buffer;
        std::vector<C> ran;
        // Every press uses the idle state and device 1, which allows FORCE whenever the console is
        // shown.
        for (const auto key : c.keys)
            for (const auto command : DebugKeywords::KeyPressed(buffer, key, c.shown, COMM_STATE_IDLE, 1))
                ran.push_back(command);
        // In "an arrow inside a keyword" the 0 leaves "FOR" unchanged, so "ce" still completes
        // FORCE once. In "force typed twice" the 0 after the first FORCE runs nothing, and the
        // retyped word runs the command a second time.
        EXPECT_EQ(ran, c.commands) << c.name;
    }

    // A key without text leaves the buffer as it was.
    juce::String buffer = "BRAMKET";
    // CommandsFor on "BRAMKET" with the console hidden gives EnableConsole and PrintCommands. A 0
    // key still returns nothing, so commands come only from a key that adds text.
    EXPECT_TRUE(DebugKeywords::KeyPressed(buffer, 0, false, COMM_STATE_IDLE, 1).empty());
    EXPECT_EQ(buffer, "BRAMKET");
}
} // namespace
