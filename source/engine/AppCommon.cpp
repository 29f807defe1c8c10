/*
 * Runs the update tool's engine: a timer-driven state machine that finds a pedal among the serial
 * ports, opens it, sends text commands and collects one reply per command. Each step (RunStep)
 * runs the current state's entry once, then its tick, and applies a state change only after the
 * tick. Replies arrive on the input stream's reader thread and are shared with the state machine
 * through m_strReply under m_replyLock. Device names, USB ids, file names and server bases come
 * from fixed tables copied into m_devices by InitDeviceRecords. Many methods have base bodies that
 * only log or do nothing.
 */
#include "engine/AppCommon.h"

#include "engine/DeviceKeys.h"
#include "serial/SerialPort.h"
#include "serial/SerialPortConfig.h"
#include "serial/SerialPortInputStream.h"
#include "serial/SerialPortOutputStream.h"
#include "support/AlertGuard.h"
#include "support/AppInfo.h"
#include "support/Utilities.h"
#include "update/GetUrlThread.h"
#include "update/ServerConfig.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <utility>

namespace
{
// Names of the comm states, read by GetCommStateName one slot above the state's value, so their
// order must follow the state constants exactly.
const char* const kStateNames[] = {
    "COMM_STATE_INVALID",
    "COMM_STATE_ERROR",
    "COMM_ERROR_SCAN_FOR_DISCONNECT",
    "COMM_SCAN_FOR_DEVICES",
    "COMM_STATE_IDLE",
    "COMM_STATE_REQUEST_VERSION",
    "COMM_STATE_REQUEST_SERIAL",
    "COMM_LOAD_BIN_FILE",
    "COMM_START_UPDATE",
    "COMM_WAIT_FOR_BOOTLOADER",
    "COMM_STATE_FOUND_BOOTLOADER",
    "COMM_GET_DEVICE_PLATFORM",
    "COMM_VERIFY_DEVICE_PLATFORM",
    "COMM_REQUEST_DEVICE_INFO",
    "COMM_READ_DEVICE_INFO",
    "COMM_ERASE_DEVICE",
    "COMM_PROGRAM_DEVICE",
    "COMM_VERIFY_DEVICE",
    "COMM_REBOOT_DEVICE",
    "COMM_GET_CHANGELOG",
    "COMM_INITIALIZE_UPDATE_INFO",
    "COMM_GET_UPDATE_INFO",
    "COMM_CHECK_UPDATE_DATA",
    "COMM_GET_UPDATE_DATA",
    "COMM_FACTORY_RESET",
};

// One row of the fixed device catalogue, copied field by field into a DeviceCatalogRecord by
// FillDeviceCatalogRecord.
struct CatalogRow
{
    const char* name;
    const char* subName;
    const char* vid;
    const char* pid;
    juce::uint32 signature;
    juce::uint32 portInterface;
    const char* updateFile;
    const char* changelogFile;
    // Returned as it stands by DeviceKey.
    const char* key;
    // When false, DeviceBase gives an empty base, so the device's URLs and reference URLs are
    // empty.
    bool hasServer;
};

// Indexed by device constant, so the row order must match those constants; the first row carries
// no ids of its own device's firmware files and has no server.
const CatalogRow kCatalog[DEVICE_COUNT] = {
    { "Platform bootloader", "", "03EB", "6124", 0, 0, "", "", "APP", false },
    { "Veloran", "Modulated Tape Echo", "7B3D", "A1C4", 0x7B3DA1C4, 2, "veloran.update", "veloran.changelog",
      "VELORAN", true },
    { "Glass Moor", "Ambient Hall", "7B3D", "A1C5", 0x7B3DA1C5, 2, "qv_hall.update", "qv_hall.changelog",
      "RERUZEZIV", true },
    { "Low Tide", "Echo + Ambience", "7B3D", "A1C6", 0x7B3DA1C6, 2, "qv_EchoAmbience.update",
      "qv_EchoAmbience.changelog", "ZOVAZOZ", true },
};

// User-manual reference files [device][channel] (0 release, 1 beta).
const char* const kRefFiles[DEVICE_COUNT][2] = {
    { "", "" },
    { "veloran.ref", "veloran.ref" },
    { "reruzeziv.ref", "reruzeziv.ref" },
    { "zovazoz.ref", "zovazoz.ref" },
};

// Per device and setting: whether the device has the feature at all, and the lowest firmware
// version that has it, checked by IsFeatureSupported.
const DeviceFeature kFeatures[DEVICE_COUNT][SETTING_COUNT] = {
    { { true, kAbsentVersion }, { false, kAbsentVersion }, { false, kAbsentVersion },
      { false, kAbsentVersion }, { false, kAbsentVersion }, { false, kAbsentVersion } },
    { { true, kAbsentVersion }, { true, kAbsentVersion }, { true, kAbsentVersion },
      { true, "v1.03.0.0.UNDEF.0" }, { true, "v1.04.5.0.UNDEF.0" }, { true, kAbsentVersion } },
    { { true, kAbsentVersion }, { true, kAbsentVersion }, { false, kAbsentVersion },
      { true, "v1.01.0.0.UNDEF.0" }, { false, kAbsentVersion }, { true, kAbsentVersion } },
    { { true, kAbsentVersion }, { true, kAbsentVersion }, { true, kAbsentVersion },
      { true, "v1.01.0.0.UNDEF.0" }, { true, "v1.01.42.0.UNDEF.0" }, { true, kAbsentVersion } },
};

// Given by the catalogue text getters for an index outside the catalogue, so callers get readable
// text rather than an empty string.
const juce::String kInvalidDevice = "INVALID DEVICE";

// The cast to unsigned turns any negative index into a huge value, so one comparison rejects both
// ends: -1 becomes 4294967295, which is never below DEVICE_COUNT.
bool IsDeviceIndex(int device)
{
    return static_cast<unsigned>(device) < static_cast<unsigned>(DEVICE_COUNT);
}

// Base addresses of the download server and the beta-code server.
juce::String DeviceBase(int device, bool beta)
{
    // Devices without a server, and indices outside the catalogue, get an empty base, so the URLs
    // built on it are empty too.
    if (!IsDeviceIndex(device) || !kCatalog[device].hasServer)
        return {};
    return beta ? ServerConfig::BetaBase() : ServerConfig::DownloadBase();
}

// "VID_7b3d+PID_a1c4": the four characters after the marker.
juce::String IdAfter(const juce::String& upperKey, const char* marker)
{
    // The key is already upper case here, so a lower-case "vid_7b3d" in the system's key still
    // matches; a missing marker gives an empty id, which matches no catalogue row.
    const int at = upperKey.indexOf(marker);
    if (at < 0)
        return {};
    // Skips the four characters of the marker itself and takes the next four: in
    // "...VID_7B3D+PID_A1C4" the "VID_" at position p gives the characters p+4 to p+8, "7B3D".
    return upperKey.substring(at + 4, at + 8);
}

// Whether a port list key names the USB ids of the catalogue record.
bool KeyMatchesDevice(const juce::String& key, const DeviceCatalogRecord& record)
{
    const auto upperKey = key.toUpperCase();
    // Both ids must match; the comparison ignores case on the catalogue's side too.
    return IdAfter(upperKey, "VID_").equalsIgnoreCase(record.vidText)
        && IdAfter(upperKey, "PID_").equalsIgnoreCase(record.pidText);
}

// Shown by InitSerialPort on exactly the tenth failed open that was not a permission refusal.
const char* const kTenthFailureText = "This application can see your device, but is unable to connect.\n"
                                      "Please close the app, then disconnect and reconnect the USB \n"
                                      "cable to your device.\n"
                                      "Also ensure that there are no other Quorin Velde \n"
                                      "applications currently open on your computer, and that only \n"
                                      "one Quorin Velde device is connected at a time.";

// Said once when the system refuses the port for lack of permission: the cause
// and the two usual fixes.
juce::String PermissionDeniedText(const juce::String& path)
{
    // Built per path and logged only once per path by InitSerialPort, since scanning would
    // otherwise repeat it every few ticks.
    return "<RED>Permission denied on " + path
         + ": this user may not open the pedal's port. Install the tool's udev rules "
           "(lib/udev/rules.d/60-qvplatformupdater.rules, then reconnect the pedal) "
           "or add this user to the dialout group and log in again.";
}
} // namespace

