/*
 * Runs the application's self-update in three stages. A check fetches the info file, then the
 * changelog, as phases 1 and 2 of one request. Once the user accepts the offer, a download writes
 * the installer to a ".download-" file. Last come the size and MD5 checks, the move into the
 * Updates folder and the handover to the host. The check and download are started by a call with
 * start/entering set and then polled by further calls that return until the request is done. All
 * stages share m_request, and starting any request abandons the previous one. m_offer carries the
 * parsed offer from check to install. When the check ends without running, EndCall passes control
 * to the host's firmware check.
 */
#include "update/AppSelfUpdate.h"

#include "support/DebugLogger.h"
#include "support/SafeFile.h"
#include "support/Utilities.h"
#include "update/ReplyBounds.h"
#include "update/UpdateInfoText.h"

namespace
{
// The info file name, the changelog name and the expected reply header are all built from this
// base; for example, InfoFileName gives "QVPlatformUpdater.linux.update".
const char* const kAppFileBase = "QVPlatformUpdater";
const char* const kProgressTitle = "App Update";
const char* const kUpdateErrorIntro = "An error was encounter while attempting to update this application.";
const char* const kServerErrorIntro = "An error was received from the update server";
const char* const kRetrieveFailed = "Unable to retrieve update file.";
const char* const kNotFound = "404 - File Not Found";
const char* const kCheckFailed = "The Quorin Velde Update Tool could not check for a new version.";
const char* const kTryLater = "Please try again later.";
// An installer is written under this prefix while it arrives.
const char* const kPartialPrefix = ".download-";
// How long the shut-down waits for a given-up download to end.
constexpr int kAbandonWaitMs = 1000;

// Holds a reference, so the File it names must outlive it. It deletes the file on every way out of
// the enclosing scope.
struct DeletedAtScopeEnd
{
    const juce::File& file;
    ~DeletedAtScopeEnd() { file.deleteFile(); }
};

// A value is everything after the line's first ":".
juce::String ValueOf(const juce::String& line)
{
    // Returns an empty string when the line has no ":". The text after the colon is not trimmed,
    // so "File: x" gives " x".
    return line.fromFirstOccurrenceOf(":", false, false);
}
} // namespace

AppSelfUpdate::AppSelfUpdate(Host& host) : m_host(host)
{
    // Every request copies these limits; each start then sets its own byte cap.
    m_limits.totalTimeoutMs = kRequestLimitMs;
}

