#include "presets/PresetFile.h"

#include "presets/PlatformTable.h"

#include <cstring>
#include <filesystem>

namespace PresetFile
{
namespace
{
juce::String Bytes(juce::int64 count)
{
    return juce::String(count) + (count == 1 ? " byte" : " bytes");
}
} // namespace

juce::String BlockProblem(const juce::MemoryBlock& block, int modelId)
{
    const auto size = static_cast<juce::int64>(block.getSize());
    if (size == 0)
        return "empty";
    std::uint8_t key[4];
    if (!PlatformKeyBytes(modelId, key))
        return "no preset of this pedal";
    if (size < 4)
        return "too short (" + Bytes(size) + ")";
    if (std::memcmp(block.getData(), key, sizeof key) != 0)
        return "not a preset file of this pedal";
    // Key, image (a model-1 image is whole; others have at least the header)
    // and checksum.
    const int image = modelId == 1 ? PresetRecord::kModel1ImageBytes : PresetRecord::kHeaderBytes;
    if (size < 4 + image + 1)
        return "too short (" + Bytes(size) + ")";
    if (size > kMaxBytes)
        return "too large (" + Bytes(size) + ")";
    return {};
}

juce::String Read(const juce::File& file, PresetRecord& record)
{
    // Never opened unless it is a regular file: a pipe or a device would block
    // the read or never end.
    std::error_code error;
    const auto status = std::filesystem::status(file.getFullPathName().toStdString(), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return "no longer there";
    if (error || status.type() != std::filesystem::file_type::regular)
        return "not a regular file";

    juce::FileInputStream in(file);
    if (!in.openedOk())
        return "could not be opened";
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, kMaxBytes + 1);
    if (static_cast<juce::int64>(bytes.getSize()) > kMaxBytes)
        return "too large (" + Bytes(juce::jmax(file.getSize(), kMaxBytes + 1)) + ")";

    const juce::String problem = BlockProblem(bytes, record.m_nModelId);
    if (problem.isNotEmpty())
        return problem;
    // Parsed apart from the record, so that a refused block changes nothing
    // and tells no owner.
    PresetRecord parsed(nullptr, record.m_nModelId, false);
    if (!parsed.ReadPresetFileBlock(bytes))
        return "damaged (checksum error)";
    record.AssignContents(parsed);
    return {};
}
} // namespace PresetFile
