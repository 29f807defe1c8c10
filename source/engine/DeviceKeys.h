#pragma once
// What the engine remembers per device across runs, kept in memory and in the
// settings store: the firmware version last seen, the offered update for the
// release or beta channel, the user-manual address, the skipped version and
// whether a serial number was ever stored, plus the last active device.
//
// A per-device key is the device's settings prefix (its display name in lower
// case with blanks turned into '-'), "_" and the key name; the offered-update
// keys carry "_beta" when beta mode is on at the moment of the write, removal
// or load. Skipped versions are stored as "IgnoredUpdate" + the device's
// upper-case key.
#include "support/VersionNumber.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <functional>

struct DeviceKeyValues
{
    VersionNumber verActive;        // last connected firmware
    bool bHasSerial = false;        // a serial number is stored: the device is known
    VersionNumber verAvailable;     // offered update
    juce::String strAvailableFile;
    juce::uint32 nAvailableSize = 0;
    juce::String strAvailableMD5;
    juce::String strDocUrl;         // user-manual address, may be empty
    VersionNumber verIgnored;       // skipped version; zero = none

    // The offered version when one is stored, else the active one.
    VersionNumber OfferedOrActive() const { return verAvailable.IsZero() ? verActive : verAvailable; }
};

class DeviceKeys
{
public:
    static constexpr int kDeviceCount = 4;

    // `isBetaMode` is asked at each write, removal and load.
    DeviceKeys(juce::PropertiesFile& settings, std::function<bool()> isBetaMode);

    // Names device i: its display name (gives the prefix) and upper-case key.
    void SetDeviceIdentity(int i, const juce::String& displayName, const juce::String& upperKey);

    // "Glass Moor" -> "glass-moor".
    static juce::String SettingsPrefix(const juce::String& displayName);
    juce::String DeviceSettingsPrefix(int i) const;

    // prefix + "_" + name, + "_beta" when `betaVariant` and beta mode is on.
    juce::String KeyName(int i, const juce::String& name, bool betaVariant) const;
    juce::String IgnoredUpdateKey(int i) const;

    // Setters: in-memory value of device i first, then the store.
    void SetActiveVersion(int i, const juce::String& version);
    void SetAvailableUpdate(int i, const juce::String& version);
    void SetAvailableUpdateFile(int i, const juce::String& file);
    void SetAvailableUpdateSize(int i, juce::uint32 size);
    void SetAvailableUpdateMD5(int i, const juce::String& md5);
    void SetDocUrl(int i, const juce::String& url);
    void ClearAvailableUpdate(int i);
    void SetIgnoredUpdate(int i, const VersionNumber& version);
    void ResetIgnoredUpdates();

    // Reads the per-device keys of every device (the offered-update keys of the
    // channel in force) into memory.
    void LoadUpdateInfo();

    // Values of device i (an empty record for an index outside 0-3).
    const DeviceKeyValues& Values(int i) const;

    juce::String LastActiveDevice() const;
    juce::String LastActiveSerial() const;
    juce::String LastActiveVersion() const;
    // "[LastActive:" + device + ", " + serial + ", " + version + "]", or
    // "[LastActive:none]" when no device was active.
    juce::String LastActiveSummary() const;
    // The short system text, a blank and the summary.
    juce::String ErrorExtraInfo() const;

private:
    bool IsValid(int i, const char* caller) const;
    juce::String BetaSuffix() const;

    juce::PropertiesFile& m_settings;
    std::function<bool()> m_isBetaMode;
    std::array<juce::String, kDeviceCount> m_names;
    std::array<juce::String, kDeviceCount> m_upperKeys;
    std::array<DeviceKeyValues, kDeviceCount> m_values;
    DeviceKeyValues m_none;
};
