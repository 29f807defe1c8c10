// The ".psx" archive and ".tsv" table operations of the preset bank.
#include "presets/PlatformTable.h"
#include "presets/PresetBank.h"
#include "presets/PresetBankOwner.h"
#include "support/RegularFileRead.h"
#include "support/Utilities.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr std::uint8_t kCurrentFormMarker = 0x7E;
constexpr std::uint8_t kOldFormMarker = 0x58;
constexpr size_t kArchiveHeaderBytes = 7;
constexpr size_t kEntryHeaderBytes = 4;
// Larger files are neither archives nor tables of 128 presets.
constexpr juce::int64 kMaxLoadFileBytes = 1 << 20;
const char* const kTableHeader = "PellixPresetTable v";

void AppendU16(std::vector<std::uint8_t>& data, unsigned value)
{
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
} // namespace

ArchiveSettings PresetBank::CurrentSettingsForArchive()
{
    // A setting whose value is not known (never read from the pedal, or none
    // of the choices) is stored as absent: a restore leaves it alone rather
    // than write a stand-in into the pedal.
    ArchiveSettings settings { -1, -1, -1, -1 };
    int* fields[4] = { &settings.midiChannel, &settings.tempoMode, &settings.dryKill, &settings.pingPong };
    for (int id = kSettingMidiChannel; id <= kSettingPingPong; ++id)
    {
        const int value = m_pOwnerComponent != nullptr ? m_pOwnerComponent->GetPresetSettingValue(id) : -1;
        *fields[id - 1] = IsValidArchiveSetting(id, value) ? value : -1;
    }
    return settings;
}

int PresetBank::CountSlotsWithBlocks(int modelId) const
{
    std::uint8_t key[4];
    if (!PlatformKeyBytes(modelId, key))
        return 0;
    int count = 0;
    for (const PresetRecord& slot : m_slots)
    {
        juce::MemoryBlock block;
        if (!slot.m_bPendingRead)
            slot.WritePresetFileBlock(block);
        count += block.isEmpty() ? 0 : 1;
    }
    return count;
}

juce::MemoryBlock PresetBank::BuildArchiveData(int modelId, std::uint16_t settingsWord) const
{
    std::uint8_t key[4];
    if (!PlatformKeyBytes(modelId, key))
        return {};
    std::vector<std::uint8_t> data(key, key + 4);
    data.reserve(kArchiveHeaderBytes + kNumSlots * (kEntryHeaderBytes + 4 + PresetRecord::kMaxImageBytes + 1));
    data.push_back(kCurrentFormMarker);
    AppendU16(data, settingsWord);
    for (int i = 0; i < kNumSlots; ++i)
    {
        // A slot that is still waiting for its read holds nothing of the
        // pedal's: its entry stays empty and a restore leaves that slot alone.
        juce::MemoryBlock block;
        if (!m_slots[i].m_bPendingRead)
            m_slots[i].WritePresetFileBlock(block);
        AppendU16(data, static_cast<unsigned>(i));
        AppendU16(data, static_cast<unsigned>(block.getSize()));
        const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
        data.insert(data.end(), bytes, bytes + block.getSize());
    }
    return juce::MemoryBlock(data.data(), data.size());
}

bool PresetBank::ExportPresetsToArchiveFile(const juce::File& folder, int modelId, bool autoBackup)
{
    DebugLogger::Log("ExportPresetsToArchiveFile( " + juce::String(autoBackup ? 1 : 0) + " )");
    // BACKUP's outcome is the user's to read; the automatic backup is a step of the update.
    const auto say = [this, autoBackup](const juce::String& text) {
        if (autoBackup)
            LogStatusMessage(text);
        else
            LogColourMessage(text, true);
    };
    LogMessage("<ORANGE>Save presets (.psx)...", false);
    say(juce::String("<ORANGE>") + "Save presets " + "(.psx)...");

    // An archive without a single preset would restore nothing: the slots have
    // not been read from the pedal.
    if (CountSlotsWithBlocks(modelId) == 0)
    {
        LogPresetError("<RED>  Nothing to save: no preset has been read from the pedal", false);
        say("<RED>Presets not saved: no presets have been read from the pedal.");
        return false;
    }

    juce::File target;
    if (autoBackup)
    {
        LogMessage("auto backup...", false);
        target = folder.getNonexistentChildFile("AutoBackup", ".psx", true);
    }
    else
    {
        target = Dialogs().ChooseArchiveToSave(folder);
        if (target == juce::File())
        {
            LogPresetError(juce::String("<RED>") + "  Canceled.", false);
            say("User canceled preset backup.");
            return false;
        }
    }

    const juce::MemoryBlock data = BuildArchiveData(modelId, PackSettingsWord(CurrentSettingsForArchive()));
    if (data.isEmpty() || !WriteFileSafely(target, data))
    {
        LogPresetError("<RED>  Failed to save: " + target.getFullPathName(), false);
        say("<RED>Presets not saved.");
        return false;
    }

    if (autoBackup)
        SetLastArchive(target, juce::MD5(data).toHexString());
    LogMessage("<ORANGE>  Saved: " + target.getFileName(), false);
    say(juce::String("<ORANGE>") + "Presets saved.");
    return true;
}

