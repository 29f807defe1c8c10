#pragma once
// Slot changes that the pedal has not acknowledged yet (a move, a rename, an
// import, a restore from a file), kept over a reconnect of the same pedal: the
// read that follows a connection would otherwise put the pedal's old presets
// over them, and a move cut after its first record would leave the moved
// preset on no slot. They go back into their slots once that read has ended,
// marked to be sent. A pedal with another serial number (or none) drops them.
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

#include <map>

class PresetBank;

class UnsentSlotChanges
{
public:
    // A pedal was identified as `serial` and its slots are about to be read
    // again. When the bank's slots are those of this same pedal, the slots
    // still marked to be sent are kept (beside the ones kept before, which
    // take precedence) unless `takeMarked` is false; for another pedal every
    // kept change is dropped. From now on the bank's slots are `serial`'s.
    void OnPedalIdentified(PresetBank& bank, const juce::String& serial, bool takeMarked = true);
    // The read after the identification has ended: the kept changes go back
    // into their slots, marked to be sent, and are no longer kept. Returns
    // their slots.
    juce::Array<int> PutBack(PresetBank& bank);

    int Count() const { return static_cast<int>(m_kept.size()); }

private:
    juce::String m_strSerial;
    std::map<int, PresetRecord> m_kept;
};
