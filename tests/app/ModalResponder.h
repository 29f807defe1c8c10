#pragma once
// Answers the next modal alert with a given title, from the message loop that
// the alert's own modal loop runs: the test sets it up, then calls the code
// that shows the alert.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace apptest
{
class ModalResponder : private juce::Timer
{
public:
    using Action = std::function<void(juce::AlertWindow&)>;

    ModalResponder(juce::String title, Action action, int delayMs = 0)
        : m_title(std::move(title)), m_action(std::move(action)), m_delayMs(delayMs)
    {
        m_start = juce::Time::getMillisecondCounter();
        startTimer(20);
    }
    ~ModalResponder() override { stopTimer(); }

    bool Answered() const { return m_answered; }

    // Answers only an alert of that title for which `match` holds (another
    // alert of the same title may still be closing).
    ModalResponder& OnlyWhen(std::function<bool(juce::AlertWindow&)> match)
    {
        m_match = std::move(match);
        return *this;
    }

    // A key typed into the alert's own window, through the window's key
    // routing as a real key press goes.
    static void Press(juce::AlertWindow& alert, int keyCode)
    {
        if (auto* peer = alert.getPeer())
            peer->handleKeyPress(juce::KeyPress(keyCode));
        else
            static_cast<juce::Component&>(alert).keyPressed(juce::KeyPress(keyCode));
    }

    // The texts of the alert's buttons, in their order.
    static juce::StringArray ButtonTexts(juce::AlertWindow& alert)
    {
        juce::StringArray texts;
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child))
                texts.add(button->getButtonText());
        return texts;
    }

    // Clicks the alert's button with that text; false when there is none.
    static bool Click(juce::AlertWindow& alert, const juce::String& text)
    {
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child))
                if (button->getButtonText() == text)
                {
                    button->triggerClick();
                    return true;
                }
        return false;
    }

    // A guarded alert opens with its buttons disabled; it takes an answer
    // once they are enabled.
    static bool IsArmed(juce::AlertWindow& alert)
    {
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child))
                if (!button->isEnabled())
                    return false;
        return true;
    }

private:
    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounter() - m_start < static_cast<juce::uint32>(m_delayMs))
            return;
        auto& manager = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < manager.getNumModalComponents(); ++i)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(manager.getModalComponent(i)))
            {
                if (alert->getName() == m_title && IsArmed(*alert) && (!m_match || m_match(*alert)))
                {
                    stopTimer();
                    m_answered = true;
                    m_action(*alert);
                    return;
                }
            }
        }
    }

    juce::String m_title;
    Action m_action;
    std::function<bool(juce::AlertWindow&)> m_match;
    int m_delayMs;
    juce::uint32 m_start = 0;
    bool m_answered = false;
};
} // namespace apptest
