#include "engine/DeviceEngine.h"

#include "engine/BootloaderStates.h"
#include "engine/PresetTransferStates.h"
#include "engine/SettingsChain.h"
#include "update/ChangelogCache.h"
#include "update/EventLogClient.h"
#include "update/ServerConfig.h"
#include "update/UpdateStateTracker.h"
#include "update/UpdateStates.h"

#include "serial/SerialPortInputStream.h"

namespace
{
const char* const kUpperStateNames[] = {
    "COMM_RESTORE_PRESETS_FROM_ARCHIVE",
    "COMM_GET_PRESET",
    "COMM_SET_PRESET",
    "COMM_SET_PRESET_SEND",
    "COMM_GET_MIDI_CHANNEL",
    "COMM_SET_MIDI_CHANNEL",
    "COMM_GET_BPM_MODE",
    "COMM_SET_BPM_MODE",
    "COMM_GET_DRY_KILL",
    "COMM_SET_DRY_KILL",
    "COMM_DOWNLOAD_APP_UPDATE",
    "COMM_GET_PING_PONG",
    "COMM_SET_PING_PONG",
    "COMM_STATE_COUNT_",
};

constexpr int kIdleScanEveryTicks = 20;
constexpr juce::int64 kIdleSettleMs = 2001;
constexpr juce::int64 kPortLogIntervalMs = 2000;
constexpr juce::int64 kBootloaderWaitMs = 5000;
constexpr int kScanTimeoutTicks = 100;

juce::String Dots(juce::uint32 frame)
{
    static const char* const dots[] = { ".", "..", "...", "" };
    return dots[frame % 4];
}

// States whose actions the engine always keeps to itself.
bool IsCoreState(int state)
{
    return (state >= COMM_STATE_ERROR && state <= COMM_STATE_REQUEST_SERIAL) || state == COMM_FACTORY_RESET;
}
} // namespace

DeviceEngine::DeviceEngine()
{
    auto bootloader = std::make_unique<BootloaderStates>(*this);
    bootloader->onTrackerState = [this](int state) {
        // From the erase on, the pedal's presets are those of the backup.
        if (state == FlashProgrammer::kTrackErasing)
            m_presetBank.Debts().Erased();
        if (m_pUpdateTracker != nullptr)
            m_pUpdateTracker->SetState(state);
    };
    bootloader->onRecoveryDevice = [this](int device) { NewUpdateTracker(DeviceName(device)); };
    AddStateHandler(std::move(bootloader));
    auto presets = std::make_unique<PresetTransferStates>(*this, m_presetBank);
    m_pPresetTransfer = presets.get();
    AddStateHandler(std::move(presets));
    AddStateHandler(std::make_unique<UpdateStates>(*this));

    m_presetBank.Debts().onTell = [this](const juce::String& text) { TellAboutDebts(text); };
    // What the pedals were owed when the tool last closed is still owed.
    m_pStoredDebts = std::make_unique<StoredPedalDebts>(m_presetBank.Debts(), GetSettings(), UserDirectoryFolder());
}

DeviceEngine::~DeviceEngine()
{
    m_presetBank.Debts().ToolClosed(m_presetBank);
    m_pStoredDebts.reset();
    // The handlers may reach back into the engine; drop them while it is whole.
    SetBootloaderDataSink(nullptr);
    m_pPresetTransfer = nullptr;
    m_handlers.clear();
    m_pUpdateTracker.reset();
}

// ---------------------------------------------------------------------------
// Update service

void DeviceEngine::NewUpdateTracker(const juce::String& modelName)
{
    m_pUpdateTracker.reset();
    m_pUpdateTracker = std::make_unique<UpdateStateTracker>(GetSettings(), SystemInfoQuery(), IsBetaMode(),
                                                            IsDebugKeyValid(), modelName, ServerConfig::EventUrl());
}

void DeviceEngine::StartUpdateTracking()
{
    NewUpdateTracker(ConnectedDeviceName());
}

