#include "support/AlertGuard.h"

#include <algorithm>
#include <memory>

namespace
{
// The keys that answer or move through an alert.
const int kWatchedKeys[] = { juce::KeyPress::returnKey, juce::KeyPress::escapeKey, juce::KeyPress::spaceKey,
                                 juce::KeyPress::tabKey };
constexpr int kPollMs = 40;
} // namespace

AlertGuard::AlertGuard(juce::AlertWindow& alert, int cancelResult, int defaultButton, int armingMs)
    : m_alert(alert), m_nCancelResult(cancelResult), m_nDefaultButton(defaultButton),
      m_armedAt(juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, armingMs)))
{
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            m_buttons.emplace_back(button);

    // The alert itself holds the keyboard focus when it opens, so no button
    // does; without a default button none can take it at all.
    alert.setWantsKeyboardFocus(true);
    alert.addKeyListener(this);
    for (auto& button : m_buttons)
    {
        button->addKeyListener(this);
        if (m_nDefaultButton == kNoDefault)
            button->setWantsKeyboardFocus(false);
        if (armingMs > 0)
            button->setEnabled(false);
    }
    m_bArmed = armingMs <= 0;

    NoteKeysDown();
    if (!m_bArmed || !m_staleKeys.empty())
        startTimer(kPollMs);
}

AlertGuard::~AlertGuard()
{
    stopTimer();
    // The alert may be gone already; SafePointers tell for the buttons.
    for (auto& button : m_buttons)
        if (button != nullptr)
            button->removeKeyListener(this);
    m_alert.removeKeyListener(this);
}

int AlertGuard::Run()
{
#if JUCE_MODAL_LOOPS_PERMITTED
    return m_alert.runModalLoop();
#else
    return m_nCancelResult;
#endif
}

int AlertGuard::Ask(const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                    const std::vector<std::pair<juce::String, int>>& buttons, int cancelResult, int defaultButton)
{
    auto alert = std::make_unique<juce::AlertWindow>(title, message, icon);
    for (const auto& [text, result] : buttons)
        alert->addButton(text, result);
    int result = cancelResult;
    {
        AlertGuard guard(*alert, cancelResult, defaultButton);
        result = guard.Run();
    }
    return result;
}

void AlertGuard::NoteKeysDown()
{
    for (int key : kWatchedKeys)
        if (juce::KeyPress::isKeyCurrentlyDown(key)
            && std::find(m_staleKeys.begin(), m_staleKeys.end(), key) == m_staleKeys.end())
            m_staleKeys.push_back(key);
}

bool AlertGuard::IsStale(int keyCode)
{
    ForgetReleasedKeys();
    return std::find(m_staleKeys.begin(), m_staleKeys.end(), keyCode) != m_staleKeys.end();
}

void AlertGuard::ForgetReleasedKeys()
{
    m_staleKeys.erase(std::remove_if(m_staleKeys.begin(), m_staleKeys.end(),
                                     [](int key) { return !juce::KeyPress::isKeyCurrentlyDown(key); }),
                      m_staleKeys.end());
}

juce::Button* AlertGuard::FocusedButton() const
{
    for (const auto& button : m_buttons)
        if (button != nullptr && button->hasKeyboardFocus(false))
            return button.getComponent();
    return nullptr;
}

bool AlertGuard::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const int code = key.getKeyCode();
    if (IsStale(code))
        return true;
    if (code == juce::KeyPress::escapeKey)
    {
        // Cancel is always safe, also before the alert is armed.
        m_alert.exitModalState(m_nCancelResult);
        return true;
    }
    if (code == juce::KeyPress::tabKey)
        return false; // the framework moves the focus
    if (!m_bArmed)
    {
        // Down before the alert took answers (or held from before it opened,
        // and repeating): it counts only once it has been released.
        m_staleKeys.push_back(code);
        startTimer(kPollMs);
        return true;
    }
    if (code != juce::KeyPress::returnKey)
        return true;

    auto* target = FocusedButton();
    if (target == nullptr && m_nDefaultButton >= 0 && m_nDefaultButton < static_cast<int>(m_buttons.size()))
        target = m_buttons[static_cast<size_t>(m_nDefaultButton)].getComponent();
    if (target != nullptr && target->isEnabled())
        target->triggerClick();
    return true;
}

bool AlertGuard::keyStateChanged(bool, juce::Component*)
{
    ForgetReleasedKeys();
    return false;
}

void AlertGuard::timerCallback()
{
    ForgetReleasedKeys();
    // The window system tells the keys that are down when the alert gets the
    // keyboard focus: any of them that is down before the alert is armed
    // counts only once it has been released.
    if (!m_bArmed)
        NoteKeysDown();
    if (!m_bArmed && juce::Time::getMillisecondCounter() >= m_armedAt)
    {
        m_bArmed = true;
        for (auto& button : m_buttons)
            if (button != nullptr)
                button->setEnabled(true);
        m_alert.repaint();
    }
    if (m_bArmed && m_staleKeys.empty())
        stopTimer();
}
