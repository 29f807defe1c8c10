#include "support/AlertGuard.h"

#include "support/DebugLogger.h"

#include <algorithm>
#include <memory>

namespace
{
// The keys that answer an alert. The keypad's Enter comes as Return, and the
// framework counts it as Return when asked whether Return is down.
const int kAnswerKeys[] = { juce::KeyPress::returnKey, juce::KeyPress::spaceKey };
constexpr int kPollMs = 40;

bool IsAnswerKey(int keyCode)
{
    return std::find(std::begin(kAnswerKeys), std::end(kAnswerKeys), keyCode) != std::end(kAnswerKeys);
}
} // namespace

AlertGuard::AlertGuard(juce::AlertWindow& alert, int cancelResult, int defaultButton, int armingMs)
    : m_alert(alert), m_nCancelResult(cancelResult), m_nDefaultButton(defaultButton),
      m_nArmingMs(juce::jmax(0, armingMs)),
      m_armedAt(juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(m_nArmingMs))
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
    m_focusMark = std::make_unique<AlertFocusMark>(alert);
    alert.addMouseListener(this, true);
    juce::Desktop::getInstance().addFocusChangeListener(this);

    m_bArmed = armingMs <= 0;
    if (m_bArmed)
        m_armedTime = juce::Time::currentTimeMillis();
    NoteKeysDown();
    m_bEscapeDown = m_bEscapeHeld = juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::escapeKey);
    if (!m_bArmed)
        startTimer(kPollMs);
}

AlertGuard::~AlertGuard()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    m_alert.removeMouseListener(this);
    m_focusMark.reset();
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

void AlertGuard::LookAtFocus()
{
    // The window's focus changes are counted in order with its input events,
    // so this look, made on an input event, sees every change that came
    // before that event. The alert's first window is counted from its start;
    // a window made anew while the alert shows counts as a change.
    auto* peer = m_alert.getPeer();
    if (peer == nullptr)
        return;
    const auto id = peer->getUniqueID();
    const auto changes = peer->getFocusChangeCount();
    const bool newWindow = m_peerId != 0 && id != m_peerId;
    if (!newWindow && changes == m_focusChanges)
    {
        m_peerId = id;
        return;
    }
    m_peerId = id;
    m_focusChanges = changes;
    if (m_nArmingMs == 0)
        return;
    m_armedAt = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(m_nArmingMs);
    NoteKeysDown();
    if (m_bArmed)
    {
        m_bArmed = false;
        SetButtonsEnabled(false);
        DebugLogger::Log("Alert waits again (focus changed): " + m_alert.getName());
    }
    if (!isTimerRunning())
        startTimer(kPollMs);
}

void AlertGuard::NoteKeysDown()
{
    for (int key : kAnswerKeys)
        if (juce::KeyPress::isKeyCurrentlyDown(key) && !IsStale(key))
            m_staleKeys.push_back(key);
}

void AlertGuard::NoteEscapeState(bool fromKeyEvent)
{
    // Escape found down by a look that no key event of it brought about, or
    // repeating while it was already down, went down before the alert could
    // take its press: it was held (or stuck) from before the alert opened. A
    // fresh press is taken at once, in the event that brings it down.
    const bool down = juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::escapeKey);
    if (down && (!fromKeyEvent || m_bEscapeDown))
        m_bEscapeHeld = true;
    if (!down)
        m_bEscapeHeld = false;
    m_bEscapeDown = down;
}

