#pragma once
// The content of the main window: the view half of the engine. It draws the
// header with the connected device, the banners, the status line with the
// transmit and receive marks, the buttons and the preset list frames, shows
// the About box, the error dialog and the progress window, and dispatches
// button presses and change messages to the engine.
#include "app/AppSettings.h"
#include "app/DebugConsolePanel.h"
#include "app/DebugKeywords.h"
#include "app/CachedLayer.h"
#include "app/NotificationList.h"
#include "app/ProgressBarThread.h"
#include "app/StatusControls.h"
#include "app/UserInputWatch.h"
#include "app/ViewRegions.h"
#include "engine/DeviceEngine.h"
#include "engine/DeviceKeys.h"
#include "presets/PresetListModel.h"
#include "update/UpdateCheckBound.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class BootloaderStates;
class SettingsChain;
class SettingsWindow;

class AppSelfUpdate;

class MainComponent : public DeviceEngine, public juce::KeyListener, public juce::Button::Listener
{
public:
    static constexpr int kBaseWidth = 576;
    static constexpr int kConsoleWidth = 926;
    static constexpr int kBaseHeight = 480;
    static constexpr int kNotificationHeight = NotificationList::kStep;
    // The header bar is 80 high; the banners (develop build, beta key, forced
    // application update) start just under it, 12 apart.
    static constexpr int kFirstBannerY = 82;
    static constexpr int kNotificationPlaces = NotificationList::kPlaces;

    MainComponent();
    ~MainComponent() override;

    // ---- Framework overrides ----
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // ---- Engine hooks ----
    void SetDevelopBuild(bool value) override;
    void SetBetaMode(bool value) override;
    void UpdateWindowSize() override;
    void OnTimerTick() override;
    void UpdateTheme(int device) override;
    // The lists' tooltips name the connected model (a device that is no model
    // leaves them as they are); BACKUP's names the `unread` presets.
    void UpdatePresetListTooltips(int device) { UpdatePresetListTooltips(device, UnreadablePresets()); }
    void UpdatePresetListTooltips(int device, const juce::Array<int>& unread);
    // The slots that the last read of every preset of the connected pedal
    // passed over (a backup can't be whole); empty when none.
    juce::Array<int> UnreadablePresets();
    void SetTxActive() override;
    void SetRxActive() override;
    // Repaints the regions whose content changed since the last refresh.
    void RefreshView() override;
    void ErrorMessage(juce::String title, juce::String message, bool cutMessage) override;
    void ShowProgress(const juce::String& title, const juce::String& message, float progress) override;
    void SetProgress(float progress) override;
    bool IsProgressWindowOpen() const override;
    void FailProgressWindow() override;
    void CloseProgressWindow() override;
    void RequestVersion(int device) override;
    void RefreshPresetLists() override;
    void RefreshComputerPresetList(int modelId) override;

    using juce::Component::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void buttonClicked(juce::Button* button) override;

    // ---- View operations ----
    bool IsOutsideControls(int x, int y) const;
    void AboutPopupAlert();
    // The About box's text.
    juce::String AboutText();
    void OpenUserManual();
    void RefreshStatusUI() { UpdateStatusUI(m_nCommState); }

    // ---- Preset lists ----
    void OnComputerPresetListEvent();
    void OnDevicePresetListEvent();
    // The drop that ends a preset drag, at a position relative to this component.
    void DropPreset(juce::Point<int> position);
    PresetListModel& GetDevicePresetModel() { return m_devicePresetModel; }
    PresetListModel& GetComputerPresetModel() { return m_computerPresetModel; }

    // The open progress window, or null.
    ProgressBarThread* GetProgressWindow() const { return m_pProgressWindow.get(); }
    DeviceKeys& GetDeviceKeys() { return m_deviceKeys; }
    SettingsWindow& GetSettingsWindow() { return *m_pSettingsWindow; }
    // The settings states; registered with the engine, which owns them.
    SettingsChain* GetSettingsChain() const { return m_pSettingsChain; }
    AppSettings& GetAppSettings() { return m_appSettings; }
    const juce::String& GetUserDirectory() const { return m_appSettings.UserDirectory(); }

    // ---- Debug console (typed keywords, once the debug key is confirmed) ----
    void EnableDebugConsole();
    void DisableDebugConsole();
    void PrintDebugCommands();
    // Writes the USB serial ports to PortsLogFile() and the console.
    void LogPorts();
    // Runs the serial configuration dialog modally.
    void OpenSerialConfig();
    // The system, application and window size lines, to the console and the log.
    void LogSystemInfo();
    // ~/pellix_ports.log
    static juce::File PortsLogFile();
    bool IsDebugConsoleShown() const { return m_bDebugConsole; }
    const juce::String& GetKeyBuffer() const { return m_strKeyBuffer; }

    // ---- Start-up settings, in the order the constructor calls them ----
    void InitMembers();
    void LoadSettings();
    void CheckBetaKeys();
    void LoadUpdateInfo();
    // Lets the user choose the user directory (settings window); returns it.
    juce::String SetDefaultUserDirectory();
    int NotificationCount() const;

