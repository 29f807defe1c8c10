#pragma once
// The "Warning" that a second start of the tool shows in the running one. At
// most one is open at a time: a second start that is handed over while it is
// open is logged and added to the open warning's text (how many more starts,
// and the latest one's command line) instead of opening another alert inside
// the open one's modal loop, so a burst of starts never stacks alerts.
// While a question about a chip is open (ChipQuestion) the warning does not
// open over it, where the input that closes it would reach the question: it
// waits until the question has been answered, taking later starts as an open
// one does.
#include <juce_gui_basics/juce_gui_basics.h>

class SecondStartWarning
{
public:
    SecondStartWarning() = default;

    // Shows the warning for a second start with `commandLine` and returns once
    // the user has closed it; while one is open or waiting, tells that one
    // and returns at once; while a chip question is open, lets the warning
    // wait for it and returns at once.
    void Show(const juce::String& commandLine);

    bool IsOpen() const { return m_pOpen != nullptr; }
    bool IsWaiting() const { return m_bWaiting; }
    // The text of the warning that is open or was shown last.
    const juce::String& ShownText() const { return m_strShown; }

    // The warning's text for the first start's command line and the starts
    // that came while it was open (`laterStarts`, the latest with `latest`).
    static juce::String MessageText(const juce::String& commandLine, int laterStarts, const juce::String& latest);

private:
    void Open();

    juce::AlertWindow* m_pOpen = nullptr;
    bool m_bWaiting = false;
    juce::String m_strCommandLine;
    juce::String m_strShown;
    int m_nLaterStarts = 0;

    JUCE_DECLARE_NON_COPYABLE(SecondStartWarning)
    JUCE_DECLARE_WEAK_REFERENCEABLE(SecondStartWarning)
};
