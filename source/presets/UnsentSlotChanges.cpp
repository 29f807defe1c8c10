/*
 * Keeps copies of a bank's slots still marked to be sent across a re-identification of the same
 * pedal, and writes them back into the bank after the following read.
 */
#include "presets/UnsentSlotChanges.h"

#include "presets/PresetBank.h"

namespace
{
// A pedal that gave no serial number can't be told from another one.
bool IsKnownSerial(const juce::String& serial)
{
    return serial.isNotEmpty() && serial != "None";
}
} // namespace

void UnsentSlotChanges::OnPedalIdentified(PresetBank& bank, const juce::String& serial, bool takeMarked)
{
    // An unknown serial never matches, so even two identifications reporting "None" drop the kept
    // changes; the new serial is still stored.
    if (!IsKnownSerial(serial) || serial != m_strSerial)
    {
        m_kept.clear();
        m_strSerial = serial;
        return;
    }
    if (!takeMarked)
        return;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* slot = bank.GetSlot(i);
        // A slot without an image is not kept. emplace leaves an existing entry for the slot
        // untouched, which is how earlier kept changes take precedence.
        if (slot->IsPendingSend() && !slot->BuildImage().empty())
            m_kept.emplace(i, *slot);
    }
}

juce::Array<int> UnsentSlotChanges::PutBack(PresetBank& bank)
{
    juce::Array<int> slots;
    for (const auto& [index, kept] : m_kept)
    {
        PresetRecord* slot = bank.GetSlot(index);
        // Init sets owner, model and notification before AssignContents copies the kept name and
        // body. MarkChanged then flags the slot and, with notification on, the bank.
        slot->Init(&bank, kept.m_nModelId, true);
        slot->AssignContents(kept);
        slot->m_bPendingRead = false;
        slot->MarkChanged();
        slots.add(index);
    }
    m_kept.clear();
    return slots;
}
