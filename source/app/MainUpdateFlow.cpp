// The firmware update as the user sees it: the controls by device state, the
// update alert and what follows it, the answers to the update server's replies
// and the skipped versions.
#include "app/MainComponent.h"

#include "app/SettingsWindow.h"
#include "app/ThemeColours.h"
#include "app/UpdateAlerts.h"
#include "engine/BootloaderStates.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "presets/PresetBank.h"
#include "support/Utilities.h"
#include "update/AppSelfUpdate.h"
#include "update/GetUrlThread.h"
#include "update/ReplyBounds.h"
#include "update/UpdateInfoText.h"

namespace
{
// The opening words of both server error alerts, the 404 one and the other statuses.
const char* const kUpdateServerError = "An error was received from the update server";

// A background request counts as failed after this long, from its own start.
constexpr juce::int64 kCheckRequestLimitMs = 300001;

// A 200 reply read to its end: a body that broke off carries status 200 and
// the request's error text.
bool IsWhole200(const UrlRequestResult& result)
{
    return result.ok && result.status == 200;
}
} // namespace

// ---------------------------------------------------------------------------
// Offers and skipped versions

bool MainComponent::IsOfferNewer(int device)
{
    // The offer is always compared with m_deviceVersion, the version read from the connected
    // pedal.
    if (!IsModel(device))
        return false;
    return m_deviceKeys.Values(device).verAvailable > m_deviceVersion;
}

bool MainComponent::IsOfferSkipped(int device)
{
    if (!IsModel(device))
        return true;
    const auto& values = m_deviceKeys.Values(device);
    // A zero skipped version means that nothing was skipped. With 1.2.0 skipped, an offer of 1.3.0
    // counts as not skipped, while an offer of 1.2.0 counts as skipped.
    return !values.verIgnored.IsZero() && values.verIgnored >= values.verAvailable;
}

void MainComponent::SetIgnoredUpdate(int device, const VersionNumber& version)
{
    m_deviceKeys.SetIgnoredUpdate(device, version);
    // A skipped offer no longer calls for attention.
    if (IsModel(device) && IsOfferSkipped(device))
        RemoveFirmwareUpdateNotification(device);
    // The UPDATE caption depends on offerSkipped, so it is built again here.
    SetUpdateButtonState(true);
}

void MainComponent::ResetIgnoredUpdates()
{
    m_deviceKeys.ResetIgnoredUpdates();
    // Once the skips are forgotten, each model with a pending offer and no notification gets one.
    // Notifications that are already shown are kept as they are.
    for (int d = DEVICE_VELORAN; d <= DEVICE_LOW_TIDE; ++d)
        if (HasPendingOffer(d) && m_notifications.IndexOf(DeviceKey(d) + "_UPDATE") < 0)
            AddFirmwareUpdateNotification(d);
    UpdateStatusUI(m_nCommState);
    SetUpdateButtonState(true);
}

bool MainComponent::HasPendingOffer(int device)
{
    if (!IsModel(device))
        return false;
    const auto& v = m_deviceKeys.Values(device);
    // For the connected model with a known version, that version is used. Other models need a
    // serial and a remembered active version. For example, active 1.1 with an offer of 1.2 gives
    // true, while an active version of zero gives false.
    if (device == m_nDeviceIndex && !m_deviceVersion.IsZero())
        return v.verAvailable > m_deviceVersion;
    return v.bHasSerial && !v.verActive.IsZero() && v.verAvailable > v.verActive;
}

void MainComponent::OnFirmwareVersionRead(int device)
{
    // The active version is stored for any device, even one that is not a model, before the model
    // check.
    m_deviceKeys.SetActiveVersion(device, m_deviceVersion.ToString());
    if (!IsModel(device))
        return;
    // Any case other than "older than the offer and not skipped" removes the notification. An
    // equal version therefore clears a stale one.
    if (m_deviceVersion < m_deviceKeys.Values(device).verAvailable && !IsOfferSkipped(device))
        AddFirmwareUpdateNotification(device);
    else
        RemoveFirmwareUpdateNotification(device);
}

// ---------------------------------------------------------------------------
// Controls by state

