#pragma once
// Which controls of the main window are enabled, and what the UPDATE button
// says, for a device state and the facts around it. Pure rules: the main
// component gathers the facts, asks here and applies the answer.
#include <juce_core/juce_core.h>

#include <optional>

namespace StatusControls
{
struct Facts
{
    int state = 2;                      // the device state
    bool powerCycleNeeded = false;      // counts as the reboot state
    bool checkRunning = false;          // firmware or application check
    bool modelConnected = false;        // a pedal model (not the bootloader)
    bool versionKnown = false;          // the connected firmware version is not zero
    bool offerNewer = false;            // the stored offer is newer than that version
    bool offerSkipped = true;           // the offer counts as skipped
    bool serverAnswered = false;        // a check of this run got the model's offer from the server
    bool settingsPanelVisible = false;
    bool docUrlPresent = false;         // for the connected device
    bool manualHeldOff = false;         // the user-manual button's hold-off time has not passed
    bool feature2 = false, feature3 = false, feature4 = false; // the panel's optional settings
    // The slots that the last read of every preset could not get.
    juce::Array<int> unreadPresets;
};

struct Caption
{
    juce::String text;
    juce::String tooltip;
};

// A control that a state leaves alone has no value.
struct Controls
{
    Caption update;
    std::optional<bool> updateEnabled;
    bool settingsEnabled = true;
    std::optional<bool> refreshEnabled, backupEnabled, restoreEnabled;
    std::optional<bool> listsEnabled; // both preset lists, bright rows when enabled
    bool manualVisible = false;
    bool manualEnabled = false;
    std::optional<bool> midiChannelEnabled, factoryResetEnabled, tempoEnabled, dryKillEnabled, pingPongEnabled;
    std::optional<bool> notificationsEnabled;
    bool hideTooltip = false;
};

// The UPDATE button's caption outside a status refresh: "Update available"
// for an offer worth taking, else "UPDATE".
Caption UpdateButtonCaption(const Facts& facts);

Controls Compute(const Facts& facts);
} // namespace StatusControls