void DeviceEngine::TrackDeviceFound(const juce::String& serial, const juce::String& version)
{
    if (m_pUpdateTracker != nullptr)
        m_pUpdateTracker->SetActiveDevice(serial, version);
}

void DeviceEngine::EnterRecoveryMode()
{
    AppCommon::EnterRecoveryMode();
    StartUpdateTracking();
}

void DeviceEngine::MarkUpdateInterruptedByClosing()
{
    if (m_pUpdateTracker != nullptr)
        m_pUpdateTracker->AppClosedDuringUpdate();
}

juce::File DeviceEngine::UserDirectoryFolder()
{
    const auto stored = GetSettings() != nullptr ? GetSettings()->getValue("userDirectory") : juce::String();
    if (juce::File::isAbsolutePath(stored))
        return juce::File(stored);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("QuorinVelde");
}

namespace
{
juce::String ChangelogFolderName(DeviceEngine& engine, int device)
{
    return device <= 0 ? engine.m_strAppName : engine.DeviceName(device);
}
} // namespace

juce::File DeviceEngine::ChangelogFolder(int device)
{
    return ChangelogCache::Folder(UserDirectoryFolder(), ChangelogFolderName(*this, device));
}

bool DeviceEngine::SaveChangelog(int device, const juce::String& version, const juce::String& text, bool force)
{
    return ChangelogCache::Save(UserDirectoryFolder(), ChangelogFolderName(*this, device), version, text, force);
}

juce::String DeviceEngine::LoadChangelog(int device, const juce::String& version, const juce::String& defaultText)
{
    return ChangelogCache::Load(UserDirectoryFolder(), ChangelogFolderName(*this, device), version, defaultText);
}

bool DeviceEngine::ChangelogCached(int device, const juce::String& version)
{
    return ChangelogCache::IsCached(UserDirectoryFolder(), ChangelogFolderName(*this, device), version);
}

// ---------------------------------------------------------------------------
// Hooks

void DeviceEngine::Log(juce::String text, bool replaceLast)
{
    if (m_bKeepNextConsoleLine)
    {
        m_bKeepNextConsoleLine = false;
        replaceLast = false;
    }

    if (replaceLast)
    {
        if (!m_consoleLines.isEmpty() && m_consoleLines[m_consoleLines.size() - 1] == text)
            return;
        if (!m_consoleLines.isEmpty())
            m_consoleLines.remove(m_consoleLines.size() - 1);
    }
    else
    {
        DebugLogger::Log(text);
    }

    m_consoleLines.addArray(juce::StringArray::fromLines(text));
    // The console draws the newest lines only.
    if (m_consoleLines.size() > kConsoleLinesKept)
        m_consoleLines.removeRange(0, m_consoleLines.size() - kConsoleLinesKept);

    if (m_bDebugConsole)
        RepaintConsole();
}

juce::String DeviceEngine::GetCommStateName(int state)
{
    if (state >= COMM_RESTORE_PRESETS_FROM_ARCHIVE && state <= COMM_STATE_COUNT_)
        return kUpperStateNames[state - COMM_RESTORE_PRESETS_FROM_ARCHIVE];
    return AppCommon::GetCommStateName(state);
}

void DeviceEngine::SetState(int state, bool runNow)
{
    m_nRequestRetries = 0;
    m_nNextCommState = state;

    // Run at once only from outside a step. The request is applied before the
    // step, so the current state's tick can't replace it; inside a step (an
    // entry or tick action, or a handler called from a modal loop within one)
    // it simply takes effect at the end of that step.
    if (runNow && !IsInStep())
    {
        m_nCommState = m_nNextCommState;
        m_nNextCommState = -1;
        Step();
    }
}

void DeviceEngine::SetStateForced(int state)
{
    m_nNextCommState = state;
    m_nPrevCommState = -1;
}

