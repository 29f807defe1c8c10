// The notifications under the status area: the tool's own update and one per
// model with a firmware update on offer, and what a press on one does.
#include "app/MainComponent.h"

#include "app/ThemeColours.h"
#include "app/UpdateAlerts.h"

int MainComponent::AddNotification(const juce::String& name, const juce::String& text)
{
    // Removing any entry of the same name first makes a repeated add replace the old button
    // instead of taking a second place. A name that is not in the list changes nothing here.
    RemoveNotification(name);
    DebugLogger::Log("AddNotification( " + name + " )");

    // A record's place, not its index, picks the slot in m_btnNotifications, so the button is
    // always reached through the record.
    const int index = m_notifications.Add(name);
    if (index < 0)
    {
        DebugLogger::Log("AddNotification: no free place for " + name);
        return -1;
    }
    auto& button = m_btnNotifications[m_notifications[index].place];
    button = std::make_unique<juce::TextButton>("btn" + name);
    addAndMakeVisible(*button);
    button->addListener(this);
    button->setButtonText(text);
    // A new button starts disabled; UpdateStatusUI enables it once its computed controls carry a
    // value for the notifications.
    button->setEnabled(false);
    button->setVisible(true);

    // The bounds come from the list's records, and the window size is worked out again after every
    // add and remove.
    LayOutNotifications();
    UpdateWindowSize();
    return m_notifications.IndexOf(name);
}

void MainComponent::RemoveNotification(const juce::String& name)
{
    // With an empty list there is nothing to remove, so the log line and the relayout are skipped.
    // The first AddNotification of a run takes this path.
    if (m_notifications.IsEmpty())
        return;
    DebugLogger::Log("RemoveNotification( " + name + " )");
    const int place = m_notifications.Remove(name);
    // A name that is not found gives a negative place, and then no button is released.
    if (place >= 0)
        m_btnNotifications[place].reset();
    LayOutNotifications();
    UpdateWindowSize();
}

void MainComponent::LayOutNotifications()
{
    for (int i = 0; i < m_notifications.Size(); ++i)
        if (auto& button = m_btnNotifications[m_notifications[i].place])
        {
            button->setBounds(m_notifications[i].bounds);
            button->setVisible(true);
        }
}

void MainComponent::ColourNotificationButton(int index)
{
    if (!m_notifications.IsValidIndex(index))
        return;
    const auto& record = m_notifications[index];
    if (auto& button = m_btnNotifications[record.place])
    {
        // The colour is worked out from the record and the connected device, so it is set again
        // whenever UpdateStatusUI runs.
        button->setColour(juce::TextButton::textColourOffId, NotificationList::ColourFor(record, m_nDeviceIndex));
        button->toBack();
    }
}

void MainComponent::AddFirmwareUpdateNotification(int device)
{
    // Only models get a notification. Its name, the model's key plus "_UPDATE", is the one that
    // RemoveFirmwareUpdateNotification and ShowFirmwareUpdateAlert match.
    if (!IsModel(device))
        return;
    const auto offer = m_deviceKeys.Values(device).verAvailable.ToString();
    const int index = AddNotification(DeviceKey(device) + "_UPDATE",
                                      DeviceName(device) + " " + "firmware update available" + " " + "(" + offer + ")");
    // When no place is free, neither colour nor device is set and nothing is coloured.
    if (index < 0)
        return;
    m_notifications[index].colour = Theme::TableColour(device, 1);
    m_notifications[index].device = device;
    ColourNotificationButton(index);
}

void MainComponent::RemoveFirmwareUpdateNotification(int device)
{
    if (IsModel(device))
        RemoveNotification(DeviceKey(device) + "_UPDATE");
}

void MainComponent::OnNotificationPressed(int place)
{
    const int index = m_notifications.IndexOfPlace(place);
    // When the connected device is not a model, the key is empty.
    const auto key = IsModel(m_nDeviceIndex) ? DeviceKey(m_nDeviceIndex) : juce::String();
    switch (m_notifications.ActionForPlace(place, m_nDeviceIndex, key))
    {
        case NotificationList::PressAction::AppUpdate: ShowAppUpdateAlert(); break;
        case NotificationList::PressAction::StartUpdate: GetUpdate(m_nDeviceIndex, false); break;
        case NotificationList::PressAction::FirmwareAlert: ShowFirmwareUpdateAlert(m_notifications[index].name); break;
        case NotificationList::PressAction::None: break;
    }
}

void MainComponent::ShowFirmwareUpdateAlert(const juce::String& name)
{
    Log("[Alert: Firmware Update Available]", false);
    // Each model's notification name is tried in turn. A name that belongs to no model is removed
    // instead of being shown.
    for (int d = DEVICE_VELORAN; d <= DEVICE_LOW_TIDE; ++d)
    {
        if (DeviceKey(d) + "_UPDATE" == name)
        {
            UpdateAlerts::ShowConnectDeviceAlert(DeviceName(d));
            return;
        }
    }
    RemoveNotification(name);
}
