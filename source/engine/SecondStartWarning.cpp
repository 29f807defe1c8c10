/*
 * Builds the second-start warning text and opens one alert for it at a time. Starts that come
 * while it is open or waiting are counted and rebuild the text, and an open alert takes the new
 * text. While a chip question is open, the opening is put off through ChipQuestion::WhenNoneOpen,
 * with a weak reference so that a destroyed warning is not touched.
 */
#include "engine/SecondStartWarning.h"

#include "support/ChipQuestion.h"
#include "support/DebugLogger.h"

juce::String SecondStartWarning::MessageText(const juce::String& commandLine, int laterStarts,
                                             const juce::String& latest)
{
    juce::String text = "Multiple instances of the Quorin Velde Update Tool\ncannot be run simultaneously.  Please be "
                        "sure to close\nthe previous instance before opening a new one.\n"
                      + commandLine;
    if (laterStarts > 0)
        text << "\n\nStarted again " << (laterStarts == 1 ? juce::String("once") : juce::String(laterStarts) + " times")
             << " while this warning was open; last: " << latest;
    return text;
}

void SecondStartWarning::Show(const juce::String& commandLine)
{
    if (m_pOpen != nullptr || m_bWaiting)
    {
        ++m_nLaterStarts;
        DebugLogger::Log("SecondStartWarning: another start while the warning is open (" + juce::String(m_nLaterStarts)
                         + " so far)");
        // Rebuilt from the first start's command line, so the text's first part always names that
        // start.
        m_strShown = MessageText(m_strCommandLine, m_nLaterStarts, commandLine);
        // While it only waits there is no window yet; Open later shows the updated m_strShown.
        if (m_pOpen != nullptr)
            m_pOpen->setMessage(m_strShown);
        return;
    }

    m_strCommandLine = commandLine;
    m_nLaterStarts = 0;
    m_strShown = MessageText(commandLine, 0, {});
    if (ChipQuestion::IsAnyOpen())
    {
        DebugLogger::Log("SecondStartWarning: waits until the open question is answered");
        m_bWaiting = true;
        ChipQuestion::WhenNoneOpen(
            [self = juce::WeakReference<SecondStartWarning>(this)]
            {
                if (self != nullptr)
                    self->Open();
            });
        return;
    }
    Open();
}

void SecondStartWarning::Open()
{
    m_bWaiting = false;
    auto window = std::make_unique<juce::AlertWindow>("Warning", m_strShown, juce::MessageBoxIconType::WarningIcon);
    window->addButton("Close", 0, juce::KeyPress(juce::KeyPress::escapeKey));
#if JUCE_MODAL_LOOPS_PERMITTED
    // m_pOpen points at the window only while runModalLoop runs, which returns when Close or
    // Escape ends it.
    m_pOpen = window.get();
    window->runModalLoop();
    m_pOpen = nullptr;
#endif
}
