#pragma once
// The application's own keys in the settings store and the user directory.
//
//   "userDirectory"        absolute path of the user directory ("NOT_SET")
//   "logfile"              log-file switch, "1"/"0"
//   "appVersion"           version text of the last tool version that ran
//   "lastUpdateFetchTime"  64-bit milliseconds since 1970, decimal text
//   "installer"            a downloaded installer, deleted at the next start
//   "partialDownload"      the installer download under way (its partial file),
//                          deleted at the next start when a kill left it
//   "testAppUpdate"        offer the application update whatever its version
//
// The user directory holds the preset library (one folder per device name),
// "ChangeLogs/" and "Updates/".
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

class AppSettings
{
public:
    // Writes a line to the on-screen console and the log file (the engine's
    // Log hook). Lines meant for the log file only go to DebugLogger::Log.
    using ConsoleLog = std::function<void(const juce::String&)>;
    // Shows a folder chooser; the chosen folder, or nothing when cancelled.
    using FolderChooser = std::function<std::optional<juce::File>(const juce::File& start, const juce::String& title)>;
    // Told the new user directory right after a change.
    using DirectoryChanged = std::function<void(const juce::File& newUserDirectory)>;

    static constexpr const char* kNotSet = "NOT_SET";
    static constexpr const char* kChooserTitle = "Set default user directory...\n";

    explicit AppSettings(juce::PropertiesFile& settings, ConsoleLog consoleLog = {});

    // Reads the application keys at start-up: log-file switch, user directory
    // (created, and stored when it was not set), "appVersion" (stored when the
    // running version differs in its numbers), "lastUpdateFetchTime", and
    // deletes a leftover installer and partial download inside
    // <user directory>/Updates.
    void LoadSettings();
    // Reads "testAppUpdate".
    void LoadTestAppUpdate();

    const juce::String& UserDirectory() const { return m_strUserDirectory; }
    bool IsLogFileOn() const { return m_bLogFile; }
    juce::int64 LastUpdateFetch() const { return m_tLastUpdateFetch; }
    bool IsTestAppUpdate() const { return m_bTestAppUpdate; }

    // Sets the log-file switch and, unless `store` is false, stores "logfile".
    void SetLogFile(bool on, bool store = true);
    void SetLastUpdateFetch(juce::int64 msSince1970); // stores "lastUpdateFetchTime"
    void SetInstaller(const juce::File& installer);   // stores "installer"
    // Stores the current user directory (at shut-down).
    void StoreUserDirectory();

    // Makes `folder` the user directory (created when missing) and tells the
    // change listener at once. False, and nothing changed, when the folder
    // can't be made or the path is not absolute.
    bool ChangeUserDirectory(const juce::File& folder);
    // Lets the user pick a new user directory; returns the user directory,
    // changed or not.
    juce::String SetDefaultUserDirectory(const FolderChooser& chooser);
    void SetDirectoryChangedListener(DirectoryChanged listener) { m_onDirectoryChanged = std::move(listener); }

    juce::File UserDirectoryFolder() const { return juce::File(m_strUserDirectory); }
    juce::File UpdatesFolder() const;
    juce::File ChangeLogsFolder() const;
    // user directory + "/" + device name
    juce::File PresetFolder(const juce::String& deviceName) const;

    // ~/QuorinVelde
    static juce::File DefaultUserDirectory();
    // True when `file` lies below `folder` (path-wise, no "." or ".." parts).
    static bool IsInsideFolder(const juce::File& file, const juce::File& folder);
    // The platform's folder chooser, run modally.
    static std::optional<juce::File> ChooseFolderNative(const juce::File& start, const juce::String& title);

private:
    void Console(const juce::String& text) const;
    void DeleteLeftoverInstaller();

    juce::PropertiesFile& m_settings;
    ConsoleLog m_consoleLog;
    DirectoryChanged m_onDirectoryChanged;

    juce::String m_strUserDirectory;
    bool m_bLogFile = false;
    juce::int64 m_tLastUpdateFetch = 0;
    bool m_bTestAppUpdate = false;
};
