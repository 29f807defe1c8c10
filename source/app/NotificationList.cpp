/*
 * Keeps notification records in the order they were added, each holding one of kPlaces button
 * places and a bounds rectangle derived from its list position rather than its place. Add and
 * Remove change the vector and then call Layout, so every record's bounds always match its current
 * index. Lookups go by name or by place. ActionForPlace maps a pressed place to an action from the
 * record's name and the connected device.
 */
#include "app/NotificationList.h"

int NotificationList::Add(const juce::String& name)
{
    int place = -1;
    // Scans places from 0 upward, so the lowest free place wins: with places 0 and 2 taken, the
    // new record gets place 1.
    for (int k = 0; k < kPlaces && place < 0; ++k)
        if (IsPlaceFree(k))
            place = k;
    if (place < 0)
        return -1;

    Notification record;
    record.name = name;
    record.place = place;
    m_records.push_back(record);
    // Bounds follow list position, not place: a record appended as third gets y = 418 + 18 * 2 =
    // 454.
    Layout();
    // Returns the first match by name, which is the appended record only when no earlier record
    // has the same name.
    return IndexOf(name);
}

int NotificationList::Remove(const juce::String& name)
{
    const int index = IndexOf(name);
    int place = -1;
    if (index >= 0)
    {
        place = m_records[static_cast<size_t>(index)].place;
        // Later records shift up one position but keep their places; Layout then moves their
        // bounds up one step.
        m_records.erase(m_records.begin() + index);
    }
    Layout();
    return place;
}

int NotificationList::IndexOf(const juce::String& name) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int NotificationList::IndexOfPlace(int place) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].place == place)
            return static_cast<int>(i);
    return -1;
}

juce::Colour NotificationList::ColourFor(const Notification& record, int connectedDevice)
{
    return record.device == connectedDevice ? record.colour : juce::Colour(kOtherDeviceColour);
}

NotificationList::PressAction NotificationList::ActionForPlace(int place, int connectedDevice,
                                                               const juce::String& connectedKey) const
{
    const int index = IndexOfPlace(place);
    if (index < 0)
        return PressAction::None;
    const auto& name = m_records[static_cast<size_t>(index)].name;
    if (name == "APP_UPDATE")
        return PressAction::AppUpdate;
    // A StartUpdate name is the connected key plus "_UPDATE": key "X" matches "X_UPDATE". Device 0
    // or an empty key never matches.
    if (connectedDevice > 0 && connectedKey.isNotEmpty() && name == connectedKey + "_UPDATE")
        return PressAction::StartUpdate;
    return PressAction::FirmwareAlert;
}

void NotificationList::Layout()
{
    for (size_t i = 0; i < m_records.size(); ++i)
        m_records[i].bounds = BoundsAt(static_cast<int>(i));
}
