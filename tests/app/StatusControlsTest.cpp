// The main window's controls by device state, without a window: the UPDATE
// button's caption and tooltip, and which controls each state enables.
#include "app/StatusControls.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using StatusControls::Facts;

// A Veloran on v1.04 with v1.05 offered, not skipped, in idle.
Facts Offer(int state)
{
    Facts f;
    f.state = state;
    f.modelConnected = true;
    f.versionKnown = true;
    f.offerNewer = true;
    f.offerSkipped = false;
    f.feature2 = f.feature3 = true;
    return f;
}

struct CaptionCase
{
    const char* name;
    Facts facts;
    const char* text;
    const char* tooltip;
};

Facts With(Facts f, const std::function<void(Facts&)>& change)
{
    change(f);
    return f;
}

TEST(StatusControls, UpdateCaptionFollowsTheOfferAndTheState)
{
    const CaptionCase cases[] = {
        { "offer", Offer(3), "Update available", "An update is available. Click for more info." },
        { "check running", With(Offer(3), [](Facts& f) { f.checkRunning = true; }), "Checking for updates",
          "Checking for firmware updates." },
        { "up to date", With(Offer(3), [](Facts& f) { f.offerNewer = false; f.serverAnswered = true; }), "UP TO DATE",
          "Your firmware is up to date." },
        // Nothing newer is known, but no check reached the server: it may be asked.
        { "nothing newer, server not reached", With(Offer(3), [](Facts& f) { f.offerNewer = false; }), "UPDATE",
          "Check for firmware updates." },
        { "server reached, offer newer", With(Offer(3), [](Facts& f) { f.serverAnswered = true; }), "Update available",
          "An update is available. Click for more info." },
        { "skipped", With(Offer(3), [](Facts& f) { f.offerSkipped = true; }), "UPDATE", "Check for firmware updates." },
        { "version unknown", With(Offer(3), [](Facts& f) { f.versionKnown = false; }), "UPDATE",
          "Check for firmware updates." },
        { "no device", With(Offer(2), [](Facts& f) { f.modelConnected = false; f.offerSkipped = true; }), "UPDATE",
          "Check for firmware updates." },
        { "programming", Offer(15), "Updating...", "An update is available. Click for more info." },
        { "download", With(Offer(22), [](Facts& f) { f.offerNewer = false; f.serverAnswered = true; }),
          "Retrieving info...", "Your firmware is up to date." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto controls = StatusControls::Compute(c.facts);
        EXPECT_EQ(controls.update.text, c.text);
        EXPECT_EQ(controls.update.tooltip, c.tooltip);
    }
}

TEST(StatusControls, UpdateButtonStateOutsideARefresh)
{
    EXPECT_EQ(StatusControls::UpdateButtonCaption(Offer(3)).text, "Update available");
    EXPECT_EQ(StatusControls::UpdateButtonCaption(With(Offer(3), [](Facts& f) { f.offerSkipped = true; })).text,
              "UPDATE");
    EXPECT_EQ(StatusControls::UpdateButtonCaption(With(Offer(3), [](Facts& f) { f.versionKnown = false; })).text,
              "UPDATE");
    EXPECT_EQ(StatusControls::UpdateButtonCaption(With(Offer(3), [](Facts& f) { f.offerNewer = false; })).tooltip,
              "Check for firmware updates.");
}

// Enabled states: U update, S settings, R refresh/backup/restore/lists,
// N notifications, M midi/factory reset, T tempo, D dry kill, P ping pong;
// '-' means the state leaves the control as it is.
struct EnableCase
{
    const char* name;
    Facts facts;
    const char* expected; // "U S R N M T D P", one character each: 1, 0 or -
};

std::string Describe(const StatusControls::Controls& c)
{
    const auto v = [](const std::optional<bool>& b) { return b.has_value() ? (*b ? '1' : '0') : '-'; };
    std::string s;
    s += v(c.updateEnabled);
    s += c.settingsEnabled ? '1' : '0';
    s += v(c.refreshEnabled);
    s += v(c.notificationsEnabled);
    s += v(c.midiChannelEnabled);
    s += v(c.tempoEnabled);
    s += v(c.dryKillEnabled);
    s += v(c.pingPongEnabled);
    return s;
}

TEST(StatusControls, EnabledControlsByState)
{
    const auto panel = [](Facts& f) { f.settingsPanelVisible = true; };
    const EnableCase cases[] = {
        { "idle with an offer", Offer(3), "11110000" },
        { "error state", Offer(0), "11110000" },
        { "idle, check running", With(Offer(3), [](Facts& f) { f.checkRunning = true; }), "01100000" },
        // UPDATE stays usable unless the server said there is nothing newer.
        { "idle, skipped", With(Offer(3), [](Facts& f) { f.offerSkipped = true; }), "11110000" },
        { "idle, up to date", With(Offer(3), [](Facts& f) { f.offerNewer = false; f.serverAnswered = true; }),
          "01110000" },
        { "idle, nothing newer, server not reached", With(Offer(3), [](Facts& f) { f.offerNewer = false; }),
          "11110000" },
        { "idle, version unknown", With(Offer(3), [](Facts& f) { f.versionKnown = false; }), "01110000" },
        { "idle, no model", With(Offer(3), [](Facts& f) { f.modelConnected = false; f.offerSkipped = true; }),
          "01110000" },
        { "idle, panel open", With(Offer(3), panel), "00001110" },
        { "idle, panel open, all features", With(Offer(3), [](Facts& f) { f.settingsPanelVisible = f.feature4 = true; }),
          "00001111" },
        { "scanning", Offer(2), "-1-1----" },
        { "scanning, panel open", With(Offer(2), panel), "-1-0----" },
        { "version request", Offer(4), "01000000" },
        { "erasing", Offer(14), "00000000" },
        { "changelog", Offer(18), "00000000" },
        { "restore from archive", Offer(24), "00000000" },
        { "factory reset", Offer(23), "01000000" },
        { "settings chain", Offer(28), "01000000" },
        { "power cycle pending in idle", With(Offer(3), [](Facts& f) { f.powerCycleNeeded = true; }), "00000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto controls = StatusControls::Compute(c.facts);
        EXPECT_EQ(Describe(controls), c.expected);
        // Backup, restore and the lists go with refresh; factory reset with the MIDI channel.
        EXPECT_EQ(controls.backupEnabled, controls.refreshEnabled);
        EXPECT_EQ(controls.restoreEnabled, controls.refreshEnabled);
        EXPECT_EQ(controls.listsEnabled, controls.refreshEnabled);
        EXPECT_EQ(controls.factoryResetEnabled, controls.midiChannelEnabled);
        const bool other = c.facts.state != 0 && c.facts.state != 2 && c.facts.state != 3;
        EXPECT_EQ(controls.hideTooltip, other || c.facts.powerCycleNeeded);
    }
}

// Presets that the last read could not get: BACKUP (which could not make a
// whole backup) is off wherever it would be on; the other controls are not.
TEST(StatusControls, BackupIsOffWhilePresetsCouldNotBeRead)
{
    for (const int state : { 0, 3 })
    {
        for (const bool unread : { false, true })
        {
            SCOPED_TRACE(juce::String(state) + (unread ? " unread" : ""));
            auto f = Offer(state);
            if (unread)
                f.unreadPresets = { 40 };
            const auto c = StatusControls::Compute(f);
            EXPECT_EQ(c.backupEnabled, std::optional<bool>(!unread));
            EXPECT_EQ(c.refreshEnabled, std::optional<bool>(true));
            EXPECT_EQ(c.restoreEnabled, std::optional<bool>(true));
            EXPECT_EQ(Describe(c), "11110000");
        }
    }
}

TEST(StatusControls, UserManualButton)
{
    auto f = Offer(3);
    EXPECT_FALSE(StatusControls::Compute(f).manualVisible);
    f.docUrlPresent = true;
    EXPECT_TRUE(StatusControls::Compute(f).manualVisible);
    EXPECT_TRUE(StatusControls::Compute(f).manualEnabled);
    f.manualHeldOff = true;
    EXPECT_FALSE(StatusControls::Compute(f).manualEnabled);
    f.manualHeldOff = false;
    f.settingsPanelVisible = true;
    EXPECT_FALSE(StatusControls::Compute(f).manualEnabled);
}
} // namespace
