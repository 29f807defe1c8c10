#pragma once
// What the user is told of the library's files that hold no preset: each file
// once, while it stays unreadable. A set of such files said once is not said
// again when it shrinks (a file cleaned or deleted) or comes back unchanged;
// only files not said before bring the alert, and the alert names the first
// few of them and how many more there are, each line short enough to read.
#include <juce_core/juce_core.h>

#include <set>
#include <vector>

class UnreadableFilesNotice
{
public:
    // Files named in the alert; the rest are counted ("and N more").
    static constexpr int kListed = 8;
    // The longest file name an alert line shows whole; a longer one keeps its
    // beginning and its end.
    static constexpr int kLongestName = 60;

    struct File
    {
        juce::String name; // the file's name
        juce::String why;  // why it holds no preset
    };

    // The library now holds these unreadable files. Returns those not said
    // before (now said); a file that is no longer among them is forgotten, so
    // that it is said again should it be unreadable once more.
    std::vector<File> Update(const std::vector<File>& files);

    // The alert's message for `files`.
    static juce::String AlertText(const std::vector<File>& files);
    // One file's line: "name: why", the name shortened in its middle when longer than kLongestName.
    static juce::String Line(const File& file);

private:
    std::set<juce::String> m_said;
};