StatusControls::Facts MainComponent::GatherStatusFacts(int state)
{
    StatusControls::Facts facts;
    facts.state = state;
    facts.powerCycleNeeded = m_bPowerCycleNeeded;
    // The tool's own update check counts as a running check as well.
    facts.checkRunning = m_bFirmwareCheckRunning || IsAppUpdateCheckRunning();
    facts.modelConnected = IsModel(m_nDeviceIndex);
    facts.versionKnown = !m_deviceVersion.IsZero();
    facts.offerNewer = IsOfferNewer(m_nDeviceIndex);
    facts.offerSkipped = IsOfferSkipped(m_nDeviceIndex);
    // The array is indexed only when the device is a model.
    facts.serverAnswered = IsModel(m_nDeviceIndex) && m_bServerAnswered[m_nDeviceIndex];
    facts.settingsPanelVisible = IsSettingsPanelVisible();
    facts.docUrlPresent = m_deviceKeys.Values(m_nDeviceIndex).strDocUrl.isNotEmpty();
    // Gathering facts also ends an expired hold-off on the manual: once Now() passes
    // m_tManualReenable, the time is cleared.
    if (m_tManualReenable != 0 && Now() >= m_tManualReenable)
        m_tManualReenable = 0;
    facts.manualHeldOff = m_tManualReenable != 0;
    facts.feature2 = IsFeatureSupported(m_nDeviceIndex, SETTING_BPM_MODE, VersionNumber(kAbsentVersion));
    facts.feature3 = IsFeatureSupported(m_nDeviceIndex, SETTING_DRY_KILL, m_deviceVersion);
    facts.feature4 = IsFeatureSupported(m_nDeviceIndex, SETTING_PING_PONG, m_deviceVersion);
    // Gathered here so that UpdateStatusUI can hand the same list to the tooltips without reading
    // it twice.
    facts.unreadPresets = UnreadablePresets();
    return facts;
}

bool MainComponent::IsSettingsPanelVisible() const
{
    // The settings window may not have been created yet.
    return m_pSettingsWindow != nullptr && m_pSettingsWindow->isVisible();
}

void MainComponent::ApplySettingsPanelControls(const StatusControls::Controls& c)
{
    if (m_pSettingsWindow == nullptr)
        return;
    auto& panel = *m_pSettingsWindow;
    // Each control is paired with its computed optional. An unset value leaves that control as it
    // is, and controls that are null are skipped.
    const std::pair<juce::Component*, const std::optional<bool>*> controls[] = {
        { panel.m_cbxMidiChannel.get(), &c.midiChannelEnabled }, { panel.m_btnPresetsFactory.get(), &c.factoryResetEnabled },
        { panel.m_cbxBpmMode.get(), &c.tempoEnabled },           { panel.m_cbxDryKill.get(), &c.dryKillEnabled },
        { panel.m_cbxPingPong.get(), &c.pingPongEnabled },
    };
    for (const auto& [control, enabled] : controls)
        if (control != nullptr && enabled->has_value())
            control->setEnabled(**enabled);
}

void MainComponent::SetUpdateButtonState(bool repaintNow)
{
    // Called before the buttons exist, this does nothing.
    if (m_btnUpdate == nullptr)
        return;
    // Only the caption and tooltip change here. The enabled states are set only by UpdateStatusUI.
    const auto caption = StatusControls::UpdateButtonCaption(GatherStatusFacts(m_nCommState));
    m_btnUpdate->setButtonText(caption.text);
    m_btnUpdate->setTooltip(caption.tooltip);
    if (repaintNow)
        repaint();
}

