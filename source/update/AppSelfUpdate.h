#pragma once
// The tool's own update: the check for a newer version (at start and from the
// About box), the changelog of the offered version, the "APP_UPDATE"
// notification, the offer, the installer's download and its checks, and the
// hand-over of the checked installer to the shut-down.
//
// Everything runs on the message thread; the requests run on GetUrlThreads and
// are polled from the state machine's tick (CheckForNewAppUpdate(false, ...)
// while a check runs, DownloadAppUpdate(false) in COMM_DOWNLOAD_APP_UPDATE).
// What the window does (progress window, alerts, notifications, error state)
// goes through the Host.
//
// Server files: "QVPlatformUpdater.linux.update" (the update information) and
// "QVPlatformUpdater.changelog" below the download server's or the beta-code
// server's base address; the installer under the name the information gives.
// That name must be one plain file name, and the information must carry the
// installer's size and MD5: otherwise nothing is offered or written. The
// installer is written to <user directory>/Updates, read back and checked again
// before the "installer" key is stored and before it is handed to the shut-down.
// The installer is never held in memory: it is written to a file beside its
// place as it arrives, its MD5 computed on the way.
#include "support/VersionNumber.h"
#include "update/GetUrlThread.h"
#include "update/ReplyBounds.h"
#include "update/UpdateCheckBound.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

class AppSelfUpdate
{
public:
    static constexpr const char* kNotificationName = "APP_UPDATE";
    static constexpr int kDownloadState = 34; // COMM_DOWNLOAD_APP_UPDATE
    // Logged when a request of the checks at start (this one, then the
    // firmware check) times out: the server is not answering, and the checks
    // end there rather than wait for it request by request.
    static constexpr const char* kServerSilentLine =
        "The update server did not answer in time: the check for updates ends here.";

    class Host
    {
    public:
        virtual ~Host() = default;

        // The settings store, for the record of the last check.
        virtual juce::PropertiesFile* UpdateSettings() = 0;
        // "lastUpdateFetchTime" (and the value kept in memory).
        virtual void SetLastUpdateFetch(juce::int64 msSince1970) = 0;
        // "installer": the saved installer, deleted at the next start.
        virtual void StoreInstaller(const juce::File& file) = 0;
        // Base address of server 0 (download) or 1 (beta-code), ending in "/"; empty when none.
        virtual juce::String ServerAddress(int server) = 0;
        virtual juce::String UserAgentHeader() = 0;
        virtual juce::String UserDirectory() = 0;
        virtual bool IsBetaMode() = 0;
        virtual bool IsDevelopBuild() = 0;
        virtual bool IsRecoveryMode() = 0;
        virtual bool IsTestAppUpdate() = 0;
        virtual VersionNumber SkippedAppVersion() = 0;

        // The changelog cache of the tool itself.
        virtual bool ChangelogCached(const juce::String& version) = 0;
        virtual void SaveChangelog(const juce::String& version, const juce::String& text) = 0;
        virtual juce::String LoadChangelog(const juce::String& version) = 0;

        // Console and log file (the red lines raise the error flag there).
        virtual void LogLine(const juce::String& text) = 0;
        virtual void ShowProgress(const juce::String& title, const juce::String& message) = 0;
        virtual void CloseProgressWindow() = 0;
        // Closes the progress window and lets the tool quit at the next step.
        virtual void CloseProgressWindowForShutdown() = 0;

        virtual void AddAppNotification(const juce::String& text, juce::Colour colour) = 0;
        virtual void RemoveNotification(const juce::String& name) = 0;
        // The firmware availability check of every known model, within what
        // is left of `bound` (the whole check's); when the server did not
        // answer this check in time, it asks the server nothing.
        virtual void CheckAllActiveFirmwareAvailable(bool serverAnswering, const UpdateCheckBound& bound) = 0;

        virtual void ShowAppUpToDateAlert() = 0;
        // A check the user asked for could not be done; `message` says why.
        virtual void ShowAppCheckFailedAlert(const juce::String& message) = 0;
        // The offer: 1 update, 0 cancel. `changelog` is shown on request.
        virtual int ShowAppUpdateOffer(const juce::String& versionText, const juce::String& changelog) = 0;
        virtual void ShowUpdateReadyAlert(const juce::String& versionText) = 0;
        virtual void ErrorMessage(const juce::String& title, const juce::String& message, bool cutMessage) = 0;
        virtual void ShowErrorAlert(const juce::String& text, bool cutMessage) = 0;
        virtual void SetErrorState(const juce::String& message, int stateAfter) = 0;
        // Puts the device state machine into `state` without running an entry action.
        virtual void SetCommStateDirect(int state) = 0;
        // The file the shut-down opens.
        virtual void SetInstallerToLaunch(const juce::File& file) = 0;
    };

    // What the update information offers.
    struct Offer
    {
        juce::String versionText; // as the information writes it
        VersionNumber version;
        juce::String file;
        juce::String sizeText; // as the information writes it
        juce::uint32 size = 0; // 0 when missing or not a whole number from 1 to 2^32-1
        juce::String md5;
    };

