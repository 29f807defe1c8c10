/*
 * Keeps one pedal model's firmware-update progress in the settings store, under keys prefixed by
 * the model name, and turns state changes into queued event reports. The constructor reads the
 * stored state first: a state left in a flashing phase or a closed-during phase means an earlier
 * run stopped mid-update, so it is reported and set to idle. Later calls move the state on.
 * BeginUpdate stores the versions and flags before the state, SetActiveDevice settles the state
 * when a pedal connects, and AppClosedDuringUpdate turns a flashing phase into its closed twin.
 * Every SetState writes and saves the setting before it reports anything.
 */
#include "update/UpdateStateTracker.h"

#include "support/VersionNumber.h"
#include "update/EventLogClient.h"

namespace
{
// Maps a stored state to the event text a later run reports for it. States that mean no
// interrupted update give nullptr, which the constructor takes as nothing to report.
const char* CrashEventText(int state)
{
    switch (state)
    {
        case UpdateStateTracker::UPDATE_STATE_STARTED: return "Update START CRASH";
        case UpdateStateTracker::UPDATE_STATE_ERASING: return "Update ERASE CRASH";
        case UpdateStateTracker::UPDATE_STATE_PROGRAMMING: return "Update PROGRAMMING CRASH";
        case UpdateStateTracker::UPDATE_STATE_VERIFYING: return "Update VERIFY CRASH";
        case UpdateStateTracker::UPDATE_STATE_CLOSED_STARTED: return "Update app CLOSED during UPDATE";
        case UpdateStateTracker::UPDATE_STATE_CLOSED_ERASING: return "Update app CLOSED during ERASE";
        case UpdateStateTracker::UPDATE_STATE_CLOSED_PROGRAMMING: return "Update app CLOSED during PROGRAMMING";
        case UpdateStateTracker::UPDATE_STATE_CLOSED_VERIFYING: return "Update app CLOSED during VERIFY";
        default: return nullptr;
    }
}

// The four flashing phases, started to verifying inclusive (2 to 5).
bool IsUnderWay(int state)
{
    return state >= UpdateStateTracker::UPDATE_STATE_STARTED && state <= UpdateStateTracker::UPDATE_STATE_VERIFYING;
}
} // namespace

// The key prefix is the model name in lower case with spaces turned into hyphens, e.g. "My Pedal"
// gives keys such as "my-pedal_ActiveUpdateState".
UpdateStateTracker::UpdateStateTracker(juce::PropertiesFile* settings, const juce::String& extraQuery, bool beta,
                                       bool debug, const juce::String& modelName, const juce::String& eventUrl)
    : m_pSettings(settings), m_strKeyPrefix(modelName.toLowerCase().replace(" ", "-"))
{
    // The event client is made even without a settings store, so the report methods can always
    // queue. Only the stored-state handling below is skipped.
    m_pEventClient = std::make_unique<EventLogClient>(eventUrl, m_strKeyPrefix, extraQuery, beta, debug);
    if (m_pSettings == nullptr)
        return;
    m_pEventClient->SetSkipComputer(m_pSettings->getValue(EventLogClient::kSkipComputerKey));

    m_nState = m_pSettings->getIntValue(Key("ActiveUpdateState"), UPDATE_STATE_NONE);
    m_strSerial = m_pSettings->getValue(Key("ActiveSerial"), "UNDEFINED");
    const auto to = m_pSettings->getValue(Key("UpdatingTo"), kAbsentVersion);
    // The serial and target version of the interrupted run are read first so the crash event
    // carries them. Setting idle afterwards stops the next run from reporting the same crash
    // again.
    if (const char* event = CrashEventText(m_nState))
    {
        ReportEvent(event, to);
        SetState(UPDATE_STATE_IDLE);
    }
}

UpdateStateTracker::~UpdateStateTracker() = default;

