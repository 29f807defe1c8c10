#pragma once
// The changelog cache in the user directory:
//   <user directory>/ChangeLogs/<folder>/Changelog.<version>.txt
// The folder is a device's display name (or the application's name for the
// tool itself). The version part is the version printed in its canonical form
// with every character outside A-Z a-z 0-9 . _ - left out, so that a version
// text from a server can never name another place. Files are UTF-8 without a
// byte-order mark.
#include <juce_core/juce_core.h>

namespace ChangelogCache
{
// The printed version reduced to the characters a file name may keep.
juce::String SafeVersionName(const juce::String& version);

// The folder for `folderName`, created with its parents when missing.
juce::File Folder(const juce::File& userDirectory, const juce::String& folderName);
juce::File File(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version);

// Keeps an existing file unless `force`; otherwise writes `text` anew. False
// when nothing could be written.
bool Save(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version,
          const juce::String& text, bool force);
// The cached text, or `defaultText` when there is none.
juce::String Load(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version,
                  const juce::String& defaultText);
bool IsCached(const juce::File& userDirectory, const juce::String& folderName, const juce::String& version);
} // namespace ChangelogCache