bool AlertGuard::IsStale(int keyCode) const
{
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

void AlertGuard::MoveFocus(bool forwards)
{
    std::vector<juce::Button*> order;
    for (const auto& button : m_buttons)
        if (button != nullptr && button->getWantsKeyboardFocus() && button->isEnabled() && button->isShowing())
            order.push_back(button.getComponent());
    if (order.empty())
        return;
    const auto n = static_cast<int>(order.size());
    const auto current = std::find(order.begin(), order.end(), FocusedButton());
    int next = forwards ? 0 : n - 1;
    if (current != order.end())
        next = (static_cast<int>(current - order.begin()) + (forwards ? 1 : n - 1)) % n;
    order[static_cast<size_t>(next)]->grabKeyboardFocus();
    m_focusMark->Follow(FocusedButton());
}

bool AlertGuard::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    LookAtFocus();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        // Cancel is safe also before the alert is armed, but only a press
        // meant for this alert gives it.
        if (!m_bEscapeHeld)
            m_alert.exitModalState(m_nCancelResult);
        return true;
    }
    if (code == juce::KeyPress::tabKey)
    {
        if (m_bArmed)
            MoveFocus(!key.getModifiers().isShiftDown());
        return true;
    }
    if (!IsAnswerKey(code))
        return true;
    if (!m_bArmed)
    {
        // Down before the alert took answers (or held from before it opened,
        // and repeating): it counts only once the alert has seen it released.
        if (!IsStale(code))
            m_staleKeys.push_back(code);
        return true;
    }
    if (IsStale(code))
        return true;

    auto* target = FocusedButton();
    if (target == nullptr && code == juce::KeyPress::returnKey && m_nDefaultButton >= 0
        && m_nDefaultButton < static_cast<int>(m_buttons.size()))
        target = m_buttons[static_cast<size_t>(m_nDefaultButton)].getComponent();
    if (target != nullptr && target->isEnabled())
        target->triggerClick();
    return true;
}

bool AlertGuard::keyStateChanged(bool isKeyDown, juce::Component* origin)
{
    // Called for each component from the focused one up to the alert: Escape
    // is looked at once per key event, at the alert.
    if (origin == &m_alert)
        NoteEscapeState(true);
    // A key that comes up here is really up: the display connection asks for
    // a held key's repeats without releases.
    if (isKeyDown)
    {
        if (!m_bArmed)
            NoteKeysDown();
    }
    else
    {
        ForgetReleasedKeys();
    }
    return false;
}

bool AlertGuard::IsPrimaryClick(const juce::MouseEvent& event) const
{
    const auto& mods = event.mods;
    return mods.isLeftButtonDown() && !mods.isRightButtonDown() && !mods.isMiddleButtonDown();
}

void AlertGuard::mouseDown(const juce::MouseEvent& event)
{
    // A press made before the buttons were enabled (also one that is handled
    // only after that) never clicks, nor does a press of another button than
    // the primary one: the buttons stay disabled until it ends. A press within
    // the double-click time of a refused one belongs to the same gesture (the
    // second click of a double click begun before the arming) and is refused
    // as well.
    LookAtFocus();
    const auto time = event.eventTime.toMilliseconds();
    const bool sameGesture = m_refusedPressTime != 0
                             && time - m_refusedPressTime < juce::MouseEvent::getDoubleClickTimeout();
    if (m_bArmed && time >= m_armedTime && IsPrimaryClick(event) && !sameGesture)
        return;
    m_refusedPressTime = time;
    m_bEarlyPress = true;
    if (m_bArmed)
        SetButtonsEnabled(false);
}

void AlertGuard::mouseUp(const juce::MouseEvent&)
{
    if (!m_bEarlyPress)
        return;
    m_bEarlyPress = false;
    if (m_bArmed)
        SetButtonsEnabled(true);
}

void AlertGuard::globalFocusChanged(juce::Component*)
{
    // Told after the change (input behind it may have been handled already):
    // the look draws the buttons disabled while nothing comes in.
    LookAtFocus();
    m_focusMark->Follow(FocusedButton());
}

void AlertGuard::SetButtonsEnabled(bool enabled)
{
    for (auto& button : m_buttons)
        if (button != nullptr)
            button->setEnabled(enabled);
    m_focusMark->Follow(FocusedButton());
    // Drawn now, not when the next event comes in.
    m_alert.repaint();
    if (auto* peer = m_alert.getPeer())
        peer->performAnyPendingRepaintsNow();
}

void AlertGuard::TryToArm()
{
    if (juce::Time::getMillisecondCounter() < m_armedAt || m_bEarlyPress
        || juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        return;
    m_bArmed = true;
    m_armedTime = juce::Time::currentTimeMillis();
    SetButtonsEnabled(true);
    DebugLogger::Log(ArmedLine(m_alert.getName()));
}

juce::String AlertGuard::ArmedLine(const juce::String& title)
{
    return "[Alert armed: " + title + "]";
}

void AlertGuard::timerCallback()
{
    // The window system tells the keys that are down when the alert gets the
    // keyboard focus: any of them that is down before the alert is armed
    // counts only once it has been released.
    LookAtFocus();
    NoteKeysDown();
    NoteEscapeState(false);
    TryToArm();
    if (m_bArmed)
        stopTimer();
}
