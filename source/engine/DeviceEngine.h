#pragma once
// The device engine proper: the state-request rules, the entry and per-tick
// actions of the core device states (error, scanning, idle, version and serial
// requests, factory reset, the way into the bootloader) and the hand-off of
// every other state to the registered state handlers. MainComponent derives
// from it and adds the widgets; tests derive from it the same way.
#include "engine/AppCommon.h"
#include "engine/StateHandler.h"
#include "presets/PresetBank.h"
#include "presets/PresetBankOwner.h"
#include "engine/StoredPedalDebts.h"

#include <memory>
#include <vector>

class PresetTransferStates;
class UpdateStateTracker;

class DeviceEngine : public AppCommon, public PresetBankOwner
{
public:
    DeviceEngine();
    ~DeviceEngine() override;

    // ---- Overrides of the engine hooks ----
    void Log(juce::String text, bool replaceLast) override;
    using AppCommon::Log; // Log(text) alone writes the log file only
    juce::String GetCommStateName(int state) override;
    void InitState(int state) override;
    void RunState(int state) override;
    void SetState(int state, bool runNow) override;
    void SetStateForced(int state) override;
    void SetReturnState(int state) override { m_nReturnState = state; }
    void SetErrorState(juce::String message, int stateAfter) override;
    // Sets the expected platform signature and the target device, then asks for
    // the version. The view's override adds its library folder and lists and
    // then calls this.
    void RequestVersion(int device) override;
    // Recovery also starts tracking under the bootloader's name.
    void EnterRecoveryMode() override;
    // The connected pedal as its debts know it: model, serial number and the
    // USB socket of its port.
    PedalDebts::Pedal ConnectedPedal();

    // Hands data from the serial input stream to the reply reader. A view that
    // listens to other broadcasters too calls this for the ones it doesn't know.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // ---- Update service ----
    // The update-state tracker of the connected model (null before the first
    // version request or bootloader discovery).
    UpdateStateTracker* GetUpdateTracker() const { return m_pUpdateTracker.get(); }
    // A new tracker named after `modelName` (the one held before is deleted first).
    void NewUpdateTracker(const juce::String& modelName);
    // The tool is closing: an update under way is marked as cut short.
    void MarkUpdateInterruptedByClosing();
    // Drops the stored offer of a device whose download failed (the view keeps it).
    virtual void ClearAvailableUpdate(int device) {}
    // The user directory (the view knows the current choice; the base reads
    // the settings store).
    virtual juce::File UserDirectoryFolder();
    // The changelog cache of a device (index 0 and below: the tool itself).
    juce::File ChangelogFolder(int device);
    bool SaveChangelog(int device, const juce::String& version, const juce::String& text, bool force);
    juce::String LoadChangelog(int device, const juce::String& version, const juce::String& defaultText);
    bool ChangelogCached(int device, const juce::String& version);

    // Fills the device catalogue; the view's constructor calls it.
    void FillCatalogue() { InitDeviceRecords(); }

    // State groups outside the core engine (flash programming, settings chain,
    // preset transfer, update flow). Of the handlers that claim a state, the
    // one registered last gets its entry and per-tick calls.
    void AddStateHandler(std::unique_ptr<StateHandler> handler);
    StateHandler* FindStateHandler(int state) const;

