/*
 * Runs the engine's update states: the changelog, then the update information, then the firmware
 * image, each fetched as an asynchronous URL request. InitState runs a state's entry step, which
 * starts a request, and RunState polls that request on each call through TakeResult until it is
 * done. Replies fill the engine's shared m_updateInfo. An offer is judged by UpdateInfoText before
 * anything is shown or fetched, and the image is checked for size and MD5 before the engine gets
 * it for flashing. Failures end in the idle state with an alert, and a failed download is passed
 * to the tracker so it is not taken for an interrupted update.
 */
#include "update/UpdateStates.h"

#include "engine/DeviceEngine.h"
#include "update/KeyFileCheck.h"
#include "update/ReplyBounds.h"
#include "update/UpdateInfoText.h"
#include "update/UpdateStateTracker.h"
#include "support/Utilities.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
constexpr int kSaveBufferBytes = 32768;
const char* const kUpdateErrorIntro = "An error was encounter while attempting to update the device.";
const char* const kFileNotRetrieved = "Unable to retrieve update file.";
const char* const kNoConnection = "Unable to connect to update server.";
constexpr int kLoggedReplyChars = 512;
} // namespace

UpdateStates::UpdateStates(DeviceEngine& engine) : m_engine(engine)
{
    // The shared limits start with the download timeout; Request derives its own limits from them
    // for each call.
    m_limits.totalTimeoutMs = m_nDownloadTimeoutMs;
}

UpdateStates::~UpdateStates()
{
    // Abandons a request still running when these states are destroyed.
    AbandonRequest();
}

bool UpdateStates::HandlesState(int state) const
{
    // One contiguous range of engine states. InitState and RunState each act on only some of them.
    return state >= COMM_GET_CHANGELOG && state <= COMM_GET_UPDATE_DATA;
}

void UpdateStates::InitState(int state)
{
    // Entry steps. The changelog state starts its own request, while the update information and
    // the image are entered through INITIALIZE_UPDATE_INFO and CHECK_UPDATE_DATA, which start the
    // request and switch to their polling state.
    switch (state)
    {
        case COMM_GET_CHANGELOG: GetChangelog(true); break;
        case COMM_INITIALIZE_UPDATE_INFO: GetUpdateInfo(true); break;
        case COMM_CHECK_UPDATE_DATA: GetUpdateData(true); break;
        default: break;
    }
}

void UpdateStates::RunState(int state)
{
    // Polling steps. The changelog state is polled under the same state it started in; the other
    // two are reached from their entry states.
    switch (state)
    {
        case COMM_GET_CHANGELOG: GetChangelog(false); break;
        case COMM_GET_UPDATE_INFO: GetUpdateInfo(false); break;
        case COMM_GET_UPDATE_DATA: GetUpdateData(false); break;
        default: break;
    }
}

juce::File UpdateStates::SavedImageFile()
{
    // Fixed path in the home folder where a copy of the downloaded image is written when saveCopy
    // is set.
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("pellix_update.bin");
}

// ---------------------------------------------------------------------------
// Requests

void UpdateStates::Request(const juce::String& url, UrlRequestKind kind, size_t maxBytes)
{
    // Only one request is in flight at a time: a new one abandons any earlier one first.
    AbandonRequest();
    if (m_engine.IsDevelopBuild())
        m_engine.DebugLogger::Log(juce::String("URL request:") + " " + url);
    // The reply size is bounded by maxBytes for this request, while the total timeout is always
    // the download timeout, whatever m_limits holds.
    auto limits = ReplyBounds::Text(m_limits, maxBytes);
    limits.totalTimeoutMs = m_nDownloadTimeoutMs;
    m_request = StartUrlRequest(url, m_engine.m_strUserAgent, kind, true, limits);
}

void UpdateStates::AbandonRequest()
{
    if (m_request != nullptr)
        m_request->Abandon();
    m_request.reset();
}

