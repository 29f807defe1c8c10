#pragma once
// The device states that fetch a model's update from the download server, as a
// state handler of the engine:
//   18 COMM_GET_CHANGELOG           the model's changelog (a failure doesn't stop the update)
//   19 COMM_INITIALIZE_UPDATE_INFO  asks for the update information
//   20 COMM_GET_UPDATE_INFO         its reply goes to the engine's update hooks
//   21 COMM_CHECK_UPDATE_DATA       asks for the firmware image
//   22 COMM_GET_UPDATE_DATA         checks size and MD5; the image goes to the
//                                   engine only when both match, then state 6
// Every request has its own result; one that is given up (time-out, shut-down)
// is abandoned and can't reach a later request or the engine's image.
#include "engine/StateHandler.h"
#include "update/GetUrlThread.h"

#include <juce_core/juce_core.h>

#include <memory>

class DeviceEngine;

class UpdateStates : public StateHandler
{
public:
    static constexpr int kDownloadTimeoutMs = 300001;
    // The alert of an update check that could not get the update information.
    static constexpr const char* kInfoFailedTitle = "Firmware update check failed";
    // The status line after an update information that can't be used.
    static constexpr const char* kOfferRefused = "The update information can't be used.";

    explicit UpdateStates(DeviceEngine& engine);
    ~UpdateStates() override;

    bool HandlesState(int state) const override;
    void InitState(int state) override;
    void RunState(int state) override;

    // How long a request may take in its state before it counts as failed (the
    // image download and, as an overall bound, the two text requests), and the
    // connect and stall bounds of each request. Tests shorten them.
    void SetDownloadTimeoutMs(int ms) { m_nDownloadTimeoutMs = ms; }
    void SetRequestLimits(const UrlRequestLimits& limits) { m_limits = limits; }

    // The dispatch of an update-information reply to the engine's hooks.
    void HandleUpdateInfoResponse(int status, const juce::String& text);

    // Where a copy of the image goes with the save-copy flag on.
    static juce::File SavedImageFile();

private:
    // Entry of states 18 and 19: status, progress, the offer cleared.
    void BeginFetch(const juce::String& text);
    void GetChangelog(bool entry);
    void GetUpdateInfo(bool entry);
    void GetUpdateData(bool entry);
    // The update information could not be had: the error state with `status`
    // and an alert that says why.
    void InfoNotFetched(const juce::String& status, const juce::String& reason);
    // The update information can't be used (`reason` says why): said, and
    // nothing else happens.
    void OfferRefused(const juce::String& reason);
    void ParseUpdateInfo(const juce::String& text);
    void OnOldVersionReply(const juce::String& text);
    bool CheckImage(const juce::MemoryBlock& image);
    void UpdateFileFailed(const juce::String& title, const juce::String& message, int stateAfter);
    // Ends a download that failed after the tracker recorded its start.
    void DownloadEnded();
    // Asks for `url`; a body longer than `maxBytes` ends the request.
    void Request(const juce::String& url, UrlRequestKind kind, size_t maxBytes);
    void AbandonRequest();
    // The finished request's result, or null while it runs (or none was made).
    std::shared_ptr<UrlRequestResult> TakeResult();

    DeviceEngine& m_engine;
    std::shared_ptr<UrlRequestResult> m_request;
    int m_nDownloadTimeoutMs = kDownloadTimeoutMs;
    UrlRequestLimits m_limits;
};