    // ---- The core states ----
    void ScanForDevices(bool entering);
    void LostConnection(int index);
    void ResetConnection();
    // "Update" was accepted: the ports listed now, but for the device's own,
    // are passed over until the updated pedal is back (see PortFence).
    void BeginUpdatePortFence();
    // The user declined the bootloader on the open port: it is closed and
    // passed over until it is unplugged, and the scan goes on. The status line
    // says so until a device is found.
    void DeclineBootloader();
    // A question about the board on the open port (the update offer, the
    // recovery, the model): the board as it is when the question opens, and,
    // once answered, whether the answer still holds. An answer holds only for
    // the board it was asked about: when that port hung up, went, shows another
    // USB device or was opened again (another pedal may have taken its place),
    // the answer is void, the question dropped with nothing sent, and the
    // board there now is asked about anew: a bootloader by the scan, a pedal
    // once it has been read (VoidAnswerIfBoardChanged returns true then).
    struct AskedBoard
    {
        juce::String path;
        juce::String usbDevice;
        juce::uint32 connection = 0; // GetPortOpenCount() when asked
    };
    AskedBoard NoteAskedBoard();
    bool VoidAnswerIfBoardChanged(const AskedBoard& asked);
    // The idle tick's part of the above: once an update offer's answer was
    // void, offers the update anew for the next pedal that is read (the one
    // now connected). True when it asked.
    bool AskUpdateAgainIfDue();
    // The board asked about has gone: the connection is dropped without
    // passing over its port, and the scan starts again.
    void ForgetChangedBoard();
    // The retry rule of a request state, for a tick without a reply: counts the
    // time-out down; the first two time-outs re-enter the state (SetStateForced,
    // which sends again). After the third the request is exhausted: the caller
    // runs its exhausted action and, for PortGone (the port is no longer
    // listed or has hung up), then calls HandleRequestPortGone.
    enum class RequestOutcome
    {
        Waiting,   // nothing to do this tick
        Resent,    // the entry runs again and sends once more
        Exhausted, // three sends without a reply, the port still there
        PortGone   // three sends without a reply, the port has gone
    };
    RequestOutcome ApplyRetryRule(int state);
    // After an exhausted request whose port has gone: reset the connection and
    // request `nextState` (scanning, as a rule).
    void HandleRequestPortGone(int nextState);

    // Counters of the state machine (see the scan and request actions).
    juce::uint32 m_nTickCounter = 0;
    juce::uint32 m_nScanCounter = 0;
    juce::uint32 m_nScanAnimCounter = 0;
    juce::uint32 m_nRequestAnimCounter = 0;
    juce::int64 m_tNextPortLog = 0;
    juce::int64 m_tBootloaderDeadline = 0;

    // The user's library folder of the connected device (set by RequestVersion
    // in the view) and whether the presets were read in this run.
    juce::String m_strPresetFolder;
    bool m_bPresetsRead = false;
    // The last read of every preset passed over slots it could not read: the
    // list shows the presets that were read and marks the others.
    bool m_bPresetsPartlyRead = false;
    // Raised by failure paths (preset transfer, preset files).
    bool m_bErrorFlag = false;

    // ---- Presets ----
    PresetBank& GetPresetBank() { return m_presetBank; }
    PresetTransferStates& GetPresetTransfer() { return *m_pPresetTransfer; }
    // BACKUP (reads all presets, then asks where to save them). With automatic
    // set: the backup before a firmware update, written at once from the
    // presets read in this connection; true only when the archive was written.
    bool BackupPresets(bool automatic = false);
    // RESTORE: asks for an archive and sends what it changes.
    bool RestorePresets();
    // REFRESH: reads all 128 presets again.
    void RefreshPresets();
    // Prepares a send walk of the changed slots from slot 0.
    void BeginPresetSend();
    // The lists' views of the bank (the bases have no lists).
    virtual void RefreshPresetLists() {}
    virtual void RefreshComputerPresetList(int modelId) {}

    // ---- PresetBankOwner ----
    void PresetLog(const juce::String& text, bool replaceLast) override { Log(text, replaceLast); }
    void PresetAddLogLine(const juce::String& text, bool repaint) override { AddLogLine(text, repaint); }
    void PresetSayLine(const juce::String& text) override { SayStatusLine(text); }
    void PresetRaiseErrorFlag() override { m_bErrorFlag = true; }
    // The pedal's setting values (m_nMidiChannel ...).
    int GetPresetSettingValue(int settingId) override;
    void SetPresetSettingValue(int settingId, int value) override;

