#pragma once
// The pedal's 128 presets as last read (the device slots), the ".pst" files of
// the library folder, the cursor that read and send walks use, and the files
// that back up and restore the slots (".psx" archives, ".tsv" tables).
#include "presets/ArchiveSettings.h"
#include "presets/PedalDebts.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetListModel.h"
#include "presets/PresetRecord.h"
#include "presets/UnreadableFilesNotice.h"
#include "support/DebugLogger.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

class PresetBankOwner;

class PresetBank : public DebugLogger
{
public:
    static constexpr int kNumSlots = 128;
    // No archive the tool writes is larger (header, then per slot the entry's
    // header and the largest ".pst" block).
    static constexpr juce::int64 kMaxArchiveBytes = 7 + kNumSlots * (4 + 4 + PresetRecord::kMaxImageBytes);

    explicit PresetBank(PresetBankOwner* owner = nullptr);
    ~PresetBank();
    PresetBank(const PresetBank&) = delete;
    PresetBank& operator=(const PresetBank&) = delete;

    // Replaces the modal dialogs (the native ones by default).
    void SetDialogs(std::unique_ptr<PresetDialogs> dialogs);

    // Message forwarding to the owner (dropped when there is none).
    void LogMessage(const juce::String& text, bool flag);
    void LogColourMessage(const juce::String& text, bool flag);
    // A line of the tool's own on the status line (not about the user's doing).
    void LogStatusMessage(const juce::String& text);
    void LogPresetError(const juce::String& text, bool flag);

    // Slots and walks.
    PresetRecord* GetSlot(int i);
    const PresetRecord* GetSlot(int i) const;
    PresetRecord* GetCurrentSlot();
    PresetRecord* GetLibraryPreset(int i);
    int GetLibrarySize() const { return static_cast<int>(m_library.size()); }
    void MarkAllForRead();
    bool NextSlotToRead();
    bool NextSlotToSend();
    int CountSlotsToSend() const;
    void MoveSlot(int from, int to);

    int GetCursor() const { return m_nCursor; }
    void SetCursor(int cursor) { m_nCursor = cursor; }
    bool IsModified() const { return m_bModified; }
    void SetModified(bool modified) { m_bModified = modified; }

    // Settings of the last loaded archive. A setting that was invalid in the
    // archive reads as -1 (absent); settingsPresent is set when any was valid.
    bool IsSettingsPresent() const { return m_bSettingsPresent; }
    bool HasArchiveSetting(int settingId) const;
    int GetMidiChannel() const { return m_nMidiChannel; }
    int GetTempoMode() const { return m_nTempoMode; }
    int GetDryKill() const { return m_nDryKill; }
    int GetPingPong() const { return m_nPingPong; }

    // Forgets the settings of the last loaded archive, so that no later write
    // of the settings uses them. Called when the restore that loaded them ends,
    // whichever way.
    void ClearArchiveSettings() { m_bSettingsPresent = false; }

    // The archive of the last automatic backup written, which an automatic
    // restore loads, and the MD5 of its bytes; empty when none was written.
    // An automatic restore loads it only when its bytes still have that MD5.
    const juce::File& GetLastArchive() const { return m_lastArchive; }
    const juce::String& GetLastArchiveChecksum() const { return m_lastArchiveChecksum; }
    void SetLastArchive(const juce::File& file, const juce::String& checksum)
    {
        m_lastArchive = file;
        m_lastArchiveChecksum = checksum;
    }
    // Why the last load of an archive or table failed.
    const juce::String& GetLoadError() const { return m_loadError; }

    // What each pedal is owed: the restore of its automatic backup after a
    // firmware update, and the slot changes it has not acknowledged.
    PedalDebts& Debts() { return m_debts; }
    const PedalDebts& Debts() const { return m_debts; }

    // Library: the ".pst" files of the folder, sorted by name; returns the
    // rows of the list: the names, and for a file that can't be read its file
    // name marked as unreadable. Which files can't be read, and why, is said
    // once (again only when that changes).
    juce::StringArray ScanPresetLibrary(const juce::File& folder, int modelId);
    // Whether library entry i was read from its file as a preset.
    bool IsLibraryPresetReadable(int i);

