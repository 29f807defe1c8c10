/*
 * Builds the fixed name tables once, at static initialisation, and turns them into combo-box items
 * on request. Each item's id is its table index plus one, because a JUCE combo box reserves id 0
 * for no selection. Only the MIDI channel list gets an extra "ANY" item.
 */
#include "app/ChoiceTables.h"

#include "engine/AppCommon.h"

namespace ChoiceTables
{
namespace
{
juce::StringArray MakeMidiChannelNames()
{
    juce::StringArray names;
    for (int channel = 1; channel <= 16; ++channel)
        names.add("CH " + juce::String(channel));
    return names;
}
} // namespace

const juce::StringArray MidiChannelNames = MakeMidiChannelNames();
const juce::StringArray TempoModeNames { "Miliseconds", "Beats per minute" };
const juce::StringArray DryKillNames { "Disabled", "Bypass Mutes", "Bypass Dry" };
const juce::StringArray PingPongNames { "Mono", "Stereo" };

std::vector<Item> ItemsFor(int setting)
{
    const juce::StringArray* names = nullptr;
    switch (setting)
    {
        case SETTING_MIDI_CHANNEL: names = &MidiChannelNames; break;
        case SETTING_BPM_MODE: names = &TempoModeNames; break;
        case SETTING_DRY_KILL: names = &DryKillNames; break;
        case SETTING_PING_PONG: names = &PingPongNames; break;
        default: return {};
    }
    std::vector<Item> items;
    for (int value = 0; value < names->size(); ++value)
        items.push_back({ (*names)[value], value + 1 });
    if (setting == SETTING_MIDI_CHANNEL)
        items.push_back({ "ANY", kAnyMidiChannel + 1 });
    return items;
}
} // namespace ChoiceTables
