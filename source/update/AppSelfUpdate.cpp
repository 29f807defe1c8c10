#include "update/AppSelfUpdate.h"

#include "support/DebugLogger.h"
#include "support/SafeFile.h"
#include "support/Utilities.h"

namespace
{
const char* const kAppFileBase = "QVPlatformUpdater";
const char* const kProgressTitle = "App Update";
const char* const kUpdateErrorIntro = "An error was encounter while attempting to update this application.";
const char* const kServerErrorIntro = "An error was received from the update server";
const char* const kRetrieveFailed = "Unable to retrieve update file.";

bool IsLowerHex32(const juce::String& text)
{
    return text.length() == 32 && text.containsOnly("0123456789abcdef");
}

// A value is everything after the line's first ":".
juce::String ValueOf(const juce::String& line)
{
    return line.fromFirstOccurrenceOf(":", false, false);
}
} // namespace

AppSelfUpdate::AppSelfUpdate(Host& host) : m_host(host) {}

AppSelfUpdate::~AppSelfUpdate()
{
    if (m_request != nullptr)
        m_request->Abandon();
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
    return reply.substring(0, header.length()).equalsIgnoreCase(header);
}

AppSelfUpdate::Offer AppSelfUpdate::ParseAppUpdateInfo(juce::String text)
{
    juce::String lines[5];
    for (auto& line : lines)
        line = PopToken(text, "\r\n");

    Offer offer;
    offer.version.Parse(lines[1]);
    offer.file = ValueOf(lines[2]);
    offer.size = ValueOf(lines[3]).getIntValue();
    offer.md5 = ValueOf(lines[4]);
    return offer;
}

bool AppSelfUpdate::IsPlainFileName(const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 255
        && name.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") && !name.startsWith(".")
        && !name.contains("..");
}

juce::String AppSelfUpdate::RefuseOffer(const Offer& offer)
{
    if (!IsPlainFileName(offer.file))
        return "the installer's name \"" + SanitizeUtf8(offer.file).replaceCharacters("\r\n\t", "   ")
             + "\" is not a plain file name";
    if (offer.size <= 0)
        return "the installer's size is missing";
    if (!IsLowerHex32(offer.md5))
        return "the installer's MD5 is missing";
    return {};
}

// ---------------------------------------------------------------------------
// The check

void AppSelfUpdate::RequestText(const juce::String& file, int phase)
{
    m_strCheckFile = file;
    const auto url = m_host.ServerAddress(m_nCheckServer) + file;
    if (m_host.IsDevelopBuild())
        DebugLogger::Log("URL request: " + url);
    if (m_request != nullptr)
        m_request->Abandon();
    m_request = StartUrlRequest(url, m_host.UserAgentHeader(), UrlRequestKind::Text, true);
    m_nCheckPhase = phase;
}

void AppSelfUpdate::CheckForNewAppUpdate(bool start, bool userInitiated)
{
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
        if (m_bCheckingAppUpdate)
            return;
        m_bCheckingAppUpdate = true;
        m_nCheckServer = m_host.IsBetaMode() ? 1 : 0;
        m_bUserInitiated = userInitiated;
        DebugLogger::Log("CheckForNewAppUpdate( " + juce::String(m_nCheckServer) + " )");
        m_host.SetLastUpdateFetch(juce::Time::currentTimeMillis());
        if (m_bUserInitiated)
        {
            m_host.CloseProgressWindow();
            m_host.ShowProgress(kProgressTitle, "Checking for new version...");
        }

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
        RequestText(InfoFileName(), 1);
        return;
    }

    if (!m_bUserInitiated && userInitiated)
    {
        m_bUserInitiated = true;
        m_host.ShowProgress(kProgressTitle, "Checking for new version...");
    }
    if (!m_bCheckingAppUpdate || m_request == nullptr || !m_request->IsDone())
        return;

    const auto result = m_request;
    m_request.reset();

    if (m_nCheckPhase == 1)
    {
        if (result->status != 200)
        {
            DebugLogger::Log("Error: Server responded: " + juce::String(result->status));
            if (result->status != 404)
                DebugLogger::Log(result->text);
            if (m_nCheckServer == 1 && result->status == 404 && m_host.ServerAddress(0).isNotEmpty())
            {
                // The beta-code server has no release for us: ask the download server once.
                m_nCheckServer = 0;
                RequestText(InfoFileName(), 1);
                return;
            }
            FailCheck();
            return;
        }
        if (!HasInfoHeader(result->text))
        {
            FailCheck();
            return;
        }

        m_offer = ParseAppUpdateInfo(result->text);
        m_bUpdateAppChangeLog = false;
        m_nUpdateAppServer = m_nCheckServer;
        const auto refusal = RefuseOffer(m_offer);
        if (refusal.isNotEmpty())
        {
            m_host.LogLine("<RED>Application update refused: " + refusal + ".");
            FailCheck();
            return;
        }

        const auto versionText = m_offer.version.ToString();
        if (m_host.ChangelogCached(versionText))
        {
            DebugLogger::Log("App changelog is cached: " + versionText);
            m_bUpdateAppChangeLog = true;
            FinishCheck();
            return;
        }
        RequestText(ChangelogFileName(), 2);
        return;
    }

    if (m_nCheckPhase == 2)
    {
        // Only a real changelog is cached, never an error page.
        if (result->status == 200)
        {
            m_host.SaveChangelog(m_offer.version.ToString(), result->text);
            m_bUpdateAppChangeLog = true;
        }
        FinishCheck();
    }
}