std::shared_ptr<UrlRequestResult> UpdateStates::TakeResult()
{
    // Gives nullptr while there is no request or it is not done. Once it is done, the request is
    // handed over and m_request is cleared, so each reply is taken only once.
    if (m_request == nullptr || !m_request->IsDone())
        return nullptr;
    auto result = std::move(m_request);
    m_request.reset();
    return result;
}

void UpdateStates::BeginFetch(const juce::String& text)
{
    m_engine.Log(text, false);
    m_engine.AddLogLine(text, true);
    m_engine.ShowDeviceUpdateProgress(text, -1.0f);
    // The offer is read anew.
    auto& info = m_engine.m_updateInfo;
    // Clearing the offer's values before every fetch keeps an earlier offer from being used when
    // this fetch fails or parses short.
    info.size = 0;
    info.version.clear();
    info.file.clear();
    info.md5.clear();
    m_engine.Log(" - " + info.baseAddress + info.infoFile, false);
}

// ---------------------------------------------------------------------------
// State 18: the changelog

void UpdateStates::GetChangelog(bool entry)
{
    auto& info = m_engine.m_updateInfo;
    if (entry)
    {
        BeginFetch("Retrieving changelog...");
        Request(info.baseAddress + info.changelogFile, UrlRequestKind::Text, ReplyBounds::kChangelogBytes);
        return;
    }

    const auto result = TakeResult();
    if (result == nullptr)
        return;
    m_engine.Log("Status code: " + juce::String(result->status), false);
    // Only a 200 reply is a changelog; an error page is not kept as one.
    if (result->ok && result->status == 200)
    {
        m_engine.Log("Size: " + juce::String(result->text.length()), false);
        info.changelogFetched = true;
        info.changelogText = result->text;
    }
    else
    {
        m_engine.Log("Server response: " + result->text.substring(0, kLoggedReplyChars), false);
        info.changelogFetched = false;
    }
    if (result->timedOut)
    {
        // The server is not answering: the update information is not asked
        // for, to wait for it as long again.
        InfoNotFetched("Unable to retrieve update info.", result->text);
        return;
    }
    // Whether or not the changelog came, the update information is asked for next.
    m_engine.SetState(COMM_INITIALIZE_UPDATE_INFO, false);
}

// ---------------------------------------------------------------------------
// States 19 and 20: the update information

void UpdateStates::GetUpdateInfo(bool entry)
{
    auto& info = m_engine.m_updateInfo;
    if (entry)
    {
        BeginFetch("Verifying update info...");
        Request(info.baseAddress + info.infoFile, UrlRequestKind::Text, ReplyBounds::kUpdateInfoBytes);
        m_engine.SetState(COMM_GET_UPDATE_INFO, false);
        return;
    }

    const auto result = TakeResult();
    if (result == nullptr)
        return;
    if (!result->ok)
    {
        info.changelogFetched = false;
        m_engine.Log("Server response: " + result->text, false);
        // A failure with no positive status and the no-stream error text means no connection was
        // made at all. The user then gets a plain sentence instead of the error text.
        const bool unreachable = result->status <= 0 && result->text == UrlRequestErrors::kNoStream;
        InfoNotFetched("Unable to retrieve update info.",
                       unreachable ? juce::String("The update server could not be reached.") : result->text);
        return;
    }
    m_engine.Log("Status code: " + juce::String(result->status), false);
    // The start of the reply is enough to see what came; a whole long one in
    // the log would hold up the window.
    m_engine.Log("Server response: " + result->text.substring(0, kLoggedReplyChars), false);
    m_engine.Log("Size: " + juce::String(result->text.length()), false);
    HandleUpdateInfoResponse(result->status, result->text);
}