    // ---- Notifications (the offers under the status area) ----
    // Adds (or replaces) a notification and returns its index in the list, or
    // -1 when no button place is free.
    int AddNotification(const juce::String& name, const juce::String& text);
    void RemoveNotification(const juce::String& name) override;
    void ColourNotificationButton(int index);
    const NotificationList& GetNotifications() const { return m_notifications; }
    void AddFirmwareUpdateNotification(int device);
    void RemoveFirmwareUpdateNotification(int device);
    // A press on a model's notification while that model is not connected.
    void ShowFirmwareUpdateAlert(const juce::String& name);
    // A press on the tool's own notification: offers the tool's update; true
    // when its download started.
    bool ShowAppUpdateAlert();

    // ---- The tool's own update ----
    // Starts (start) or polls the check for a newer version of the tool; the
    // About box's "Check for Updates" passes userInitiated.
    void CheckForNewAppUpdate(bool start, bool userInitiated);
    AppSelfUpdate& GetAppSelfUpdate() { return *m_pAppSelfUpdate; }

    // ---- Firmware update flow ----
    void GetUpdate(int device, bool force) override;
    void ShowUpdateAlert();
    bool IsUpdateNeeded() override;
    void OnUpdateFileNotFound(int status, juce::String text) override;
    void OnUpdateServerError(int status, juce::String text) override;
    void OnUpdateAvailable() override;
    void OnDeviceUpToDate() override;
    // Skipped versions, kept across runs.
    void SetIgnoredUpdate(int device, const VersionNumber& version);
    // Forgets every skipped version; the offers known for the models call for
    // attention again (notification, UPDATE).
    void ResetIgnoredUpdates();
    // A model has a known offer newer than its firmware: the connected pedal's
    // version, or for another model the version it last ran.
    bool HasPendingOffer(int device);
    // A model's offer counts as skipped when its skipped version is not below
    // it; with no model connected every offer counts as skipped.
    bool IsOfferSkipped(int device);
    // The stored offer of the connected model is newer than its firmware.
    bool IsOfferNewer(int device);

    // ---- Controls by state ----
    void SetUpdateButtonState(bool repaintNow);
    void UpdateStatusUI(int state) override;
    StatusControls::Facts GatherStatusFacts(int state);
    bool IsSettingsPanelVisible() const;
    bool IsFirmwareCheckRunning() const { return m_bFirmwareCheckRunning; }

    // ---- Background check of every known model's offer ----
    // Starts (true) or advances by one step (false) the check.
    // `serverSilent` (with `start`): the server did not answer the tool's own
    // check, so this check asks it nothing. `bound` (with `start`): the time
    // left to the check as a whole; unset, the check has its own.
    void CheckAllActiveFirmwareAvailable(bool start, bool serverSilent = false, const UpdateCheckBound& bound = {});
    // Stores the offer of `device` from an update-information reply in its
    // exact form (header, version, File:, Size:, MD5:, EOF); false, with
    // nothing stored, for anything else.
    bool StoreUpdateInfo(int device, const juce::String& text);

    // ---- View state read by the painter ----
    juce::int64 m_tTxActive = 0;
    juce::int64 m_tRxActive = 0;
    int m_nTxMark = 0; // 0 off, 1 fading, 2 new mark not yet painted
    int m_nRxMark = 0;
    int m_nThemeDevice = 0;
    juce::int64 m_tManualReenable = 0;
    bool m_bTestAppUpdate = false;
    bool m_bFirmwareCheckRunning = false;

    // Preset drag: source list (0 device, 1 computer), source row, drop list,
    // drop row (-1 = none), and the drag position on the screen.
    int m_nDragSourceList = -1;
    int m_nDragSourceRow = -1;
    int m_nDropList = -1;
    int m_nDropRow = -1;
    int m_nDragX = 0;
    int m_nDragY = 0;

    int m_nWindowWidth = kBaseWidth;
    int m_nWindowHeight = kBaseHeight;

    juce::Image m_imgBackground, m_imgHeader, m_imgFooter, m_imgIcon, m_imgLogo;

    std::unique_ptr<juce::TextButton> m_btnUpdate, m_btnPresetsBackup, m_btnPresetsRestore, m_btnPresetsRefresh,
        m_btnOpenSettings, m_btnInstructions;
    std::unique_ptr<juce::TextButton> m_btnNotifications[kNotificationPlaces];
    std::unique_ptr<juce::Label> lbl_presets, lbl_onDevice;
    juce::Label m_dragVisual;
    DebugConsolePanel m_consolePanel { m_consoleLines };
    juce::ListBox m_lstDevicePresets, m_lstComputerPresets;

    // Brightness of a transmit or receive mark `ageMs` old (0 = off).
    static float MarkBrightness(juce::int64 ageMs);

