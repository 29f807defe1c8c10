#pragma once
// A settings store in a temporary folder, as the engine opens it.
#include "common/TestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace settingstest
{
inline juce::PropertiesFile::Options StoreOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "DI Reroredo Zazodod";
    options.filenameSuffix = "settings";
    options.folderName = "DI Reroredo Zazodod";
    options.millisecondsBeforeSaving = -1; // saved explicitly or on destruction
    return options;
}

struct TempStore
{
    qvtest::TempFolder folder { "qvsettings" };
    juce::File file = folder.file().getChildFile("test.settings");
    std::unique_ptr<juce::PropertiesFile> store = std::make_unique<juce::PropertiesFile>(file, StoreOptions());

    // Writes the store to disk and reads it back into a new object.
    void Reopen()
    {
        store->saveIfNeeded();
        store = std::make_unique<juce::PropertiesFile>(file, StoreOptions());
    }
};
} // namespace settingstest