void UpdateStates::HandleUpdateInfoResponse(int status, const juce::String& text)
{
    using UpdateInfoText::ReplyKind;
    auto& info = m_engine.m_updateInfo;
    // 404s and other statuses go to the engine's own handlers. Only a 200 carrying the
    // update-information header reaches the parsing below.
    switch (UpdateInfoText::Classify(status, text))
    {
        case ReplyKind::NotFound: m_engine.OnUpdateFileNotFound(status, text); return;
        case ReplyKind::ServerError: m_engine.OnUpdateServerError(status, text); return;
        case ReplyKind::Empty: InfoNotFetched(kNoConnection, "The update server sent an empty reply."); return;
        case ReplyKind::OldVersion: OnOldVersionReply(text); return;
        case ReplyKind::Unintelligible:
            InfoNotFetched("Unintelligible response from server.", "The update server's reply could not be understood.");
            return;
        case ReplyKind::UpdateInfo: break;
    }

    // The lenient parse fills m_updateInfo first, so the engine and the log see what the server
    // sent even when the strict check below refuses it.
    ParseUpdateInfo(text);
    m_engine.OnUpdateInfoParsed();
    m_engine.DebugLogger::Log("[" + info.file + "]");
    m_engine.DebugLogger::Log("[" + info.version + "]");
    m_engine.DebugLogger::Log("[" + juce::String(info.size) + "]");
    // A missing version counts as a failed fetch rather than a refused offer.
    if (info.version.isEmpty())
    {
        InfoNotFetched(kNoConnection, "The update information names no version.");
        return;
    }
    // An offer that can't be used is said before anything is shown, asked
    // or backed up for it.
    const auto refusal = UpdateInfoText::RefuseUpdateInfo(text);
    if (refusal.isNotEmpty())
    {
        OfferRefused(refusal);
        return;
    }
    m_engine.Log("<BLUE>" + info.version, false);
    // An offer gets here only after RefuseUpdateInfo accepted it, so the version being compared is
    // well formed.
    if (m_engine.IsUpdateNeeded())
        m_engine.OnUpdateAvailable();
    else
        m_engine.OnDeviceUpToDate();
}

void UpdateStates::InfoNotFetched(const juce::String& status, const juce::String& reason)
{
    // The error line gives way to the idle status at once: the alert says it.
    m_engine.ReportError(status, COMM_STATE_IDLE);
    m_engine.ErrorMessage(kInfoFailedTitle,
                          juce::String("The update information could not be fetched.") + "\n\n" + reason + "\n\n"
                              + "Please try again later.",
                          true);
}

void UpdateStates::OfferRefused(const juce::String& reason)
{
    // Clearing the forced flag stops a later BeginUpdate from recording an update as forced
    // because of this refused offer.
    m_engine.m_bForcedUpdate = false;
    m_engine.Log("<RED>" + reason, false);
    m_engine.ReportError(kOfferRefused, COMM_STATE_IDLE);
    m_engine.ErrorMessage(kInfoFailedTitle,
                          juce::String("The update information from the server can't be used, so nothing was "
                                       "changed.")
                              + "\n\n" + reason + "\n\n" + "Please try again later.",
                          true);
}

void UpdateStates::ParseUpdateInfo(const juce::String& text)
{
    const auto parsed = UpdateInfoText::ParseLenient(text);
    m_engine.DebugLogger::Log("header:" + parsed.header);
    m_engine.DebugLogger::Log("version:" + parsed.version);
    if (parsed.file.isNotEmpty())
        m_engine.DebugLogger::Log("FILE [" + parsed.file + "]");
    if (parsed.hasSize)
        m_engine.DebugLogger::Log("SIZE [" + juce::String(parsed.size) + "]");
    if (parsed.hasMd5)
        m_engine.DebugLogger::Log("MD5 [" + parsed.md5 + "]");
    // A few are worth a look; thousands would only hold up the window.
    constexpr int kUnknownLinesLogged = 20;
    // With 25 unknown lines, for example, 20 are logged and then one "unknown: 5 more lines".
    for (int i = 0; i < juce::jmin(parsed.unknown.size(), kUnknownLinesLogged); ++i)
        m_engine.DebugLogger::Log("unknown [" + parsed.unknown[i] + "]");
    if (parsed.unknown.size() > kUnknownLinesLogged)
        m_engine.DebugLogger::Log("unknown: " + juce::String(parsed.unknown.size() - kUnknownLinesLogged)
                                  + " more lines");

    auto& info = m_engine.m_updateInfo;
    info.version = parsed.version;
    info.file = parsed.file;
    info.size = parsed.size;
    info.md5 = parsed.md5;
}

