/*
 * Holds the bank's pedal slots and a library of preset files read from a folder, and carries out
 * the user's library operations (export, rename, delete, copy into a slot) through a replaceable
 * dialogs object. Messages reach the owner along four logging paths that differ in where they
 * show, and each does nothing without an owner. A single cursor, m_nCursor, walks the slots during
 * a read or a send: MarkAllForRead is followed by NextSlotToRead, or a send runs through
 * NextSlotToSend, and both reset the cursor to 0 when no slot is left. Each library entry keeps
 * the file it came from and the problem met reading it, and it is read again before it is renamed
 * or sent.
 */
#include "presets/PresetBank.h"

#include "presets/PresetBankOwner.h"
#include "presets/PresetFile.h"
#include "presets/PresetFileName.h"
#include "support/SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

PresetBank::PresetBank(PresetBankOwner* owner) : m_pOwnerComponent(owner)
{
    // Every slot starts with model id 255. A load or a table import later calls Init again with
    // the model it brings.
    for (PresetRecord& slot : m_slots)
        slot.Init(this, 255, true);
    // Lines from m_debts go into the bank's own log, not the status line.
    m_debts.onLog = [this](const juce::String& text) { LogMessage(text, false); };
}

PresetBank::~PresetBank() = default;

void PresetBank::SetDialogs(std::unique_ptr<PresetDialogs> dialogs)
{
    m_pDialogs = std::move(dialogs);
}

PresetDialogs& PresetBank::Dialogs()
{
    // Unless SetDialogs gave one first, the native dialogs are made on first use and kept for
    // later calls.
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
    // What the bank says on the status line tells of the user's doing (a
    // backup, a restore, a rename, a drop, a delete, the library's files).
    juce::ignoreUnused(flag);
    if (m_pOwnerComponent != nullptr)
        m_pOwnerComponent->PresetSayLine(text);
}

void PresetBank::LogStatusMessage(const juce::String& text)
{
    if (m_pOwnerComponent != nullptr)
        m_pOwnerComponent->PresetAddLogLine(text, true);
}

// Writes the same log line as LogMessage and also raises the owner's error flag. Without an owner,
// neither happens.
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
    // Null for any index outside the slots. MoveSlot, RenamePresetAlert and ImportSinglePreset
    // rely on this as their bounds check.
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
    // The same bounds rule applies to the library, whose size changes with each ScanPresetLibrary.
    return i >= 0 && i < GetLibrarySize() ? &m_library[static_cast<size_t>(i)] : nullptr;
}

void PresetBank::MarkAllForRead()
{
    for (PresetRecord& slot : m_slots)
        slot.m_bPendingRead = true;
}

bool PresetBank::NextSlotToRead()
{
    // Searches only after the cursor. For example, with the cursor at 4 and slots 2 and 7 pending,
    // the cursor moves to 7 and slot 2 is not visited. When no pending slot lies ahead, the cursor
    // goes back to 0 and the result is false.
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
    // Clears the send flag of the slot under the cursor first, so each call uses up the current
    // slot before it looks for the next one.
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
    // Once nothing is left to send, the bank also stops counting as modified.
    m_nCursor = 0;
    m_bModified = false;
    return false;
}

int PresetBank::CountSlotsToSend() const
{
    return static_cast<int>(std::count_if(std::begin(m_slots), std::end(m_slots),
                                          [](const PresetRecord& slot) { return slot.IsPendingSend(); }));
}