// ---------------------------------------------------------------------------
// Construction

AppCommon::AppCommon()
{
    // Blanks are removed from the application name, so a name with spaces yields one word.
    m_strAppName = juce::String(AppInfo::kAppName).removeCharacters(" ");
    m_strUserAgent = "User-Agent: Quorin%20Velde.UpdateTool." + GetAppVersion() + "\r\n";
    // Starts with the default signature until a device's own platform signature is chosen.
    m_nExpectedSignature = kDefaultSignature;

    // The settings storage is set up before anything reads or writes settings.
    m_settings.setStorageParameters(GetSettingsOptions());

    // Starts with no firmware version known, so status texts show placeholders until the device
    // reports one.
    m_deviceVersion.Parse(kAbsentVersion);

    // The log size is checked before the banners are written, so a new session's first lines are
    // not lost to a trimmed file.
    CheckLogFileSize();
    LogStartBanner();
    LogSystemInfo();
    LogComPorts();

    // The first repaint is due one interval after construction.
    m_tRepaintDue = Now() + m_msRepaintInterval;
}

// The timer is stopped before the port is closed, so no tick runs against streams that are being
// torn down.
AppCommon::~AppCommon()
{
    stopTimer();
    Disconnect();
    LogEndBanner();
}

juce::File AppCommon::GetSettingsFolder()
{
    // XDG_CONFIG_HOME is used only when set and absolute; otherwise the folder is ~/.config, then
    // the app's name below it, e.g. /home/u/.config/<app name>.
    auto base = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    juce::File folder;
    if (base.isNotEmpty() && juce::File::isAbsolutePath(base))
        folder = juce::File(base);
    else
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
    return folder.getChildFile(AppInfo::kAppName);
}

// The folder is given explicitly as a full path, so the framework's own choice of folder is
// replaced by GetSettingsFolder's.
juce::PropertiesFile::Options AppCommon::GetSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = AppInfo::kAppName;
    options.filenameSuffix = "settings";
    options.folderName = GetSettingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    return options;
}

// ---------------------------------------------------------------------------
// Hooks with base bodies

void AppCommon::Log(juce::String text, bool replaceLast) {}

// Any value outside the state range gives an empty name rather than reading past the table.
juce::String AppCommon::GetCommStateName(int state)
{
    if (state < COMM_STATE_INVALID || state > COMM_FACTORY_RESET)
        return {};
    return kStateNames[state + 1];
}

bool AppCommon::IsDevelopBuild() { return m_bDevelopBuild; }
void AppCommon::SetDevelopBuild(bool value) { m_bDevelopBuild = value; }
bool AppCommon::IsDebugKeyValid() { return m_bDebugKeyValid; }
void AppCommon::SetDebugKeyValid(bool value) { m_bDebugKeyValid = value; }
bool AppCommon::IsBetaMode() { return m_bBetaMode; }
void AppCommon::SetBetaMode(bool value) { m_bBetaMode = value; }
// The base only clears the pending flag that RunStep checks after each step.
void AppCommon::UpdateWindowSize() { m_bResizePending = false; }