void UpdateStates::OnOldVersionReply(const juce::String& text)
{
    juce::String header, message;
    // The first line is only logged; the rest of the reply is shown to the user and set as the
    // error.
    UpdateInfoText::SplitOldVersion(text, header, message);
    m_engine.DebugLogger::Log("header:" + header);
    m_engine.ShowMessageBox("Error", message);
    m_engine.SetErrorState(message, COMM_STATE_IDLE);
}

// ---------------------------------------------------------------------------
// States 21 and 22: the firmware image

void UpdateStates::GetUpdateData(bool entry)
{
    auto& info = m_engine.m_updateInfo;
    if (entry)
    {
        if (m_engine.m_bShuttingDown)
        {
            // The tool is closing: nothing is downloaded, nothing flashed.
            m_engine.SetState(COMM_STATE_IDLE, false);
            return;
        }
        const juce::String text = "Retrieving update...";
        m_engine.Log(text, false);
        m_engine.AddLogLine(text, true);
        m_engine.ShowDeviceUpdateProgress(text, -1.0f);

        // Without a known size and MD5 an image can't be checked, a file name
        // that is not one plain name can't be asked for, and an image larger
        // than the pedal's flash can't be written: nothing is fetched then.
        const auto missing = UpdateInfoText::RefuseOffer(UpdateInfoText::kFirmwareOffer, info.version, info.file,
                                                         juce::String(info.size), info.md5);
        if (missing.isNotEmpty())
        {
            m_engine.m_bForcedUpdate = false;
            UpdateFileFailed("Update error", juce::String(kUpdateErrorIntro) + "\n\n" + missing, COMM_STATE_IDLE);
            return;
        }

        // The tracker stores the device's current version as "from" and the offer's as "to" before
        // the request starts. The forced flag is cleared right after, so it applies to this update
        // only.
        if (auto* tracker = m_engine.GetUpdateTracker())
            tracker->BeginUpdate(UpdateStateTracker::UPDATE_STATE_STARTED, m_engine.m_deviceVersion.ToString(),
                                 info.version, m_engine.m_bForcedUpdate, m_engine.m_bRecoveryMode);
        m_engine.m_bForcedUpdate = false;
        m_engine.Log(" - " + info.baseAddress + info.file, false);
        // No more than the announced size is taken.
        Request(info.baseAddress + KeyFileCheck::EncodePathSegment(info.file), UrlRequestKind::Bytes, info.size);
        m_engine.SetState(COMM_GET_UPDATE_DATA, false);
        return;
    }

    if (m_engine.m_bShuttingDown)
    {
        // Closing while the image downloads: give it up; "Update" is never sent.
        AbandonRequest();
        m_engine.SetState(COMM_STATE_IDLE, false);
        return;
    }

    auto result = TakeResult();
    // A request still running is given up once the time in this state reaches the download
    // timeout, besides the total timeout the request was given.
    const bool timedOut = result == nullptr && m_engine.m_msInState >= m_nDownloadTimeoutMs;
    if (result == nullptr && !timedOut)
        return;
    if (timedOut)
        AbandonRequest();

    if (timedOut || !result->ok)
    {
        // A timeout leaves the result null, so its reason comes from the time-limit text rather
        // than from a reply.
        const juce::String reason = timedOut ? juce::String(UrlRequestErrors::kTimeLimit) : result->text;
        DownloadEnded();
        m_engine.Log("<RED>" + reason, false);
        m_engine.SetErrorState(kFileNotRetrieved, COMM_STATE_IDLE);
        // The error line gives way to the idle status at once: the alert says why.
        m_engine.ErrorMessage(kFileNotRetrieved,
                              juce::String("The update file could not be downloaded.") + "\n\n" + reason + "\n\n"
                                  + "Please try again later.",
                              true);
        return;
    }

    if (result->status != 200)
    {
        // A non-200 reply is an error page. The alert quotes its status and an excerpt, and
        // UpdateFileFailed clears the offer and tells the tracker.
        UpdateFileFailed(kFileNotRetrieved,
                         "The update server responded with the following error:\n\n" + HttpStatusText(result->status)
                             + "\n\n\nMessage contents:\n\n" + ReplyBounds::ErrorPageExcerpt(result->text),
                         COMM_STATE_IDLE);
        return;
    }

    m_engine.Log("  " + juce::String(static_cast<juce::int64>(result->data.getSize())) + " bytes", false);
    // CheckImage shows its own alert and clears state when it refuses the image.
    if (!CheckImage(result->data))
        return;

    if (info.saveCopy)
    {
        const auto file = SavedImageFile();
        // Any earlier copy is deleted first; if the file can't be opened, no data is written to
        // it.
        file.deleteFile();
        juce::FileOutputStream out(file, kSaveBufferBytes);
        if (out.openedOk())
            out.write(result->data.getData(), result->data.getSize());
        m_engine.Log(juce::String("<RED>") + "Saved.", false);
    }

    // The image moves into the engine, the tick is set to 100, and flashing goes on in
    // COMM_LOAD_BIN_FILE.
    m_engine.m_firmwareImage = std::move(result->data);
    m_engine.m_nTickMs = 100;
    m_engine.SetState(COMM_LOAD_BIN_FILE, false);
}