bool PresetBank::LoadArchiveData(const juce::MemoryBlock& data, int modelId, juce::String& error)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data.getData());
    const size_t size = data.getSize();
    if (size < kArchiveHeaderBytes)
    {
        error = "file too short";
        return false;
    }
    std::uint8_t key[4];
    if (!PlatformKeyBytes(modelId, key) || std::memcmp(bytes, key, 4) != 0)
    {
        error = "not an archive of this pedal";
        return false;
    }

    const std::uint8_t marker = bytes[4];
    const unsigned word = ReadU16(bytes + 5);
    unsigned count = 0;
    if (marker == kOldFormMarker)
        count = word;
    else if (marker == kCurrentFormMarker)
        count = kNumSlots;
    else
    {
        error = "unknown archive form";
        return false;
    }
    if (count > static_cast<unsigned>(kNumSlots))
    {
        error = "more than 128 presets";
        return false;
    }

    // Every entry must lie inside the file before any slot is touched.
    size_t position = kArchiveHeaderBytes;
    for (unsigned k = 0; k < count; ++k)
    {
        if (size - position < kEntryHeaderBytes)
        {
            error = "archive truncated";
            return false;
        }
        const size_t length = ReadU16(bytes + position + 2);
        if (size - position - kEntryHeaderBytes < length)
        {
            error = "archive entry runs past the end";
            return false;
        }
        position += kEntryHeaderBytes + length;
    }

    // An archive in which no entry reads (one written before any preset was
    // read from the pedal, say) would change nothing: refuse it as a whole.
    bool anyPreset = false;
    position = kArchiveHeaderBytes;
    for (unsigned k = 0; k < count && !anyPreset; ++k)
    {
        const size_t length = ReadU16(bytes + position + 2);
        PresetRecord probe(nullptr, modelId, false);
        anyPreset = probe.ReadPresetFileBlock(juce::MemoryBlock(bytes + position + kEntryHeaderBytes, length));
        position += kEntryHeaderBytes + length;
    }
    if (!anyPreset)
    {
        error = "no preset in the archive can be read";
        return false;
    }

    if (marker == kOldFormMarker)
    {
        m_bSettingsPresent = false;
    }
    else
    {
        // A setting outside the valid values counts as absent (-1).
        const ArchiveSettings settings = ValidArchiveSettings(UnpackSettingsWord(static_cast<std::uint16_t>(word)));
        m_nMidiChannel = settings.midiChannel;
        m_nTempoMode = settings.tempoMode;
        m_nDryKill = settings.dryKill;
        m_nPingPong = settings.pingPong;
        m_bSettingsPresent = HasAnyArchiveSetting(settings);
    }

    position = kArchiveHeaderBytes;
    for (unsigned k = 0; k < count; ++k)
    {
        const size_t length = ReadU16(bytes + position + 2);
        const juce::MemoryBlock block(bytes + position + kEntryHeaderBytes, length);
        position += kEntryHeaderBytes + length;

        // A failed entry leaves its slot as it was.
        PresetRecord parsed(this, modelId, false);
        if (!parsed.ReadPresetFileBlock(block))
            continue;
        PresetRecord& slot = m_slots[k];
        slot.Init(this, modelId, true);
        slot.AssignContents(parsed);
        slot.m_bPendingRead = false;
        slot.MarkChanged();
    }
    m_nCursor = 0;
    return true;
}