// Forces the bootloader as the current device and forgets any firmware version, then goes straight
// to asking for the device platform.
void AppCommon::EnterRecoveryMode()
{
    m_bRecoveryMode = true;
    m_nDeviceIndex = DEVICE_BOOTLOADER;
    m_deviceVersion.Parse(kAbsentVersion);
    const juce::String text = juce::String("<RED>") + "Recovery mode...";
    Log(text, false);
    AddLogLine(text, true);
    SetState(COMM_GET_DEVICE_PLATFORM, false);
}

// The base body ignores which device it is and only asks for the version state.
void AppCommon::RequestVersion(int device)
{
    SetState(COMM_STATE_REQUEST_VERSION, false);
}

// Recovery mode and the handshake are reset before the index is set, so a bootloader connection
// can set recovery mode again at once through EnterRecoveryMode.
void AppCommon::DeviceConnected(int device)
{
    const auto rule = juce::String::repeatedString("_", 61);
    Log(rule, false);
    Log(" ", false);
    Log("=== Found " + DeviceName(device) + " ===", false);
    Log(rule, false);
    Log(" ", false);
    AddLogLine(DeviceName(device) + " connected.", true);
    UpdateTheme(device);
    m_bRecoveryMode = false;
    m_nHandshakeState = 0;
    SetDeviceIndex(device);
    if (device == DEVICE_BOOTLOADER)
        EnterRecoveryMode();
    else
        RequestVersion(device);
}

// The base passes the message and the state to go to after the error straight to SetErrorState.
void AppCommon::ReportError(juce::String message, int stateAfter)
{
    SetErrorState(message, stateAfter);
}

// The base only writes the message to the debug log; no dialog is shown and the title is not used.
void AppCommon::ErrorMessage(juce::String title, juce::String message, bool cutMessage)
{
    DebugLogger::Log("ErrorMessage()\n" + message);
}

// A warning with a single OK button.
void AppCommon::ShowMessageBox(const juce::String& title, const juce::String& message)
{
    AlertGuard::Ask(title, message, juce::MessageBoxIconType::WarningIcon, { { "OK", 1 } }, 0, 0);
}

// The window is closed first; from then on the shutdown flag makes ShowDeviceUpdateProgress ignore
// further progress, and RunStateMachine stops the dispatch loop once no busy threads remain.
void AppCommon::CloseProgressWindowForShutdown()
{
    CloseProgressWindow();
    m_bShuttingDown = true;
}

void AppCommon::ShowDeviceUpdateProgress(const juce::String& message, float progress)
{
    if (m_bShuttingDown)
        return;
    ShowProgress("Device Update.", message, progress);
}

// ---------------------------------------------------------------------------
// Timer driver

int& AppCommon::BusyThreadCount()
{
    // A reference to the global count, so callers change it in place.
    return g_nBusyThreads;
}

void AppCommon::timerCallback()
{
    // A tick that comes while a step runs (from a message loop inside it) is
    // dropped: the timer counts as stopped until the step is over.
    if (m_bTimerHeld)
        return;
    RunStep(true);
}

// Restarts the timer only when the engine timer is running, so a manual step never starts a
// stopped timer.
void AppCommon::Step()
{
    RunStep(IsEngineTimerRunning());
}

// Runs a step early when a reply or binary data has arrived, instead of waiting for the next tick;
// it does nothing while a step runs or during shutdown.
void AppCommon::StepOnReply()
{
    if (!IsEngineTimerRunning() || m_bInStep || m_bShuttingDown)
        return;
    // A state whose entry has not run yet has asked for nothing: the data
    // answers an earlier command (a SET's acknowledgement, say), and the entry
    // keeps its tick, so that its own command does not overtake that answer.
    if (m_nCommState != m_nPrevCommState)
        return;
    // Binary data counts as waiting only when the bootloader sink says it is meant for the current
    // state's tick.
    const bool wordWaiting = m_pBootloaderSink != nullptr && m_pBootloaderSink->HasDataForTick(m_nCommState);
    if (!HasSerialResponse() && m_nNextCommState == -1 && !wordWaiting)
        return;
    Step();
    // When that step moved to a new state, a second step runs the new state's entry at once,
    // unless the sink asks for that entry to wait for a tick.
    if (m_nCommState != m_nPrevCommState && IsEngineTimerRunning()
        && !(m_pBootloaderSink != nullptr && m_pBootloaderSink->EntryWaitsForTick(m_nCommState)))
        Step();
}

// A nested call from inside a step returns at once, so no step runs inside another.
void AppCommon::RunStep(bool restartTimer)
{
    if (m_bInStep)
        return;
    // The timer counts as stopped during the step and runs again with m_nTickMs
    // from the step's end. It is held rather than stopped: starting a running
    // timer again only resets its countdown, where a stop and a start would take
    // it out of the framework's timer list and put it back on every tick.
    const bool wasHeld = std::exchange(m_bTimerHeld, true);
    // A message that held the status line may go now: the line of the tool's
    // own that waited takes its place.
    if (const auto waited = m_statusHold.ReleaseDue(Now()); waited.isNotEmpty())
        AddLogLine(waited, true);
    // The tick hook runs before the state machine, and m_bEnterAtOnce is cleared so that only this
    // step's state work can set it.
    OnTimerTick();
    m_bEnterAtOnce = false;
    RunStateMachine();
    // The step found what the state was waiting for (a port, a device that
    // left): the next state's entry need not wait for a tick.
    if (std::exchange(m_bEnterAtOnce, false) && m_nCommState != m_nPrevCommState && !m_bShuttingDownStopped)
        RunStateMachine();
    // A resize asked for during the step is applied once, after the state work.
    if (m_bResizePending)
        UpdateWindowSize();
    m_bTimerHeld = wasHeld;
    if (!restartTimer)
        return;
    // Once shutdown has stopped the dispatch loop the timer is stopped for good; otherwise it
    // restarts with the current tick interval, at least 1 ms.
    if (m_bShuttingDownStopped)
        stopTimer();
    else
        startTimer(juce::jmax(1, m_nTickMs));
}