bool UpdateStates::CheckImage(const juce::MemoryBlock& image)
{
    const auto& info = m_engine.m_updateInfo;
    const auto received = static_cast<juce::int64>(image.getSize());
    // Size is checked before hashing: for example, 123456 bytes expected against 123400 received
    // stops here.
    if (static_cast<juce::int64>(info.size) != received)
    {
        UpdateFileFailed("Update error",
                         juce::String(kUpdateErrorIntro) + "\n\n" + "Update file did not download correctly:" + "\n"
                             + "  " + "Expected:" + " " + juce::String(info.size) + " bytes" + "\n" + "  "
                             + "Received:" + " " + juce::String(received) + " bytes",
                         COMM_STATE_IDLE);
        return false;
    }
    const auto computed = juce::MD5(image).toHexString();
    // SameMd5 ignores letter case, so upper-case digits from the server match juce::MD5's hex
    // text. A malformed expected MD5 never matches.
    if (!UpdateInfoText::SameMd5(info.md5, computed))
    {
        UpdateFileFailed("Update error",
                         juce::String(kUpdateErrorIntro) + "\n\n" + "Update file checksum failed:" + "\n" + "  "
                             + "Expected:" + " " + info.md5 + "\n" + "  " + "Calculated:" + " " + computed,
                         COMM_STATE_IDLE);
        return false;
    }
    return true;
}

void UpdateStates::DownloadEnded()
{
    // A failed download leaves nothing to program, and the tracker must not
    // take it for an update that was cut short.
    m_engine.m_firmwareImage.reset();
    if (auto* tracker = m_engine.GetUpdateTracker())
        tracker->DownloadFailed();
}

void UpdateStates::UpdateFileFailed(const juce::String& title, const juce::String& message, int stateAfter)
{
    DownloadEnded();
    // The whole message goes to the log once, with the alert.
    m_engine.Log("<RED>" + message.upToFirstOccurrenceOf("\n", false, false), false);
    m_engine.SetErrorState(kFileNotRetrieved, stateAfter);
    // The offer is cleared for the target device, and that device is remembered as the one whose
    // download failed.
    const int device = static_cast<int>(m_engine.m_nTargetDevice);
    m_engine.ClearAvailableUpdate(device);
    m_engine.m_nFailedDownloadDevice = device;
    m_engine.ErrorMessage(title, message, true);
}
