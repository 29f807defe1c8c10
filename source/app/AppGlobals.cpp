/*
 * Defines the two process-wide values that the header declares.
 */
#include "app/AppGlobals.h"

// Shown as the main window's title and as the first line of the About text.
const juce::String AppWindowTitle { "Quorin Velde Update Tool" };
// Starts out null, so nothing is launched at quit unless the update code sets an installer.
std::unique_ptr<juce::File> InstallerToLaunch;
