#include "app/PresetListTooltips.h"

#include "app/MainComponent.h"

namespace PresetListTooltips
{
juce::String DeviceList(const juce::String& modelName)
{
    return "Presets on your " + modelName + ".\nDrag to reorder, or drag to the other list to backup.";
}

juce::String ComputerList(const juce::String& modelName)
{
    return "Presets backed-up on your computer.\nDrag to the other list to transfer preset to your " + modelName + ".";
}
} // namespace PresetListTooltips

void MainComponent::UpdatePresetListTooltips(int device)
{
    if (device < DEVICE_VELORAN || device >= DEVICE_COUNT)
        return;
    const auto name = DeviceName(device);
    const auto deviceTip = PresetListTooltips::DeviceList(name);
    const auto computerTip = PresetListTooltips::ComputerList(name);
    m_lstDevicePresets.setTooltip(deviceTip);
    m_devicePresetModel.SetTooltip(deviceTip);
    m_lstComputerPresets.setTooltip(computerTip);
    m_computerPresetModel.SetTooltip(computerTip);
}
