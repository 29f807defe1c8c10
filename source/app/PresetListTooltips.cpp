/*
 * Builds the tooltip texts for the device and computer preset lists and the BACKUP and RESTORE
 * buttons, then applies them in MainComponent. UpdatePresetListTooltips takes a device index and a
 * list of unread slots. When that list is empty, BACKUP gets its normal text. Otherwise it gets a
 * text naming those slots. UnreadablePresets supplies such a list only while presets were partly
 * but not fully read.
 */
#include "app/PresetListTooltips.h"

#include "app/MainComponent.h"
#include "engine/PresetTransferStates.h"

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

juce::String BackupButtonOff(const juce::Array<int>& unreadSlots)
{
    // One unread slot gives the singular "Preset "; any other count gives "Presets ". The slot
    // list is formatted by PresetTransferStates::SlotListText.
    return (unreadSlots.size() == 1 ? "Preset " : "Presets ") + PresetTransferStates::SlotListText(unreadSlots)
           + " could not be read from the pedal, so a backup would not be whole.\nREFRESH reads the presets again.";
}

juce::String RestoreButton(const juce::String& modelName)
{
    return "Restore presets to your " + modelName + " from an existing backup.";
}
} // namespace PresetListTooltips

void MainComponent::UpdatePresetListTooltips(int device, const juce::Array<int>& unread)
{
    // Device indexes outside DEVICE_VELORAN up to DEVICE_COUNT have no model name, so the tooltips
    // are left unchanged.
    if (device < DEVICE_VELORAN || device >= DEVICE_COUNT)
        return;
    const auto name = DeviceName(device);
    const auto deviceTip = PresetListTooltips::DeviceList(name);
    const auto computerTip = PresetListTooltips::ComputerList(name);
    // The same text goes to both the list box and its model, so the two always agree.
    m_lstDevicePresets.setTooltip(deviceTip);
    m_devicePresetModel.SetTooltip(deviceTip);
    m_lstComputerPresets.setTooltip(computerTip);
    m_computerPresetModel.SetTooltip(computerTip);
    // The buttons may not exist, so each is set only when present.
    if (m_btnPresetsBackup != nullptr)
        m_btnPresetsBackup->setTooltip(unread.isEmpty() ? PresetListTooltips::BackupButton(name)
                                                        : PresetListTooltips::BackupButtonOff(unread));
    if (m_btnPresetsRestore != nullptr)
        m_btnPresetsRestore->setTooltip(PresetListTooltips::RestoreButton(name));
}

juce::Array<int> MainComponent::UnreadablePresets()
{
    const bool model = m_nDeviceIndex >= DEVICE_VELORAN && m_nDeviceIndex < DEVICE_COUNT;
    // Any other state gives an empty array, which selects the normal BACKUP tooltip.
    return model && m_bPresetsPartlyRead && !m_bPresetsRead ? GetPresetTransfer().UnreadSlots() : juce::Array<int>();
}
