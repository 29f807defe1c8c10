/*
 * Keeps a rolling, upper-cased buffer of the last 15 typed characters and, after each key press,
 * checks which keywords the buffer ends with. Matching looks only at the buffer's tail, so earlier
 * typing never blocks a keyword. Which commands can fire depends on whether the console is shown.
 * While it is hidden, only the console toggle, which also prints the list, and the test update
 * listen. While it is shown, the toggle turns it off and the keyword table applies. Both update
 * commands also need the idle state and a device index at or past DEVICE_VELORAN.
 */
#include "app/DebugKeywords.h"

#include "engine/AppCommon.h"

namespace DebugKeywords
{
juce::String AppendKey(const juce::String& buffer, juce::juce_wchar character)
{
    auto result = buffer;
    if (character != 0)
        result += juce::String::charToString(character).toUpperCase();
    // Keeping the last 15 characters bounds the buffer; the longest keyword, TESTUPDATE, has 10.
    return result.getLastCharacters(kKeyBufferLength);
}

std::vector<DebugCommand> KeyPressed(juce::String& buffer, juce::juce_wchar character, bool consoleShown,
                                     int commState, int deviceIndex)
{
    if (character == 0)
        return {};
    buffer = AppendKey(buffer, character);
    return CommandsFor(buffer, consoleShown, commState, deviceIndex);
}

bool Matches(const juce::String& buffer, const char* keyword)
{
    const juce::String word(keyword);
    return buffer.length() >= word.length() && buffer.getLastCharacters(word.length()).equalsIgnoreCase(word);
}

std::vector<DebugCommand> CommandsFor(const juce::String& buffer, bool consoleShown, int commState, int deviceIndex)
{
    std::vector<DebugCommand> commands;
    // Computed once, because both the hidden branch and the shown branch use the same gate.
    const bool canUpdate = commState == COMM_STATE_IDLE && deviceIndex >= DEVICE_VELORAN;

    if (!consoleShown)
    {
        if (Matches(buffer, "BRAMKET"))
        {
            commands.push_back(DebugCommand::EnableConsole);
            commands.push_back(DebugCommand::PrintCommands);
        }
        if (Matches(buffer, "TESTUPDATE") && canUpdate)
            commands.push_back(DebugCommand::TestUpdate);
        return commands;
    }

    // Returns before the table, so this key press runs no other command.
    if (Matches(buffer, "BRAMKET"))
        return { DebugCommand::DisableConsole };

    // "-HELP" ends in "HELP": one command list either way.
    if (Matches(buffer, "HELP") || Matches(buffer, "-HELP"))
        commands.push_back(DebugCommand::PrintCommands);

    struct Keyword
    {
        const char* text;
        DebugCommand command;
    };
    static const Keyword keywords[] = {
        { "LOGFILEON", DebugCommand::LogFileOn }, { "LOGFILEOFF", DebugCommand::LogFileOff },
        { "SAVEBIN", DebugCommand::SaveBin },     { "LOGPORTS", DebugCommand::LogPorts },
        { "CONFIG", DebugCommand::OpenConfig },   { "INFO", DebugCommand::SystemInfo },
    };
    for (const auto& keyword : keywords)
        if (Matches(buffer, keyword.text))
            commands.push_back(keyword.command);

    if (Matches(buffer, "FORCE") && canUpdate)
        commands.push_back(DebugCommand::ForceUpdate);
    return commands;
}
} // namespace DebugKeywords