void AppCommon::RunStateMachine()
{
    // Shutdown waits until every busy thread has finished before the loop is stopped; this check
    // runs outside the in-step guard.
    if (m_bShuttingDown && BusyThreadCount() <= 0)
    {
        m_bShuttingDownStopped = true;
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->stopDispatchLoop();
        return;
    }

    // Marks a step as running until this function returns, so StepOnReply and RunStep stay out of
    // it.
    const juce::ScopedValueSetter<bool> inStep(m_bInStep, true);

    if (m_nCommState != m_nPrevCommState)
    {
        // Marked as entered first, so that an entry action that forces its own
        // state again (SetStateForced) is not undone here.
        const int entered = m_nCommState;
        m_nPrevCommState = entered;
        InitState(entered);
        UpdateStatusUI(entered);
        m_tStateEntered = Now();
    }

    // The time in state is measured from the entry, so a state's tick can compare it with its
    // timeouts.
    m_msInState = Now() - m_tStateEntered;
    RunState(m_nCommState);

    // A state asks for its successor through m_nNextCommState (-1 for none); it is applied only
    // after the tick, so the new state's entry runs on the next step.
    if (m_nNextCommState != -1)
    {
        m_nCommState = m_nNextCommState;
        m_nNextCommState = -1;
    }
}

// ---------------------------------------------------------------------------
// Port list and port management

void AppCommon::LogComPorts()
{
    juce::String errorText;
    bool failed = false;
    const auto ports = m_portList.getSerialPortPaths(&errorText, &failed);

    // The keys are joined into one string only to tell whether the port list changed since the
    // last log.
    juce::String keys;
    for (const auto& key : ports.getAllKeys())
        keys << key;

    const auto rule = BannerRule();
    bool logged = false;
    if (keys != m_strLastPortList)
    {
        DebugLogger::Log(rule);
        DebugLogger::Log("Com Ports: " + juce::Time::getCurrentTime().toString(true, true, true, false));
        if (ports.size() == 0)
            DebugLogger::Log("  None.");
        for (const auto& key : ports.getAllKeys())
            DebugLogger::Log("  " + key);
        DebugLogger::Log(rule);
        m_strLastPortList = keys;
        logged = true;
    }

    // A listing error is logged even when the list did not change; the opening rule is written
    // only when the list was not just logged.
    if (failed && errorText.trim().isNotEmpty())
    {
        if (!logged)
            DebugLogger::Log(rule);
        DebugLogger::Log(errorText);
        DebugLogger::Log(rule);
    }
}

// Both a port object and an open descriptor are needed.
bool AppCommon::IsPortOpen() const
{
    return m_pSerialPort != nullptr && m_pSerialPort->isOpen();
}

juce::String AppCommon::GetOpenPortPath() const
{
    return m_pSerialPort != nullptr ? m_pSerialPort->portPath : juce::String();
}

// A closed port counts as hung up. With no events asked for and a zero timeout, poll only reports
// hang-up, error or invalid descriptor, and returns at once; a failing poll counts as not hung up.
bool AppCommon::IsPortHungUp() const
{
    if (!IsPortOpen())
        return true;
    pollfd p {};
    p.fd = m_pSerialPort->fd;
    p.events = 0;
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The open port must still be listed under the same path; with a known device its listed USB ids
// must also match that device.
bool AppCommon::IsConnectedPortPresent()
{
    if (!IsPortOpen() || IsPortHungUp())
        return false;

    const auto ports = m_portList.getSerialPortPaths(nullptr, nullptr);
    const auto& keys = ports.getAllKeys();
    const auto& paths = ports.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        if (paths[i] != m_pSerialPort->portPath)
            continue;
        // With no valid device index a listed path is enough.
        if (!IsDeviceIndex(m_nDeviceIndex))
            return true;
        if (KeyMatchesDevice(keys[i], m_devices[m_nDeviceIndex]))
            return true;
    }
    return false;
}

juce::StringArray AppCommon::ListDevicePorts(int deviceIndex)
{
    juce::StringArray found;
    if (!IsDeviceIndex(deviceIndex))
        return found;
    for (const auto& entry : m_portList.getAllSerialPorts(nullptr, nullptr))
        if (KeyMatchesDevice(entry.key, m_devices[deviceIndex]))
            found.add(entry.path);
    return found;
}

// Tries devices in turn starting at `first` and wrapping round: with four devices and first 2 the
// order is 2, 3, 0, 1; a negative first starts at 0.
int AppCommon::FirstListedDevice(int first)
{
    const auto ports = ListAllPorts();
    for (int k = 0; k < DEVICE_COUNT; ++k)
    {
        const int device = (juce::jmax(0, first) + k) % DEVICE_COUNT;
        for (const auto& port : ports)
            if (KeyMatchesDevice(port.key, m_devices[device]) && !m_portFence.PassesOver(device, port))
                return device;
    }
    return DEVICE_NONE;
}

// Lists every serial port with its key and path, logs any listing error, and lets the fence forget
// ports that are gone.
std::vector<PortFence::PortEntry> AppCommon::ListAllPorts()
{
    juce::String errorText;
    bool failed = false;
    auto ports = m_portList.getAllSerialPorts(&errorText, &failed);
    if (errorText.trim().isNotEmpty())
        DebugLogger::Log(errorText.trim());
    // A port that is gone is forgotten (a failed listing tells nothing).
    if (!failed)
        m_portFence.Prune(ports);
    return ports;
}

