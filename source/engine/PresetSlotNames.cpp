// How the preset transfer names slots to the user: "50 (13B)", and runs of
// slots as "1 (01A) to 3 (01C)".
#include "engine/PresetTransferStates.h"

juce::String PresetTransferStates::SlotListText(const juce::Array<int>& slots)
{
    juce::StringArray runs;
    for (int i = 0; i < slots.size();)
    {
        int last = i;
        while (last + 1 < slots.size() && slots[last + 1] == slots[last] + 1)
            ++last;
        runs.add(last == i ? SlotName(slots[i]) : SlotName(slots[i]) + " to " + SlotName(slots[last]));
        i = last + 1;
    }
    return runs.joinIntoString(", ");
}

juce::String PresetTransferStates::SlotName(int slot)
{
    const int n = slot / 4 + 1;
    const juce::String label = (n < 10 ? "0" : "") + juce::String(n) + juce::String::charToString("ABCD"[slot & 3]);
    return juce::String(slot + 1) + " (" + label + ")";
}