void MainComponent::UpdateStatusUI(int state)
{
    if (m_btnUpdate == nullptr)
        return; // still being built
    const auto facts = GatherStatusFacts(state);
    const auto c = StatusControls::Compute(facts);

    m_btnOpenSettings->setEnabled(c.settingsEnabled);
    m_btnUpdate->setButtonText(c.update.text);
    m_btnUpdate->setTooltip(c.update.tooltip);
    m_btnInstructions->setVisible(c.manualVisible);
    m_btnInstructions->setEnabled(c.manualEnabled);

    // An empty optional means this state leaves the control untouched.
    const auto apply = [](juce::Component& component, const std::optional<bool>& enabled)
    {
        if (enabled.has_value())
            component.setEnabled(*enabled);
    };
    apply(*m_btnUpdate, c.updateEnabled);
    apply(*m_btnPresetsRefresh, c.refreshEnabled);
    apply(*m_btnPresetsBackup, c.backupEnabled);
    // The unread slots gathered in facts are reused, so the list is not computed twice.
    UpdatePresetListTooltips(m_nDeviceIndex, facts.unreadPresets);
    apply(*m_btnPresetsRestore, c.restoreEnabled);
    apply(m_lstDevicePresets, c.listsEnabled);
    apply(m_lstComputerPresets, c.listsEnabled);
    if (c.listsEnabled.has_value())
    {
        // Dimmed rows while the lists take no clicks or drags.
        for (auto* model : { &m_devicePresetModel, &m_computerPresetModel })
            model->SetBrightText(*c.listsEnabled);
        m_lstDevicePresets.repaint();
        m_lstComputerPresets.repaint();
    }
    ApplySettingsPanelControls(c);
    if (c.hideTooltip)
        HideTooltip();

    // Every notification button gets the computed enabled state and is coloured again for the
    // connected device.
    for (int i = 0; i < m_notifications.Size(); ++i)
    {
        if (auto& button = m_btnNotifications[m_notifications[i].place])
            apply(*button, c.notificationsEnabled);
        ColourNotificationButton(i);
    }
    // The controls repaint themselves; the window's own drawing does not change.
}

// ---------------------------------------------------------------------------
// The update flow

void MainComponent::GetUpdate(int device, bool force)
{
    DebugLogger::Log(juce::String::repeatedString("=", 61));
    DebugLogger::Log("GetUpdate(" + juce::String(device) + ") " + juce::String(force ? 1 : 0) + ", "
                     + juce::String(m_bPresetsRead ? 1 : 0));
    // While the tool shuts down, or for a device that is not a model, no update is started.
    if (m_bShuttingDown || !IsModel(device))
        return;

    // The target is kept because the later callbacks (OnDeviceUpToDate, OnUpdateFileNotFound,
    // OnUpdateAvailable, ShowUpdateAlert) read m_nTargetDevice, not the argument.
    m_nTargetDevice = static_cast<juce::uint32>(device);
    m_updateInfo.infoFile = DeviceUpdateFile(device);
    m_updateInfo.changelogFile = DeviceChangelogFile(device);
    // The beta channel picks the base address. OnUpdateFileNotFound turns beta off and calls this
    // again.
    m_updateInfo.baseAddress = DeviceURL(device, IsBetaMode());
    DebugLogger::Log("update path: " + m_updateInfo.baseAddress);
    DebugLogger::Log("update file: " + m_updateInfo.infoFile);
    DebugLogger::Log("update changelog: " + m_updateInfo.changelogFile);
    m_bForcedUpdate = force;
    m_nTickMs = 100;

    const auto& stored = m_deviceKeys.Values(device);
    // A stored offer is checked field by field with RefuseOffer. A non-empty refusal clears it, so
    // the state machine asks the server instead.
    bool haveOffer = !stored.verAvailable.IsZero();
    const auto refusal = haveOffer ? UpdateInfoText::RefuseOffer(UpdateInfoText::kFirmwareOffer,
                                                                 stored.verAvailable.ToString(), stored.strAvailableFile,
                                                                 juce::String(stored.nAvailableSize), stored.strAvailableMD5)
                                   : juce::String();
    if (refusal.isNotEmpty())
    {
        // A kept offer that can't be used is not shown: the server is asked anew.
        Log("<RED>" + refusal, false);
        m_deviceKeys.ClearAvailableUpdate(device);
        haveOffer = false;
    }
    // A usable stored offer goes straight to the alert when forced or newer than the pedal.
    // Otherwise the states fetch it: recovery starts from the update information, and any other
    // case starts from the changelog.
    if (haveOffer && (force || stored.verAvailable > m_deviceVersion))
    {
        m_updateInfo.version = stored.verAvailable.ToString();
        m_updateInfo.file = stored.strAvailableFile;
        m_updateInfo.size = stored.nAvailableSize;
        m_updateInfo.md5 = stored.strAvailableMD5;
        m_updateInfo.changelogFetched = ChangelogCached(device, m_updateInfo.version);
        ShowUpdateAlert();
    }
    else
    {
        SetState(m_bRecoveryMode ? COMM_INITIALIZE_UPDATE_INFO : COMM_GET_CHANGELOG, false);
    }
    UpdateTheme(device);
}

