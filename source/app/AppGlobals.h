#pragma once
// Process-wide values of the application object.
#include <juce_core/juce_core.h>

#include <memory>

// "Quorin Velde Update Tool": the main window's title and the first line of
// the About text.
extern const juce::String AppWindowTitle;

// A downloaded application installer to be opened when the tool quits; null
// when there is none.
extern std::unique_ptr<juce::File> InstallerToLaunch;