    // The pedal's settings as the engine last read or sent them; -1 until the
    // pedal has reported them.
    int m_nMidiChannel = -1;
    int m_nBpmMode = -1;
    int m_nDryKill = -1;
    int m_nPingPong = -1;
    // Echo flags: the settings panel ignores the next change of the setting's
    // combo box, which shows a value the pedal reported rather than a choice
    // of the user's.
    bool m_bIgnoreChannelSet = false;
    bool m_bIgnoreBpmModeSet = false;
    bool m_bIgnoreDryKillSet = false;
    bool m_bIgnorePingPongSet = false;
    // Set by the version request: a settings reply moves on to the next setting
    // instead of ending in idle.
    bool m_bSettingsChain = false;


protected:
    // ---- Seams for the later parts (the bases do nothing) ----
    // The update-state tracker: a new one for the connected device, then the
    // device's serial number and version once known.
    virtual void StartUpdateTracking();
    virtual void TrackDeviceFound(const juce::String& serial, const juce::String& version);
    // The version read from the pedal: store it as the device's active version
    // and add or remove its update notification.
    virtual void OnFirmwareVersionRead(int device) {}
    // Before the settings chain and the preset read that follow the serial
    // number: mark all slots for reading, refresh the lists.
    virtual void PrepareDeviceRead();
    // Idle: a changed preset bank starts the send walk.
    virtual bool IsPresetBankModified() { return m_presetBank.IsModified(); }
    // Background checks polled on every tick (application update, firmware
    // availability, the view's status refresh).
    virtual void PollBackgroundChecks() {}
    virtual bool IsAppUpdateCheckRunning() { return false; }
    virtual void StartFirmwareCheck() {}
    virtual void StopFirmwareCheck() {}
    virtual void RemoveNotification(const juce::String& name) {}
    // Sets the flag that makes the settings chain run after the version.
    virtual void SetSettingsChainPending() { m_bSettingsChain = true; }
    // The power-cycle request shown in idle after a reprogramming.
    virtual void ShowPowerCycleMessage();
    // A console line was added while the console is shown.
    virtual void RepaintConsole() { repaint(); }

private:
    void RequestState4Entry();
    void RequestState5Entry();
    void ShowRequestStatus(const juce::String& text);
    void ScanAnimationFrame();
    void RunRequestState(int state);
    void IdleTick();
    // The status line of an idle pedal.
    juce::String IdleLine() const;
    void ErrorScanForDisconnect();
    void WaitForBootloaderTick();
    // Before "Update" is sent: the ports that are there already join those the
    // port fence passes over, and the pedal's port is noted. The wait then
    // takes only a bootloader port that was not there before, once the
    // pedal's port has gone.
    void NoteBootloaderPortsBeforeUpdate();
    // The serial number just read: false when an update waits for another
    // pedal; this one's port is then closed and passed over.
    bool AcceptIdentifiedPedal();
    // The scan's time-out passed after the chip reset without the pedal.
    void StopWaitingForPedal();

    PresetBank m_presetBank { this };
    // Writes what the pedals are owed to the settings store.
    std::unique_ptr<StoredPedalDebts> m_pStoredDebts;
    std::vector<std::unique_ptr<StateHandler>> m_handlers;
    PresetTransferStates* m_pPresetTransfer = nullptr;
    std::unique_ptr<UpdateStateTracker> m_pUpdateTracker;
    // The error line stays on the status line while the tool scans after an
    // error, until a device is found again.
    bool m_bHoldErrorStatus = false;
    // What the pedals' debts told while the tool started: said at the first idle.
    juce::StringArray m_heldDebtTells;
    bool m_bHoldDebtTells = false;
    void TellAboutDebts(const juce::String& text);
    // Entering error or idle: the update run ends (not while the tool waits
    // for its pedal after the chip reset), and what the debts held back is said.
    void EndOfUpdateRun(int state);
    // An update offer's answer was void: the pedal found next is asked about.
    bool m_bAskUpdateAgain = false;
    // Noted by NoteBootloaderPortsBeforeUpdate for the wait in state 8.
    bool m_bBootloaderPortsNoted = false;
    juce::String m_strUpdatedPortPath;
    int m_nUpdatedDevice = DEVICE_NONE;

    JUCE_DECLARE_NON_COPYABLE(DeviceEngine)
};