void AppSelfUpdate::FinishCheck()
{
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

void AppSelfUpdate::FailCheck()
{
    m_nCheckPhase = 0;
    ClearAppUpdateInfo();
    if (m_bUserInitiated)
        m_host.CloseProgressWindow();
    m_bCheckingAppUpdate = false;
    EndCall();
}

void AppSelfUpdate::EndCall()
{
    if (!m_bCheckingAppUpdate)
        m_host.CheckAllActiveFirmwareAvailable();
}

bool AppSelfUpdate::IsAppUpdateNewer() const
{
    VersionNumber build;
    build.Parse(GetBuildVersion());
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
        const auto refusal = RefuseOffer(m_offer);
        if (refusal.isNotEmpty())
        {
            // Nothing is fetched for an offer that could not be checked or saved.
            m_nDownloadPhase = 0;
            m_host.CloseProgressWindow();
            FailSave("<RED>Application update refused: " + refusal + ".", "The update information is incomplete: "
                                                                               + refusal + ".");
            return;
        }
        const auto url = m_host.ServerAddress(m_nUpdateAppServer) + m_offer.file;
        if (m_host.IsDevelopBuild())
            DebugLogger::Log("URL request: " + url);
        if (m_request != nullptr)
            m_request->Abandon();
        m_request = StartUrlRequest(url, m_host.UserAgentHeader(), UrlRequestKind::Bytes, true);
        m_nDownloadPhase = 1;
        return;
    }

    if (m_nDownloadPhase != 1 || m_request == nullptr || !m_request->IsDone())
        return;
    const auto result = m_request;
    m_request.reset();
    m_nDownloadPhase = 0;
    m_host.CloseProgressWindow();

    if (result->status == 200)
    {
        SaveAppUpdateAndInstall(result->data);
        return;
    }
    if (result->status == 404)
    {
        const auto notFound = HttpStatusText(404);
        m_host.ShowErrorAlert(juce::String(kServerErrorIntro) + " (" + notFound + ")." + "\n" + "Please try again later.",
                              false);
        m_host.LogLine("<RED>" + notFound);
        m_host.SetErrorState("Please try again later.", 3);
        return;
    }
    // No reply at all (status 0) carries the request's own error text.
    const auto cause = result->status > 0 ? HttpStatusText(result->status) : juce::String("no reply");
    const auto text = juce::String(kServerErrorIntro) + " (" + cause + ")." + "\n" + "Please try again later." + "\n"
                    + "\n" + result->text;
    m_host.ShowErrorAlert(text, true);
    m_host.SetErrorState(text, 3);
}

bool AppSelfUpdate::FailSave(const juce::String& logLine, const juce::String& detail)
{
    m_host.LogLine(logLine);
    m_host.SetErrorState(kRetrieveFailed, 3);
    m_host.ErrorMessage("Update error", juce::String(kUpdateErrorIntro) + "\n\n" + detail, false);
    return false;
}

juce::File AppSelfUpdate::UpdatesFolder() const
{
    return juce::File(m_host.UserDirectory()).getChildFile("Updates");
}

bool AppSelfUpdate::SaveAppUpdateAndInstall(const juce::MemoryBlock& data)
{
    DebugLogger::Log("SaveAppUpdateAndInstall()");

    const auto refusal = RefuseOffer(m_offer);
    if (refusal.isNotEmpty())
        return FailSave("<RED>Application update refused: " + refusal + ".",
                        "The update information is incomplete: " + refusal + ".");

    const auto received = static_cast<juce::int32>(data.getSize());
    if (received != m_offer.size)
    {
        m_host.LogLine("<RED>File size mismatch!");
        m_host.LogLine("<RED>  Expected: " + juce::String(m_offer.size) + " bytes");
        return FailSave("<RED>  Received: " + juce::String(received) + " bytes",
                        "Update file did not download correctly:\n  Expected: " + juce::String(m_offer.size)
                            + " bytes\n  Received: " + juce::String(received) + " bytes");
    }
    const auto hex = juce::MD5(data).toHexString();
    if (hex != m_offer.md5)
    {
        m_host.LogLine("<RED>Checksum mismatch!");
        m_host.LogLine("<RED>  Expected: " + m_offer.md5);
        return FailSave("<RED>  Calculated: " + hex,
                        "Update file checksum failed:\n  Expected: " + m_offer.md5 + "\n  Calculated: " + hex);
    }

    // The name is one plain file name, so the file lies directly in Updates;
    // checked once more on the resolved folder before anything is written.
    const auto folder = UpdatesFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile(m_offer.file);
    const juce::File resolvedFolder = folder.getLinkedTarget();
    if (!folder.isDirectory() || file.getParentDirectory() != folder
        || resolvedFolder.getChildFile(m_offer.file).getParentDirectory() != resolvedFolder || file.isDirectory())
        return FailSave("<RED>Unable to save the update file: " + file.getFullPathName(),
                        "The update could not be saved in " + folder.getFullPathName() + ".");

    // Written beside the target, synced and renamed into place, then read back:
    // only a file on disk that matches size and MD5 is handed on.
    bool saved = WriteFileSafely(file, data);
    if (saved)
    {
        juce::MemoryBlock written;
        saved = file.loadFileAsData(written) && written.getSize() == data.getSize() && juce::MD5(written).toHexString() == m_offer.md5;
    }
    if (!saved)
    {
        file.deleteFile();
        return FailSave("<RED>Unable to save the update file: " + file.getFullPathName(),
                        "The update could not be saved:\n  " + file.getFullPathName());
    }

    m_host.StoreInstaller(file);
    if (auto* settings = m_host.UpdateSettings())
        settings->setValue("lastAppUpdate", juce::Time::getCurrentTime().formatted("%Y.%m.%d %H.%M.%S"));
    m_host.SetInstallerToLaunch(file);

    m_host.ShowUpdateReadyAlert(m_offer.version.ToString());
    m_host.CloseProgressWindowForShutdown();
    return true;
}
