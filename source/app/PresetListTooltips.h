#pragma once
// The tooltips of the two preset lists, which name the connected model.
#include <juce_core/juce_core.h>

namespace PresetListTooltips
{
juce::String DeviceList(const juce::String& modelName);
juce::String ComputerList(const juce::String& modelName);
} // namespace PresetListTooltips
