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

juce::String BackupButton(const juce::String& modelName)
{
    return "Backup all presets from your " + modelName + ".";
}

juce::String RestoreButton(const juce::String& modelName)
{
    return "Restore presets to your " + modelName + " from an existing backup.";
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
    if (m_btnPresetsBackup != nullptr)
        m_btnPresetsBackup->setTooltip(PresetListTooltips::BackupButton(name));
    if (m_btnPresetsRestore != nullptr)
        m_btnPresetsRestore->setTooltip(PresetListTooltips::RestoreButton(name));
}
