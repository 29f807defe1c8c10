#include "presets/PresetBank.h"

#include "presets/PresetBankOwner.h"
#include "support/RegularFileRead.h"
#include "support/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// A ".pst" file holds one block: the key and at most the decode area.
constexpr juce::int64 kMaxPresetFileBytes = 4 + PresetRecord::kMaxImageBytes;
} // namespace

PresetBank::PresetBank(PresetBankOwner* owner) : m_pOwnerComponent(owner)
{
    for (PresetRecord& slot : m_slots)
        slot.Init(this, 255, true);
    m_debts.onLog = [this](const juce::String& text) { LogMessage(text, false); };
}

PresetBank::~PresetBank() = default;

void PresetBank::SetDialogs(std::unique_ptr<PresetDialogs> dialogs)
{
    m_pDialogs = std::move(dialogs);
}

PresetDialogs& PresetBank::Dialogs()
{
    if (m_pDialogs == nullptr)
        m_pDialogs = std::make_unique<NativePresetDialogs>();
    return *m_pDialogs;
}

void PresetBank::LogMessage(const juce::String& text, bool flag)
{
    if (m_pOwnerComponent != nullptr)
        m_pOwnerComponent->PresetLog(text, flag);
}

void PresetBank::LogColourMessage(const juce::String& text, bool flag)
{
    if (m_pOwnerComponent != nullptr)
        m_pOwnerComponent->PresetAddLogLine(text, flag);
}

void PresetBank::LogPresetError(const juce::String& text, bool flag)
{
    if (m_pOwnerComponent != nullptr)
    {
        m_pOwnerComponent->PresetLog(text, flag);
        m_pOwnerComponent->PresetRaiseErrorFlag();
    }
}

PresetRecord* PresetBank::GetSlot(int i)
{
    return i >= 0 && i < kNumSlots ? &m_slots[i] : nullptr;
}

const PresetRecord* PresetBank::GetSlot(int i) const
{
    return i >= 0 && i < kNumSlots ? &m_slots[i] : nullptr;
}

PresetRecord* PresetBank::GetCurrentSlot()
{
    return GetSlot(m_nCursor);
}

PresetRecord* PresetBank::GetLibraryPreset(int i)
{
    return i >= 0 && i < GetLibrarySize() ? &m_library[static_cast<size_t>(i)] : nullptr;
}

void PresetBank::MarkAllForRead()
{
    for (PresetRecord& slot : m_slots)
        slot.m_bPendingRead = true;
}

bool PresetBank::NextSlotToRead()
{
    for (int i = std::max(m_nCursor + 1, 0); i < kNumSlots; ++i)
    {
        if (m_slots[i].m_bPendingRead)
        {
            m_nCursor = i;
            return true;
        }
    }
    m_nCursor = 0;
    return false;
}

bool PresetBank::NextSlotToSend()
{
    if (PresetRecord* current = GetCurrentSlot())
        current->SetPendingSend(false);
    if (m_nCursor < kNumSlots)
    {
        for (int i = std::max(m_nCursor + 1, 0); i < kNumSlots; ++i)
        {
            if (m_slots[i].IsPendingSend())
            {
                m_nCursor = i;
                return true;
            }
        }
    }
    m_nCursor = 0;
    m_bModified = false;
    return false;
}

int PresetBank::CountSlotsToSend() const
{
    return static_cast<int>(std::count_if(std::begin(m_slots), std::end(m_slots),
                                          [](const PresetRecord& slot) { return slot.IsPendingSend(); }));
}

void PresetBank::MoveSlot(int from, int to)
{
    if (GetSlot(from) == nullptr || GetSlot(to) == nullptr)
        return;
    const PresetRecord saved = m_slots[from];
    if (from > to)
        for (int j = from; j > to; --j)
            m_slots[j].CopyFrom(m_slots[j - 1]);
    else
        for (int j = from; j < to; ++j)
            m_slots[j].CopyFrom(m_slots[j + 1]);
    m_slots[to].CopyFrom(saved);
}

bool PresetBank::HasArchiveSetting(int settingId) const
{
    if (!m_bSettingsPresent)
        return false;
    switch (settingId)
    {
        case kSettingMidiChannel: return m_nMidiChannel >= 0;
        case kSettingTempoMode: return m_nTempoMode >= 0;
        case kSettingDryKill: return m_nDryKill >= 0;
        case kSettingPingPong: return m_nPingPong >= 0;
        default: return false;
    }
}

juce::StringArray PresetBank::ScanPresetLibrary(const juce::File& folder, int modelId)
{
    juce::StringArray names;
    m_library.clear();

    juce::Array<juce::File> files;
    for (const juce::DirectoryEntry& entry :
         juce::RangedDirectoryIterator(folder, false, "*.pst", juce::File::findFiles))
        files.add(entry.getFile());
    files.sort();

    for (const juce::File& file : files)
    {
        PresetRecord record(this, modelId & 0xFF, false);
        record.m_sourceFile = file;
        juce::MemoryBlock bytes;
        juce::String error;
        ReadRegularFile(file, kMaxPresetFileBytes, bytes, error);
        record.ReadPresetFileBlock(bytes);
        m_library.push_back(std::move(record));
    }
    std::stable_sort(m_library.begin(), m_library.end(), PresetRecord::NameLess);

    for (const PresetRecord& record : m_library)
        names.add(record.GetName());
    return names;
}

bool PresetBank::IsInsideFolder(const juce::File& file, const juce::File& folder)
{
    return file != juce::File() && folder != juce::File() && file.getParentDirectory() == folder;
}

