#pragma once
// The engine object of the tool: owns the connection to the pedal, the device
// records, the settings store and the timer-driven device state machine. The
// view (MainComponent) derives from it through DeviceEngine and fills in the
// virtual hooks.
#include "engine/HoverTooltip.h"
#include "engine/PortFence.h"
#include "engine/SecondStartWarning.h"
#include "engine/StatusLineHold.h"
#include "serial/SerialPortListCache.h"
#include "support/DebugLogger.h"
#include "support/EventLoopTimer.h"
#include "support/VersionNumber.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class SerialPort;
class SerialPortInputStream;
class SerialPortOutputStream;
struct SerialPortConfig;

// Device states of the engine.
enum CommState
{
    COMM_STATE_INVALID = -1,
    COMM_STATE_ERROR = 0,
    COMM_ERROR_SCAN_FOR_DISCONNECT = 1,
    COMM_SCAN_FOR_DEVICES = 2,
    COMM_STATE_IDLE = 3,
    COMM_STATE_REQUEST_VERSION = 4,
    COMM_STATE_REQUEST_SERIAL = 5,
    COMM_LOAD_BIN_FILE = 6,
    COMM_START_UPDATE = 7,
    COMM_WAIT_FOR_BOOTLOADER = 8,
    COMM_STATE_FOUND_BOOTLOADER = 9,
    COMM_GET_DEVICE_PLATFORM = 10,
    COMM_VERIFY_DEVICE_PLATFORM = 11,
    COMM_REQUEST_DEVICE_INFO = 12,
    COMM_READ_DEVICE_INFO = 13,
    COMM_ERASE_DEVICE = 14,
    COMM_PROGRAM_DEVICE = 15,
    COMM_VERIFY_DEVICE = 16,
    COMM_REBOOT_DEVICE = 17,
    COMM_GET_CHANGELOG = 18,
    COMM_INITIALIZE_UPDATE_INFO = 19,
    COMM_GET_UPDATE_INFO = 20,
    COMM_CHECK_UPDATE_DATA = 21,
    COMM_GET_UPDATE_DATA = 22,
    COMM_FACTORY_RESET = 23,
    COMM_RESTORE_PRESETS_FROM_ARCHIVE = 24,
    COMM_GET_PRESET = 25,
    COMM_SET_PRESET = 26,
    COMM_SET_PRESET_SEND = 27,
    COMM_GET_MIDI_CHANNEL = 28,
    COMM_SET_MIDI_CHANNEL = 29,
    COMM_GET_BPM_MODE = 30,
    COMM_SET_BPM_MODE = 31,
    COMM_GET_DRY_KILL = 32,
    COMM_SET_DRY_KILL = 33,
    COMM_DOWNLOAD_APP_UPDATE = 34,
    COMM_GET_PING_PONG = 35,
    COMM_SET_PING_PONG = 36,
    COMM_STATE_COUNT_ = 37
};

// Device indexes of the catalogue.
enum DeviceIndex
{
    DEVICE_NONE = -1,
    DEVICE_BOOTLOADER = 0,
    DEVICE_VELORAN = 1,
    DEVICE_GLASS_MOOR = 2,
    DEVICE_LOW_TIDE = 3,
    DEVICE_COUNT = 4
};

// A pedal model's index (not the bootloader, not none).
inline bool IsModel(int device)
{
    return device >= DEVICE_VELORAN && device <= DEVICE_LOW_TIDE;
}

// Setting ids (also feature ids of the model feature table).
enum DeviceSetting
{
    SETTING_USER_DIRECTORY = 0,
    SETTING_MIDI_CHANNEL = 1,
    SETTING_BPM_MODE = 2,
    SETTING_DRY_KILL = 3,
    SETTING_PING_PONG = 4,
    SETTING_FACTORY_RESET = 5,
    SETTING_COUNT = 6
};

// One entry of the device catalogue.
struct DeviceCatalogRecord
{
    juce::String name;
    juce::String subName;
    juce::String vidText;
    juce::String pidText;
    juce::uint32 platformSignature = 0;
    juce::uint32 portInterface = 0;
    juce::String updateFile;
    juce::String changelogFile;
    juce::String key;
    juce::String baseUrlRelease;
    juce::String baseUrlBeta;
};

