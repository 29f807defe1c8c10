// The firmware update as the user sees it, on the view without a device: the
// update alert and its answers, skipped versions across a restart, the update
// server's error replies, the recovery question and the model question of a
// bootloader without a platform signature (with the bootloader, in
// RecoveryFlowTest).
#include "AppHarness.h"
#include "ModalResponder.h"
#include "ViewFixture.h"
#include "app/SettingsWindow.h"
#include "app/UpdateAlerts.h"

#include <algorithm>

namespace
{
// The device's version throughout; kNew is the one offered, and IsUpdateNeeded holds for kOld
// against kNew but not for kNew against itself unless the update is forced.
constexpr const char* kOld = "v1.04.005.0.master.20210408140335";
constexpr const char* kNew = "v1.05.000.0.master.20240101120000";

// The main view with its protected members opened to the tests, error alerts recorded instead of
// shown, and the automatic backup replaced by a counter whose outcome the test chooses.
class FlowView : public MainComponent
{
public:
    using MainComponent::IsAppUpdateCheckRunning;
    using MainComponent::PollBackgroundChecks;
    using MainComponent::OnFirmwareVersionRead;

    // Title and message are joined with "|" so one string comparison checks both; `cuts` runs in
    // step with `errors`, so cuts[i] belongs to errors[i].
    void ErrorMessage(juce::String title, juce::String message, bool cut) override
    {
        errors.add(title + "|" + message);
        cuts.push_back(cut);
    }
    // Each call is counted and answers `backupWorks`; with it false, the update stops in
    // COMM_STATE_ERROR before any download.
    bool WriteAutomaticBackup() override
    {
        ++backups;
        return backupWorks;
    }

    juce::StringArray errors;
    std::vector<bool> cuts;
    int backups = 0;
    bool backupWorks = true;
};

class UpdateFlow : public ::testing::Test
{
protected:
    // The default settings file is deleted so that no skipped version or stored offer from an
    // earlier test reaches this one.
    void SetUp() override
    {
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde").createDirectory();
        AppCommon::GetSettingsOptions().getDefaultFile().deleteFile();
        Restart();
    }
    void TearDown() override { view.reset(); }

    // The old view goes before the new one is made, so the new view reads only what the old one
    // left in the settings, which is how a skip is shown to outlast a restart.
    void Restart()
    {
        view.reset();
        view = std::make_unique<FlowView>();
        // With the engine timer stopped, nothing steps the states by itself; the tests set states
        // and call the steps they need, such as PollBackgroundChecks.
        view->StopEngineTimer();
    }

    // A Veloran on the old firmware, idle, with the new one offered, its
    // settings read and its presets read (`unread` slots excepted).
    void ConnectWithOffer(std::initializer_list<int> unread = {})
    {
        // Every setting gets a valid value, so they all count as read; a test sets one to -1 to
        // make it unknown.
        view->m_nMidiChannel = 3;
        view->m_nBpmMode = 1;
        view->m_nDryKill = 2;
        view->m_nPingPong = 0;
        auto& bank = view->GetPresetBank();
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
        {
            // Each slot gets a preset image, and only the slots listed in `unread` are left
            // pending; {40, 41, 42, 100} later shows as "41 (11A) to 43 (11C), 101 (26A)",
            // one-based and with consecutive slots run together.
            bank.GetSlot(i)->Init(&bank, 1, true);
            bank.GetSlot(i)->m_bPendingRead = std::find(unread.begin(), unread.end(), i) != unread.end();
        }
        // The bank counts as read only when no slot was left pending.
        view->m_bPresetsRead = unread.size() == 0;
        StoreOffer(1);
        // Device 1 is the Veloran, whose skipped version is kept under "IgnoredUpdateVELORAN".
        view->m_nDeviceIndex = 1;
        view->m_deviceVersion.Parse(kOld);
        view->m_nCommState = view->m_nPrevCommState = COMM_STATE_IDLE;
        view->m_nTickCounter = 1; // an idle step looks for the (absent) port only every 20 ticks
    }