// Opens the first listed port that matches the device and is not passed over by the fence, and
// returns the device index, or -1 when none is found or opening fails.
int AppCommon::ScanSerialPorts(int deviceIndex)
{
    if (!IsDeviceIndex(deviceIndex))
    {
        DebugLogger::Log("ScanSerialPorts(" + juce::String(deviceIndex) + ") Invalid index!");
        return -1;
    }

    // Every port is looked at, also where two share their USB ids: some may
    // have to be passed over.
    const auto& record = m_devices[deviceIndex];
    for (const auto& port : ListAllPorts())
    {
        if (!KeyMatchesDevice(port.key, record) || m_portFence.PassesOver(deviceIndex, port))
            continue;
        const auto& path = port.path;

        // Only when this device is already the current one can its port be open already.
        if (m_nDeviceIndex == deviceIndex)
        {
            // Still the same open port: nothing to do. A port listed under another
            // path, or one that has hung up, means the device was unplugged and
            // plugged in again between two scans: the old descriptor is dead.
            if (IsPortOpen() && m_pSerialPort->portPath == path && !IsPortHungUp())
                return deviceIndex;
            DebugLogger::Log("ScanSerialPorts(" + juce::String(deviceIndex) + ") port changed: "
                             + GetOpenPortPath() + " -> " + path);
            m_bPortReopened = true;
        }

        DebugLogger::Log("  " + record.name);
        return InitSerialPort(path, kPedalPortConfig) ? deviceIndex : -1;
    }
    return -1;
}

// The message manager lock is held for the whole open, and any previous port is closed first,
// which also resets the device index to none.
bool AppCommon::InitSerialPort(const juce::String& path, const SerialPortConfig& config)
{
    const juce::MessageManagerLock mmLock;
    DebugLogger::Log("InitSerialPort() " + path);
    Disconnect();

    m_pSerialPort = CreateSerialPort(path, config);
    // Both opening and configuring must have worked.
    if (m_pSerialPort->ok && m_pSerialPort->configured)
    {
        // A successful open forgets the last refused path, so a later refusal is reported again.
        m_strDeniedPortPath.clear();
        ++m_nPortOpens;
        DebugLogger::Log("success");
        m_pInputStream = std::make_unique<SerialPortInputStream>(m_pSerialPort.get());
        m_pOutputStream = std::make_unique<SerialPortOutputStream>(m_pSerialPort.get());
        // The engine listens for the input stream's change messages, sent on each line end, which
        // lead to ProcessSerialResponse.
        m_pInputStream->addChangeListener(this);
        m_pInputStream->setNotify(SerialPortInputStream::notifyOnChar, '\n');
        Log("<GREY>Opened " + path, false);
        {
            // A new port starts in text mode with no reply and nothing to skip, so nothing from
            // the old port is read as a reply.
            const juce::ScopedLock sl(m_replyLock);
            m_strReply.clear();
            m_bTextMode = true;
            m_bSkipToLineEnd = false;
        }
        return true;
    }

    // The error is read before the port is closed.
    const bool denied = m_pSerialPort->openError == EACCES;
    m_pSerialPort->close();
    const auto failure = "<RED>Failed to open " + path + " o: " + juce::String(m_pSerialPort->ok ? 1 : 0)
                       + " c: " + juce::String(m_pSerialPort->configured ? 1 : 0);
    m_pSerialPort.reset();
    if (denied)
    {
        // Scanning tries again every few ticks and would repeat the same refusal
        // for as long as the pedal stays plugged in: say it once, with its cause
        // and the fix. It does not count towards the "unable to connect" alert,
        // whose advice does not apply.
        if (m_strDeniedPortPath == path)
            return false;
        m_strDeniedPortPath = path;
        Log(failure, false);
        Log(PermissionDeniedText(path), false);
        return false;
    }
    // Any failure other than a refusal forgets the refused path and counts towards the alert.
    m_strDeniedPortPath.clear();
    Log(failure, false);
    ++m_nFailedOpens;
    // Compared with ==, so the alert appears once, on the tenth counted failure, and not on later
    // ones.
    if (m_nFailedOpens == 10)
        ErrorMessage("An error has occurred", kTenthFailureText, false);
    return false;
}

std::unique_ptr<SerialPort> AppCommon::CreateSerialPort(const juce::String& path, const SerialPortConfig& config)
{
    return std::make_unique<SerialPort>(path, config);
}

// Closes the port and its streams and forgets the device; it is safe to call with nothing open, as
// InitSerialPort and SendCommand do.
void AppCommon::Disconnect()
{
    // A failed update that needs a power cycle marks its progress window as failed when the device
    // goes away.
    if (m_bPowerCycleNeeded && IsProgressWindowOpen())
        FailProgressWindow();

    if (m_pInputStream != nullptr)
    {
        DebugLogger::Log("delete inputStream");
        // Listeners are removed before the stream is destroyed, so no change message reaches the
        // engine from a dying stream.
        m_pInputStream->removeAllChangeListeners();
        m_pInputStream.reset();
    }
    if (m_pOutputStream != nullptr)
    {
        DebugLogger::Log("delete outputStream");
        // The output stream's thread is told to stop before the stream is destroyed.
        m_pOutputStream->signalThreadShouldExit();
        m_pOutputStream.reset();
    }
    if (m_pSerialPort != nullptr)
    {
        // Each quiet disconnect asked for skips the "Disconnected." line once.
        if (m_nQuietDisconnects > 0)
        {
            --m_nQuietDisconnects;
        }
        else
        {
            Log("<RED>Disconnected.", false);
            m_bKeepNextConsoleLine = true;
        }
        DebugLogger::Log("delete port");
        m_pSerialPort.reset();
    }
    m_nDeviceIndex = DEVICE_NONE;
    // Device index and power-cycle flag are reset even when no port was open.
    m_bPowerCycleNeeded = false;
}