bool MainComponent::IsUpdateNeeded()
{
    // Without force, only a strictly older firmware needs the update; an equal version does not.
    if (m_bForcedUpdate)
    {
        Log("-- Force Update", false);
        return true;
    }
    return m_deviceVersion < VersionNumber(m_updateInfo.version);
}

void MainComponent::OnUpdateAvailable()
{
    // The changelog is saved only when it was fetched in this flow.
    if (m_updateInfo.changelogFetched)
        SaveChangelog(static_cast<int>(m_nTargetDevice), m_updateInfo.version, m_updateInfo.changelogText, true);
    ShowUpdateAlert();
}

void MainComponent::OnDeviceUpToDate()
{
    // After this, the tool can show "UP TO DATE" for the target model.
    if (IsModel(static_cast<int>(m_nTargetDevice)))
        m_bServerAnswered[m_nTargetDevice] = true;
    Log(juce::String("<RED>") + "Device is up to date.", false);
    AddLogLine("Device is up to date.", true);
    m_nQuietDisconnects = 1; // the next idle entry keeps this line
    SetState(COMM_STATE_IDLE, false);
}

void MainComponent::OnUpdateFileNotFound(int, juce::String)
{
    // A 404 on the beta channel falls back to the release channel with the same force. A second
    // 404 then reaches the error, because beta is off by then.
    if (IsBetaMode())
    {
        SetBetaMode(false);
        GetUpdate(static_cast<int>(m_nTargetDevice), m_bForcedUpdate);
        return;
    }
    ShowErrorAlert(juce::String(kUpdateServerError) + " (" + "404 - File Not Found" + ")." + "\n"
                       + "Please try again later.",
                   0);
    Log(juce::String("<RED>") + "404 - File Not Found", false);
    SetErrorState("Please try again later.", COMM_STATE_IDLE);
}

void MainComponent::OnUpdateServerError(int status, juce::String text)
{
    // The alert shows the status text and an excerpt of the server's page. The error state keeps
    // only the first line.
    const auto firstLine = juce::String(kUpdateServerError) + " (" + HttpStatusText(status) + ").";
    const auto message
        = firstLine + "\n" + "Please try again later." + "\n" + "\n" + ReplyBounds::ErrorPageExcerpt(text);
    ShowErrorAlert(message, 1); // logs the message
    SetErrorState(firstLine, COMM_STATE_IDLE);
}

void MainComponent::ShowUpdateAlert()
{
    const auto& version = m_updateInfo.version;
    // There are three paths. Recovery asks to recover, an ordinary update asks Update, Skip or
    // Cancel, and a forced update goes to AcceptUpdate without a question.
    if (m_bRecoveryMode)
    {
        CloseProgressWindow();
        const auto name = DeviceName(static_cast<int>(m_nTargetDevice));
        Log("[Alert: Recover Device] " + UpdateAlerts::RecoveryMessage(version), false);
        // The bootloader's USB ids are the chip maker's: nothing is erased
        // without the user's word.
        auto* flash = FlashStates();
        // Noted before the modal question. When VoidAnswerIfBoardChanged returns true the answer
        // is dropped and nothing else is done.
        const auto asked = NoteAskedBoard();
        const bool accepted = UpdateAlerts::AskRecovery(name, version);
        if (VoidAnswerIfBoardChanged(asked))
        {
            m_bForcedUpdate = false;
            return;
        }
        if (!accepted)
        {
            CancelUpdate();
            // The programmer gets a cancel only while it is waiting for this answer.
            if (flash != nullptr && flash->IsWaitingForAnswer())
                flash->CancelRecovery();
            return;
        }
        if (flash != nullptr && flash->IsWaitingForAnswer())
            flash->AcceptRecovery(static_cast<int>(m_nTargetDevice));
    }
    else if (!m_bForcedUpdate)
    {
        CloseProgressWindow();
        Log("[Alert: Update Available] " + UpdateAlerts::UpdateMessage(version), false);
        const int device = static_cast<int>(m_nTargetDevice);
        const auto asked = NoteAskedBoard();
        const auto choice = UpdateAlerts::AskFirmwareUpdate(version, m_updateInfo.changelogFetched,
                                                            [this, device, version]
                                                            { return LoadChangelog(device, version, m_updateInfo.changelogText); });
        if (VoidAnswerIfBoardChanged(asked))
            return;
        // A skip stores the version and then cancels, because the choice is not Update.
        if (choice == UpdateAlerts::Choice::Skip)
        {
            Log(" - SKIP", false);
            SetIgnoredUpdate(device, VersionNumber(version));
        }
        if (choice != UpdateAlerts::Choice::Update)
        {
            CancelUpdate();
            return;
        }
    }
    AcceptUpdate();
}

