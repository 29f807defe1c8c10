#pragma once
// The modal questions of a firmware update: the offer with its changelog, the
// confirmation of a skipped version, the recovery of a pedal found only as its
// bootloader, and the model of a bootloader without a platform signature.
// Each runs its own modal loop and deletes its windows before it returns.
// Closing an alert (Escape) always means Cancel.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace UpdateAlerts
{
enum class Choice
{
    Cancel,
    Update,
    Skip
};

// "Firmware update available": "OK", "View Changelog" (only when a changelog
// is available; it opens the changelog with "Update" and "Cancel"), "Skip
// Update" (asks for confirmation) and "Cancel". `loadChangelog` is called only
// when the changelog is shown.
Choice AskFirmwareUpdate(const juce::String& version, bool changelogAvailable,
                         const std::function<juce::String()>& loadChangelog);

// The tool's own update: "Update", "View Changelog" (it opens the changelog
// with "Update" and "Cancel") and "Cancel"; true for Update.
bool AskAppUpdate(const juce::String& version, const juce::String& changelog);
// "App is up to date".
void ShowAppUpToDate();
// A check for a new version of the tool that the user asked for could not be
// done: `message` says why.
void ShowAppCheckFailed(const juce::String& message);
extern const char* const kAppCheckFailedTitle;
// "... - update ready": the installer starts when the tool has quit.
void ShowAppUpdateReady(const juce::String& version);

// "Skip Update": true when the user confirms with OK.
bool ConfirmSkipUpdate();

// "Recover Device: <name>" with "OK" and "Cancel": true only for OK.
bool AskRecovery(const juce::String& deviceName, const juce::String& version);

// Before an update of a pedal whose presets or settings were not all read:
// names the slots (`slotList`) and the settings (`settingList`) that could not
// be read and says that the update erases them; either list may be empty.
// "OK" and "Cancel"; Cancel is the default (Return and Escape mean Cancel, and
// OK never holds the keyboard focus). True only for OK.
bool AskUpdateWithUnreadPresets(const juce::String& deviceName, const juce::String& slotList,
                                const juce::String& settingList = {});

// A bootloader without a platform signature: which pedal is it? Returns the
// chosen model's index (1 to 3), or 0 for Cancel. `names` holds the display
// names of models 1 to 3.
int AskModelOfBlankBootloader(const juce::StringArray& names);

// "Firmware Update Available" for a model that is not connected.
void ShowConnectDeviceAlert(const juce::String& deviceName);

// The texts, for the log and for tests.
juce::String UpdateMessage(const juce::String& version);
juce::String RecoveryTitle(const juce::String& deviceName);
juce::String RecoveryMessage(const juce::String& version);
juce::String ConnectDeviceMessage(const juce::String& deviceName);
juce::String UnreadPresetsMessage(const juce::String& deviceName, const juce::String& slotList,
                                  const juce::String& settingList = {});
extern const char* const kUnreadPresetsTitle;
extern const char* const kUpdateTitle;
extern const char* const kSkipTitle;
extern const char* const kSkipMessage;
extern const char* const kModelTitle;
extern const char* const kModelMessage;
extern const char* const kConnectTitle;
} // namespace UpdateAlerts
