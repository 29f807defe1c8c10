/*
 * Maps a version to a text file under ChangeLogs/<folder> in the user directory, and saves, loads
 * or tests that file. Every lookup goes through File, which creates the folder first.
 */
#include "update/ChangelogCache.h"

#include "support/Utilities.h"
#include "support/VersionNumber.h"

namespace ChangelogCache
{
namespace
{
constexpr int kWriteBufferBytes = 32768;
}

juce::String SafeVersionName(const juce::String& version)
{
    // Characters outside the kept set, such as slashes, are dropped, so the name cannot leave the
    // folder.
    return VersionNumber(version).ToString().retainCharacters(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

juce::File Folder(const juce::File& userDirectory, const juce::String& folderName)
{
    auto folder = userDirectory.getChildFile("ChangeLogs").getChildFile(folderName);
    // A failed creation is ignored here; Save then fails at openedOk.
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File File(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version)
{
    return Folder(userDirectory, folderName).getChildFile("Changelog." + SafeVersionName(version) + ".txt");
}

bool Save(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version,
          const juce::String& text, bool force)
{
    const auto file = File(userDirectory, folderName, version);
    // An existing cache counts as success and is left unchanged.
    if (file.existsAsFile() && !force)
        return true;
    // FileOutputStream appends to an existing file, so deleting it first makes the write start
    // from empty.
    file.deleteFile();
    juce::FileOutputStream out(file, kWriteBufferBytes);
    if (!out.openedOk())
        return false;
    // Writes UTF-8 with no byte-order mark and leaves line endings as they are.
    out.writeText(text, false, false, nullptr);
    out.flush();
    return !out.getStatus().failed();
}

juce::String Load(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version,
                  const juce::String& defaultText)
{
    const auto file = File(userDirectory, folderName, version);
    return file.existsAsFile() ? ReadFileAsString(file) : defaultText;
}

bool IsCached(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version)
{
    return File(userDirectory, folderName, version).existsAsFile();
}
} // namespace ChangelogCache