void MainComponent::CancelUpdate()
{
    Log(" - CANCEL", false);
    m_bForcedUpdate = false;
    SetState(COMM_STATE_IDLE, true);
    SetUpdateButtonState(true);
}

void MainComponent::AcceptUpdate()
{
    Log(" - OK", false);
    // Without a port to read again (a view without a pedal) the backup takes the presets as they were read.
    if (m_bShuttingDown || (IsModel(m_nDeviceIndex) && !m_bRecoveryMode
                            && GetPresetTransfer().ReadAgainForUpdate([this] { GoOnWithAcceptedUpdate(); })))
        return;
    GoOnWithAcceptedUpdate();
}

void MainComponent::GoOnWithAcceptedUpdate()
{
    // Checked again because the read-again callback may arrive after shutdown has begun.
    if (m_bShuttingDown)
        return; // the tool is closing: no download, no flash

    const auto unread = IsModel(m_nDeviceIndex) ? GetPresetTransfer().UnreadSlots() : juce::Array<int>();
    const auto unreadSettings = IsModel(m_nDeviceIndex) && m_pSettingsChain != nullptr
                                    ? m_pSettingsChain->UnreadSettingNames().joinIntoString(", ")
                                    : juce::String();
    // The question is asked only when presets or settings were left unread, and never in recovery.
    if ((!unread.isEmpty() || unreadSettings.isNotEmpty()) && !m_bRecoveryMode)
    {
        // The erase takes presets that were never backed up: only the user's
        // word lets the update go on.
        // A forced update comes here with the progress window still up; the
        // question must not share the screen (or the modal stack) with it.
        CloseProgressWindow();
        const auto name = DeviceName(m_nDeviceIndex);
        const auto slots = PresetTransferStates::SlotListText(unread);
        Log(juce::String("[Alert: ") + UpdateAlerts::kUnreadPresetsTitle + "] "
                + UpdateAlerts::UnreadPresetsMessage(name, slots, unreadSettings),
            false);
        const auto asked = NoteAskedBoard();
        const bool accepted = UpdateAlerts::AskUpdateWithUnreadPresets(name, slots, unreadSettings);
        if (VoidAnswerIfBoardChanged(asked))
        {
            m_bForcedUpdate = false;
            return;
        }
        if (!accepted)
        {
            CancelUpdate();
            return;
        }
        Log(" - OK", false);
    }
    // A backup is written only when at least one slot was read; with every slot unread there is
    // nothing to keep. A failed backup stops the update and clears the force.
    if (IsModel(m_nDeviceIndex) && unread.size() < PresetBank::kNumSlots)
    {
        // The flash erase takes the presets with it: without a backup of those
        // that were read the update does not go on.
        if (!WriteAutomaticBackup())
        {
            Log(juce::String("<RED>") + "Automatic preset backup failed.", false);
            ShowErrorAlert("The presets of your " + DeviceName(m_nDeviceIndex)
                               + " could not be backed up, so the update was not started.\n\n"
                                 "Please check that the user directory can be written, then try again.",
                           0);
            m_bForcedUpdate = false;
            SetErrorState("Automatic preset backup failed.", COMM_STATE_IDLE);
            return;
        }
        // The pedal leaves its port during the update.
        ++m_nQuietDisconnects;
    }
    // The port fence is set up before the state that checks the update data.
    BeginUpdatePortFence();
    SetState(COMM_CHECK_UPDATE_DATA, false);
}

bool MainComponent::WriteAutomaticBackup()
{
    // The backup belongs to this pedal: it is restored only into the pedal
    // with this serial number.
    return GetPresetTransfer().WriteAutomaticBackup();
}

