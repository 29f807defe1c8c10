/*
 * Implements the update host as a class nested in MainComponent, so it can reach the component's
 * private members directly. Nearly every call forwards to the owner: the settings store and user
 * directory, the mode flags, changelog storage, log lines, the progress window, notifications,
 * alerts and the error state. The host holds no state of its own beyond the owner reference.
 */
#pragma once
// The window's side of the tool's own update: what AppSelfUpdate asks of the
// main component. Included by the main component's sources only.
#include "app/AppGlobals.h"
#include "app/MainComponent.h"
#include "app/UpdateAlerts.h"
#include "update/AppSelfUpdate.h"
#include "update/ServerConfig.h"

class MainComponent::AppUpdateHost : public AppSelfUpdate::Host
{
public:
    explicit AppUpdateHost(MainComponent& owner) : m_owner(owner) {}

    // The pointer comes from GetSettings; the host does not own it.
    juce::PropertiesFile* UpdateSettings() override { return m_owner.GetSettings(); }
    void SetLastUpdateFetch(juce::int64 ms) override { m_owner.m_appSettings.SetLastUpdateFetch(ms); }
    void StoreInstaller(const juce::File& file) override { m_owner.m_appSettings.SetInstaller(file); }
    juce::String ServerAddress(int server) override { return ServerConfig::ServerBaseAddress(server); }
    juce::String UserAgentHeader() override { return m_owner.m_strUserAgent; }
    juce::String UserDirectory() override { return m_owner.GetUserDirectory(); }
    bool IsBetaMode() override { return m_owner.IsBetaMode(); }
    bool IsDevelopBuild() override { return m_owner.IsDevelopBuild(); }
    bool IsRecoveryMode() override { return m_owner.m_bRecoveryMode; }
    bool IsTestAppUpdate() override { return m_owner.m_bTestAppUpdate; }
    // The skipped version is read from entry 0 of m_deviceKeys.
    VersionNumber SkippedAppVersion() override { return m_owner.m_deviceKeys.Values(0).verIgnored; }
    bool ChangelogCached(const juce::String& version) override { return m_owner.ChangelogCached(-1, version); }
    void SaveChangelog(const juce::String& version, const juce::String& text) override
    {
        m_owner.SaveChangelog(-1, version, text, true);
    }
    juce::String LoadChangelog(const juce::String& version) override
    {
        return m_owner.LoadChangelog(-1, version, {});
    }
    void LogLine(const juce::String& text) override { m_owner.Log(text, false); }
    void ShowProgress(const juce::String& title, const juce::String& message) override
    {
        m_owner.ShowProgress(title, message, -1.0f);
    }
    void CloseProgressWindow() override { m_owner.CloseProgressWindow(); }
    void CloseProgressWindowForShutdown() override { m_owner.CloseProgressWindowForShutdown(); }
    void AddAppNotification(const juce::String& text, juce::Colour colour) override
    {
        const int index = m_owner.AddNotification(AppSelfUpdate::kNotificationName, text);
        // The colour is set only for a non-negative index, and the button is then recoloured so
        // the new colour shows.
        if (index >= 0)
        {
            m_owner.m_notifications[index].colour = colour;
            m_owner.ColourNotificationButton(index);
        }
    }
    void RemoveNotification(const juce::String& name) override { m_owner.RemoveNotification(name); }
    void CheckAllActiveFirmwareAvailable(bool serverAnswering, const UpdateCheckBound& bound) override
    {
        // A check already running keeps its own course.
        m_owner.CheckAllActiveFirmwareAvailable(true, !serverAnswering, bound);
    }
    void ShowAppUpToDateAlert() override
    {
        m_owner.Log("[Alert: App Is Up to date]", false);
        UpdateAlerts::ShowAppUpToDate();
    }
    void ShowAppCheckFailedAlert(const juce::String& message) override
    {
        m_owner.Log("[Alert: App Update Check Failed] " + message, false);
        UpdateAlerts::ShowAppCheckFailed(message);
    }
    int ShowAppUpdateOffer(const juce::String& version, const juce::String& changelog) override
    {
        // The alert's yes or no becomes 1 or 0 for the Host interface.
        return UpdateAlerts::AskAppUpdate(version, changelog) ? 1 : 0;
    }
    void ShowUpdateReadyAlert(const juce::String& version) override { UpdateAlerts::ShowAppUpdateReady(version); }
    void ErrorMessage(const juce::String& title, const juce::String& message, bool cut) override
    {
        m_owner.ErrorMessage(title, message, cut);
    }
    // The bool becomes 1 or 0 for ShowErrorAlert's int argument.
    void ShowErrorAlert(const juce::String& text, bool cut) override { m_owner.ShowErrorAlert(text, cut ? 1 : 0); }
    void SetErrorState(const juce::String& message, int stateAfter) override
    {
        m_owner.SetErrorState(message, stateAfter);
    }
    // Sets m_nCommState directly, without going through a component method.
    void SetCommStateDirect(int state) override { m_owner.m_nCommState = state; }
    void SetInstallerToLaunch(const juce::File& file) override
    {
        // A second call replaces the file stored by the first.
        InstallerToLaunch = std::make_unique<juce::File>(file);
    }

private:
    // A reference, so the host must not outlive the component that creates it.
    MainComponent& m_owner;
};

