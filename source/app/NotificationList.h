#pragma once
// The pending offers shown under the status area: one record per notification,
// in the order they were added, each shown by a text button in one of six
// places. This class keeps the records, the places and the layout; the main
// component owns the buttons and follows what it says.
#include <juce_graphics/juce_graphics.h>

#include <vector>

struct Notification
{
    juce::String name;
    int place = -1;                            // button place 0-5
    int device = 0;                            // device index the offer is about
    juce::Colour colour { 0xFF000000 };        // text colour while that device is connected
    juce::Rectangle<int> bounds;               // of its button, in the main component
};

class NotificationList
{
public:
    static constexpr int kPlaces = 6;
    static constexpr int kX = 39;
    static constexpr int kFirstY = 418;
    static constexpr int kStep = 18;
    static constexpr int kWidth = 498;
    static constexpr int kHeight = 16;
    static constexpr juce::uint32 kOtherDeviceColour = 0xFFBFBFBF;

    // What a press on a notification's button does.
    enum class PressAction
    {
        None,          // no record for that place
        AppUpdate,     // offer the tool's own update
        StartUpdate,   // update the connected model
        FirmwareAlert  // the model is not connected: tell the user to connect it
    };

    // Appends a record named `name` in the first free place and lays the list
    // out. The caller removes an existing record of that name first. Returns the
    // record's index, or -1 when all six places are taken (nothing is added).
    int Add(const juce::String& name);
    // Removes the first record of that name and lays the rest out. Returns the
    // freed place, or -1 when there was none.
    int Remove(const juce::String& name);

    int Size() const { return static_cast<int>(m_records.size()); }
    bool IsEmpty() const { return m_records.empty(); }
    Notification& operator[](int index) { return m_records[static_cast<size_t>(index)]; }
    const Notification& operator[](int index) const { return m_records[static_cast<size_t>(index)]; }
    bool IsValidIndex(int index) const { return index >= 0 && index < Size(); }

    int IndexOf(const juce::String& name) const;
    int IndexOfPlace(int place) const;
    bool IsPlaceFree(int place) const { return IndexOfPlace(place) < 0; }

    // Text colour of a record's button: its own colour while its device is the
    // connected one, light grey otherwise.
    static juce::Colour ColourFor(const Notification& record, int connectedDevice);
    // The action of a press on the button in `place`. `connectedKey` is the
    // upper-case key of the connected device (empty when none).
    PressAction ActionForPlace(int place, int connectedDevice, const juce::String& connectedKey) const;

    // Bounds of the record at list position i.
    static juce::Rectangle<int> BoundsAt(int i) { return { kX, kFirstY + kStep * i, kWidth, kHeight }; }

private:
    void Layout();

    std::vector<Notification> m_records;
};