void UpdateStateTracker::SetState(int state)
{
    m_nState = state;
    if (m_pSettings == nullptr)
        return;
    // The state is saved before any report is queued.
    m_pSettings->setValue(Key("ActiveUpdateState"), state);
    m_pSettings->saveIfNeeded();
    const auto from = m_pSettings->getValue(Key("UpdatingFrom"), kAbsentVersion);
    const auto to = m_pSettings->getValue(Key("UpdatingTo"), kAbsentVersion);

    switch (state)
    {
        case UPDATE_STATE_FIRST_CONNECT: ReportPlainEvent("First time connect"); break;
        case UPDATE_STATE_STARTED: ReportEvent("Start Update", from); break;
        case UPDATE_STATE_COMPLETE: ReportEvent("Update Complete", m_strVersion); break;
        // A failed verify is reported once, then the state drops to idle through a nested
        // SetState. That call stores idle and reports nothing more.
        case UPDATE_STATE_VERIFY_FAILED:
            ReportEvent("Update VERIFY FAIL", to);
            SetState(UPDATE_STATE_IDLE);
            break;
        default: break;
    }
}

void UpdateStateTracker::BeginUpdate(int state, const juce::String& fromVersion, const juce::String& toVersion,
                                     bool forced, bool recovery)
{
    if (m_pSettings != nullptr)
    {
        m_pSettings->setValue(Key("UpdatingFrom"), fromVersion);
        m_pSettings->setValue(Key("UpdatingTo"), toVersion);
        m_pSettings->setValue(Key("ForcedUpdate"), forced);
        m_pSettings->setValue(Key("RecoveryUpdate"), recovery);
    }
    // The versions and flags are stored before SetState so that the "Start Update" report, which
    // reads UpdatingFrom and the forced and recovery flags, sees this update's values.
    SetState(state);
}

void UpdateStateTracker::SetActiveDevice(const juce::String& serial, const juce::String& version)
{
    m_strSerial = serial;
    m_strVersion = version;
    if (m_pSettings != nullptr)
    {
        m_pSettings->setValue(Key("ActiveSerial"), serial);
        m_pSettings->setValue("LastActiveDevice", m_strKeyPrefix);
        m_pSettings->setValue("LastActiveSerial", serial);
        m_pSettings->setValue("LastActiveVersion", version);
        m_pSettings->setValue(Key("ActiveVersion"), version);
    }

    // Connecting settles the stored state. A first connection is reported. A verified update
    // becomes complete and is reported with the version just set. A flashing phase still stored
    // when the pedal reconnects becomes idle without a report.
    if (m_nState == UPDATE_STATE_NONE)
        SetState(UPDATE_STATE_FIRST_CONNECT);
    else if (m_nState == UPDATE_STATE_VERIFIED)
        SetState(UPDATE_STATE_COMPLETE);
    else if (IsUnderWay(m_nState))
        SetState(UPDATE_STATE_IDLE);
}

void UpdateStateTracker::AppClosedDuringUpdate()
{
    // Each closed state sits six above its flashing phase (STARTED 2 to CLOSED_STARTED 8,
    // VERIFYING 5 to CLOSED_VERIFYING 11), so the offset carries the phase over. SetState reports
    // nothing for these; the next run's constructor does.
    if (IsUnderWay(m_nState))
        SetState(m_nState + (UPDATE_STATE_CLOSED_STARTED - UPDATE_STATE_STARTED));
}

void UpdateStateTracker::DownloadFailed()
{
    // Only a just-started update is cleared, since the download happens while the state is still
    // STARTED.
    if (m_nState == UPDATE_STATE_STARTED)
        SetState(UPDATE_STATE_IDLE);
}

// The suffixes come from the flags stored by the last BeginUpdate, e.g. a forced recovery start
// reports "Start Update(forced)(emergency)".
void UpdateStateTracker::ReportEvent(juce::String event, const juce::String& fw)
{
    if (m_pSettings != nullptr && m_pSettings->getBoolValue(Key("ForcedUpdate"), false))
        event << "(forced)";
    if (m_pSettings != nullptr && m_pSettings->getBoolValue(Key("RecoveryUpdate"), false))
        event << "(emergency)";
    m_pEventClient->QueueEvent(event, m_strSerial, fw);
}

void UpdateStateTracker::ReportPlainEvent(const juce::String& event)
{
    m_pEventClient->QueueEvent(event, m_strSerial, m_strVersion);
}