bool PresetBank::ImportPresetTableData(const juce::MemoryBlock& data, juce::String& error)
{
    // Spreadsheets save tables as UTF-8 with a byte-order mark or as UTF-16; a
    // NUL would cut the text short and drop the rows after it unnoticed.
    if (TextBytesHoldNul(data.getData(), data.getSize()))
    {
        error = "not a text table";
        return false;
    }
    if (ImportPresetTable(TextFromFileBytes(data.getData(), data.getSize()), &error) == 0)
    {
        if (error.isEmpty())
            error = "no preset row in the table";
        return false;
    }
    return true;
}

int PresetBank::ImportPresetTable(const juce::String& text, juce::String* error)
{
    juce::StringArray lines;
    lines.addLines(text);
    // The rows the import would take, by line: every one must be a preset.
    const auto forEachRow = [&lines](const std::function<bool(const juce::String&, int, int)>& take)
    {
        int version = 0;
        int row = 0;
        for (int n = 0; n < lines.size() && row < kNumSlots; ++n)
        {
            const juce::String& line = lines[n];
            // A blank line is no preset (and does not decide the table's version).
            if (line.trim().isEmpty())
                continue;
            if (version == 0)
            {
                if (line.startsWith(kTableHeader))
                {
                    version = line.substring(19, 21).getHexValue32();
                    continue;
                }
                version = 1;
            }
            if (line.startsWith("#"))
                continue;
            if (!take(line, version, n + 1))
                return;
            ++row;
        }
    };
    juce::String refusal;
    forEachRow(
        [&refusal](const juce::String& line, int version, int lineNumber)
        {
            juce::String why;
            if (PresetRecord::IsTableRow(line, version, why))
                return true;
            refusal = "line " + juce::String(lineNumber) + " is not a preset: " + why;
            return false;
        });
    if (refusal.isNotEmpty())
    {
        if (error != nullptr)
            *error = refusal;
        return 0;
    }

    m_nCursor = 0;
    int row = 0;
    int imported = 0;
    forEachRow(
        [&](const juce::String& line, int version, int)
        {
            // Table rows are model-1 presets: the slot takes that layout.
            PresetRecord& slot = m_slots[row++];
            slot.Init(this, 1, true);
            imported += slot.ParseTableRow(line, version) ? 1 : 0;
            return true;
        });
    m_nCursor = 0;
    return imported;
}

bool PresetBank::LoadPresetsFromArchiveFile(const juce::File& folder, int modelId, bool autoRestore)
{
    juce::File file;
    bool fromBackup = false;
    if (autoRestore && m_lastArchive != juce::File())
    {
        LogMessage("auto restore...", false);
        file = m_lastArchive;
        fromBackup = true;
    }
    else
    {
        LogMessage("<ORANGE>Load presets (.psx)...", false);
        LogColourMessage(juce::String("<ORANGE>") + "Load presets " + "( .psx )...", true);
        file = Dialogs().ChooseArchiveToLoad(folder, modelId == 1);
        if (file == juce::File())
        {
            LogPresetError(juce::String("<RED>") + "  Canceled.", false);
            LogColourMessage("User canceled preset restore.", true);
            return false;
        }
    }

    juce::String error;
    bool loaded = false;
    juce::MemoryBlock data;
    // An automatic restore loads only the archive the tool wrote as the backup.
    if (!ReadRegularFile(file, fromBackup ? kMaxArchiveBytes : kMaxLoadFileBytes, data, error))
        loaded = false;
    else if (fromBackup && juce::MD5(data).toHexString() != m_lastArchiveChecksum)
        error = "not the backup that was written: its checksum differs";
    else if (!fromBackup && file.getFileExtension().toLowerCase() == ".tsv")
    {
        if (modelId == 1)
            loaded = ImportPresetTableData(data, error);
        else
            error = "preset tables are for model 1 only";
    }
    else
        loaded = LoadArchiveData(data, modelId, error);

    m_nCursor = 0;
    m_loadError = loaded ? juce::String() : error;
    if (!loaded)
    {
        LogPresetError("<RED>  Not loaded: " + file.getFileName() + " (" + error + ")", false);
        const juce::String said = "<RED>Presets not loaded: " + error + ".";
        if (fromBackup)
            LogStatusMessage(said);
        else
            LogColourMessage(said, true);
        return false;
    }
    // The automatic backup stays pending while it is being restored: the
    // restore forgets it only when the pedal has taken all of it.
    LogMessage("<ORANGE>  Imported: " + file.getFileName(), false);
    if (fromBackup)
        LogStatusMessage("<ORANGE>Presets loaded.");
    else
        LogColourMessage(juce::String("<ORANGE>") + "Presets loaded.", true);
    return true;
}