    // The new version offered for `device`, as the background check stores it.
    void StoreOffer(int device)
    {
        // All four values make up the offer; StoredOfferThatCannotBeUsedIsNotShown spoils one at a
        // time (a file name with a folder, a size of 0, an MD5 shorter than 32 hex digits) to show
        // that each one must be usable.
        auto& keys = view->GetDeviceKeys();
        keys.SetAvailableUpdate(device, kNew);
        keys.SetAvailableUpdateFile(device, "firmware_v1.05.bin");
        keys.SetAvailableUpdateSize(device, 4096);
        keys.SetAvailableUpdateMD5(device, "0123456789abcdef0123456789abcdef");
    }

    // Shows whatever `run` shows and answers the alert of that title with
    // `button`; returns the buttons it offered.
    juce::StringArray Answer(const juce::String& title, const juce::String& button, const std::function<void()>& run)
    {
        // The responder is set up before `run`, so it is already waiting when the alert opens;
        // "Escape" stands for the key, any other text for a button caption.
        juce::StringArray offered;
        apptest::ModalResponder responder(title,
                                          [&](juce::AlertWindow& alert)
                                          {
                                              offered = apptest::ModalResponder::ButtonTexts(alert);
                                              if (button == "Escape")
                                                  apptest::ModalResponder::Press(alert, juce::KeyPress::escapeKey);
                                              else
                                                  EXPECT_TRUE(apptest::ModalResponder::Click(alert, button)) << button;
                                          });
        run();
        // The check comes after `run` returns, so a test fails when the alert never opened or had
        // another title.
        EXPECT_TRUE(responder.Answered()) << title;
        return offered;
    }

