#pragma once
// What the preset bank needs from the component that owns it: the two message
// outlets, the error flag and the pedal's current setting values. The main
// component implements it by forwarding to its engine hooks.
#include <juce_core/juce_core.h>

class PresetBankOwner
{
public:
    virtual ~PresetBankOwner() = default;

    // Log file and debug console (replaceLast: overwrite the last console line).
    virtual void PresetLog(const juce::String& text, bool replaceLast) = 0;
    // The user-facing message list (repaint: repaint at once).
    virtual void PresetAddLogLine(const juce::String& text, bool repaint) = 0;
    // A message about something the user did with the presets (kept on the
    // status line until the user acts again).
    virtual void PresetSayLine(const juce::String& text) { PresetAddLogLine(text, true); }
    // Raises the owner's error flag.
    virtual void PresetRaiseErrorFlag() = 0;

    // The pedal's current value of a setting id (1 MIDI channel, 2 tempo display,
    // 3 Dry Kill, 4 Ping Pong), and the way to change it.
    virtual int GetPresetSettingValue(int settingId) = 0;
    virtual void SetPresetSettingValue(int settingId, int value) = 0;
};
