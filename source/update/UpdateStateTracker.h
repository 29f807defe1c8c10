#pragma once
// Per pedal model, how far the current firmware update has come, kept in the
// settings store so that the next run can tell what an interrupted run was
// doing; milestones and interruptions are reported as events.
//
// Keys (per model: "<prefix>_<name>"): ActiveUpdateState, ActiveSerial,
// ActiveVersion, UpdatingFrom, UpdatingTo, ForcedUpdate, RecoveryUpdate; and
// the global LastActiveDevice, LastActiveSerial, LastActiveVersion. The state
// is stored before any report is sent. Reports are queued and sent from a
// worker in their order (EventReportQueue): a state change never waits for
// the web server.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class EventLogClient;

class UpdateStateTracker
{
public:
    enum UpdateState
    {
        UPDATE_STATE_NONE = 0,
        UPDATE_STATE_FIRST_CONNECT = 1,
        UPDATE_STATE_STARTED = 2,
        UPDATE_STATE_ERASING = 3,
        UPDATE_STATE_PROGRAMMING = 4,
        UPDATE_STATE_VERIFYING = 5,
        UPDATE_STATE_VERIFIED = 6,
        UPDATE_STATE_COMPLETE = 7,
        UPDATE_STATE_CLOSED_STARTED = 8,
        UPDATE_STATE_CLOSED_ERASING = 9,
        UPDATE_STATE_CLOSED_PROGRAMMING = 10,
        UPDATE_STATE_CLOSED_VERIFYING = 11,
        UPDATE_STATE_VERIFY_FAILED = 12,
        UPDATE_STATE_IDLE = 13
    };

    // Reports go to `eventUrl`; `extraQuery` is the system-information query.
    // Reads the stored state and reports an update that an earlier run left
    // unfinished.
    UpdateStateTracker(juce::PropertiesFile* settings, const juce::String& extraQuery, bool beta, bool debug,
                       const juce::String& modelName, const juce::String& eventUrl);
    ~UpdateStateTracker();

    void SetState(int state);
    void BeginUpdate(int state, const juce::String& fromVersion, const juce::String& toVersion, bool forced,
                     bool recovery);
    void SetActiveDevice(const juce::String& serial, const juce::String& version);
    void AppClosedDuringUpdate();
    // The image download failed before anything was flashed: the update is
    // over, so no later run may report it as cut short.
    void DownloadFailed();

    int GetState() const { return m_nState; }
    const juce::String& KeyPrefix() const { return m_strKeyPrefix; }
    EventLogClient& Events() { return *m_pEventClient; }

private:
    juce::String Key(const char* name) const { return m_strKeyPrefix + "_" + name; }
    void ReportEvent(juce::String event, const juce::String& fw);
    void ReportPlainEvent(const juce::String& event);

    juce::PropertiesFile* m_pSettings;
    std::unique_ptr<EventLogClient> m_pEventClient;
    int m_nState = UPDATE_STATE_NONE;
    juce::String m_strSerial;
    juce::String m_strVersion;
    juce::String m_strKeyPrefix;
};