// Moves one slot and shifts the slots between by one place toward the gap. For example, moving
// from 2 to 5 copies 3, 4 and 5 into 2, 3 and 4, then puts the old slot 2 at 5.
void PresetBank::MoveSlot(int from, int to)
{
    if (GetSlot(from) == nullptr || GetSlot(to) == nullptr)
        return;
    // A full copy is needed because the first CopyFrom overwrites the slot being moved.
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
    // True only when the last archive load found settings and this one held a valid value there
    // (-1 marks an absent setting). An old-form archive leaves all of them absent.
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

// Rebuilds the library from the folder's .pst files, without looking into subfolders. A file that
// can't be read still gets an entry, listed by its file name plus kUnreadableFileMark, so each
// index in the returned names matches GetLibraryPreset.
juce::StringArray PresetBank::ScanPresetLibrary(const juce::File& folder, int modelId)
{
    juce::StringArray names;
    m_library.clear();

    juce::Array<juce::File> files;
    for (const juce::DirectoryEntry& entry :
         juce::RangedDirectoryIterator(folder, false, "*.pst", juce::File::findFiles))
        files.add(entry.getFile());
    // Sorting by file first gives the stable name sort a fixed order among presets with equal
    // names.
    files.sort();

    for (const juce::File& file : files)
    {
        PresetRecord record(this, modelId & 0xFF, false);
        record.m_sourceFile = file;
        record.m_strFileProblem = PresetFile::Read(file, record);
        m_library.push_back(std::move(record));
    }
    std::stable_sort(m_library.begin(), m_library.end(), PresetRecord::NameLess);

    for (const PresetRecord& record : m_library)
        names.add(record.m_strFileProblem.isEmpty() ? record.GetName()
                                                    : record.m_sourceFile.getFileName() + kUnreadableFileMark);
    SayUnreadableFiles();
    return names;
}

bool PresetBank::IsLibraryPresetReadable(int i)
{
    const PresetRecord* entry = GetLibraryPreset(i);
    return entry != nullptr && entry->m_strFileProblem.isEmpty();
}

bool PresetBank::ReadLibraryFileAgain(PresetRecord& entry)
{
    entry.m_strFileProblem = PresetFile::Read(entry.m_sourceFile, entry);
    return entry.m_strFileProblem.isEmpty();
}

void PresetBank::SayUnreadableFiles()
{
    std::vector<UnreadableFilesNotice::File> files;
    for (const PresetRecord& record : m_library)
        if (record.m_strFileProblem.isNotEmpty())
            files.push_back({ record.m_sourceFile.getFileName(), record.m_strFileProblem });
    // Only what m_unreadableNotice.Update returns is reported. When it returns nothing, no log
    // line, status line or dialog appears.
    const auto fresh = m_unreadableNotice.Update(files);
    if (fresh.empty())
        return;

    juce::StringArray lines;
    for (const auto& file : fresh)
        lines.add(file.name + ": " + file.why);
    LogMessage("<RED>Preset files not read: " + lines.joinIntoString("; "), false);
    // For example, three files give "3 preset files could not be read."
    const juce::String count = lines.size() == 1 ? juce::String("1 preset file")
                                                 : juce::String(lines.size()) + " preset files";
    LogColourMessage("<RED>" + count + " could not be read.", true);
    Dialogs().TellUnreadableFiles(UnreadableFilesNotice::AlertText(fresh));
}

bool PresetBank::IsInsideFolder(const juce::File& file, const juce::File& folder)
{
    // Only direct children count. A file in a subfolder, or a default File on either side, is
    // outside the folder.
    return file != juce::File() && folder != juce::File() && file.getParentDirectory() == folder;
}

juce::File PresetBank::LibraryFileFor(const juce::File& folder, const PresetRecord& record)
{
    const juce::String fileName = PresetFileName::Of(record);
    // Refuses empty names, names with a slash, and "." or "..". The parent check then keeps the
    // target a direct child of the folder, and a default File means refused.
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
    // The same rule as a rename: a name that gives no file name, or a hidden
    // one, is not written.
    const PresetFileName named = PresetFileName::ForRecord(record);
    if (named.IsRefused())
    {
        LogMessage("<RED>Name refused: " + named.Refusal(), false);
        LogColourMessage("<RED>Preset not exported: " + named.Refusal(), true);
        return false;
    }
    juce::String fileName = named.FileName();
    // What the name given before this export became (a rename of a library file).
    juce::String nameNote = std::exchange(m_strNameNote, {});
    LogMessage("<ORANGE>" + title + " (" + fileName + ")...", false);
    LogColourMessage("<ORANGE>" + title, true);

    juce::File target = LibraryFileFor(folder, record);
    // Loops because a rename can land on another existing file. Replace keeps that target, while
    // any other answer or a refused rename gives up with nothing written.
    while (target != juce::File() && target.existsAsFile())
    {
        // Named as its file is: another name may give the same file.
        const int choice = Dialogs().AskReplaceOrRename(target.getFileNameWithoutExtension());
        if (choice == PresetDialogs::kReplace)
            break;
        if (choice != PresetDialogs::kRename || !RenamePreset(record))
            return false;
        // The note of the latest rename replaces any earlier one, so only the final name change is
        // reported.
        nameNote = std::exchange(m_strNameNote, {});
        fileName = PresetFileName::Of(record);
        target = LibraryFileFor(folder, record);
    }

    juce::MemoryBlock block;
    record.WritePresetFileBlock(block);
    // A default target (a name that LibraryFileFor refused) or an empty block fails the same way a
    // failed write does.
    if (target == juce::File() || block.isEmpty() || !WriteFileSafely(target, block))
    {
        LogPresetError("<RED>  Failed to save: " + fileName, false);
        LogColourMessage("<RED>Preset " + fileName + " not exported.", true);
        return false;
    }

    // written is set only on success, and RenamePresetFile uses it to tell the new file from the
    // old one.
    written = target;
    if (onLibraryFileWritten)
        onLibraryFileWritten(target);
    LogMessage("<ORANGE>  Saved: " + target.getFileName(), false);
    LogColourMessage("<ORANGE>" + juce::String("Preset ") + target.getFileName() + " exported.", true);
    if (nameNote.isNotEmpty())
    {
        LogMessage("<ORANGE>" + nameNote, false);
        LogColourMessage("<ORANGE>" + nameNote, true);
    }
    return true;
}

bool PresetBank::RenamePreset(PresetRecord& record)
{
    DebugLogger::Log("RenamePreset( " + record.GetName() + " )");
    // Cleared first, so a cancelled or refused rename leaves no old note for the next export to
    // report.
    m_strNameNote.clear();
    juce::String newName;
    if (!Dialogs().AskPresetName(record.GetName(), newName))
        return false;
    DebugLogger::Log(newName);
    // The name becomes a file name of the library: one that leaves none, or a
    // hidden one, is refused before anything is written or deleted.
    const PresetFileName fileName = PresetFileName::ForNewName(newName);
    if (fileName.IsRefused())
    {
        LogMessage("<RED>Name refused: " + fileName.Refusal(), false);
        LogColourMessage("<RED>Preset not renamed.", true);
        Dialogs().TellNotRenamed(fileName.Refusal() + "\nThe preset keeps its name \"" + record.GetName() + "\".");
        return false;
    }
    record.SetName(newName);
    m_strNameNote = fileName.ChangeNote();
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
    // Unlike RenamePreset, this sets the typed name without the file-name check and leaves no name
    // note.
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
    // The path is kept before the rename because ExportSinglePresetTo may write a different file,
    // and the old one is deleted only afterwards.
    const juce::File oldFile = entry->m_sourceFile;

    // Only a file that holds a preset is written anew (and then deleted): one
    // that can't be read stays as it is.
    if (!ReadLibraryFileAgain(*entry))
    {
        const juce::String text = oldFile.getFileName() + " could not be read (" + entry->m_strFileProblem + ").";
        LogMessage("<RED>Not renamed: " + text, false);
        LogColourMessage("<RED>Preset not renamed.", true);
        Dialogs().TellNotRenamed(text + "\nIt stays in your library as it is.");
        return false;
    }
    if (!RenamePreset(*entry))
        return false;

    const juce::File newFile = LibraryFileFor(folder, *entry);
    DebugLogger::Log("newFname:" + newFile.getFullPathName());
    DebugLogger::Log("originalFname:" + oldFile.getFileName());

    juce::File written;
    if (ExportSinglePresetTo(folder, *entry, written))
    {
        // Only the file this entry was read from goes, never the one just
        // written, and only once that one reads back as this preset.
        PresetRecord check(nullptr, entry->m_nModelId, false);
        if (oldFile != written && IsInsideFolder(oldFile, folder) && oldFile.existsAsFile()
            && PresetFile::Read(written, check).isEmpty() && check.HasSameContents(*entry))
        {
            DebugLogger::Log("presetFile:" + oldFile.getFullPathName());
            oldFile.deleteFile();
        }
        // The entry follows the file just written even when the old file stays, so a later rename
        // or delete acts on the new file.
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

    // Deletes only a file lying directly in the folder, and only after the user confirms. The
    // entry itself stays in m_library.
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
    // What goes to the pedal is what the file holds now, and only a preset.
    if (!ReadLibraryFileAgain(*entry))
    {
        const juce::String text = entry->m_sourceFile.getFileName() + " could not be read ("
                                  + entry->m_strFileProblem + "); nothing was sent.";
        LogMessage("<RED>" + text, false);
        LogColourMessage("<RED>" + text, true);
        return false;
    }
    DebugLogger::Log("ImportSinglePreset( " + entry->GetName() + ", " + juce::String(slotIndex) + " )");

    if (Dialogs().ConfirmReplace(slot->GetName(), entry->GetName()))
    {
        // The slot takes a copy of the entry as just read back from its file, and only after the
        // user confirms the replacement.
        slot->CopyFrom(*entry);
        return true;
    }
    LogPresetError(juce::String("<RED>") + "  Canceled.", false);
    LogColourMessage("User canceled preset import.", true);
    return false;
}

bool PresetBank::WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data)
{
    // Forwards to the free WriteFileSafely, which both export paths of the bank go through.
    return ::WriteFileSafely(target, data);
}
