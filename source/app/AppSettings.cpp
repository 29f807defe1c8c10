/*
 * Keeps the application's keys in a settings store it does not own, and mirrors most of them in
 * members that the getters return. LoadSettings must run first: it settles the user directory,
 * from which the Updates and ChangeLogs folders are derived, and it clears an installer and a
 * partial download left by earlier runs. Setters write to the store at once (SetLogFile only when
 * asked). The user directory is the exception: ChangeUserDirectory changes it only in memory until
 * StoreUserDirectory writes it. Console lines go to the injected hook, or to the debug log when
 * there is none.
 */
#include "app/AppSettings.h"

#include "support/AppInfo.h"
#include "support/DebugLogger.h"
#include "support/Utilities.h"
#include "support/VersionNumber.h"
#include "update/AppSelfUpdate.h"

#include <juce_gui_basics/juce_gui_basics.h>

AppSettings::AppSettings(juce::PropertiesFile& settings, ConsoleLog consoleLog)
    : m_settings(settings), m_consoleLog(std::move(consoleLog))
{
}

// Without a hook, which is the constructor's default, the line reaches only the log file through
// DebugLogger.
void AppSettings::Console(const juce::String& text) const
{
    if (m_consoleLog)
        m_consoleLog(text);
    else
        DebugLogger::Log(text);
}

juce::File AppSettings::DefaultUserDirectory()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(AppInfo::kHomeFolderName);
}

bool AppSettings::IsInsideFolder(const juce::File& file, const juce::File& folder)
{
    return IsPathInsideFolder(file, folder);
}

void AppSettings::LoadSettings()
{
    m_bLogFile = m_settings.getBoolValue("logfile", false);

    // A missing key reads as kNotSet, which the check below treats like any unusable path.
    m_strUserDirectory = m_settings.getValue("userDirectory", kNotSet);
    DebugLogger::Log("userDirectory: " + m_strUserDirectory);

    // An empty or relative path can't name the user directory: treat it as unset.
    if (m_strUserDirectory == kNotSet || !juce::File::isAbsolutePath(m_strUserDirectory))
    {
        Console("User dir not set. Create.");
        const auto folder = DefaultUserDirectory();
        folder.createDirectory();
        m_strUserDirectory = folder.getFullPathName();
        // Stored at once, so the next start finds an absolute path and skips this branch.
        m_settings.setValue("userDirectory", m_strUserDirectory);
        DebugLogger::Log("SET userDirectory: " + m_strUserDirectory);
    }

    // A stored directory can have been removed since the last run; it is recreated so that the
    // preset, ChangeLogs and Updates folders have a parent.
    const juce::File userDir(m_strUserDirectory);
    if (!userDir.isDirectory())
    {
        DebugLogger::Log("  Missing: " + m_strUserDirectory);
        userDir.createDirectory();
    }
    Console("userDir: " + m_strUserDirectory);

    // The key is rewritten only when the parsed versions differ, so an unchanged version costs no
    // store write.
    const VersionNumber stored(m_settings.getValue("appVersion", kAbsentVersion));
    const VersionNumber running(GetBuildVersion());
    if (stored != running)
        m_settings.setValue("appVersion", running.ToString());

    // A missing or non-numeric value gives 0, so a first start counts as a last fetch at 1970.
    m_tLastUpdateFetch = m_settings.getValue("lastUpdateFetchTime", "0").getLargeIntValue();

    // Both clean-ups look inside the Updates folder, so they must run after the user directory is
    // settled above.
    DeleteLeftoverInstaller();
    AppSelfUpdate::RemovePartialDownload(m_settings, UpdatesFolder());
}

// Deletes the stored installer only when its path is absolute and inside Updates; any other path
// is logged and left in place. The key is removed in every case, so each stored installer is
// handled once.
void AppSettings::DeleteLeftoverInstaller()
{
    const auto path = m_settings.getValue("installer");
    if (path.isEmpty())
        return;

    const auto updates = UpdatesFolder();
    // juce::File expects an absolute path, so the path is tested before a File is built from it.
    if (juce::File::isAbsolutePath(path) && IsInsideFolder(juce::File(path), updates))
    {
        const juce::File installer(path);
        // A file that is already gone counts as done; only a failed delete of an existing file is
        // logged.
        if (installer.existsAsFile() && !installer.deleteFile())
            DebugLogger::Log("Could not delete installer: " + path);
    }
    else
    {
        DebugLogger::Log("Installer outside " + updates.getFullPathName() + " left in place: " + path);
    }
    m_settings.removeValue("installer");
}

void AppSettings::LoadTestAppUpdate()
{
    m_bTestAppUpdate = m_settings.getBoolValue("testAppUpdate", false);
    if (m_bTestAppUpdate)
        DebugLogger::Log("m_bTestAppUpdate: 1");
}

// With store false, the switch lasts only for this run and the stored "logfile" keeps its value.
void AppSettings::SetLogFile(bool on, bool store)
{
    m_bLogFile = on;
    if (store)
        m_settings.setValue("logfile", on);
}

// Kept as decimal text, so the full 64-bit value comes back through getLargeIntValue in
// LoadSettings.
void AppSettings::SetLastUpdateFetch(juce::int64 msSince1970)
{
    m_tLastUpdateFetch = msSince1970;
    m_settings.setValue("lastUpdateFetchTime", juce::String(msSince1970));
}

// Only stored, not mirrored: the next LoadSettings reads it back and deletes the file.
void AppSettings::SetInstaller(const juce::File& installer)
{
    m_settings.setValue("installer", installer.getFullPathName());
}

void AppSettings::StoreUserDirectory()
{
    if (m_strUserDirectory.isNotEmpty())
        m_settings.setValue("userDirectory", m_strUserDirectory);
}

// Only the member changes; the new path reaches the store when StoreUserDirectory runs.
bool AppSettings::ChangeUserDirectory(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (!juce::File::isAbsolutePath(path))
        return false;
    // An existing folder is used as it is; createDirectory runs only for a missing one.
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
    {
        DebugLogger::Log("Could not create user directory: " + path);
        return false;
    }
    m_strUserDirectory = path;
    // The listener runs after the member is updated, so it already sees the new UserDirectory().
    if (m_onDirectoryChanged)
        m_onDirectoryChanged(folder);
    return true;
}

// A null chooser, a cancelled pick or a failed change each leave the directory as it was.
juce::String AppSettings::SetDefaultUserDirectory(const FolderChooser& chooser)
{
    Console("SetDefaultUserDirectory()");
    if (chooser)
        if (const auto picked = chooser(UserDirectoryFolder(), kChooserTitle))
            ChangeUserDirectory(*picked);
    return m_strUserDirectory;
}

juce::File AppSettings::UpdatesFolder() const
{
    return UserDirectoryFolder().getChildFile("Updates");
}

juce::File AppSettings::ChangeLogsFolder() const
{
    return UserDirectoryFolder().getChildFile("ChangeLogs");
}

juce::File AppSettings::PresetFolder(const juce::String& deviceName) const
{
    return juce::File(m_strUserDirectory + "/" + deviceName);
}

// An empty pattern filters nothing; browseForDirectory blocks until the user picks, and false
// means cancelled.
std::optional<juce::File> AppSettings::ChooseFolderNative(const juce::File& start, const juce::String& title)
{
    juce::FileChooser chooser(title, start, "");
    if (!chooser.browseForDirectory())
        return std::nullopt;
    return chooser.getResult();
}