void DeviceEngine::SetErrorState(juce::String message, int stateAfter)
{
    // An update that fails before the chip reset frees the other ports.
    if (m_portFence.IsUpdateActive() && !m_portFence.IsWaitingForPedal())
        m_portFence.EndUpdate();
    m_strErrorMessage = message;
    SetState(COMM_STATE_ERROR, false);
    m_nStateAfterError = stateAfter;
    m_bProfiling = false;
}

void DeviceEngine::RequestVersion(int device)
{
    m_nExpectedSignature = DevicePlatformKey(device);
    m_nTargetDevice = static_cast<juce::uint32>(juce::jmax(0, device));
    AppCommon::RequestVersion(device);
}

void DeviceEngine::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    auto* input = GetInputStream();
    if (source == nullptr || source != input)
        return;
    if (input->hasOverflowed())
    {
        // A device that floods the line without line ends: its input is dropped
        // from now on, and the engine waits for it to be unplugged.
        if (m_nCommState != COMM_STATE_ERROR && m_nCommState != COMM_ERROR_SCAN_FOR_DISCONNECT
            && m_nNextCommState != COMM_STATE_ERROR)
        {
            Log("<RED>The device on " + GetOpenPortPath() + " sent more than "
                    + juce::String(SerialPortInputStream::kMaxBufferedBytes / 1024)
                    + " KiB without a line end and is ignored until it is unplugged.",
                false);
            SetErrorState("The device sends data that is not understood.", COMM_ERROR_SCAN_FOR_DISCONNECT);
        }
        return;
    }
    ProcessSerialResponse();
    StepOnReply();
}

void DeviceEngine::ShowPowerCycleMessage()
{
    ShowDeviceUpdateProgress("Reprogrammed. Please power-cycle the device.", -1.0f);
}

// ---------------------------------------------------------------------------
// State handlers

void DeviceEngine::AddStateHandler(std::unique_ptr<StateHandler> handler)
{
    if (handler != nullptr)
        m_handlers.push_back(std::move(handler));
}