juce::File PresetBank::LibraryFileFor(const juce::File& folder, const PresetRecord& record)
{
    const juce::String fileName = juce::File::createLegalFileName(record.GetFileName());
    if (fileName.isEmpty() || fileName.containsChar('/') || fileName == "." || fileName == "..")
        return {};
    const juce::File target = folder.getChildFile(fileName);
    return IsInsideFolder(target, folder) ? target : juce::File();
}

bool PresetBank::ExportSinglePreset(const juce::File& folder, PresetRecord& record)
{
    juce::File written;
    return ExportSinglePresetTo(folder, record, written);
}

bool PresetBank::ExportSinglePresetTo(const juce::File& folder, PresetRecord& record, juce::File& written)
{
    DebugLogger::Log("ExportSinglePreset( " + record.GetName() + " )");
    const juce::String title = "Export preset";
    juce::String fileName = juce::File::createLegalFileName(record.GetFileName());
    LogMessage("<ORANGE>" + title + " (" + fileName + ")...", false);
    LogColourMessage("<ORANGE>" + title, true);

    juce::File target = LibraryFileFor(folder, record);
    while (target != juce::File() && target.existsAsFile())
    {
        const int choice = Dialogs().AskReplaceOrRename(record.GetName());
        if (choice == PresetDialogs::kReplace)
            break;
        if (choice != PresetDialogs::kRename || !RenamePreset(record))
            return false;
        fileName = juce::File::createLegalFileName(record.GetFileName());
        target = LibraryFileFor(folder, record);
    }

    juce::MemoryBlock block;
    record.WritePresetFileBlock(block);
    if (target == juce::File() || block.isEmpty() || !WriteFileSafely(target, block))
    {
        LogPresetError("<RED>  Failed to save: " + fileName, false);
        LogColourMessage("<RED>Preset " + fileName + " not exported.", true);
        return false;
    }

    written = target;
    LogMessage("<ORANGE>  Saved: " + target.getFileName(), false);
    LogColourMessage("<ORANGE>" + juce::String("Preset ") + target.getFileName() + " exported.", true);
    return true;
}

bool PresetBank::RenamePreset(PresetRecord& record)
{
    DebugLogger::Log("RenamePreset( " + record.GetName() + " )");
    juce::String newName;
    if (!Dialogs().AskPresetName(record.GetName(), newName))
        return false;
    DebugLogger::Log(newName);
    record.SetName(newName);
    return true;
}

bool PresetBank::RenamePresetAlert(int slotIndex)
{
    PresetRecord* slot = GetSlot(slotIndex);
    if (slot == nullptr)
        return false;
    const juce::String line = "[Alert: Rename Preset] Preset names have a maximum length of 16 characters.";
    LogMessage(line, false);
    juce::String newName;
    if (!Dialogs().AskPresetName(slot->GetName(), newName))
    {
        LogMessage(line + " - Cancel", false);
        return false;
    }
    slot->SetName(newName);
    LogMessage(line + " - OK", false);
    return true;
}

bool PresetBank::RenamePresetFile(const juce::File& folder, int libraryIndex)
{
    DebugLogger::Log("RenamePresetFile( " + juce::String(libraryIndex) + " )");
    PresetRecord* entry = GetLibraryPreset(libraryIndex);
    if (entry == nullptr)
        return false;
    const juce::File oldFile = entry->m_sourceFile;

    if (!RenamePreset(*entry))
        return false;

    const juce::File newFile = LibraryFileFor(folder, *entry);
    DebugLogger::Log("newFname:" + newFile.getFullPathName());
    DebugLogger::Log("originalFname:" + oldFile.getFileName());

    juce::File written;
    if (ExportSinglePresetTo(folder, *entry, written))
    {
        // Only the file this entry was read from goes, and never the one just written.
        if (oldFile != written && IsInsideFolder(oldFile, folder) && oldFile.existsAsFile())
        {
            DebugLogger::Log("presetFile:" + oldFile.getFullPathName());
            oldFile.deleteFile();
        }
        entry->m_sourceFile = written;
    }
    return true;
}

bool PresetBank::DeletePresetFile(const juce::File& folder, int libraryIndex)
{
    DebugLogger::Log("DeletePresetFile( " + juce::String(libraryIndex) + " )");
    PresetRecord* entry = GetLibraryPreset(libraryIndex);
    if (entry == nullptr)
        return false;
    const juce::File file = entry->m_sourceFile;
    const juce::String fileName = file.getFileName();

    if (!Dialogs().ConfirmDelete(fileName))
        return false;

    if (IsInsideFolder(file, folder) && file.existsAsFile() && file.deleteFile())
    {
        LogColourMessage("<RED>Deleted preset [" + fileName + "]", true);
        return true;
    }
    LogColourMessage("<RED>Failed to delete preset [" + fileName + "]", true);
    return false;
}

bool PresetBank::ImportSinglePreset(int libraryIndex, int slotIndex)
{
    PresetRecord* entry = GetLibraryPreset(libraryIndex);
    PresetRecord* slot = GetSlot(slotIndex);
    if (entry == nullptr || slot == nullptr)
        return false;
    DebugLogger::Log("ImportSinglePreset( " + entry->GetName() + ", " + juce::String(slotIndex) + " )");

    if (Dialogs().ConfirmReplace(slot->GetName(), entry->GetName()))
    {
        slot->CopyFrom(*entry);
        return true;
    }
    LogPresetError(juce::String("<RED>") + "  Canceled.", false);
    LogColourMessage("User canceled preset import.", true);
    return false;
}

bool PresetBank::WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data)
{
    return ::WriteFileSafely(target, data);
}
