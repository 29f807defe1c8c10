// ".psx" archive reader: bounded reads on any bytes, and a refused archive
// changes no slot.
#include "presets/PresetBank.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int modelId = data[0] % 4;
    const juce::MemoryBlock archive(data + 1, size - 1);

    PresetBank bank;
    juce::String error;
    if (!bank.LoadArchiveData(archive, modelId, error))
    {
        if (bank.CountSlotsToSend() != 0 || bank.IsModified() || bank.IsSettingsPresent())
            std::abort();
        return 0;
    }
    // Whatever loaded can be written out again.
    const juce::MemoryBlock written = bank.BuildArchiveData(modelId, 0);
    if (written.getSize() < 7)
        std::abort();
    return 0;
}