BootloaderStates* MainComponent::FlashStates() const
{
    // The programmer is found as the handler of COMM_GET_DEVICE_PLATFORM; the result is null when
    // that handler is not a BootloaderStates.
    return dynamic_cast<BootloaderStates*>(FindStateHandler(COMM_GET_DEVICE_PLATFORM));
}

void MainComponent::AskModelOfBlankBootloader()
{
    auto* flash = FlashStates();
    // The question is asked only while the programmer waits for it.
    if (flash == nullptr || !flash->IsWaitingForAnswer())
        return;
    CloseProgressWindow();
    Log(juce::String("[Alert: ") + UpdateAlerts::kModelTitle + "]", false);
    const auto asked = NoteAskedBoard();
    // Three model names are offered. Any answer that is not a model cancels the recovery.
    const int model = UpdateAlerts::AskModelOfBlankBootloader({ DeviceName(1), DeviceName(2), DeviceName(3) });
    if (VoidAnswerIfBoardChanged(asked))
        return;
    if (!IsModel(model))
    {
        Log(" - CANCEL", false);
        flash->CancelRecovery();
        return;
    }
    Log(" - " + DeviceName(model), false);
    // In recovery the chosen model is updated; in an update of a model its
    // signature is written only when the user named that model.
    flash->AcceptRecovery(model);
}

void MainComponent::ConnectUpdateSeams()
{
    if (auto* flash = FlashStates())
    {
        // The programmer waits for the answer; the question is asked outside
        // the step that found the blank signature.
        flash->onBlankSignature = [safe = juce::Component::SafePointer<MainComponent>(this)]
        {
            juce::MessageManager::callAsync(
                [safe]
                {
                    if (auto* self = safe.getComponent())
                        self->AskModelOfBlankBootloader();
                });
            return true;
        };
    }
}

// ---------------------------------------------------------------------------
// Background check of every known model

void MainComponent::PollBackgroundChecks()
{
    // At start the check for a newer version of the tool runs first; the
    // firmware check of every known model follows when it ends.
    if (m_bStartupCheckPending)
    {
        // Cleared first, so only the first poll of the run starts the tool's check.
        m_bStartupCheckPending = false;
        CheckForNewAppUpdate(true, false);
    }
    else if (IsAppUpdateCheckRunning())
        CheckForNewAppUpdate(false, false);
    else if (m_bFirmwareCheckRunning)
        CheckAllActiveFirmwareAvailable(false);
}

void MainComponent::StartCheckRequest(const juce::String& url, bool post, const UrlRequestLimits& bounds)
{
    auto limits = bounds;
    // Any time bound passed in is replaced by kCheckRequestLimitMs. TakeCheckResult applies the
    // same limit, counted from requestStarted.
    limits.totalTimeoutMs = static_cast<int>(kCheckRequestLimitMs);
    m_check.request = StartUrlRequest(url, m_strUserAgent, UrlRequestKind::Text, post, limits);
    m_check.requestStarted = Now();
}

std::shared_ptr<UrlRequestResult> MainComponent::TakeCheckResult()
{
    auto request = m_check.request;
    if (request == nullptr)
        return nullptr;
    if (!request->IsDone())
    {
        // A request that is still running and under the limit yields null; the step stays the same
        // and the next poll asks again.
        if (Now() - m_check.requestStarted < kCheckRequestLimitMs)
            return nullptr;
        // Given up: its late reply reaches nobody.
        Log("URL REQUEST TIMEOUT CheckAllActiveFirmwareAvailable:" + juce::String(m_check.step), false);
        request->Abandon();
        // The timeout is replaced by a result with status 0 and timedOut set, which the steps
        // treat as neither 404 nor 200.
        request = std::make_shared<UrlRequestResult>();
        request->status = 0;
        request->timedOut = true;
    }
    // Released here so the next step can start its own request.
    m_check.request.reset();
    DebugLogger::Log("Status code: " + juce::String(request->status));
    // A reply that was not read whole says why (its text is the error).
    DebugLogger::Log(request->ok ? "Size: " + juce::String(request->text.length()) : request->text);
    if (request->timedOut)
    {
        Log(AppSelfUpdate::kServerSilentLine, false);
        // After a timeout the next call of CheckAllActiveFirmwareAvailable jumps to step 11.
        m_check.serverSilent = true;
    }
    return request;
}