StateHandler* DeviceEngine::FindStateHandler(int state) const
{
    // The latest registration wins, so that a handler added later (a test's
    // stand-in, say) takes over a state from a built-in group.
    for (auto it = m_handlers.rbegin(); it != m_handlers.rend(); ++it)
        if ((*it)->HandlesState(state))
            return it->get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Entry actions

void DeviceEngine::InitState(int state)
{
    if (state < COMM_STATE_ERROR || state > COMM_SET_PING_PONG)
    {
        Log("InitState #" + juce::String(state), false);
        return;
    }

    // The preset walk enters its states once per preset: not logged.
    if (state != COMM_GET_PRESET && state != COMM_SET_PRESET && state != COMM_SET_PRESET_SEND)
        DebugLogger::Log("InitState( " + GetCommStateName(state) + " )");

    if (!IsCoreState(state))
    {
        if (auto* handler = FindStateHandler(state))
        {
            handler->InitState(state);
            return;
        }
    }

    // An update that ends here before the pedal left for its bootloader leaves
    // the pedal's presets as they are: its backup must not overwrite later edits.
    if (state == COMM_STATE_ERROR || state == COMM_STATE_IDLE)
        EndOfUpdateRun(state);

    switch (state)
    {
        case COMM_STATE_ERROR:
        {
            SetTooltipDelay(1500);
            Log("Error: " + m_strErrorMessage, false);
            AddLogLine("Error: " + m_strErrorMessage, true);
            m_strErrorMessage = "Undefined.";
            m_nTickMs = 100;
            m_bRecoveryMode = false;
            if (m_nFailedDownloadDevice != 0)
            {
                RemoveNotification(DeviceKey(m_nFailedDownloadDevice) + "_UPDATE");
                m_nFailedDownloadDevice = 0;
                StartFirmwareCheck();
            }
            if (m_nStateAfterError != 0)
            {
                if (m_nStateAfterError == COMM_SCAN_FOR_DEVICES)
                {
                    // Scanning only finds a device that isn't connected yet: drop
                    // the connection so that whatever is on the port (a pedal left
                    // in its bootloader, say) is identified anew. The error stays
                    // on the status line until a device is found.
                    if (IsPortOpen() || m_nDeviceIndex != DEVICE_NONE)
                        ResetConnection();
                    m_bHoldErrorStatus = true;
                }
                SetState(m_nStateAfterError, false);
            }
            break;
        }
        case COMM_ERROR_SCAN_FOR_DISCONNECT:
            ErrorScanForDisconnect();
            break;
        case COMM_SCAN_FOR_DEVICES:
            if (!IsAppUpdateCheckRunning())
                CloseProgressWindow();
            ScanForDevices(true);
            break;
        case COMM_STATE_IDLE:
            if (!m_bPowerCycleNeeded && !IsAppUpdateCheckRunning())
                CloseProgressWindow();
            SetTooltipDelay(1500);
            Log("Idle.", false);
            if (m_nQuietDisconnects > 0)
                --m_nQuietDisconnects;
            else
                AddLogLine(IdleLine(), true);
            m_nTickMs = 100;
            break;
        case COMM_STATE_REQUEST_VERSION:
            RequestState4Entry();
            break;
        case COMM_STATE_REQUEST_SERIAL:
            RequestState5Entry();
            break;
        case COMM_FACTORY_RESET:
            if (!SendCommand("Factory", true, 100, 10.0f))
                return;
            Log("Request Factory Reset...", false);
            break;
        case COMM_LOAD_BIN_FILE:
            m_nTickMs = 100;
            if (m_bRecoveryMode)
            {
                SetState(COMM_WAIT_FOR_BOOTLOADER, false);
                SetTextMode(true);
            }
            else
            {
                SetState(COMM_START_UPDATE, false);
            }
            break;
        case COMM_START_UPDATE:
            Log("Request bootloader...", false);
            break;
        case COMM_WAIT_FOR_BOOTLOADER:
            m_tBootloaderDeadline = Now() + kBootloaderWaitMs;
            if (!m_bRecoveryMode && !m_bBootloaderPortsNoted)
                NoteBootloaderPortsBeforeUpdate();
            break;
        default:
            break;
    }
}

void DeviceEngine::ShowRequestStatus(const juce::String& text)
{
    Log(text + "...", false);
    const auto frame = m_nRequestAnimCounter++;
    AddLogLine(text + Dots(frame), true);
}

void DeviceEngine::RequestState4Entry()
{
    StartUpdateTracking();
    m_deviceVersion.Parse(kAbsentVersion);
    SetSettingsChainPending();
    if (!SendCommand("Version", true, 100, 2.0f))
        return;
    ShowRequestStatus("Request " + ConnectedDeviceName() + " version");
}

void DeviceEngine::RequestState5Entry()
{
    m_strSerialNumber.clear();
    if (!SendCommand("Serial", true, 100, 2.0f))
        return;
    ShowRequestStatus("Request " + ConnectedDeviceName() + " serial number");
}

// ---------------------------------------------------------------------------
// Per-tick actions

void DeviceEngine::RunState(int state)
{
    const auto now = Now();
    if (now > m_tRepaintDue)
    {
        RefreshView();
        m_tRepaintDue = now + m_msRepaintInterval;
    }
    if (now > m_tNextPortLog)
    {
        LogComPorts();
        m_tNextPortLog = now + kPortLogIntervalMs;
    }
    PollBackgroundChecks();

    bool handled = false;
    if (!IsCoreState(state) && state >= 0 && state < COMM_STATE_COUNT_)
    {
        if (auto* handler = FindStateHandler(state))
        {
            handler->RunState(state);
            handled = true;
        }
    }

    if (!handled)
    {
        switch (state)
        {
            case COMM_ERROR_SCAN_FOR_DISCONNECT: ErrorScanForDisconnect(); break;
            case COMM_SCAN_FOR_DEVICES: ScanForDevices(false); break;
            case COMM_STATE_IDLE: IdleTick(); break;
            case COMM_STATE_REQUEST_VERSION:
            case COMM_STATE_REQUEST_SERIAL:
            case COMM_FACTORY_RESET: RunRequestState(state); break;
            case COMM_START_UPDATE:
                m_msRepaintInterval = 1000;
                SetTxActive();
                NoteBootloaderPortsBeforeUpdate();
                m_presetBank.Debts().HandedOver(ConnectedPedal());
                InvokeBootloader();
                SetState(COMM_WAIT_FOR_BOOTLOADER, false);
                break;
            case COMM_WAIT_FOR_BOOTLOADER: WaitForBootloaderTick(); break;
            default: break;
        }
    }

    ++m_nTickCounter;
}

void DeviceEngine::ErrorScanForDisconnect()
{
    if (!IsPortOpen())
    {
        ResetConnection();
        SetState(COMM_SCAN_FOR_DEVICES, false);
        return;
    }
    // A port that is no longer listed, listed under another path or hung up
    // means the pedal was unplugged (and perhaps plugged in again at once).
    if (!IsConnectedPortPresent())
        SetState(COMM_SCAN_FOR_DEVICES, false);
}

void DeviceEngine::IdleTick()
{
    if (m_bPowerCycleNeeded && m_msInState >= kIdleSettleMs && !IsProgressWindowOpen())
        ShowPowerCycleMessage();

    if (IsPresetBankModified())
    {
        BeginPresetSend();
        m_nReturnState = COMM_STATE_IDLE;
        SetState(COMM_SET_PRESET, false);
        ScanForDevices(false);
        return;
    }
    if (AskUpdateAgainIfDue())
        return;

    // The port is looked for every 20 ticks; one that has hung up (the device
    // left) is noticed on the tick that finds it so.
    if (m_nTickCounter % kIdleScanEveryTicks == 0 || (IsPortOpen() && IsPortHungUp()))
    {
        ScanForDevices(false);
        return;
    }

    // Brings the idle line back after another status line; while it shows,
    // there is nothing to add.
    const auto current = GetCurrentStatusLine();
    if (m_nQuietDisconnects == 0 && m_msInState >= kIdleSettleMs && current != IdleLine()
        && !GetStatusHold().Holds(Now()))
        AddLogLine(IdleLine(), true);
}

DeviceEngine::RequestOutcome DeviceEngine::ApplyRetryRule(int state)
{
    if (--m_nTimeoutTicks > 0)
        return RequestOutcome::Waiting;

    m_nTimeoutTicks = m_nTimeoutReload;
    const int before = m_nRequestRetries++;
    if (before < 2)
    {
        SetStateForced(state);
        return RequestOutcome::Resent;
    }
    return IsConnectedPortPresent() ? RequestOutcome::Exhausted : RequestOutcome::PortGone;
}

void DeviceEngine::HandleRequestPortGone(int nextState)
{
    ResetConnection();
    SetState(nextState, false);
}

void DeviceEngine::RunRequestState(int state)
{
    if (HasSerialResponse())
    {
        const auto reply = GetSerialResponse();
        switch (state)
        {
            case COMM_STATE_REQUEST_VERSION:
                m_deviceVersion.Parse(reply);
                OnFirmwareVersionRead(static_cast<int>(m_nTargetDevice));
                SetState(COMM_STATE_REQUEST_SERIAL, false);
                break;
            case COMM_STATE_REQUEST_SERIAL:
                m_strSerialNumber = reply;
                if (!AcceptIdentifiedPedal())
                    break;
                TrackDeviceFound(m_strSerialNumber, m_deviceVersion.ToString());
                // Settings first (when there is a chain for them), then every
                // preset, then idle.
                m_nReturnState = COMM_GET_PRESET;
                PrepareDeviceRead();
                SetState(FindStateHandler(COMM_GET_MIDI_CHANNEL) != nullptr ? COMM_GET_MIDI_CHANNEL : COMM_GET_PRESET,
                         false);
                break;
            case COMM_FACTORY_RESET:
                if (reply == "OK")
                    SetState(COMM_STATE_REQUEST_VERSION, false);
                break;
            default: break;
        }
        return;
    }

    const auto outcome = ApplyRetryRule(state);
    if (outcome == RequestOutcome::Waiting || outcome == RequestOutcome::Resent)
        return;

    switch (state)
    {
        case COMM_STATE_REQUEST_VERSION:
            m_deviceVersion.Parse(kAbsentVersion);
            Log("- " + m_deviceVersion.ToString(), false);
            ShowErrorAlert("Unable to communicate with the device.\n\nPlease disconnect and power-cycle your "
                               + DeviceName(static_cast<int>(m_nTargetDevice))
                               + "\nbefore attempting to connect again.",
                           0);
            SetErrorState("Unable to communicate with the device.", COMM_ERROR_SCAN_FOR_DISCONNECT);
            break;
        case COMM_STATE_REQUEST_SERIAL:
            m_strSerialNumber = "None";
            Log("- None", false);
            // What the slots hold belongs to the pedal before, not to this one.
            PrepareDeviceRead();
            if (AcceptIdentifiedPedal())
                SetState(COMM_STATE_IDLE, false);
            break;
        case COMM_FACTORY_RESET:
            Log("<RED>Factory reset timeout", false);
            m_bKeepNextConsoleLine = true;
            // Another batch of three sends.
            m_nRequestRetries = 0;
            SetStateForced(COMM_FACTORY_RESET);
            break;
        default: break;
    }

    if (outcome == RequestOutcome::PortGone)
        HandleRequestPortGone(state == COMM_STATE_REQUEST_VERSION ? COMM_ERROR_SCAN_FOR_DISCONNECT
                                                                 : COMM_SCAN_FOR_DEVICES);
}

// ---------------------------------------------------------------------------
// Scanning and connection loss

void DeviceEngine::ScanAnimationFrame()
{
    const auto frame = m_nScanAnimCounter++;
    const auto text = "Scanning for devices" + Dots(frame);
    Log(text, true);
    if (!m_bHoldErrorStatus)
        AddLogLine(text, true);
}

void DeviceEngine::ScanForDevices(bool entering)
{
    if (entering)
    {
        SetTooltipDelay(1500);
        Log("Scanning for Device...", false);
        ScanAnimationFrame();
        m_nTickMs = 100;
        m_nTimeoutTicks = m_nTimeoutReload = kScanTimeoutTicks;
        m_deviceVersion.Parse(kAbsentVersion);
        m_strSerialNumber.clear();
        return;
    }

    if (m_nCommState == COMM_SCAN_FOR_DEVICES && m_nScanCounter % 2 == 0)
    {
        if (m_nQuietDisconnects > 0)
            --m_nQuietDisconnects;
        else
            ScanAnimationFrame();
    }

    int known = m_nDeviceIndex;
    int candidate = known;
    int found = DEVICE_NONE;
    m_bPortReopened = false;
    if (known == DEVICE_NONE)
    {
        // The devices take their turn one per tick; one whose port is listed
        // is tried at once rather than when its turn comes round.
        const int turn = static_cast<int>(m_nScanCounter % DEVICE_COUNT);
        const int listed = FirstListedDevice(turn);
        candidate = listed != DEVICE_NONE ? listed : turn;
        if (listed != DEVICE_NONE)
            found = ScanSerialPorts(candidate);
    }
    else
    {
        found = ScanSerialPorts(candidate);
    }

    if (m_bPortReopened)
    {
        // The device was unplugged and plugged in again since the last look:
        // what is on the new port must be identified from scratch.
        m_bPortReopened = false;
        // A reopen that failed leaves nothing connected: that is a lost
        // connection, handled below like any other.
        if (known != DEVICE_NONE && found != DEVICE_NONE)
        {
            Log("<RED>Lost connection. (" + juce::String(known) + ")", false);
            m_bPresetsRead = m_bPresetsPartlyRead = false;
            RefreshPresetLists();
            known = DEVICE_NONE;
        }
    }

    bool settled = false;
    if (found == candidate && found != known)
    {
        m_bHoldErrorStatus = false;
        DeviceConnected(candidate);
        // The port is open: the first request goes out now, not a tick later.
        EnterNextStateAtOnce();
        known = candidate;
    }

    if (found == DEVICE_NONE && known != DEVICE_NONE)
    {
        LostConnection(known);
        SetDeviceIndex(DEVICE_NONE);
    }
    else
    {
        SetDeviceIndex(found);
        settled = found >= 0;
    }

    if (!settled)
    {
        SetState(COMM_SCAN_FOR_DEVICES, false);
        if (m_nCommState != COMM_STATE_IDLE && !m_bRecoveryMode)
        {
            if (--m_nTimeoutTicks <= 0)
            {
                m_nTimeoutTicks = m_nTimeoutReload > 0 ? m_nTimeoutReload : kScanTimeoutTicks;
                if (m_portFence.IsWaitingForPedal())
                    StopWaitingForPedal();
                else if (ScanSerialPorts(DEVICE_BOOTLOADER) == DEVICE_BOOTLOADER && m_nDeviceIndex != DEVICE_BOOTLOADER)
                {
                    m_bHoldErrorStatus = false;
                    EnterRecoveryMode();
                }
                else if (m_nCommState == COMM_SCAN_FOR_DEVICES)
                {
                    SetStateForced(COMM_SCAN_FOR_DEVICES);
                }
            }
        }
    }

    ++m_nScanCounter;
}

void DeviceEngine::LostConnection(int index)
{
    Log("<RED>Lost connection. (" + juce::String(index) + ")", false);
    AddLogLine("<RED>Lost connection.", true);
    m_nTickMs = 2000;
    StopFirmwareCheck();
    ResetConnection();
}

void DeviceEngine::ResetConnection()
{
    m_presetBank.ClearArchiveSettings();
    if (m_pPresetTransfer != nullptr)
        m_pPresetTransfer->ClearPendingActions();
    m_strPresetFolder.clear();
    m_bRecoveryMode = false;
    UpdateTheme(0);
    RefreshComputerPresetList(DEVICE_NONE);
    Disconnect();
    m_bPresetsRead = m_bPresetsPartlyRead = false;
    RefreshPresetLists();
    UpdateStatusUI(m_nCommState);
}

// ---------------------------------------------------------------------------
// Presets

void DeviceEngine::PrepareDeviceRead()
{
    m_presetBank.SetCursor(0);
    if (m_pPresetTransfer != nullptr)
        m_pPresetTransfer->ClearPendingActions();
    // A fresh read of every slot supersedes what was waiting to be sent; what
    // a pedal had not acknowledged is kept for it, and this pedal's own is
    // sent after the read.
    m_presetBank.Debts().SlotsNowOf(m_presetBank, ConnectedPedal());
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
        m_presetBank.GetSlot(i)->SetPendingSend(false);
    m_presetBank.SetModified(false);
    m_presetBank.MarkAllForRead();
    RefreshPresetLists();
}

void DeviceEngine::BeginPresetSend()
{
    m_pPresetTransfer->BeginSendWalk();
}

bool DeviceEngine::BackupPresets(bool automatic)
{
    return automatic ? m_pPresetTransfer->WriteAutomaticBackup() : m_pPresetTransfer->BackupPresets();
}

bool DeviceEngine::RestorePresets()
{
    return m_pPresetTransfer->RestorePresets();
}

void DeviceEngine::RefreshPresets()
{
    if (m_nCommState == COMM_STATE_IDLE && m_nDeviceIndex >= DEVICE_VELORAN && m_nDeviceIndex < DEVICE_COUNT)
        m_pPresetTransfer->ReadAllPresets(false);
}

int DeviceEngine::GetPresetSettingValue(int settingId)
{
    const int* value = SettingsChain::ValueField(*this, settingId);
    return value != nullptr ? *value : 0;
}

void DeviceEngine::SetPresetSettingValue(int settingId, int value)
{
    if (int* field = SettingsChain::ValueField(*this, settingId))
        *field = value;
}
