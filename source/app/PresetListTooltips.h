#pragma once
// The tooltips of the two preset lists and of the BACKUP and RESTORE buttons,
// which name the connected model; BACKUP's says why it is off while presets
// could not be read.
#include <juce_core/juce_core.h>

namespace PresetListTooltips
{
juce::String DeviceList(const juce::String& modelName);
juce::String ComputerList(const juce::String& modelName);
juce::String BackupButton(const juce::String& modelName);
juce::String BackupButtonOff(const juce::Array<int>& unreadSlots);
juce::String RestoreButton(const juce::String& modelName);
} // namespace PresetListTooltips