// Any non-zero flag asks ErrorMessage to cut the message.
void AppCommon::ShowErrorAlert(const juce::String& text, int alertFlags)
{
    ErrorMessage("An error has occurred", text, alertFlags != 0);
}

void AppCommon::WarnMultipleAppInstance(const juce::String& commandLine)
{
    DebugLogger::Log("WarnMultipleAppInstance( " + commandLine + " )");
    m_secondStartWarning.Show(commandLine);
}

// ---------------------------------------------------------------------------
// Pedal command protocol

int AppCommon::TimeoutTicks(int pollMs, float seconds)
{
    const int perSecond = 1000 / juce::jmax(1, pollMs);
    return juce::roundToInt(static_cast<float>(perSecond) * seconds);
}

// Sends one text command and sets the tick interval and reply timeout for waiting on its answer;
// the text is written as raw UTF-8 bytes with nothing added.
bool AppCommon::SendCommand(const juce::String& text, bool logRx, int pollMs, float seconds)
{
    // Without an open port the engine disconnects and goes back to scanning, and the caller gets
    // false.
    if (!IsPortOpen() || m_pOutputStream == nullptr)
    {
        Disconnect();
        SetState(COMM_SCAN_FOR_DEVICES, false);
        return false;
    }

    {
        // The old reply is cleared and stale input dropped before the write, so the next line read
        // can only be the answer to this command.
        const juce::ScopedLock sl(m_replyLock);
        m_strReply.clear();
        m_bTextMode = true;
        m_bLogRx = logRx;
        DiscardTextInput(false);
    }

    // Faster repaints while a command is under way.
    m_msRepaintInterval = 200;
    SetTxActive();

    const char* bytes = text.toRawUTF8();
    m_pOutputStream->write(bytes, std::strlen(bytes));
    m_pOutputStream->flush();

    m_nTickMs = juce::jmax(1, pollMs);
    // The reload value keeps the full timeout, so a state can restore the countdown after it is
    // used.
    m_nTimeoutTicks = m_nTimeoutReload = TimeoutTicks(pollMs, seconds);
    return true;
}

bool AppCommon::HasSerialResponse()
{
    const juce::ScopedLock sl(m_replyLock);
    return m_strReply.isNotEmpty();
}

// Takes the reply and clears it, so each reply is read once; a second call returns empty.
juce::String AppCommon::GetSerialResponse()
{
    const juce::ScopedLock sl(m_replyLock);
    auto reply = m_strReply;
    m_strReply.clear();
    return reply;
}

void AppCommon::InvokeBootloader()
{
    DebugLogger::Log("InvokeBootloader()");
    // Writes the six characters with no line end.
    WriteBytes("Update", 6);
}

// Returns false when no output stream exists.
bool AppCommon::WriteBytes(const void* data, size_t size)
{
    if (m_pOutputStream == nullptr)
        return false;
    return m_pOutputStream->write(data, size);
}

// Reads until the stream is exhausted or a read gives nothing, throwing the bytes away.
void AppCommon::DrainInput()
{
    if (m_pInputStream == nullptr)
        return;
    char scratch[256];
    while (!m_pInputStream->isExhausted())
        if (m_pInputStream->read(scratch, sizeof(scratch)) <= 0)
            break;
}

// Locked because the reader thread's ProcessSerialResponse reads the mode under the same lock.
void AppCommon::SetTextMode(bool textMode)
{
    const juce::ScopedLock sl(m_replyLock);
    m_bTextMode = textMode;
}

bool AppCommon::IsTextMode() const
{
    const juce::ScopedLock sl(m_replyLock);
    return m_bTextMode;
}

// Drops every byte waiting in text mode. The reader thread hands the bytes
// over one at a time, so the drop after a reply may end inside the line that
// followed it while the rest of that line is still arriving; that rest is
// remembered and dropped by TakeLineBytes as well, so that it never reads as a
// line of its own (a reply to the next command, say). Before a command only
// the end of such a line is looked for: bytes after it are stale ones, and the
// reply to the command starts a line of its own.
void AppCommon::DiscardTextInput(bool afterReply)
{
    // The stream's buffer lock keeps the reader thread from adding bytes while they are dropped.
    if (m_pInputStream == nullptr)
        return;
    auto& input = *m_pInputStream;
    const juce::ScopedLock bl(input.getBufferLock());
    char scratch[256];
    int got = 0;
    while ((got = input.read(scratch, sizeof(scratch))) > 0)
    {
        // After a reply only the last chunk's end matters: "...abc" leaves the skip flag set,
        // "...abc\n" clears it.
        if (afterReply)
            m_bSkipToLineEnd = scratch[got - 1] != '\n';
        else if (std::memchr(scratch, '\n', static_cast<size_t>(got)) != nullptr)
            m_bSkipToLineEnd = false;
    }
}