// The update information of the device being updated: where it comes from,
// what the server offers and the changelog that goes with it.
struct UpdateInfo
{
    juce::String baseAddress;   // release or beta base address of the target
    juce::String infoFile;      // e.g. "veloran.update"
    juce::String changelogFile; // e.g. "veloran.changelog"
    juce::String changelogText;
    bool changelogFetched = false;
    juce::String version;       // offered version text
    juce::String file;          // firmware image file name
    juce::uint32 size = 0;      // expected image size in bytes
    juce::String md5;           // 32 lower-case hexadecimal digits
    bool saveCopy = false;      // keep a copy of the downloaded image
};

// One cell of the model feature table.
struct DeviceFeature
{
    bool supported;
    const char* minimumVersion;
};

// Serial data that the pedal's text-line reader does not take itself: every
// byte while the reply mode is binary, and the text lines that arrive while the
// bootloader is being driven (states 9 to 12). Set by the flash programmer.
class BootloaderDataSink
{
public:
    virtual ~BootloaderDataSink() = default;

    // Binary reply mode. Called on the message thread with the reply lock held;
    // takes what it needs from the input stream.
    virtual void OnBinaryData(SerialPortInputStream& input) = 0;

    // One sanitised text line received in states 9 to 12 (reply lock held).
    virtual void OnBootloaderLine(int state, const juce::String& line) = 0;

    // True when data has arrived that the tick of `state` is waiting for.
    virtual bool HasDataForTick(int state) const { return false; }

    // True when the entry of `state`, requested by data, must wait for the
    // tick rather than follow the data at once.
    virtual bool EntryWaitsForTick(int state) const { return false; }
};

