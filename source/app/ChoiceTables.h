#pragma once
// The display names of the pedal settings' values, as the settings panel lists
// them. The index in a table is the setting's value.
#include <juce_core/juce_core.h>

#include <vector>

namespace ChoiceTables
{
extern const juce::StringArray MidiChannelNames; // "CH 1" ... "CH 16"
extern const juce::StringArray TempoModeNames;   // "Miliseconds", "Beats per minute"
extern const juce::StringArray DryKillNames;     // "Disabled", "Bypass Mutes", "Bypass Dry"
extern const juce::StringArray PingPongNames;    // "Mono", "Stereo"

// The MIDI channel value that answers on every channel, listed as "ANY".
constexpr int kAnyMidiChannel = 255;

struct Item
{
    juce::String text;
    int id; // the value + 1
};

// The items of a setting's combo box (setting ids 1-4), in list order; empty
// for any other id.
std::vector<Item> ItemsFor(int setting);
} // namespace ChoiceTables