// Takes one whole line from the input, trimmed at both ends, and returns false when no complete
// line is buffered yet; the input stream must exist.
bool AppCommon::TakeLineBytes(juce::MemoryBlock& line)
{
    line.reset();
    auto& input = *m_pInputStream;
    const juce::ScopedLock bl(input.getBufferLock());
    juce::uint8 byte = 0;
    // The rest of a line partly dropped by DiscardTextInput is skipped first, but only once its
    // line end has arrived.
    if (m_bSkipToLineEnd)
    {
        if (!input.containsByte('\n'))
            return false;
        while (input.read(&byte, 1) == 1 && byte != '\n')
        {
        }
        m_bSkipToLineEnd = false;
    }
    if (!input.containsByte('\n'))
        return false;

    // The raw bytes up to the line end; the text is made from them only once
    // the whole line is here, so that multi-byte characters survive.
    while (input.read(&byte, 1) == 1 && byte != '\n')
        line.append(&byte, 1);

    // Trim white space at both ends (a CR before the LF goes with it).
    const auto* data = static_cast<const juce::uint8*>(line.getData());
    size_t start = 0, end = line.getSize();
    // Space and the characters tab to carriage return count as white space: "v1.02\r" becomes
    // "v1.02".
    auto isSpace = [](juce::uint8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (start < end && isSpace(data[start]))
        ++start;
    while (end > start && isSpace(data[end - 1]))
        --end;
    juce::MemoryBlock trimmed(data + start, end - start);
    line.swapWith(trimmed);
    return true;
}

// Runs on the reader thread's notification and holds m_replyLock throughout, so a command being
// sent cannot clear the reply halfway.
void AppCommon::ProcessSerialResponse()
{
    const juce::ScopedLock sl(m_replyLock);
    SetRxActive();
    if (m_pInputStream == nullptr)
        return;

    // In binary mode bytes go to the bootloader sink, or are thrown away when there is none.
    if (!m_bTextMode)
    {
        if (m_pBootloaderSink != nullptr)
            m_pBootloaderSink->OnBinaryData(*m_pInputStream);
        else
            DrainInput();
        return;
    }

    juce::MemoryBlock bytes;
    // The stream and the mode are checked on each line, since the sink may change mode or the port
    // may go while lines are handled.
    while (m_pInputStream != nullptr && m_bTextMode && TakeLineBytes(bytes))
    {
        const auto line = SanitizeUtf8(bytes);
        const int state = m_nCommState;
        // States from the found bootloader to the device-info request are bootloader states, whose
        // lines never become replies.
        const bool bootloaderState = state >= COMM_STATE_FOUND_BOOTLOADER && state <= COMM_REQUEST_DEVICE_INFO;

        if (m_nHandshakeState == 1 || bootloaderState)
        {
            if (m_pBootloaderSink != nullptr)
            {
                m_pBootloaderSink->OnBootloaderLine(state, line);
                continue;
            }
            // Without a sink, a line starting with "v" during the first handshake stage ends that
            // stage: remaining input is drained and the stage moves to 2.
            if (m_nHandshakeState == 1 && line.startsWith("v"))
            {
                DrainInput();
                m_nHandshakeState = 2;
                continue;
            }
            if (bootloaderState)
                continue;
        }

        // One reply per command: a line after it, in the same write or a
        // later one, never takes the place of a reply not yet read.
        if (m_strReply.isNotEmpty())
        {
            DiscardTextInput(true);
            continue;
        }
        // The first line after a command becomes the reply; everything behind it is dropped.
        m_strReply = line;
        if (m_bLogRx)
        {
            Log("<BLUE>  rx:" + line, false);
            Log("<BLUE>  rx state: " + GetCommStateName(state), false);
        }
        DiscardTextInput(true);
    }

    // A change of mode inside the sink leaves bytes for the binary path.
    if (m_pInputStream != nullptr && !m_bTextMode && !m_pInputStream->isExhausted()
        && m_pBootloaderSink != nullptr)
        m_pBootloaderSink->OnBinaryData(*m_pInputStream);
}

// ---------------------------------------------------------------------------
// Device catalogue and feature table

void AppCommon::FillDeviceCatalogRecord(DeviceCatalogRecord& record, int index)
{
    // An index outside the catalogue leaves the record unchanged.
    if (!IsDeviceIndex(index))
        return;
    const auto& row = kCatalog[index];
    record.name = row.name;
    record.subName = row.subName;
    record.vidText = row.vid;
    record.pidText = row.pid;
    record.platformSignature = row.signature;
    record.portInterface = row.portInterface;
    record.updateFile = row.updateFile;
    record.changelogFile = row.changelogFile;
    record.key = row.key;
    // Both bases are empty for devices without a server.
    record.baseUrlRelease = DeviceBase(index, false);
    record.baseUrlBeta = DeviceBase(index, true);
}

void AppCommon::InitDeviceRecords()
{
    for (int i = 0; i < DEVICE_COUNT; ++i)
        FillDeviceCatalogRecord(m_devices[i], i);
}

// One text field of a catalogue record; an index outside the catalogue is
// logged under the caller's name and gives the invalid-device text.
juce::String AppCommon::CatalogueText(int device, juce::String DeviceCatalogRecord::*field, const char* caller)
{
    if (!IsDeviceIndex(device))
    {
        DebugLogger::Log("Invalid Device " + juce::String(device) + " AppCommon::" + caller + "()");
        return kInvalidDevice;
    }
    return m_devices[device].*field;
}

juce::String AppCommon::DeviceName(int device)
{
    return CatalogueText(device, &DeviceCatalogRecord::name, "DeviceName");
}

juce::String AppCommon::DeviceSubName(int device)
{
    return CatalogueText(device, &DeviceCatalogRecord::subName, "DeviceSubName");
}

juce::String AppCommon::DeviceUpdateFile(int device)
{
    return CatalogueText(device, &DeviceCatalogRecord::updateFile, "DeviceUpdateFile");
}

juce::String AppCommon::DeviceChangelogFile(int device)
{
    return CatalogueText(device, &DeviceCatalogRecord::changelogFile, "DeviceChangelogFile");
}

// An invalid index gives the invalid-device text, not an empty URL.
juce::String AppCommon::DeviceURL(int device, bool beta)
{
    if (!IsDeviceIndex(device))
    {
        DebugLogger::Log("Invalid Device " + juce::String(device) + " AppCommon::DeviceURL( " + juce::String(beta ? 1 : 0)
                         + " )");
        return kInvalidDevice;
    }
    return beta ? m_devices[device].baseUrlBeta : m_devices[device].baseUrlRelease;
}

juce::uint32 AppCommon::DevicePlatformKey(int device)
{
    if (!IsDeviceIndex(device))
    {
        DebugLogger::Log("Invalid Device " + juce::String(device) + " AppCommon::DevicePlatformKey()");
        // An invalid index gives the all-ones value.
        return 0xFFFFFFFF;
    }
    return m_devices[device].platformSignature;
}

juce::String AppCommon::DeviceKey(int device)
{
    return IsDeviceIndex(device) ? m_devices[device].key : juce::String();
}

juce::String AppCommon::DeviceVidText(int device) const
{
    return IsDeviceIndex(device) ? m_devices[device].vidText : juce::String();
}

juce::String AppCommon::DevicePidText(int device) const
{
    return IsDeviceIndex(device) ? m_devices[device].pidText : juce::String();
}

juce::String AppCommon::ConnectedDeviceName()
{
    return CatalogueText(m_nDeviceIndex, &DeviceCatalogRecord::name, "ConnectedDeviceName");
}

juce::String AppCommon::DeviceSettingsPrefix(int device)
{
    if (!IsDeviceIndex(device))
        return {};
    // Built from the fixed table's name, not from the copied record.
    return DeviceKeys::SettingsPrefix(kCatalog[device].name);
}

juce::String AppCommon::DeviceRefUrl(int device, int channel)
{
    // Channel 0 uses the release base and channel 1 the beta base; a device without a server gets
    // an empty base, and the bootloader row also has no file, so its URL is empty.
    if (!IsDeviceIndex(device) || channel < 0 || channel > 1)
        return {};
    return DeviceBase(device, channel == 1) + kRefFiles[device][channel];
}

// A negative device is looked up as the bootloader row.
bool AppCommon::IsFeatureSupported(int device, int feature, const VersionNumber& version)
{
    if (device < 0)
        device = DEVICE_BOOTLOADER;
    if (device >= DEVICE_COUNT || feature < 0 || feature >= SETTING_COUNT)
        return false;
    const auto& cell = kFeatures[device][feature];
    return cell.supported && version >= VersionNumber(cell.minimumVersion);
}

bool AppCommon::IsValidDeviceSetting(int setting, int value)
{
    switch (setting)
    {
        // A MIDI channel is 0 to 15, or 255.
        case SETTING_MIDI_CHANNEL: return (value >= 0 && value <= 15) || value == 255;
        case SETTING_BPM_MODE: return value >= 0 && value <= 1;
        case SETTING_DRY_KILL: return value >= 0 && value <= 2;
        case SETTING_PING_PONG: return value >= 0 && value <= 1;
        // Settings without a rule accept any value.
        default: return true;
    }
}

// Any negative value means no device; a value at or above DEVICE_COUNT is ignored and the old
// index stays.
void AppCommon::SetDeviceIndex(int device)
{
    if (device < 0)
        m_nDeviceIndex = DEVICE_NONE;
    else if (device < DEVICE_COUNT)
        m_nDeviceIndex = device;
}

// Builds the status line's device part, e.g. "Veloran | Firmware [checking...] | S/N --------"
// while the version request runs and no serial number is known yet.
juce::String AppCommon::DeviceStatusText(bool withName, bool hideVersion)
{
    if (m_nDeviceIndex == DEVICE_NONE)
        return "No device connected.";
    if (!IsDeviceIndex(m_nDeviceIndex))
        return "INVALID DEVICE INDEX";

    juce::String text;
    // For the bootloader no firmware part is shown, and without a serial number the name alone is
    // returned.
    if (m_nDeviceIndex == DEVICE_BOOTLOADER)
    {
        text = DeviceName(DEVICE_BOOTLOADER);
        if (m_strSerialNumber.isEmpty())
            return text;
    }
    else
    {
        text = withName ? ConnectedDeviceName() : juce::String("Device connected.");
        // hideVersion shows the placeholder even when a version is known.
        if (hideVersion)
            text << " | Firmware v-.--.---";
        else if (!m_deviceVersion.IsZero())
            text << " | Firmware v" << m_deviceVersion.ToShortString(true);
        else if (m_nCommState == COMM_STATE_REQUEST_VERSION)
            text << " | Firmware [checking...]";
        else
            text << " | Firmware v-.--.---";
    }

    if (m_strSerialNumber.isNotEmpty())
        text << " | S/N " << m_strSerialNumber;
    else if (m_nCommState == COMM_STATE_REQUEST_SERIAL)
        text << " | S/N [checking...]";
    else
        text << " | S/N --------";
    return text;
}

// ---------------------------------------------------------------------------
// Bootloader errors

void AppCommon::ShowBootloaderError(juce::String text)
{
    if (text.isEmpty())
    {
        // With no text given, a time-out message naming the target device is used; target 0 is
        // named just "device".
        const auto name = m_nTargetDevice == 0 ? juce::String("device")
                                               : DeviceName(static_cast<int>(m_nTargetDevice));
        text = juce::String("Timed-out waiting for bootloader.  Please\ndisconnect and power-cycle your "
                            "@DEVICENAME@\nthen restart the update process.")
                   .replace("@DEVICENAME@", name);
    }
    ErrorMessage("An error has occurred", text, false);
    ShowBootloaderFatalError();
}

// Sets the power-cycle flag, so the next Disconnect marks the progress window as failed, and
// returns the state machine to idle.
void AppCommon::ShowBootloaderFatalError()
{
    m_bPowerCycleNeeded = true;
    // A progress of -1 is passed with the message.
    ShowProgress("An error has occurred", "Please disconnect, power-cycle, then reconnect the device.", -1.0f);
    UpdateStatusUI(COMM_STATE_IDLE);
    SetState(COMM_STATE_IDLE, false);
}

// ---------------------------------------------------------------------------
// Tooltips

void AppCommon::SetTooltipDelay(int ms)
{
    m_tooltips.SetDelay(ms);
}

void AppCommon::HideTooltip()
{
    m_tooltips.HideTip();
}