bool MainComponent::StoreUpdateInfo(int device, const juce::String& text)
{
    UpdateInfoText::Strict offer;
    // Nothing is stored unless parsing succeeds, so the four fields are always stored together.
    if (!UpdateInfoText::ParseStrict(text, offer))
        return false;
    m_deviceKeys.SetAvailableUpdate(device, offer.version);
    m_deviceKeys.SetAvailableUpdateFile(device, offer.file);
    m_deviceKeys.SetAvailableUpdateSize(device, offer.size);
    m_deviceKeys.SetAvailableUpdateMD5(device, offer.md5);
    return true;
}

void MainComponent::CheckAllActiveFirmwareAvailable(bool start, bool serverSilent, const UpdateCheckBound& bound)
{
    // In recovery the check stops at once, even in the middle of a step.
    if (m_bRecoveryMode)
    {
        m_bFirmwareCheckRunning = false;
        return;
    }
    if (start)
    {
        // A start while a check is running is ignored, so the running check keeps its state.
        if (m_bFirmwareCheckRunning)
            return;
        Log("CheckAllActiveFirmwareAvailable()", false);
        // The fresh record starts with device 0, and step 1 moves to the next device before any
        // request is made.
        m_check = FirmwareCheck();
        m_check.step = 1;
        m_check.beta = IsBetaMode();
        m_check.serverSilent = serverSilent;
        m_check.bound = bound.IsSet() ? bound : UpdateCheckBound::StartingNow();
        m_bFirmwareCheckRunning = true;
        UpdateStatusUI(m_nCommState);
        return;
    }
    if (!m_bFirmwareCheckRunning)
        return;

    auto& c = m_check;
    // Running out of the check's time is treated like a server that does not answer.
    if (!c.serverSilent && c.bound.HasPassed())
    {
        // Whatever it was waiting for is given up; its late reply reaches nobody.
        if (c.request != nullptr)
            c.request->Abandon();
        c.request.reset();
        Log(UpdateCheckBound::kEndedLine, false);
        c.serverSilent = true;
    }
    // For the models not yet reached, the offer before the check is set to what they hold now.
    // Because their value is unchanged, FinishFirmwareCheck only notifies if the offer was already
    // newer than the active version. Once the step is 11, this is not done again.
    if (c.serverSilent && c.step != 11)
    {
        // The models not reached keep what earlier checks stored.
        for (int d = juce::jmax(c.device + 1, static_cast<int>(DEVICE_VELORAN)); d <= DEVICE_LOW_TIDE; ++d)
            c.before[d] = m_deviceKeys.Values(d).OfferedOrActive();
        c.step = 11;
    }
    const auto base = IsModel(c.device) ? DeviceURL(c.device, c.beta) : juce::String();
    // Each call does one step. A step that waits for a reply returns null and stays put until a
    // later poll.
    switch (c.step)
    {
        case 1:
        case 10:
            // After the last model the check goes to its finish; otherwise it goes to the model's
            // update information.
            if (++c.device > DEVICE_LOW_TIDE)
                c.step = 11;
            else
                c.step = 2;
            break;
        case 2:
        {
            const auto& file = m_devices[c.device].updateFile;
            DebugLogger::Log("update path: " + base);
            DebugLogger::Log("update file: " + file);
            StartCheckRequest(base + file, true, ReplyBounds::Text({}, ReplyBounds::kUpdateInfoBytes));
            c.step = 3;
            break;
        }
        case 3:
        {
            const auto result = TakeCheckResult();
            if (result == nullptr)
                break;
            // The model's offer is recorded once the reply arrives, whatever it says, and before
            // any new offer is stored, so FinishFirmwareCheck can compare.
            c.before[c.device] = m_deviceKeys.Values(c.device).OfferedOrActive();
            // A 404 goes on to the next model and keeps what was stored earlier.
            if (result->status == 404)
            {
                Log(juce::String("Error:") + " Server returned 404", false);
                Log("\t" + base + m_devices[c.device].updateFile, false);
                c.step = 10;
            }
            else if (IsWhole200(*result))
            {
                if (StoreUpdateInfo(c.device, result->text))
                {
                    m_bServerAnswered[c.device] = true;
                    // Only a stored offer leads on to the changelog and the manual steps. Any
                    // other reply skips them, and the model's manual address stays as it was.
                    c.step = 4;
                }
                else
                {
                    Log("An unexpected response was received from the update server.", false);
                    c.step = 10;
                }
            }
            else
            {
                Log(juce::String("Error:") + " Unexpected server response", false);
                DebugLogger::Log("Server response: " + result->text.substring(0, 512));
                c.step = 10;
            }
            break;
        }
        case 4:
        {
            const auto version = m_deviceKeys.Values(c.device).verAvailable.ToString();
            // When the changelog of this version is cached, it is not downloaded again.
            if (!ChangelogCached(c.device, version))
            {
                StartCheckRequest(base + m_devices[c.device].changelogFile, true,
                                  ReplyBounds::Text({}, ReplyBounds::kChangelogBytes));
                c.step = 5;
            }
            else
            {
                DebugLogger::Log(DeviceName(c.device) + " changelog is cached: " + version);
                c.step = 6;
            }
            break;
        }
        case 5:
        {
            const auto result = TakeCheckResult();
            if (result == nullptr)
                break;
            if (IsWhole200(*result))
                SaveChangelog(c.device, m_deviceKeys.Values(c.device).verAvailable.ToString(), result->text, false);
            c.step = 6;
            break;
        }
        case 6:
        {
            const auto ref = DeviceRefUrl(c.device, c.beta ? 1 : 0);
            // With no reference address, the manual address is cleared and the probe step is
            // skipped.
            if (ref.isEmpty())
            {
                m_deviceKeys.SetDocUrl(c.device, {});
                c.step = 8;
            }
            else
            {
                StartCheckRequest(ref, true, ReplyBounds::Text({}, ReplyBounds::kRefBytes));
                c.step = 7;
            }
            break;
        }
        case 7:
        {
            const auto result = TakeCheckResult();
            if (result == nullptr)
                break;
            DebugLogger::Log("Response: " + result->text.substring(0, 512));
            if (IsWhole200(*result))
                m_deviceKeys.SetDocUrl(c.device, result->text); // kept only when it is a safe address
            c.step = 8;
            break;
        }
        case 8:
        {
            const auto docUrl = m_deviceKeys.Values(c.device).strDocUrl;
            if (docUrl.isEmpty())
            {
                m_deviceKeys.SetDocUrl(c.device, {});
                // Without a manual address the controls are recomputed, since the manual button
                // depends on docUrlPresent.
                UpdateStatusUI(m_nCommState);
                c.step = 10;
            }
            else
            {
                // Only to see that the manual exists; it is never opened from here.
                StartCheckRequest(docUrl, false, ReplyBounds::StatusOnly({}));
                c.step = 9;
            }
            break;
        }
        case 9:
        {
            const auto result = TakeCheckResult();
            if (result == nullptr)
                break;
            // Any status other than 200 clears the manual address, including the 0 of a timed-out
            // probe.
            if (result->status != 200)
                m_deviceKeys.SetDocUrl(c.device, {});
            UpdateStatusUI(m_nCommState);
            c.step = 10;
            break;
        }
        case 11: FinishFirmwareCheck(); break;
        default: break;
    }
}

void MainComponent::FinishFirmwareCheck()
{
    for (int d = DEVICE_VELORAN; d <= DEVICE_LOW_TIDE; ++d)
    {
        const auto& v = m_deviceKeys.Values(d);
        // Models without a serial, without an offer recorded before the check, or without an
        // active version are skipped.
        if (!v.bHasSerial || m_check.before[d].IsZero() || v.verActive.IsZero())
            continue;
        // A notification is added when the offer grew during the check or is newer than the active
        // version, unless it is skipped. For example, with 1.2 before, 1.1 active and 1.2
        // available, the second test gives true.
        if ((v.verAvailable > m_check.before[d] || v.verAvailable > v.verActive) && !IsOfferSkipped(d))
            AddFirmwareUpdateNotification(d);
    }
    // The flag is cleared before the controls are recomputed, so checkRunning is false for that
    // call.
    m_bFirmwareCheckRunning = false;
    m_check.request.reset();
    UpdateStatusUI(m_nCommState);
}