class AppCommon : public juce::Component,
                  public DebugLogger,
                  public juce::ChangeListener,
                  private EventLoopTimer
{
public:
    static constexpr int kConsoleLinesKept = 45;
    static constexpr int kStatusLinesKept = 1;
    static constexpr juce::uint32 kDefaultSignature = 0x7B3DA1C4;

    AppCommon();
    ~AppCommon() override;

    // ---- Virtual hooks, in their declaration order ----
    // A line of the tool's own on the status line (what it is doing). While a
    // message about the user's doing holds the line, it waits (StatusLineHold).
    virtual void AddLogLine(juce::String text, bool repaintNow);
    virtual void Log(juce::String text, bool replaceLast);
    using DebugLogger::Log; // Log(text) alone writes the log file only
    virtual juce::String GetCommStateName(int state);
    virtual bool IsDevelopBuild();
    virtual void SetDevelopBuild(bool value);
    virtual bool IsDebugKeyValid();
    virtual void SetDebugKeyValid(bool value);
    virtual bool IsBetaMode();
    virtual void SetBetaMode(bool value);
    virtual void UpdateWindowSize();
    virtual void OnTimerTick() {}
    virtual void InitState(int state) {}
    virtual void RunState(int state) {}
    virtual void SetState(int state, bool runNow) {}
    virtual void SetStateForced(int state) {}
    virtual void SetReturnState(int state) {}
    virtual void SetErrorState(juce::String message, int stateAfter) {}
    virtual void GetUpdate(int device, bool force) {}
    virtual void UpdateTheme(int device) {}
    virtual void EnterRecoveryMode();
    virtual void RequestVersion(int device);
    virtual void DeviceConnected(int device);
    virtual void OnPlatformSignature() {}
    virtual bool IsUpdateNeeded() { return false; }
    virtual void OnUpdateFileNotFound(int status, juce::String text) {}
    virtual void OnUpdateServerError(int status, juce::String text) {}
    virtual void OnUpdateInfoParsed() {}
    virtual void OnUpdateAvailable() {}
    virtual void OnDeviceUpToDate() {}
    virtual void ReportError(juce::String message, int stateAfter);
    virtual void SetTxActive() {}
    virtual void SetRxActive() {}
    virtual void UpdateStatusUI(int state) {}
    // Brings the window up to date with the engine's state. The base repaints
    // the whole component; the view repaints only what changed.
    virtual void RefreshView() { repaint(); }

    // ---- Seams filled by the view (alerts, progress window, notifications) ----
    // The error dialog with "Copy Message" and "Close". The base only logs.
    virtual void ErrorMessage(juce::String title, juce::String message, bool cutMessage);
    // A modal message box with the warning icon and an "OK" button.
    virtual void ShowMessageBox(const juce::String& title, const juce::String& message);
    // The progress window. The bases keep no window.
    virtual void ShowProgress(const juce::String& title, const juce::String& message, float progress) {}
    virtual void SetProgress(float progress) {}
    virtual bool IsProgressWindowOpen() const { return false; }
    // Ends the window as failed (used when a pedal to be power-cycled is unplugged).
    virtual void FailProgressWindow() {}
    virtual void CloseProgressWindow() {}
    void CloseProgressWindowForShutdown();
    void ShowDeviceUpdateProgress(const juce::String& message, float progress);

    // ---- Timer driver ----
    // One timer step: hold the timer, OnTimerTick, RunStateMachine, apply a
    // pending resize, restart the timer with m_nTickMs. Tests may call it
    // directly; it restarts the timer only when the timer was running (or when
    // called from the timer itself).
    void Step();
    // Called when the reply reader has taken new data: a reply waiting for its
    // state, or a state requested by the data, is acted on at once instead of
    // at the next tick, and a state entered that way sends its request at once.
    // Only while the timer drives the engine; the tick lengths stay as they are.
    void StepOnReply();
    void RunStateMachine();
    // Called by an action whose step has just met the event its state waited
    // for (a port found, a device gone): the state it requests is entered
    // within the same step instead of on the next tick.
    void EnterNextStateAtOnce() { m_bEnterAtOnce = true; }
    void StartEngineTimer() { startTimer(m_nTickMs); }
    void StopEngineTimer() { stopTimer(); }
    // False during a step: the timer counts as stopped until the step is over.
    bool IsEngineTimerRunning() const { return isTimerRunning() && !m_bTimerHeld; }
    bool IsInStep() const { return m_bInStep; }

    // Monotonic clock (ms) for every interval and deadline of the engine, so that a
    // change of the wall clock neither cuts a wait short nor stretches it.
    juce::int64 Now() const
    {
        return m_clock ? m_clock() : static_cast<juce::int64>(juce::Time::getMillisecondCounterHiRes());
    }
    void SetClock(std::function<juce::int64()> clock) { m_clock = std::move(clock); }

    // The global count of live download and report threads (g_nBusyThreads); the quit waits for 0.
    static int& BusyThreadCount();

    // ---- Port management ----
    // Ports that the port fence passes over are not opened.
    int ScanSerialPorts(int deviceIndex);
    // The paths of the listed ports whose USB ids are those of `deviceIndex`.
    juce::StringArray ListDevicePorts(int deviceIndex);
    // The first device, counting from `first` round the catalogue, that has a
    // port listed that the scan may open; -1 when none has. Lists the ports once.
    int FirstListedDevice(int first);
    // Every listed USB serial port as (key, path).
    std::vector<PortFence::PortEntry> ListAllPorts();
    // The ports that scanning passes over (an update's other boards, declined
    // bootloaders); every scan consults it.
    PortFence m_portFence;
    bool InitSerialPort(const juce::String& path, const SerialPortConfig& config);
    void Disconnect();
    bool IsPortOpen() const;
    // True when the open port is still listed under its path and has not hung up.
    bool IsConnectedPortPresent();
    // True when the open port's descriptor reports a hang-up (device gone).
    bool IsPortHungUp() const;
    void ShowErrorAlert(const juce::String& text, int alertFlags);
    void LogComPorts();
    // A second start of the tool: one "Warning" open at a time (SecondStartWarning).
    void WarnMultipleAppInstance(const juce::String& commandLine);
    juce::String GetOpenPortPath() const;
    int GetFailedOpenCount() const { return m_nFailedOpens; }
    // Counts the ports opened so far: a port opened again (under the same
    // path, too) is another connection.
    juce::uint32 GetPortOpenCount() const { return m_nPortOpens; }

    SerialPort* GetSerialPort() const { return m_pSerialPort.get(); }
    SerialPortInputStream* GetInputStream() const { return m_pInputStream.get(); }
    SerialPortOutputStream* GetOutputStream() const { return m_pOutputStream.get(); }

    // ---- Pedal command protocol ----
    bool SendCommand(const juce::String& text, bool logRx, int pollMs, float seconds);
    bool HasSerialResponse();
    juce::String GetSerialResponse();
    void InvokeBootloader();
    // The reply reader: takes everything the input stream holds.
    void ProcessSerialResponse();
    // Writes raw bytes to the output stream (false without one).
    bool WriteBytes(const void* data, size_t size);
    void DrainInput();
    juce::CriticalSection& GetReplyLock() { return m_replyLock; }
    void SetTextMode(bool textMode);
    bool IsTextMode() const;
    void SetBootloaderDataSink(BootloaderDataSink* sink) { m_pBootloaderSink = sink; }
    // Bootloader handshake: 0 none, 1 sent, 2 the monitor answered.
    int GetHandshakeState() const { return m_nHandshakeState; }
    void SetHandshakeState(int value) { m_nHandshakeState = value; }
    static int TimeoutTicks(int pollMs, float seconds);

    // ---- Device catalogue and feature table ----
    void InitDeviceRecords();
    static void FillDeviceCatalogRecord(DeviceCatalogRecord& record, int index);
    juce::String CatalogueText(int device, juce::String DeviceCatalogRecord::*field, const char* caller);
    juce::String DeviceName(int device);
    juce::String DeviceSubName(int device);
    juce::String DeviceUpdateFile(int device);
    juce::String DeviceChangelogFile(int device);
    juce::String DeviceURL(int device, bool beta);
    juce::uint32 DevicePlatformKey(int device);
    juce::String DeviceKey(int device);
    juce::String DeviceVidText(int device) const;
    juce::String DevicePidText(int device) const;
    juce::String ConnectedDeviceName();
    static juce::String DeviceSettingsPrefix(int device);
    static juce::String DeviceRefUrl(int device, int channel);
    static bool IsFeatureSupported(int device, int feature, const VersionNumber& version);
    static bool IsValidDeviceSetting(int setting, int value);
    void SetDeviceIndex(int device);
    juce::String DeviceStatusText(bool withName, bool hideVersion);

    // ---- Bootloader errors shared by the update states ----
    void ShowBootloaderError(juce::String text);
    void ShowBootloaderFatalError();

    // ---- Tooltips ----
    void SetTooltipDelay(int ms);
    void HideTooltip();
    int GetTooltipDelay() const { return m_tooltips.GetDelay(); }

    // ---- Settings store ----
    juce::PropertiesFile* GetSettings() { return m_settings.getUserSettings(); }
    // $XDG_CONFIG_HOME/DI Reroredo Zazodod (default ~/.config/...).
    static juce::File GetSettingsFolder();
    // Where and how the settings store is kept.
    static juce::PropertiesFile::Options GetSettingsOptions();

    // ---- Status line ----
    // A message about something the user did (or what became of it): shown
    // at once, and kept until the user acts again and a few seconds passed.
    virtual void SayStatusLine(const juce::String& text);
    // A press of the user's (mouse button or key) that began at `when` (Now()'s clock).
    void NoteUserInput(juce::int64 when) { m_statusHold.UserActed(when); }
    const StatusLineHold& GetStatusHold() const { return m_statusHold; }

    juce::String GetCurrentStatusLine() const { return m_statusLines.isEmpty() ? juce::String() : m_statusLines[m_statusLines.size() - 1]; }

    // ---- State of the machine (shared with the state handlers and the view) ----
    int m_nCommState = COMM_SCAN_FOR_DEVICES;
    int m_nPrevCommState = -1;
    int m_nNextCommState = -1;
    int m_nStateAfterError = 0;
    int m_nReturnState = 0;
    juce::int64 m_tStateEntered = 0;
    juce::int64 m_msInState = 0;
    juce::int64 m_tRepaintDue = 0;
    juce::uint16 m_msRepaintInterval = 200;
    int m_nTickMs = 100;
    int m_nTimeoutTicks = 0;
    int m_nTimeoutReload = 0;
    int m_nRequestRetries = 0;
    int m_nDeviceIndex = -1;
    juce::uint32 m_nTargetDevice = 0;
    juce::uint32 m_nExpectedSignature = kDefaultSignature;
    int m_nQuietDisconnects = 0;
    bool m_bPowerCycleNeeded = false;
    bool m_bRecoveryMode = false;
    bool m_bReprogrammedInRecovery = false;
    bool m_bProfiling = false;
    juce::int64 m_tProfileStart = 0;
    bool m_bShuttingDown = false;
    bool m_bDevelopBuild = false;
    bool m_bDebugKeyValid = false;
    bool m_bBetaMode = false;
    bool m_bResizePending = false;
    bool m_bKeepNextConsoleLine = false;
    juce::String m_strErrorMessage;
    juce::String m_strUserAgent;
    juce::String m_strAppName;
    juce::StringArray m_statusLines;
    StatusLineHold m_statusHold;
    juce::StringArray m_consoleLines;

    // The connected device's firmware version and serial number text.
    VersionNumber m_deviceVersion;
    juce::String m_strSerialNumber;
    // The update being prepared or run, and whether it goes ahead even when
    // the offer is not newer (debug commands, recovery).
    UpdateInfo m_updateInfo;
    bool m_bForcedUpdate = false;
    // Firmware image to be programmed (filled by the download).
    juce::MemoryBlock m_firmwareImage;
    // Device whose firmware download failed (0 = none).
    int m_nFailedDownloadDevice = 0;

    DeviceCatalogRecord m_devices[DEVICE_COUNT];

protected:
    // Makes the port object for InitSerialPort (tests hand in a failing open).
    virtual std::unique_ptr<SerialPort> CreateSerialPort(const juce::String& path, const SerialPortConfig& config);

    // Whether the debug console is shown (the view sets it); Log repaints then.
    bool m_bDebugConsole = false;
    // Set by ScanSerialPorts when the connected device's port had been replaced
    // (unplugged and plugged in again) and was opened anew.
    bool m_bPortReopened = false;

private:
    // Adds a line to the status line's list, keeping only the newest.
    void PushStatusLine(const juce::String& text);
    void timerCallback() override;
    void RunStep(bool restartTimer);
    bool TakeLineBytes(juce::MemoryBlock& line);
    void DiscardTextInput(bool afterReply);

    std::function<juce::int64()> m_clock;
    bool m_bInStep = false;
    bool m_bEnterAtOnce = false;
    bool m_bTimerHeld = false; // a step runs; the timer restarts at its end
    bool m_bShuttingDownStopped = false;

    // The USB serial ports, listed again when the device folder changes.
    SerialPortListCache m_portList;
    std::unique_ptr<SerialPort> m_pSerialPort;
    std::unique_ptr<SerialPortInputStream> m_pInputStream;
    std::unique_ptr<SerialPortOutputStream> m_pOutputStream;
    juce::uint8 m_nFailedOpens = 0;
    juce::uint32 m_nPortOpens = 0;
    // The port whose open was refused for lack of permission and already
    // explained; the same refusal is not repeated on every scan.
    juce::String m_strDeniedPortPath;
    juce::String m_strLastPortList { "init" };

    juce::CriticalSection m_replyLock;
    juce::String m_strReply;
    bool m_bTextMode = true;
    bool m_bLogRx = false;
    // Set when the discard after a reply ended inside the line that followed
    // it: the rest of that line is still on its way and goes too, up to and
    // including its LF.
    bool m_bSkipToLineEnd = false;
    int m_nHandshakeState = 0;
    BootloaderDataSink* m_pBootloaderSink = nullptr;

    juce::ApplicationProperties m_settings;
    HoverTooltip m_tooltips { *this, 700 };
    SecondStartWarning m_secondStartWarning;

    JUCE_DECLARE_NON_COPYABLE(AppCommon)
};