    // Single-preset file operations (modal dialogs).
    bool ExportSinglePreset(const juce::File& folder, PresetRecord& record);
    bool RenamePreset(PresetRecord& record);
    bool RenamePresetAlert(int slotIndex);
    bool RenamePresetFile(const juce::File& folder, int libraryIndex);
    bool DeletePresetFile(const juce::File& folder, int libraryIndex);
    bool ImportSinglePreset(int libraryIndex, int slot);

    // Archive and table files. Both return false when the user cancelled the
    // file dialog or when nothing could be written or loaded; an export of
    // slots of which none was read from the pedal writes nothing and fails.
    bool ExportPresetsToArchiveFile(const juce::File& folder, int modelId, bool autoBackup);
    bool LoadPresetsFromArchiveFile(const juce::File& folder, int modelId, bool autoRestore);

    // The ".psx" bytes of the 128 slots with the given settings word.
    juce::MemoryBlock BuildArchiveData(int modelId, std::uint16_t settingsWord) const;
    // Loads ".psx" bytes into the slots. A file that is not a whole archive of
    // the model (short, another key or marker, more than 128 entries, an entry
    // past the end) is refused with nothing changed and the reason in `error`.
    // An entry that does not parse leaves its slot as it was.
    bool LoadArchiveData(const juce::MemoryBlock& data, int modelId, juce::String& error);
    // Imports a preset table into the slots, which become model 1; returns the
    // number of rows imported. A table with a line that is not a preset row
    // (PresetRecord::IsTableRow) imports nothing: 0, and which line and why in
    // `error`.
    int ImportPresetTable(const juce::String& text, juce::String* error = nullptr);
    // The same from the bytes of a table file (UTF-8, with or without a
    // byte-order mark, or UTF-16 with one). Refuses bytes with a NUL and a
    // table without a single preset row, with the reason in `error`.
    bool ImportPresetTableData(const juce::MemoryBlock& data, juce::String& error);

    // Called with each library file once it is written (tests damage it here,
    // as a disk that does not keep what it was given does).
    std::function<void(const juce::File&)> onLibraryFileWritten;

    // Writes the bytes to a temporary file beside the target, checks the write
    // and the size and then puts it in the target's place.
    static bool WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data);

private:
    // The folder's file for a preset name, or a default File when the legal
    // name would not stay inside the folder.
    static juce::File LibraryFileFor(const juce::File& folder, const PresetRecord& record);
    static bool IsInsideFolder(const juce::File& file, const juce::File& folder);
    // Reads the entry's file again (it may have changed since the scan); false,
    // with the entry marked unreadable, when it can't be read.
    bool ReadLibraryFileAgain(PresetRecord& entry);
    void SayUnreadableFiles();
    // ExportSinglePreset; `written` receives the file that was written.
    bool ExportSinglePresetTo(const juce::File& folder, PresetRecord& record, juce::File& written);
    ArchiveSettings CurrentSettingsForArchive();
    // The slots that give a ".pst" block, or 0 when the model has no platform key.
    int CountSlotsWithBlocks(int modelId) const;
    PresetDialogs& Dialogs();

    PresetRecord m_slots[kNumSlots];
    std::vector<PresetRecord> m_library;
    bool m_bModified = false;
    int m_nCursor = 0;
    juce::File m_lastArchive;
    juce::String m_lastArchiveChecksum;
    juce::String m_loadError;
    PedalDebts m_debts;
    PresetBankOwner* m_pOwnerComponent = nullptr;
    bool m_bSettingsPresent = false;
    int m_nMidiChannel = 0;
    int m_nTempoMode = 0;
    int m_nDryKill = 0;
    int m_nPingPong = 0;
    std::unique_ptr<PresetDialogs> m_pDialogs;
    // The unreadable library files said, while they stay so.
    UnreadableFilesNotice m_unreadableNotice;
    // What the last name given to a preset became, to be said once its file
    // is written; empty when it was taken as typed.
    juce::String m_strNameNote;
};