    // Every request of the check and the download ends within this time, as
    // the firmware requests do; the replies are bounded in size: the update
    // information and the changelog are small texts, the installer has the
    // size the information announced.
    static constexpr int kRequestLimitMs = 300001;
    static constexpr size_t kInfoMaxBytes = ReplyBounds::kUpdateInfoBytes;
    static constexpr size_t kChangelogMaxBytes = ReplyBounds::kChangelogBytes;

    explicit AppSelfUpdate(Host& host);
    ~AppSelfUpdate();

    static juce::String InfoFileName();      // "QVPlatformUpdater.linux.update"
    static juce::String ChangelogFileName(); // "QVPlatformUpdater.changelog"

    // The five lines of the update information (header, version, file, size, MD5).
    static Offer ParseAppUpdateInfo(juce::String text);
    // Whether the reply begins with the information's header, ignoring case.
    static bool HasInfoHeader(const juce::String& reply);
    // Why an offer cannot be downloaded, or empty when it can: the rule of
    // every offer (UpdateInfoText::RefuseOffer) for the installer.
    static juce::String RefuseOffer(const Offer& offer);
    // [A-Za-z0-9._-]+, not starting with a dot, without "..".
    static bool IsPlainFileName(const juce::String& name);
    // The settings key that names the installer download under way (its
    // partial file), so that a kill's leftover can be told from the user's files.
    static constexpr const char* kPartialDownloadKey = "partialDownload";
    // Deletes the partial installer a kill left during its download: only the
    // file recorded under kPartialDownloadKey, and only when it is what this
    // tool writes (a regular file, not a link, named ".download-" and a plain
    // name, directly in `updatesFolder`). Forgets the record. Called at start.
    static void RemovePartialDownload(juce::PropertiesFile& settings, const juce::File& updatesFolder);

    void CheckForNewAppUpdate(bool start, bool userInitiated);
    bool IsChecking() const { return m_bCheckingAppUpdate; }
    bool IsAppUpdateNewer() const;

    // The notification was pressed: offers the update; true when the download started.
    bool ShowAppUpdateAlert();
    void DownloadAppUpdate(bool entering);
    // `download` holds the installer as it arrived (`received` bytes, MD5
    // `md5`); it is checked, moved into its place in Updates and handed to the
    // shut-down. The file is gone afterwards either way.
    bool SaveAppUpdateAndInstall(const juce::File& download, juce::int64 received, const juce::String& md5);

    const Offer& GetOffer() const { return m_offer; }
    bool HasChangelog() const { return m_bUpdateAppChangeLog; }
    int GetServer() const { return m_nUpdateAppServer; }
    // Whether a request is still out (the quit waits for the threads anyway).
    bool IsRequestPending() const { return m_request != nullptr; }

    // The connect, stall and overall bounds of every request (tests shorten
    // them); the size bounds are set per request.
    void SetRequestLimits(const UrlRequestLimits& limits) { m_limits = limits; }
    const UrlRequestLimits& RequestLimits() const { return m_limits; }
    // How long a check as a whole (this one and the firmware check after it)
    // may take; tests shorten it.
    void SetWholeCheckMs(int ms) { m_nWholeCheckMs = ms; }

private:
    void RequestText(const juce::String& file, int phase, size_t maxBytes);
    void FinishCheck();
    // `reason` is shown when the user asked for the check.
    void FailCheck(const juce::String& reason);
    void EndCall();
    // A request of the check ended without the server's answer in time.
    void NoteTimeOut(const UrlRequestResult& result);
    // The check's bound has passed: it asks nothing more and ends.
    void EndAtBound();
    void SaveAppUpdateInfo();
    void ClearAppUpdateInfo();
    void AddAppUpdateNotification();
    bool FailSave(const juce::String& logLine, const juce::String& detail);
    juce::File UpdatesFolder() const;
    // Where the installer is written while it arrives.
    juce::File DownloadFile() const;
    // Records (or, with an empty file, forgets) the partial file of the download.
    void RecordPartialDownload(const juce::File& file);

    Host& m_host;

    Offer m_offer;
    bool m_bUpdateAppChangeLog = false;
    int m_nUpdateAppServer = 0;
    bool m_bCheckingAppUpdate = false;

    // The running check: server in use, user-initiated, phase (1 info, 2 changelog).
    int m_nCheckServer = 0;
    bool m_bUserInitiated = false;
    int m_nCheckPhase = 0;
    bool m_bServerSilent = false; // a request of the check timed out, or the check ran out of time
    int m_nWholeCheckMs = UpdateCheckBound::kWholeCheckMs;
    UpdateCheckBound m_checkBound; // of the running check
    juce::String m_strCheckFile;
    int m_nDownloadPhase = 0;

    std::shared_ptr<UrlRequestResult> m_request;
    UrlRequestLimits m_limits;
    // Where the running installer download writes; it is gone when the download ends.
    juce::File m_downloadFile;

    JUCE_DECLARE_NON_COPYABLE(AppSelfUpdate)
};