AppSelfUpdate::~AppSelfUpdate()
{
    // With no request running there is nothing to abandon or clean up.
    if (m_request == nullptr)
        return;
    m_request->Abandon();
    if (m_downloadFile == juce::File())
        return;
    // The quit gives up a running installer download: its thread ends within
    // a moment and removes its file; whatever is left is removed here, before
    // the process ends (and a kill's leftovers at the next start).
    const auto end = juce::Time::getMillisecondCounterHiRes() + kAbandonWaitMs;
    // Polls every 10 ms for at most kAbandonWaitMs before removing the file, whether or not the
    // thread has finished.
    while (!m_request->IsDone() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep(10);
    m_downloadFile.deleteFile();
}

juce::String AppSelfUpdate::InfoFileName()
{
    return juce::String(kAppFileBase) + ".linux.update";
}

juce::String AppSelfUpdate::ChangelogFileName()
{
    return juce::String(kAppFileBase) + ".changelog";
}

bool AppSelfUpdate::HasInfoHeader(const juce::String& reply)
{
    const juce::String header = juce::String("[") + kAppFileBase + " Update";
    // A case-insensitive prefix test; a reply shorter than the header cannot match.
    return reply.substring(0, header.length()).equalsIgnoreCase(header);
}

AppSelfUpdate::Offer AppSelfUpdate::ParseAppUpdateInfo(juce::String text)
{
    juce::String lines[5];
    // PopToken skips blank lines, so the five lines are the first five non-blank ones; missing
    // lines stay empty.
    for (auto& line : lines)
        line = PopToken(text, "\r\n");

    Offer offer;
    offer.versionText = lines[1];
    offer.version.Parse(lines[1]);
    offer.file = ValueOf(lines[2]);
    offer.sizeText = ValueOf(lines[3]);
    offer.size = UpdateInfoText::ParseSize(offer.sizeText);
    offer.md5 = ValueOf(lines[4]);
    return offer;
}

bool AppSelfUpdate::IsPlainFileName(const juce::String& name)
{
    return UpdateInfoText::IsPlainFileName(name);
}

void AppSelfUpdate::RemovePartialDownload(juce::PropertiesFile& settings, const juce::File& updatesFolder)
{
    const auto recorded = settings.getValue(kPartialDownloadKey);
    if (recorded.isEmpty())
        return;
    // The record is dropped and saved before any checks, so a bad or stale record is discarded in
    // every case.
    settings.removeValue(kPartialDownloadKey);
    settings.saveIfNeeded();
    // The settings file is outside input: only a file this tool writes is
    // removed, never one a link points to.
    const juce::File file = juce::File::isAbsolutePath(recorded) ? juce::File(recorded) : juce::File();
    const auto name = file.getFileName();
    // The file is removed only when all of these hold: it sits directly in the Updates folder, its
    // name is the prefix plus a plain file name, it is not a link, and it exists as a file.
    const bool ours = file != juce::File() && file.getParentDirectory() == updatesFolder
                      && name.startsWith(kPartialPrefix) && IsPlainFileName(name.substring(juce::String(kPartialPrefix).length()))
                      && !file.isSymbolicLink() && file.existsAsFile();
    if (!ours)
    {
        if (file.exists() || file.isSymbolicLink())
            DebugLogger::Log("Not a partial download of this tool, left in place: " + recorded);
        return;
    }
    if (!file.deleteFile())
        DebugLogger::Log("Could not delete a partial download: " + file.getFullPathName());
}

juce::String AppSelfUpdate::RefuseOffer(const Offer& offer)
{
    return UpdateInfoText::RefuseOffer(UpdateInfoText::kToolOffer, offer.versionText, offer.file, offer.sizeText,
                                       offer.md5);
}

// ---------------------------------------------------------------------------
// The check

void AppSelfUpdate::RequestText(const juce::String& file, int phase, size_t maxBytes)
{
    // The file name is stored before the request starts. An older request is abandoned, so only
    // one request is ever live.
    m_strCheckFile = file;
    const auto url = m_host.ServerAddress(m_nCheckServer) + file;
    if (m_host.IsDevelopBuild())
        DebugLogger::Log("URL request: " + url);
    if (m_request != nullptr)
        m_request->Abandon();
    auto limits = m_limits;
    limits.maxBytes = maxBytes;
    m_request = StartUrlRequest(url, m_host.UserAgentHeader(), UrlRequestKind::Text, true, limits);
    m_nCheckPhase = phase;
}

void AppSelfUpdate::CheckForNewAppUpdate(bool start, bool userInitiated)
{
    // Recovery mode cancels a running check and closes its progress window without calling
    // EndCall.
    if (m_host.IsRecoveryMode())
    {
        m_bCheckingAppUpdate = false;
        if (m_request != nullptr && m_nCheckPhase != 0)
        {
            m_request->Abandon();
            m_request.reset();
        }
        m_nCheckPhase = 0;
        if (m_bUserInitiated)
            m_host.CloseProgressWindow();
        return;
    }

    if (start)
    {
        // A second start while a check runs is ignored, so the running check keeps its phase and
        // request.
        if (m_bCheckingAppUpdate)
            return;
        m_bCheckingAppUpdate = true;
        m_bServerSilent = false;
        // One time bound covers the whole check, both phases included, and is later passed on to
        // the firmware check.
        m_checkBound = UpdateCheckBound::StartingNow(m_nWholeCheckMs);
        m_nCheckServer = m_host.IsBetaMode() ? 1 : 0;
        m_bUserInitiated = userInitiated;
        DebugLogger::Log("CheckForNewAppUpdate( " + juce::String(m_nCheckServer) + " )");
        m_host.SetLastUpdateFetch(juce::Time::currentTimeMillis());
        if (m_bUserInitiated)
        {
            m_host.CloseProgressWindow();
            m_host.ShowProgress(kProgressTitle, "Checking for new version...");
        }

        // Server 0 with no address falls back to server 1. If that is empty too, the check ends at
        // once and EndCall moves on.
        if (m_host.ServerAddress(m_nCheckServer).isEmpty() && m_nCheckServer == 0)
            m_nCheckServer = 1;
        if (m_host.ServerAddress(m_nCheckServer).isEmpty())
        {
            if (m_bUserInitiated)
                m_host.CloseProgressWindow();
            m_bCheckingAppUpdate = false;
            EndCall();
            return;
        }
        RequestText(InfoFileName(), 1, kInfoMaxBytes);
        return;
    }

    // A check started in the background becomes user-initiated as soon as a user-initiated poll
    // arrives, and then shows its progress window.
    if (!m_bUserInitiated && userInitiated)
    {
        m_bUserInitiated = true;
        m_host.ShowProgress(kProgressTitle, "Checking for new version...");
    }
    // The bound is tested before the request, so a check whose request never completes still ends.
    if (m_bCheckingAppUpdate && m_checkBound.HasPassed())
    {
        EndAtBound();
        return;
    }
    if (!m_bCheckingAppUpdate || m_request == nullptr || !m_request->IsDone())
        return;

    // The result is held in a local so m_request can be cleared before a next phase starts its own
    // request.
    const auto result = m_request;
    m_request.reset();

    if (m_nCheckPhase == 1)
    {
        if (!result->ok)
        {
            // No reply, or one that broke off, stalled or ran past its bound:
            // its text says which.
            const auto status = result->status > 0 ? " (status " + juce::String(result->status) + ")" : juce::String();
            DebugLogger::Log(result->text + status);
            NoteTimeOut(*result);
            FailCheck(result->status > 0 ? result->text : juce::String("The update server could not be reached."));
            return;
        }
        if (result->status != 200)
        {
            DebugLogger::Log("Error: Server responded: " + juce::String(result->status));
            if (result->status != 404)
                DebugLogger::Log(result->text);
            // m_nCheckServer becomes 0 here, so a second 404 fails the check instead of retrying
            // again.
            if (m_nCheckServer == 1 && result->status == 404 && m_host.ServerAddress(0).isNotEmpty())
            {
                // The beta-code server has no release for us: ask the download server once.
                m_nCheckServer = 0;
                RequestText(InfoFileName(), 1, kInfoMaxBytes);
                return;
            }
            FailCheck("The update server responded with an error ("
                      + (result->status == 404 ? juce::String(kNotFound) : HttpStatusText(result->status)) + ").");
            return;
        }
        if (!HasInfoHeader(result->text))
        {
            FailCheck("The update server's reply could not be understood.");
            return;
        }

        m_offer = ParseAppUpdateInfo(result->text);
        m_bUpdateAppChangeLog = false;
        m_nUpdateAppServer = m_nCheckServer;
        // An offer that RefuseOffer rejects is logged and ends the check as a failure.
        const auto refusal = RefuseOffer(m_offer);
        if (refusal.isNotEmpty())
        {
            m_host.LogLine("<RED>Application update refused: " + refusal);
            FailCheck(refusal);
            return;
        }

        // The changelog is cached under the parsed version's text, not under the raw line from the
        // reply.
        const auto versionText = m_offer.version.ToString();
        if (m_host.ChangelogCached(versionText))
        {
            DebugLogger::Log("App changelog is cached: " + versionText);
            m_bUpdateAppChangeLog = true;
            FinishCheck();
            return;
        }
        RequestText(ChangelogFileName(), 2, kChangelogMaxBytes);
        return;
    }

    if (m_nCheckPhase == 2)
    {
        // Only a whole changelog is cached: never an error page, nor the
        // error text of a reply that broke off.
        if (result->ok && result->status == 200)
        {
            m_host.SaveChangelog(m_offer.version.ToString(), result->text);
            m_bUpdateAppChangeLog = true;
        }
        else
        {
            DebugLogger::Log("App changelog not fetched: "
                             + (result->ok ? "Status code: " + juce::String(result->status) : result->text));
            NoteTimeOut(*result);
        }
        FinishCheck();
    }
}

void AppSelfUpdate::FinishCheck()
{
    // The phase and the checking flag are cleared before EndCall, because EndCall only proceeds
    // when no check is running.
    m_nCheckPhase = 0;
    SaveAppUpdateInfo();
    if (m_bUserInitiated)
        m_host.CloseProgressWindow();
    m_bCheckingAppUpdate = false;
    if (IsAppUpdateNewer() || m_host.IsTestAppUpdate())
        AddAppUpdateNotification();
    else
    {
        m_host.RemoveNotification(kNotificationName);
        if (m_bUserInitiated)
            m_host.ShowAppUpToDateAlert();
    }
    EndCall();
}

void AppSelfUpdate::FailCheck(const juce::String& reason)
{
    m_nCheckPhase = 0;
    // The stored offer is reset to the absent values, so a failed check leaves no earlier offer
    // behind.
    ClearAppUpdateInfo();
    m_bCheckingAppUpdate = false;
    if (m_bUserInitiated)
    {
        m_host.CloseProgressWindow();
        m_host.ShowAppCheckFailedAlert(juce::String(kCheckFailed) + "\n\n" + reason + "\n\n" + kTryLater);
    }
    EndCall();
}

void AppSelfUpdate::EndCall()
{
    // Passes on whether the server answered in time, together with the check's time bound.
    if (!m_bCheckingAppUpdate)
        m_host.CheckAllActiveFirmwareAvailable(!m_bServerSilent, m_checkBound);
}

void AppSelfUpdate::EndAtBound()
{
    if (m_request != nullptr)
        m_request->Abandon();
    m_request.reset();
    m_host.LogLine(UpdateCheckBound::kEndedLine);
    m_bServerSilent = true;
    // In phase 2 the offer is already parsed, so running out of time only drops the changelog.
    if (m_nCheckPhase == 2)
    {
        // The offer is known; only its changelog is left out.
        DebugLogger::Log("App changelog not fetched: the check ran out of time");
        FinishCheck();
        return;
    }
    FailCheck("The update server took too long to answer.");
}

void AppSelfUpdate::NoteTimeOut(const UrlRequestResult& result)
{
    // Only a timed-out request marks the server as silent; other failures leave the flag as it is.
    if (!result.timedOut)
        return;
    m_host.LogLine(kServerSilentLine);
    m_bServerSilent = true;
}

bool AppSelfUpdate::IsAppUpdateNewer() const
{
    VersionNumber build;
    build.Parse(GetBuildVersion());
    // An offer at or below the skipped version is never newer, even in test mode. Comparison
    // ignores branch and date, so an offer with the build's own four numbers is not newer.
    if (m_offer.version <= m_host.SkippedAppVersion())
        return false;
    return m_host.IsTestAppUpdate() || m_offer.version > build;
}

void AppSelfUpdate::SaveAppUpdateInfo()
{
    m_host.SetLastUpdateFetch(juce::Time::currentTimeMillis());
    if (auto* settings = m_host.UpdateSettings())
    {
        settings->setValue("updateAppVersion", m_offer.version.ToString());
        settings->setValue("updateAppFile", m_offer.file);
        settings->setValue("updateAppSize", juce::String(m_offer.size));
        settings->setValue("updateAppMD5", m_offer.md5);
        settings->setValue("updateAppChangeLog", m_bUpdateAppChangeLog ? "1" : "0");
        // "uab" holds the index of the server that answered, so the download goes to that same
        // server.
        settings->setValue("uab", juce::String(m_nUpdateAppServer));
    }
    DebugLogger::Log("updateAppVersion: " + m_offer.version.ToString());
    DebugLogger::Log("updateAppFile: " + m_offer.file);
    DebugLogger::Log("updateAppSize: " + juce::String(m_offer.size));
    DebugLogger::Log("updateAppMD5: " + m_offer.md5);
    DebugLogger::Log("updateAppChangeLog: " + juce::String(m_bUpdateAppChangeLog ? 1 : 0));
    DebugLogger::Log("uab: " + juce::String(m_nUpdateAppServer));
}

void AppSelfUpdate::ClearAppUpdateInfo()
{
    if (auto* settings = m_host.UpdateSettings())
    {
        settings->setValue("updateAppVersion", kAbsentVersion);
        settings->setValue("updateAppFile", "");
        settings->setValue("updateAppSize", "0");
        settings->setValue("updateAppMD5", "");
        settings->setValue("updateAppChangeLog", "0");
        settings->setValue("uab", "0");
    }
}

void AppSelfUpdate::AddAppUpdateNotification()
{
    m_host.AddAppNotification("An application update is available (" + m_offer.version.ToString() + ")",
                              juce::Colour(0xFFBFBFBF));
}

// ---------------------------------------------------------------------------
// The offer and the download

bool AppSelfUpdate::ShowAppUpdateAlert()
{
    m_host.LogLine("[Alert: App Update Available]");
    const auto versionText = m_offer.version.ToString();
    const auto changelog = m_bUpdateAppChangeLog ? m_host.LoadChangelog(versionText) : juce::String();
    // Only a dialog result of 1 starts the download; any other result leaves things as they are.
    if (m_host.ShowAppUpdateOffer(versionText, changelog) != 1)
        return false;

    m_host.SetCommStateDirect(kDownloadState);
    DownloadAppUpdate(true);
    return true;
}

void AppSelfUpdate::DownloadAppUpdate(bool entering)
{
    if (entering)
    {
        DebugLogger::Log("DownloadAppUpdate()");
        m_host.CloseProgressWindow();
        m_host.ShowProgress(kProgressTitle, "Downloading update...");
        // The offer is checked again before anything is fetched, since it may come from stored
        // settings.
        const auto refusal = RefuseOffer(m_offer);
        if (refusal.isNotEmpty())
        {
            // Nothing is fetched for an offer that could not be checked or saved.
            m_nDownloadPhase = 0;
            m_host.CloseProgressWindow();
            FailSave("<RED>Application update refused: " + refusal, refusal);
            return;
        }
        const auto url = m_host.ServerAddress(m_nUpdateAppServer) + m_offer.file;
        if (m_host.IsDevelopBuild())
            DebugLogger::Log("URL request: " + url);
        if (m_request != nullptr)
            m_request->Abandon();
        // The installer goes to a file beside its place as it arrives, never
        // more than its announced size; its MD5 is computed on the way.
        UpdatesFolder().createDirectory();
        auto limits = m_limits;
        // The announced size caps the download, so a longer reply fails instead of filling the
        // disk.
        limits.maxBytes = m_offer.size;
        m_downloadFile = DownloadFile();
        RecordPartialDownload(m_downloadFile);
        m_request = StartUrlDownloadToFile(url, m_host.UserAgentHeader(), m_downloadFile, true, limits);
        m_nDownloadPhase = 1;
        return;
    }

    // Polling: returns until the download request reports that it is done.
    if (m_nDownloadPhase != 1 || m_request == nullptr || !m_request->IsDone())
        return;
    const auto result = m_request;
    m_request.reset();
    m_nDownloadPhase = 0;
    m_host.CloseProgressWindow();
    // Only a whole 200 reply goes on to its checks (which remove the file too).
    if (!result->ok || result->status != 200)
        m_downloadFile.deleteFile();
    // Clearing the file name keeps the destructor from waiting on this download or deleting its
    // file again.
    m_downloadFile = juce::File();
    RecordPartialDownload({});

    // A reply that could not be written locally is reported as a save failure, not as a server
    // failure.
    if (!result->ok && result->text == UrlRequestErrors::kNotSaved)
    {
        FailSave("<RED>Unable to save the update file: " + DownloadFile().getFullPathName(),
                 "The update could not be saved:\n  " + DownloadFile().getFullPathName());
        return;
    }
    if (!result->ok)
    {
        // No reply, or one that broke off, stalled, took too long or ran past
        // the announced size: nothing of it is saved.
        const auto text = juce::String(kRetrieveFailed) + "\n" + kTryLater + "\n\n" + result->text;
        m_host.LogLine("<RED>" + result->text);
        m_host.ShowErrorAlert(text, true);
        m_host.SetErrorState(kRetrieveFailed, 3);
        return;
    }
    if (result->status == 200)
    {
        SaveAppUpdateAndInstall(DownloadFile(), result->fileBytes, result->fileMd5);
        return;
    }
    if (result->status == 404)
    {
        m_host.ShowErrorAlert(juce::String(kServerErrorIntro) + " (" + kNotFound + ")." + "\n" + kTryLater, false);
        m_host.LogLine(juce::String("<RED>") + kNotFound);
        m_host.SetErrorState(kTryLater, 3);
        return;
    }
    const auto firstLine = juce::String(kServerErrorIntro) + " (" + HttpStatusText(result->status) + ").";
    // Other statuses show an excerpt of the server's error page after the status line.
    m_host.ShowErrorAlert(firstLine + "\n" + kTryLater + "\n" + "\n" + ReplyBounds::ErrorPageExcerpt(result->text),
                          true); // logs the message
    m_host.SetErrorState(firstLine, 3);
}

bool AppSelfUpdate::FailSave(const juce::String& logLine, const juce::String& detail)
{
    m_host.LogLine(logLine);
    m_host.SetErrorState(kRetrieveFailed, 3);
    m_host.ErrorMessage("Update error", juce::String(kUpdateErrorIntro) + "\n\n" + detail, false);
    // Always returns false, so callers can return its result directly.
    return false;
}

juce::File AppSelfUpdate::UpdatesFolder() const
{
    return juce::File(m_host.UserDirectory()).getChildFile("Updates");
}

void AppSelfUpdate::RecordPartialDownload(const juce::File& file)
{
    auto* settings = m_host.UpdateSettings();
    if (settings == nullptr)
        return;
    if (file == juce::File())
        settings->removeValue(kPartialDownloadKey);
    else
        settings->setValue(kPartialDownloadKey, file.getFullPathName());
    // On disk before a byte arrives: a kill during the download leaves the record.
    settings->saveIfNeeded();
}

juce::File AppSelfUpdate::DownloadFile() const
{
    // A plain file name never starts with a dot: no offer can be named so.
    return UpdatesFolder().getChildFile(kPartialPrefix + m_offer.file);
}

bool AppSelfUpdate::SaveAppUpdateAndInstall(const juce::File& download, juce::int64 received, const juce::String& hex)
{
    DebugLogger::Log("SaveAppUpdateAndInstall()");
    // Whatever happens, the downloaded file does not stay under its temporary name.
    const DeletedAtScopeEnd cleanUp { download };

    const auto refusal = RefuseOffer(m_offer);
    if (refusal.isNotEmpty())
        return FailSave("<RED>Application update refused: " + refusal, refusal);

    // The byte count measured during the download must equal the announced size exactly.
    if (received != static_cast<juce::int64>(m_offer.size))
    {
        m_host.LogLine("<RED>File size mismatch!");
        m_host.LogLine("<RED>  Expected: " + juce::String(m_offer.size) + " bytes");
        return FailSave("<RED>  Received: " + juce::String(received) + " bytes",
                        "Update file did not download correctly:\n  Expected: " + juce::String(m_offer.size)
                            + " bytes\n  Received: " + juce::String(received) + " bytes");
    }
    // The MD5 computed during the download is compared with the announced one through SameMd5.
    if (!UpdateInfoText::SameMd5(m_offer.md5, hex))
    {
        m_host.LogLine("<RED>Checksum mismatch!");
        m_host.LogLine("<RED>  Expected: " + m_offer.md5);
        return FailSave("<RED>  Calculated: " + hex,
                        "Update file checksum failed:\n  Expected: " + m_offer.md5 + "\n  Calculated: " + hex);
    }

    // The name is one plain file name, so the file lies directly in Updates;
    // checked once more on the resolved folder before anything is moved there.
    const auto folder = UpdatesFolder();
    const auto file = folder.getChildFile(m_offer.file);
    const juce::File resolvedFolder = folder.getLinkedTarget();
    // The target must be a direct child of the Updates folder, both as named and after resolving a
    // link on the folder, and it must not be an existing directory.
    if (!folder.isDirectory() || file.getParentDirectory() != folder
        || resolvedFolder.getChildFile(m_offer.file).getParentDirectory() != resolvedFolder || file.isDirectory())
        return FailSave("<RED>Unable to save the update file: " + file.getFullPathName(),
                        "The update could not be saved in " + folder.getFullPathName() + ".");

    // Synced and renamed into place, then read back: only a file on disk that
    // matches size and MD5 is handed on.
    bool saved = MoveFileSafely(download, file);
    // The size and MD5 are checked again on the moved file, so only what actually reached the disk
    // is accepted.
    saved = saved && file.getSize() == received && UpdateInfoText::SameMd5(m_offer.md5, juce::MD5(file).toHexString());
    if (!saved)
    {
        // A file that fails the read-back is removed rather than handed to the host.
        file.deleteFile();
        return FailSave("<RED>Unable to save the update file: " + file.getFullPathName(),
                        "The update could not be saved:\n  " + file.getFullPathName());
    }

    // The installer is stored, the time of the update is recorded and the launch target is set
    // before the user is told it is ready.
    m_host.StoreInstaller(file);
    if (auto* settings = m_host.UpdateSettings())
        settings->setValue("lastAppUpdate", juce::Time::getCurrentTime().formatted("%Y.%m.%d %H.%M.%S"));
    m_host.SetInstallerToLaunch(file);

    m_host.ShowUpdateReadyAlert(m_offer.version.ToString());
    m_host.CloseProgressWindowForShutdown();
    return true;
}
