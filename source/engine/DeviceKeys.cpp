/*
 * Keeps each device's update information in memory and mirrors it into a JUCE properties file.
 * Each setter checks the index, updates the in-memory record and writes a key built from the
 * device's display name. Keys of the offered update take a "_beta" suffix while the beta callback
 * returns true, so beta and normal offers are stored apart. LoadUpdateInfo reads every device's
 * record back from the store. SetDeviceIdentity should run for a device before its keys are used,
 * since every key name except LastActive* comes from the name or upper key it sets.
 */
#include "engine/DeviceKeys.h"

#include "support/DebugLogger.h"
#include "support/Utilities.h"
#include "update/ServerConfig.h"

namespace
{
// The offer keys ClearAvailableUpdate removes; each setter of these four writes its beta variant,
// and so must the removal.
const char* const kOfferKeys[] = { "AvailableUpdate", "AvailableUpdateFile", "AvailableUpdateSize",
                                   "AvailableUpdateMD5" };
} // namespace

DeviceKeys::DeviceKeys(juce::PropertiesFile& settings, std::function<bool()> isBetaMode)
    : m_settings(settings), m_isBetaMode(std::move(isBetaMode))
{
}

void DeviceKeys::SetDeviceIdentity(int i, const juce::String& displayName, const juce::String& upperKey)
{
    if (!IsValid(i, "SetDeviceIdentity"))
        return;
    m_names[static_cast<size_t>(i)] = displayName;
    m_upperKeys[static_cast<size_t>(i)] = upperKey;
}

juce::String DeviceKeys::SettingsPrefix(const juce::String& displayName)
{
    // Lowercases and turns each space into a hyphen, so "Blue Delay" becomes "blue-delay".
    return displayName.toLowerCase().replaceCharacter(' ', '-');
}

juce::String DeviceKeys::DeviceSettingsPrefix(int i) const
{
    if (i < 0 || i >= kDeviceCount)
        return {};
    return SettingsPrefix(m_names[static_cast<size_t>(i)]);
}

juce::String DeviceKeys::BetaSuffix() const
{
    // With no callback given, no key ever takes the suffix.
    return (m_isBetaMode && m_isBetaMode()) ? "_beta" : "";
}

juce::String DeviceKeys::KeyName(int i, const juce::String& name, bool betaVariant) const
{
    // For "Blue Delay", "AvailableUpdate" and beta mode on, this gives
    // "blue-delay_AvailableUpdate_beta". With betaVariant false the key is the same in both modes,
    // as for ActiveVersion, ActiveSerial and DocUrl.
    return DeviceSettingsPrefix(i) + "_" + name + (betaVariant ? BetaSuffix() : juce::String());
}

juce::String DeviceKeys::IgnoredUpdateKey(int i) const
{
    if (i < 0 || i >= kDeviceCount)
        return {};
    // Built from the upper key rather than the settings prefix, and never takes the beta suffix.
    return "IgnoredUpdate" + m_upperKeys[static_cast<size_t>(i)];
}

bool DeviceKeys::IsValid(int i, const char* caller) const
{
    if (i >= 0 && i < kDeviceCount)
        return true;
    DebugLogger::Log("Invalid Device " + juce::String(i) + " DeviceKeys::" + caller + "()");
    return false;
}

void DeviceKeys::SetActiveVersion(int i, const juce::String& version)
{
    if (!IsValid(i, "SetActiveVersion"))
        return;
    auto& v = m_values[static_cast<size_t>(i)];
    v.verActive.Parse(version);
    // The store gets the parsed version printed back, not the text passed in.
    m_settings.setValue(KeyName(i, "ActiveVersion", false), v.verActive.ToString());
}

void DeviceKeys::SetAvailableUpdate(int i, const juce::String& version)
{
    if (!IsValid(i, "SetAvailableUpdate"))
        return;
    auto& v = m_values[static_cast<size_t>(i)];
    v.verAvailable.Parse(version);
    m_settings.setValue(KeyName(i, "AvailableUpdate", true), v.verAvailable.ToString());
}

void DeviceKeys::SetAvailableUpdateFile(int i, const juce::String& file)
{
    if (!IsValid(i, "SetAvailableUpdateFile"))
        return;
    m_values[static_cast<size_t>(i)].strAvailableFile = file;
    m_settings.setValue(KeyName(i, "AvailableUpdateFile", true), file);
}

void DeviceKeys::SetAvailableUpdateSize(int i, juce::uint32 size)
{
    if (!IsValid(i, "SetAvailableUpdateSize"))
        return;
    m_values[static_cast<size_t>(i)].nAvailableSize = size;
    // Written as a 64-bit value so that sizes above the signed 32-bit range keep their value.
    m_settings.setValue(KeyName(i, "AvailableUpdateSize", true), juce::var(static_cast<juce::int64>(size)));
}

void DeviceKeys::SetAvailableUpdateMD5(int i, const juce::String& md5)
{
    if (!IsValid(i, "SetAvailableUpdateMD5"))
        return;
    m_values[static_cast<size_t>(i)].strAvailableMD5 = md5;
    m_settings.setValue(KeyName(i, "AvailableUpdateMD5", true), md5);
}