    // What the painter would draw now.
    ViewContent CurrentContent();
    // The background, images and shadows, drawn once per size and theme.
    CachedLayer m_staticLayer;

protected:
    bool IsAppUpdateCheckRunning() override;
    void StartFirmwareCheck() override { CheckAllActiveFirmwareAvailable(true); }
    void StopFirmwareCheck() override { m_bFirmwareCheckRunning = false; }
    void PollBackgroundChecks() override;

    // Stores the version the pedal reported as the device's active version and
    // adds or removes its update notification.
    void OnFirmwareVersionRead(int device) override;
    void RepaintConsole() override { m_consolePanel.repaint(); }
    // The popup menu of a preset list; returns the chosen item id (0 none).
    virtual int ShowPresetMenu(juce::PopupMenu& menu);
    // Asks for one region to be painted again (a seam for tests).
    virtual void RequestRepaint(juce::Rectangle<int> area) { repaint(area); }
    // The update service's view of the stored offers and the user directory.
    void ClearAvailableUpdate(int device) override { m_deviceKeys.ClearAvailableUpdate(device); }
    juce::File UserDirectoryFolder() override { return m_appSettings.UserDirectoryFolder(); }

    // Writes the automatic backup of the presets read in this run before an
    // update; false when it could not be written.
    virtual bool WriteAutomaticBackup();

private:
    class AppUpdateHost;
    void CreateAppSelfUpdate();

    void PaintStaticLayer(juce::Graphics& g, int w, int h);
    // The device status and the status line, at the bottom left.
    void PaintStatusArea(juce::Graphics& g, const juce::Font& mono, int w, int h);
    juce::String TitleText();
    void PaintIndicator(juce::Graphics& g, const char* text, juce::Colour colour, juce::int64 since, int& mark, int x,
                        int h);
    juce::String DragPresetName(int list, int row);
    void RunDebugCommand(DebugCommand command, int device);
    void ShowDebugConsole(bool show);
    // Records the drag of a row of a list (0 device, 1 computer).
    void OnPresetDrag(int list, int row);
    void ResetPresetDrag();

    // The connected pedal's library folder follows a new user directory at once.
    void OnUserDirectoryChanged();

    // The settings panel's lists and buttons follow the state as well.
    void ApplySettingsPanelControls(const StatusControls::Controls& controls);
    void OnNotificationPressed(int place);
    void LayOutNotifications();
    // The update was accepted: the pedal is read again first, so that the
    // backup takes what it holds now (edits made on the pedal itself
    // included); then GoOnWithAcceptedUpdate asks about what can't be read,
    // writes the backup and starts the download.
    void AcceptUpdate();
    void GoOnWithAcceptedUpdate();
    void CancelUpdate();
    // A bootloader without a platform signature: the user names the model.
    void AskModelOfBlankBootloader();
    BootloaderStates* FlashStates() const;
    void ConnectUpdateSeams();

    // The background check: its step, the device it is at, the channel taken
    // at its start, its one request (timed from its own start) and the offer
    // each model had before the check.
    struct FirmwareCheck
    {
        int step = 0;
        int device = 0;
        bool beta = false;
        std::shared_ptr<struct UrlRequestResult> request;
        juce::int64 requestStarted = 0;
        VersionNumber before[DEVICE_COUNT];
        // A request timed out (or the check ran out of time): the check asks nothing more.
        bool serverSilent = false;
        UpdateCheckBound bound;
    };
    // `limits` bound the reply's size; the time bound is the check's own.
    void StartCheckRequest(const juce::String& url, bool post, const struct UrlRequestLimits& bounds);
    // The request's result once it is done or has timed out (null while it runs).
    std::shared_ptr<struct UrlRequestResult> TakeCheckResult();
    void FinishFirmwareCheck();

    FirmwareCheck m_check;
    // Per device: in this run a check reached the update server and got the
    // model's update information (the background check, or UPDATE finding
    // the pedal up to date). Only then can the tool say "UP TO DATE".
    bool m_bServerAnswered[DEVICE_COUNT] = {};
    // The first check of the run starts with the first state step.
    bool m_bStartupCheckPending = true;
    std::unique_ptr<AppUpdateHost> m_pAppUpdateHost;
    std::unique_ptr<AppSelfUpdate> m_pAppSelfUpdate;
    DeviceKeys m_deviceKeys;
    AppSettings m_appSettings;
    std::unique_ptr<SettingsWindow> m_pSettingsWindow;
    SettingsChain* m_pSettingsChain = nullptr;
    PresetListModel m_devicePresetModel, m_computerPresetModel;
    NotificationList m_notifications;
    juce::WeakReference<ProgressBarThread> m_pProgressWindow;
    juce::Component::SafePointer<juce::Component> m_keyListenerTarget;
    // The last typed characters, upper-cased (at most 15).
    juce::String m_strKeyBuffer;
    // What the window showed after the last refresh.
    ViewContent m_shownContent;
    // The user's presses end what holds the status line.
    UserInputWatch m_inputWatch { [this](juce::int64 ageMs) { NoteUserInput(Now() - ageMs); } };

    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};
