#pragma once
// Names of the application that several subsystems need.

namespace AppInfo
{
// The application's name as the user sees it (window title, banners, alerts).
inline constexpr const char* kAppName = "DI Reroredo Zazodod";

// The application object's class name: the executable's file name, the log file's
// base name and the base of the tool's own update files on the download server.
inline constexpr const char* kAppFileName = "QVPlatformUpdater";

// The folder under the user's home folder that holds the log file and, by
// default, the user directory.
inline constexpr const char* kHomeFolderName = "QuorinVelde";
} // namespace AppInfo