void DeviceKeys::SetDocUrl(int i, const juce::String& url)
{
    if (!IsValid(i, "SetDocUrl"))
        return;
    // A URL that ServerConfig refuses is stored as empty, replacing any value held before; the log
    // shows at most 200 characters of it.
    const auto accepted = ServerConfig::AcceptedDocUrl(url);
    if (accepted.isEmpty() && url.trim().isNotEmpty())
        DebugLogger::Log("DocUrl refused: " + url.trim().substring(0, 200));
    m_values[static_cast<size_t>(i)].strDocUrl = accepted;
    m_settings.setValue(KeyName(i, "DocUrl", false), accepted);
}

void DeviceKeys::ClearAvailableUpdate(int i)
{
    if (!IsValid(i, "ClearAvailableUpdate"))
        return;
    auto& v = m_values[static_cast<size_t>(i)];
    v.verAvailable.Clear();
    v.strAvailableFile.clear();
    v.nAvailableSize = 0;
    v.strAvailableMD5.clear();
    // The suffix follows the mode at the time of the call, so only the current mode's offer keys
    // are removed from the store.
    for (const char* name : kOfferKeys)
        m_settings.removeValue(KeyName(i, name, true));
}

void DeviceKeys::SetIgnoredUpdate(int i, const VersionNumber& version)
{
    if (!IsValid(i, "SetIgnoredUpdate"))
        return;
    m_values[static_cast<size_t>(i)].verIgnored = version;
    m_settings.setValue(IgnoredUpdateKey(i), version.ToString());
}

void DeviceKeys::ResetIgnoredUpdates()
{
    for (int i = 0; i < kDeviceCount; ++i)
    {
        m_settings.removeValue(IgnoredUpdateKey(i));
        m_values[static_cast<size_t>(i)].verIgnored.Clear();
    }
}

void DeviceKeys::LoadUpdateInfo()
{
    for (int i = 0; i < kDeviceCount; ++i)
    {
        auto& v = m_values[static_cast<size_t>(i)];
        const auto ignoredKey = IgnoredUpdateKey(i);
        // A missing key parses kAbsentVersion; only a version that parses to non-zero is logged.
        v.verIgnored.Parse(m_settings.getValue(ignoredKey, kAbsentVersion));
        if (!v.verIgnored.IsZero())
            DebugLogger::Log(ignoredKey + ": " + v.verIgnored.ToString());

        // Only whether a serial number is stored is kept, not the number itself.
        v.bHasSerial = m_settings.getValue(KeyName(i, "ActiveSerial", false)).isNotEmpty();
        v.verActive.Parse(m_settings.getValue(KeyName(i, "ActiveVersion", false), kAbsentVersion));
        v.verAvailable.Parse(m_settings.getValue(KeyName(i, "AvailableUpdate", true), kAbsentVersion));
        v.strAvailableFile = m_settings.getValue(KeyName(i, "AvailableUpdateFile", true));
        const auto size = m_settings.getValue(KeyName(i, "AvailableUpdateSize", true), "0").getLargeIntValue();
        // An out-of-range stored size, such as -1 or 5000000000, becomes 0 instead of being
        // truncated.
        v.nAvailableSize = (size < 0 || size > 0xFFFFFFFFLL) ? 0u : static_cast<juce::uint32>(size);
        v.strAvailableMD5 = m_settings.getValue(KeyName(i, "AvailableUpdateMD5", true));
        // The stored URL goes through the same acceptance as SetDocUrl, so a hand-edited value is
        // refused on load too.
        v.strDocUrl = ServerConfig::AcceptedDocUrl(m_settings.getValue(KeyName(i, "DocUrl", false)));
    }
}

const DeviceKeyValues& DeviceKeys::Values(int i) const
{
    // A bad index gets m_none, so callers always receive a record to read.
    if (i < 0 || i >= kDeviceCount)
        return m_none;
    return m_values[static_cast<size_t>(i)];
}

juce::String DeviceKeys::LastActiveDevice() const { return m_settings.getValue("LastActiveDevice"); }
juce::String DeviceKeys::LastActiveSerial() const { return m_settings.getValue("LastActiveSerial"); }
juce::String DeviceKeys::LastActiveVersion() const { return m_settings.getValue("LastActiveVersion"); }

// Gives "[LastActive:name, serial, version]", or "[LastActive:none]" when no device was stored;
// serial and version are shown even when empty.
juce::String DeviceKeys::LastActiveSummary() const
{
    const auto device = LastActiveDevice();
    juce::String summary = "[LastActive:";
    if (device.isNotEmpty())
        summary << device << ", " << LastActiveSerial() << ", " << LastActiveVersion();
    else
        summary << "none";
    return summary + "]";
}

juce::String DeviceKeys::ErrorExtraInfo() const
{
    return ShortSystemString() + " " + LastActiveSummary();
}
