/*
 * Derives, with no state of its own, the UPDATE button's caption and the enabled controls from the
 * facts the main component gathers. Compute chooses a caption from the check and the offer, then
 * replaces its text for two ranges of busy states. It then sets the enables by state: error and
 * idle gate them on the settings panel, scan sets only notifications, and every other state turns
 * them off.
 */
#include "app/StatusControls.h"

namespace StatusControls
{
namespace
{
const Caption kChecking { "Checking for updates", "Checking for firmware updates." };
const Caption kUpToDate { "UP TO DATE", "Your firmware is up to date." };
const Caption kAvailable { "Update available", "An update is available. Click for more info." };
const Caption kPlain { "UPDATE", "Check for firmware updates." };

constexpr int kStateError = 0;
constexpr int kStateScan = 2;
constexpr int kStateIdle = 3;
constexpr int kStateReboot = 17;

// Both ends count, so InRange(16, 6, 16) is true.
bool InRange(int state, int first, int last)
{
    return state >= first && state <= last;
}
} // namespace

Caption UpdateButtonCaption(const Facts& facts)
{
    // Unlike Compute, this ignores a running check and the server's answer, but it needs a
    // connected model.
    if (facts.modelConnected && facts.offerNewer && !facts.offerSkipped && facts.versionKnown)
        return kAvailable;
    return kPlain;
}

Controls Compute(const Facts& facts)
{
    // A needed power cycle becomes state 17 before any test: it misses both caption-text ranges,
    // falls in 6 to 22 so settings are disabled, and takes the last branch.
    const int state = facts.powerCycleNeeded ? kStateReboot : facts.state;
    const bool panel = facts.settingsPanelVisible;
    Controls c;

    // "UP TO DATE" only when the server was asked and offers nothing newer;
    // without that answer UPDATE stays a way to ask it.
    const bool upToDate = facts.modelConnected && facts.versionKnown && !facts.offerNewer && facts.serverAnswered;
    // The order matters: a running check wins over up to date, which wins over an offer.
    if (facts.checkRunning)
        c.update = kChecking;
    else if (upToDate)
        c.update = kUpToDate;
    else if (!facts.offerSkipped && facts.versionKnown && facts.offerNewer)
        c.update = kAvailable;
    else
        c.update = kPlain;
    // Only the text changes and the tooltip stays, so state 10 with an offer reads "Updating..."
    // over the available-update tooltip.
    if (InRange(state, 6, 16))
        c.update.text = "Updating...";
    else if (InRange(state, 18, 22))
        c.update.text = "Retrieving info...";

    c.manualVisible = facts.docUrlPresent;
    c.manualEnabled = !panel && !facts.manualHeldOff;

    c.settingsEnabled = !(InRange(state, 6, 22) || state == 24);
    // A backup would miss the presets that could not be read: BACKUP takes no
    // click that can't work (its tooltip says why).
    const bool unreadPresets = !facts.unreadPresets.isEmpty();

    if (state == kStateError || state == kStateIdle)
    {
        // In these states an "UP TO DATE" button takes no click.
        c.updateEnabled = !facts.checkRunning && facts.modelConnected && !panel && facts.versionKnown && !upToDate;
        c.settingsEnabled = !panel;
        c.refreshEnabled = c.restoreEnabled = c.listsEnabled = !panel;
        c.backupEnabled = !panel && !unreadPresets;
        // Panel controls work only while the panel shows, and main-window controls only while it
        // is hidden.
        c.midiChannelEnabled = c.factoryResetEnabled = panel;
        c.tempoEnabled = panel && facts.feature2;
        c.dryKillEnabled = panel && facts.feature3;
        c.pingPongEnabled = panel && facts.feature4;
        c.notificationsEnabled = !facts.checkRunning && !panel;
    }
    else if (state == kStateScan)
    {
        c.notificationsEnabled = !panel;
    }
    else
    {
        c.updateEnabled = false;
        c.midiChannelEnabled = c.factoryResetEnabled = c.tempoEnabled = c.dryKillEnabled = c.pingPongEnabled = false;
        c.refreshEnabled = c.backupEnabled = c.restoreEnabled = c.listsEnabled = false;
        c.hideTooltip = true;
        c.notificationsEnabled = false;
    }
    return c;
}
} // namespace StatusControls
