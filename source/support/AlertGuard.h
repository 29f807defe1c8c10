#pragma once
// Keeps a modal alert from being answered by input the user did not give it.
//
// - Its buttons stay disabled (and are drawn so) for an arming time after it
//   opens, so neither a click nor a key meant for what was there before it
//   answers it. They are enabled, and drawn so at once, when the arming time
//   has passed and no mouse button is down: a press that began before the
//   buttons were enabled never clicks one, nor does the next press within the
//   double-click time after such a press (a double or triple click begun
//   before the arming is one gesture). Only the primary mouse button clicks a
//   button; a press of any other button clicks nothing.
// - A key that answers (Return, also from the keypad, and Space) that was
//   already down when the alert opened, or that goes down before it is armed,
//   does nothing until the alert has received its release; a held key's
//   repeats are not releases.
// - Once armed, Return or Space clicks the button that has the keyboard focus;
//   with no button focused Return clicks the default button (none: Return does
//   nothing). Tab and Shift-Tab move the focus through the buttons that take
//   it, and an outline marks the focused one. Escape gives the cancel result at
//   any time, unless it was already down when the alert opened: then it does
//   nothing until it has been released. Every other key does nothing.
// - Without a default button no button takes the keyboard focus, so nothing
//   but a click answers the alert.
// - When the alert's window loses or gains the keyboard focus (another window,
//   of the tool or of another program, took it away or gave it back), the
//   alert is armed again: its buttons are disabled at once and enabled the
//   arming time after the change; a press of an answering key until then
//   counts only once it has been released. The window system's order is
//   kept: a click that follows the focus change never finds the alert armed. (Keys that are down when the window gains the focus give no key
//   presses at all until they come up: the framework's X key handling is
//   patched for that.)
//
// The buttons must be added without key shortcuts (the guard handles the keys)
// and before the guard is made. Keys typed into other windows of the tool never
// reach the alert (the framework's key routing is patched for that).
#include "support/AlertFocusMark.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AlertGuard : private juce::KeyListener,
                   private juce::MouseListener,
                   private juce::FocusChangeListener,
                   private juce::Timer
{
public:
    static constexpr int kArmingMs = 700;
    static constexpr int kNoDefault = -1;

    // `defaultButton`: index among the alert's buttons (in the order they were
    // added) that Return clicks, or kNoDefault.
    AlertGuard(juce::AlertWindow& alert, int cancelResult, int defaultButton, int armingMs = kArmingMs);
    ~AlertGuard() override;
    AlertGuard(const AlertGuard&) = delete;
    AlertGuard& operator=(const AlertGuard&) = delete;

    bool IsArmed() const { return m_bArmed; }
    // The log line written when an alert of that title is armed after its
    // arming time (not for one armed from the start).
    static juce::String ArmedLine(const juce::String& title);

    // Runs the alert's modal loop and returns its result.
    int Run();

    // Makes an alert, guards it, runs it and returns its result: the usual way
    // to ask. `buttons` are (text, result) pairs in their order.
    static int Ask(const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                   const std::vector<std::pair<juce::String, int>>& buttons, int cancelResult, int defaultButton);

private:
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* origin) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void globalFocusChanged(juce::Component* focused) override;
    void timerCallback() override;

    void LookAtFocus();
    void NoteKeysDown();
    void NoteEscapeState(bool fromKeyEvent);
    bool IsPrimaryClick(const juce::MouseEvent& event) const;
    bool IsStale(int keyCode) const;
    void ForgetReleasedKeys();
    void TryToArm();
    void SetButtonsEnabled(bool enabled);
    void MoveFocus(bool forwards);
    juce::Button* FocusedButton() const;

    juce::AlertWindow& m_alert;
    std::vector<juce::Component::SafePointer<juce::Button>> m_buttons;
    std::unique_ptr<AlertFocusMark> m_focusMark;
    std::vector<int> m_staleKeys;
    int m_nCancelResult;
    int m_nDefaultButton;
    int m_nArmingMs;
    juce::uint32 m_armedAt;
    juce::uint32 m_peerId = 0;       // the alert's window when the focus was last looked at
    juce::uint32 m_focusChanges = 0; // its focus changes then
    juce::int64 m_armedTime = 0; // when the buttons were enabled (ms, wall clock)
    bool m_bArmed = false;
    bool m_bEarlyPress = false; // a refused mouse press is still down
    juce::int64 m_refusedPressTime = 0; // when the last refused press began (ms, event time)
    bool m_bEscapeDown = false;         // Escape's state as the alert last saw it
    bool m_bEscapeHeld = false;         // Escape was down before the alert could see it go down
};