    // The device root is a folder of the fixture's own, so the view finds no real device.
    qvtest::TempFolder deviceRoot { "qvflow-devroot" };
    qvtest::ScopedEnv deviceRootEnv { "QV_DEVICE_ROOT", deviceRoot.path() };
    LookAndFeelOwner lookAndFeel;
    std::unique_ptr<FlowView> view;
};

TEST_F(UpdateFlow, StoredNewerOfferAsksAtOnceWithoutARequest)
{
    ConnectWithOffer();
    // The caption comes from the stored offer alone; no check of the server is run.
    view->SetUpdateButtonState(false);
    EXPECT_EQ(view->m_btnUpdate->getButtonText(), "Update available");

    const auto offered = Answer("Firmware update available", "Cancel", [&] { view->GetUpdate(1, false); });
    // The changelog was never fetched, so the alert has no "View Changelog" button.
    EXPECT_EQ(offered, juce::StringArray({ "OK", "Skip Update", "Cancel" })) << "no changelog: no View Changelog";
    EXPECT_EQ(view->m_nCommState, COMM_STATE_IDLE);
    EXPECT_NE(view->m_nNextCommState, COMM_GET_CHANGELOG);
    EXPECT_NE(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
    EXPECT_EQ(view->m_updateInfo.version, VersionNumber(kNew).ToString());
    EXPECT_EQ(view->m_btnUpdate->getButtonText(), "Update available");

    // OK goes on to the download.
    Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
    // Only OK moves on to checking the update data; Cancel left the view idle with no request
    // queued.
    EXPECT_EQ(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
}

TEST_F(UpdateFlow, NoStoredOfferFetchesChangelogAndInformationFirst)
{
    // Device 2 has no stored offer, so GetUpdate fetches the changelog first, with the paths and
    // base address of that device.
    view->m_nDeviceIndex = 2;
    view->m_deviceVersion.Parse(kOld);
    view->GetUpdate(2, false);
    EXPECT_EQ(view->m_nNextCommState, COMM_GET_CHANGELOG);
    EXPECT_EQ(view->m_updateInfo.infoFile, view->DeviceUpdateFile(2));
    EXPECT_EQ(view->m_updateInfo.changelogFile, view->DeviceChangelogFile(2));
    EXPECT_EQ(view->m_updateInfo.baseAddress, view->DeviceURL(2, false));

    // Recovery asks no changelog; nothing but a model is ever updated.
    view->m_bRecoveryMode = true;
    // -1 is a value no step sets, so each check below sees whether GetUpdate queued anything at
    // all.
    view->m_nNextCommState = -1;
    view->GetUpdate(3, true);
    EXPECT_EQ(view->m_nNextCommState, COMM_INITIALIZE_UPDATE_INFO);
    view->m_nNextCommState = -1;
    // Device 0 in recovery and device -1 are no model: neither call queues a state.
    view->GetUpdate(0, true);
    view->GetUpdate(-1, false);
    EXPECT_EQ(view->m_nNextCommState, -1);
}

// A kept offer that can't be used (as settings of an older tool may hold) is
// never shown: it is dropped and the server asked anew.
TEST_F(UpdateFlow, StoredOfferThatCannotBeUsedIsNotShown)
{
    // Each entry spoils exactly one key of an otherwise valid offer.
    const std::function<void(DeviceKeys&)> spoil[] = {
        [](DeviceKeys& keys) { keys.SetAvailableUpdateFile(1, "a/b.bin"); },
        [](DeviceKeys& keys) { keys.SetAvailableUpdateSize(1, 0); },
        [](DeviceKeys& keys) { keys.SetAvailableUpdateMD5(1, "abc"); },
    };
    for (const auto& change : spoil)
    {
        // A fresh valid offer is stored on each pass, before the spoil, so no pass depends on the
        // one before it.
        ConnectWithOffer();
        change(view->GetDeviceKeys());
        view->m_nNextCommState = -1;
        apptest::ModalResponder responder("Firmware update available",
                                          [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
        view->GetUpdate(1, false);
        EXPECT_FALSE(responder.Answered()) << "offered";
        EXPECT_EQ(view->m_nNextCommState, COMM_GET_CHANGELOG);
        // The unusable offer is cleared from the keys, not only left unshown, and the changelog is
        // asked for anew.
        EXPECT_TRUE(view->GetDeviceKeys().Values(1).verAvailable.IsZero());
        // No alert was shown and nothing was accepted, so no backup was made.
        EXPECT_EQ(view->backups, 0);
    }
}

TEST_F(UpdateFlow, ForcedUpdateIsNeededEvenForTheSameVersion)
{
    view->m_deviceVersion.Parse(kNew);
    view->m_updateInfo.version = kNew;
    EXPECT_FALSE(view->IsUpdateNeeded());
    view->m_bForcedUpdate = true;
    EXPECT_TRUE(view->IsUpdateNeeded());
    view->m_bForcedUpdate = false;
    view->m_deviceVersion.Parse(kOld);
    EXPECT_TRUE(view->IsUpdateNeeded());
}

TEST_F(UpdateFlow, SkippedVersionIsRememberedAcrossARestart)
{
    ConnectWithOffer();
    // The offer raises one notification; the skip has to remove it.
    view->AddFirmwareUpdateNotification(1);
    ASSERT_EQ(view->NotificationCount(), 1);

    // "Skip Update" opens a confirmation of its own, which must be answered, or the skip is not
    // made.
    apptest::ModalResponder confirm(UpdateAlerts::kSkipTitle,
                                    [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    Answer("Firmware update available", "Skip Update", [&] { view->GetUpdate(1, false); });
    EXPECT_TRUE(confirm.Answered());
    EXPECT_NE(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
    EXPECT_TRUE(view->IsOfferSkipped(1));
    EXPECT_EQ(view->NotificationCount(), 0) << "a skipped offer calls for no attention";
    EXPECT_EQ(view->m_btnUpdate->getButtonText(), "UPDATE");

    Restart();
    ConnectWithOffer();
    EXPECT_TRUE(view->IsOfferSkipped(1));
    // The skipped version is saved in the settings as a string, so a new view reads it back.
    EXPECT_EQ(view->GetSettings()->getValue("IgnoredUpdateVELORAN"), VersionNumber(kNew).ToString());
    // A newer offer than the skipped one counts again.
    view->GetDeviceKeys().SetAvailableUpdate(1, "v1.06.000.0.master.0");
    EXPECT_FALSE(view->IsOfferSkipped(1));

    view->ResetIgnoredUpdates();
    EXPECT_FALSE(view->GetSettings()->containsKey("IgnoredUpdateVELORAN"));
}

// What "Skip Update" promises: "Reset Skipped Updates" in the settings panel
// brings the offer back, for the connected model and for one that is not.
TEST_F(UpdateFlow, ResetSkippedUpdatesInTheSettingsPanelBringsTheOffersBack)
{
    // The start's checks for updates (no server answers here), which the
    // stopped engine timer would step, run to their end first: while one runs,
    // UPDATE waits for it.
    ASSERT_TRUE(qvtest::pumpUntil(
        [&]
        {
            // The background checks are stepped by hand here, since the timer that would step them
            // is stopped.
            view->PollBackgroundChecks();
            return !view->IsAppUpdateCheckRunning() && !view->IsFirmwareCheckRunning();
        },
        qvtest::kEventWaitMs));
    ConnectWithOffer();
    // Another model, last seen on an older version, with an offer of its own.
    auto& keys = view->GetDeviceKeys();
    // Model 3 is set up as seen before, on kOld, with kNew offered and already skipped, so its
    // offer raises no notification yet.
    StoreOffer(3);
    keys.SetActiveVersion(3, kOld);
    keys.SetIgnoredUpdate(3, VersionNumber(kNew));
    // The serial goes in under the key name the device keys give; LoadUpdateInfo runs only after
    // all of model 3's keys are in place.
    view->GetSettings()->setValue(keys.KeyName(3, "ActiveSerial", false), "QV-LT-1");
    keys.LoadUpdateInfo();
    view->OnFirmwareVersionRead(1);
    view->UpdateStatusUI(COMM_STATE_IDLE);
    // One notification, the Veloran's; model 3's offer is skipped.
    ASSERT_EQ(view->NotificationCount(), 1);
    ASSERT_TRUE(view->m_btnUpdate->isEnabled());

    apptest::ModalResponder confirm(UpdateAlerts::kSkipTitle,
                                    [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "OK"); });
    Answer("Firmware update available", "Skip Update", [&] { view->GetUpdate(1, false); });
    view->UpdateStatusUI(COMM_STATE_IDLE);
    ASSERT_EQ(view->NotificationCount(), 0);
    // UPDATE stays usable to check again, but no longer offers the skipped version.
    ASSERT_NE(view->m_btnUpdate->getButtonText(), "Update available") << "the skipped version still offered";

    // The button is in the open panel, where a user can reach it.
    view->setSize(576, 480);
    view->buttonClicked(view->m_btnOpenSettings.get());
    auto& panel = view->GetSettingsWindow();
    auto& reset = *panel.m_btnResetIgnored;
    ASSERT_TRUE(panel.isVisible() && reset.isVisible());
    EXPECT_FALSE(reset.getBounds().isEmpty());
    EXPECT_TRUE(panel.getLocalBounds().contains(reset.getBounds()));
    EXPECT_TRUE(reset.isEnabled());
    reset.triggerClick();
    // The notifications come back through the message loop, so the test waits for both: one for
    // model 1 and one for model 3.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->NotificationCount() == 2; }, qvtest::kEventWaitMs))
        << view->NotificationCount();

    EXPECT_FALSE(view->IsOfferSkipped(1));
    EXPECT_FALSE(view->GetSettings()->containsKey("IgnoredUpdateVELORAN"));
    EXPECT_FALSE(view->GetSettings()->containsKey(keys.IgnoredUpdateKey(3)));
    EXPECT_GE(view->GetNotifications().IndexOf(view->DeviceKey(1) + "_UPDATE"), 0);
    EXPECT_GE(view->GetNotifications().IndexOf(view->DeviceKey(3) + "_UPDATE"), 0);
    // Pressing it again adds nothing twice.
    reset.triggerClick();
    qvtest::pumpFor(200);
    EXPECT_EQ(view->NotificationCount(), 2);

    // UPDATE offers the update again once the panel is closed.
    panel.m_btnClose->triggerClick();
    // Closing the panel is waited for before UPDATE is checked, since the button gets its caption
    // again only after the panel has gone.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return !panel.isVisible(); }, qvtest::kEventWaitMs));
    EXPECT_TRUE(view->m_btnUpdate->isEnabled());
    EXPECT_EQ(view->m_btnUpdate->getButtonText(), "Update available");
}

TEST_F(UpdateFlow, SkipNeedsItsConfirmation)
{
    ConnectWithOffer();
    // Cancel on the confirmation undoes the choice of "Skip Update": nothing is skipped and no
    // download is queued.
    apptest::ModalResponder confirm(UpdateAlerts::kSkipTitle,
                                    [](juce::AlertWindow& alert) { apptest::ModalResponder::Click(alert, "Cancel"); });
    Answer("Firmware update available", "Skip Update", [&] { view->GetUpdate(1, false); });
    EXPECT_TRUE(confirm.Answered());
    EXPECT_FALSE(view->IsOfferSkipped(1));
    EXPECT_NE(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
}

TEST_F(UpdateFlow, ViewChangelogShowsTheFetchedChangelogAndCanAccept)
{
    ConnectWithOffer();
    // A fetched changelog makes the update alert offer "View Changelog", and that answer opens a
    // second alert under the same title.
    view->m_nTargetDevice = 1;
    view->m_updateInfo.version = kNew;
    view->m_updateInfo.changelogFetched = true;
    view->m_updateInfo.changelogText = "- quieter bypass";

    juce::String shownText;
    apptest::ModalResponder changelog("Firmware update available",
                                      [&](juce::AlertWindow& alert)
                                      {
                                          for (auto* child : alert.getChildren())
                                              if (auto* box = dynamic_cast<juce::TextEditor*>(child))
                                                  shownText << box->getText();
                                          apptest::ModalResponder::Click(alert, "Update");
                                      });
    // The second responder answers only the alert that has an "Update" button, so it leaves the
    // first alert to Answer.
    changelog.OnlyWhen([](juce::AlertWindow& alert)
                       { return apptest::ModalResponder::ButtonTexts(alert).contains("Update"); });

    const auto offered = Answer("Firmware update available", "View Changelog", [&] { view->OnUpdateAvailable(); });
    EXPECT_EQ(offered, juce::StringArray({ "OK", "View Changelog", "Skip Update", "Cancel" }));
    EXPECT_TRUE(changelog.Answered());
    EXPECT_TRUE(shownText.contains("- quieter bypass"));
    EXPECT_EQ(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
}

TEST_F(UpdateFlow, NotFoundAndServerErrors)
{
    view->m_nTargetDevice = 2;

    // Beta: once more from the release server.
    view->SetBetaMode(true);
    view->OnUpdateFileNotFound(404, "");
    EXPECT_FALSE(view->IsBetaMode());
    EXPECT_EQ(view->m_nNextCommState, COMM_GET_CHANGELOG);
    EXPECT_TRUE(view->errors.isEmpty());

    // A second 404, now outside beta, becomes an error that brings the view back to idle after the
    // error state.
    view->OnUpdateFileNotFound(404, "");
    ASSERT_EQ(view->errors.size(), 1);
    EXPECT_EQ(view->errors[0], "An error has occurred|An error was received from the update server (404 - File Not "
                               "Found).\nPlease try again later.");
    EXPECT_EQ(view->m_nNextCommState, COMM_STATE_ERROR);
    EXPECT_EQ(view->m_nStateAfterError, COMM_STATE_IDLE);
    EXPECT_EQ(view->m_strErrorMessage, "Please try again later.");

    // The body is 18 characters 60 times, 1080 in all: all of it stays in the message, but over
    // 512 characters the dialog is flagged to show only the start.
    const auto body = juce::String::repeatedString("<p>maintenance</p>", 60);
    view->OnUpdateServerError(503, body);
    ASSERT_EQ(view->errors.size(), 2);
    const auto expected = "An error was received from the update server (503 - Service Unavailable).\nPlease try "
                          "again later.\n\n"
                          + body;
    EXPECT_EQ(view->errors[1], "An error has occurred|" + expected);
    EXPECT_TRUE(view->cuts[1]) << "the dialog shows the first 512 characters";
    // The page goes to the log once, with the alert; the error line says what happened.
    EXPECT_EQ(view->m_strErrorMessage, "An error was received from the update server (503 - Service Unavailable).");

    // A long page: its start, and how much more there was.
    const auto page = juce::String::repeatedString("0123456789", 6000);
    view->OnUpdateServerError(500, page);
    ASSERT_EQ(view->errors.size(), 3);
    EXPECT_TRUE(view->errors[2].endsWith("\n\n" + page.substring(0, 4096) + "\n[55904 more characters]"))
        << view->errors[2].getLastCharacters(100);
}

TEST_F(UpdateFlow, DeviceUpToDateKeepsItsLineOverTheNextIdleEntry)
{
    view->OnDeviceUpToDate();
    EXPECT_EQ(view->GetCurrentStatusLine(), "Device is up to date.");
    EXPECT_EQ(view->m_nNextCommState, COMM_STATE_IDLE);
    // Entering idle again keeps the "up to date" line instead of writing the idle line over it.
    view->m_nCommState = COMM_STATE_IDLE;
    view->InitState(COMM_STATE_IDLE);
    EXPECT_EQ(view->GetCurrentStatusLine(), "Device is up to date.");
}

// One answer to the recovery question and whether it should start the download.
struct RecoveryAnswer
{
    const char* button;
    bool accepted;
};

TEST_F(UpdateFlow, RecoveryStartsOnlyWithOk)
{
    for (const auto& c : { RecoveryAnswer { "Cancel", false }, RecoveryAnswer { "Escape", false },
                           RecoveryAnswer { "OK", true } })
    {
        SCOPED_TRACE(c.button);
        // Recovery with no model connected (device index 0): the question offers only OK and
        // Cancel, and nothing is backed up.
        view->m_bRecoveryMode = true;
        view->m_bForcedUpdate = true;
        view->m_nDeviceIndex = 0;
        view->m_nTickCounter = 1;
        view->m_nTargetDevice = 2;
        view->m_updateInfo.version = kNew;
        view->m_nNextCommState = -1;
        // Cancel and Escape leave the view idle; only OK queues the update data check.
        const auto offered = Answer("Recover Device: Glass Moor", c.button, [&] { view->ShowUpdateAlert(); });
        EXPECT_EQ(offered, juce::StringArray({ "OK", "Cancel" }));
        EXPECT_EQ(view->m_nNextCommState == COMM_CHECK_UPDATE_DATA, c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(view->m_nCommState, COMM_STATE_IDLE);
        }
        EXPECT_EQ(view->backups, 0) << "nothing to back up from a bootloader";
    }
}

TEST_F(UpdateFlow, PresetsAreBackedUpBeforeTheDownloadAndAFailedBackupStopsIt)
{
    ConnectWithOffer();
    view->m_bPresetsRead = true;
    // A failed backup stops the update in the error state, with an alert saying the presets could
    // not be backed up.
    view->backupWorks = false;
    Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
    EXPECT_EQ(view->backups, 1);
    EXPECT_EQ(view->m_nNextCommState, COMM_STATE_ERROR);
    ASSERT_EQ(view->errors.size(), 1);
    EXPECT_TRUE(view->errors[0].contains("could not be backed up"));

    view->backupWorks = true;
    // With a working backup the download goes on, and the disconnect the pedal makes on leaving
    // for its bootloader is counted as expected.
    const int quiet = view->m_nQuietDisconnects;
    Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
    EXPECT_EQ(view->backups, 2);
    EXPECT_EQ(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
    EXPECT_EQ(view->m_nQuietDisconnects, quiet + 1) << "the pedal leaving its port is no news";
}

TEST_F(UpdateFlow, PresetsThatWereNotReadAreNamedBeforeAnythingIsErased)
{
    // The answer to "Presets not read": Cancel, Return and Escape stop the
    // update before its download; only OK goes on, with a backup of the rest.
    struct Case
    {
        const char* answer;
        bool goesOn;
    };
    for (const auto& c : { Case { "Cancel", false }, Case { "Return", false }, Case { "Escape", false },
                           Case { "OK", true } })
    {
        SCOPED_TRACE(c.answer);
        Restart();
        // Slots 40, 41, 42 and 100 are left unread, so the update must ask about them before
        // anything else.
        ConnectWithOffer({ 40, 41, 42, 100 });
        juce::StringArray offered;
        // Return and Escape are pressed as keys; neither counts as OK.
        apptest::ModalResponder question(UpdateAlerts::kUnreadPresetsTitle,
                                         [&](juce::AlertWindow& alert)
                                         {
                                             offered = apptest::ModalResponder::ButtonTexts(alert);
                                             const juce::String answer = c.answer;
                                             if (answer == "Return" || answer == "Escape")
                                                 apptest::ModalResponder::Press(alert, answer == "Return"
                                                                                           ? juce::KeyPress::returnKey
                                                                                           : juce::KeyPress::escapeKey);
                                             else
                                                 apptest::ModalResponder::Click(alert, answer);
                                         });
        Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
        ASSERT_TRUE(question.Answered()) << "the update did not ask";
        EXPECT_EQ(offered, juce::StringArray({ "OK", "Cancel" }));
        EXPECT_EQ(view->backups, c.goesOn ? 1 : 0);
        EXPECT_EQ(view->m_nNextCommState == COMM_CHECK_UPDATE_DATA, c.goesOn);
        // Only an update that goes on passes over the other ports.
        EXPECT_EQ(view->m_portFence.IsUpdateActive(), c.goesOn);
        // The log writes the alert's line breaks as "{\n}", so the whole question fits on one log
        // line.
        EXPECT_TRUE(apptest::LogFile().loadFileAsString().contains(
            "[Alert: Presets not read] These presets could not be read from your Veloran:{\\n}41 (11A) to 43 (11C), "
            "101 (26A)"));
    }

    // All read: no question.
    Restart();
    ConnectWithOffer();
    Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
    EXPECT_EQ(view->backups, 1);
    EXPECT_EQ(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);
}

TEST_F(UpdateFlow, SettingsThatWereNotReadAreNamedBeforeAnythingIsErased)
{
    // Settings whose value is unknown (unanswered, or none of the choices) are
    // named with the presets that were not read; only OK goes on.
    struct Case
    {
        std::initializer_list<int> unreadSlots;
        int bpm, dryKill;
        const char* message; // how the question begins
    };
    // An unknown setting is named on its own, or alongside the unread presets, where the text says
    // "either".
    const Case cases[] = {
        { {}, -1, 2, "These settings could not be read from your Veloran: tempo display.\n\nThe update sets them back" },
        { {}, -1, -1, "These settings could not be read from your Veloran: tempo display, Dry Kill." },
        { { 5 }, 1, -1,
          "These presets could not be read from your Veloran:\n6 (02B)\n\nThese settings could not be read either: "
          "Dry Kill. The update sets them back to their factory values.\n\nThe update erases every preset" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        for (const char* answer : { "Cancel", "OK" })
        {
            Restart();
            ConnectWithOffer(c.unreadSlots);
            // -1 is none of the choices, so that setting counts as not read.
            view->m_nBpmMode = c.bpm;
            view->m_nDryKill = c.dryKill;
            apptest::ModalResponder question(UpdateAlerts::kUnreadPresetsTitle, [&](juce::AlertWindow& alert)
                                             { apptest::ModalResponder::Click(alert, answer); });
            Answer("Firmware update available", "OK", [&] { view->GetUpdate(1, false); });
            ASSERT_TRUE(question.Answered()) << "the update did not ask";
            // The question as the log has it (line breaks written "{\n}").
            const juce::String said = "[Alert: Presets not read] ";
            const auto log = apptest::LogFile().loadFileAsString();
            // The log can hold questions from earlier passes; the last one is this pass's, taken
            // up to the end of its line with its line breaks put back.
            const auto message = log.substring(log.lastIndexOf(said) + said.length())
                                     .upToFirstOccurrenceOf("\n", false, false)
                                     .replace("{\\n}", "\n");
            EXPECT_TRUE(message.startsWith(c.message)) << message;
            const bool goesOn = juce::String(answer) == "OK";
            EXPECT_EQ(view->backups, goesOn ? 1 : 0);
            EXPECT_EQ(view->m_nNextCommState == COMM_CHECK_UPDATE_DATA, goesOn);
        }
    }
}

// Quitting is set while the alert is open, so even OK must not start the download.
TEST_F(UpdateFlow, QuitWhileTheAlertIsOpenStartsNoDownload)
{
    ConnectWithOffer();
    apptest::ModalResponder responder("Firmware update available",
                                      [&](juce::AlertWindow& alert)
                                      {
                                          view->m_bShuttingDown = true;
                                          apptest::ModalResponder::Click(alert, "OK");
                                      });
    view->GetUpdate(1, false);
    EXPECT_TRUE(responder.Answered());
    EXPECT_NE(view->m_nNextCommState, COMM_CHECK_UPDATE_DATA);

    view->m_nNextCommState = -1;
    view->GetUpdate(1, true); // no alert while closing
    EXPECT_EQ(view->m_nNextCommState, -1);
    view->m_bShuttingDown = false;
}
} // namespace
