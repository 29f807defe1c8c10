/*
 * Remembers which unreadable library files have been reported and builds the alert text for the
 * ones not reported before.
 */
#include "presets/UnreadableFilesNotice.h"

std::vector<UnreadableFilesNotice::File> UnreadableFilesNotice::Update(const std::vector<File>& files)
{
    std::set<juce::String> now;
    std::vector<File> fresh;
    for (const auto& file : files)
    {
        now.insert(file.name);
        // Checked against the previous set, not the one being built, so a name given twice in one
        // call is returned twice.
        if (m_said.count(file.name) == 0)
            fresh.push_back(file);
    }
    // Replacing the set forgets files no longer listed. With said {a}, files [a, b] return [b]; a
    // later [b] leaves {b}, so a returning a is reported again.
    m_said = std::move(now);
    return fresh;
}

juce::String UnreadableFilesNotice::Line(const File& file)
{
    auto name = file.name;
    if (name.length() > kLongestName)
    {
        // With kLongestName at 60, each end keeps 28 characters, so a 70-character name becomes 59
        // characters.
        const int half = (kLongestName - 3) / 2;
        name = name.substring(0, half) + "..." + name.substring(name.length() - half);
    }
    return name + ": " + file.why;
}

juce::String UnreadableFilesNotice::AlertText(const std::vector<File>& files)
{
    juce::StringArray lines;
    for (size_t i = 0; i < files.size() && i < static_cast<size_t>(kListed); ++i)
        lines.add(Line(files[i]));
    // Ten files give eight lines, then "and 2 more.".
    if (files.size() > static_cast<size_t>(kListed))
        lines.add("and " + juce::String(static_cast<int>(files.size()) - kListed) + " more.");
    return "These files in your library could not be read, so they are not offered as presets:\n\n"
         + lines.joinIntoString("\n");
}
