#pragma once
// The pedal's 128 presets as last read (the device slots), the ".pst" files of
// the library folder, the cursor that read and send walks use, and the files
// that back up and restore the slots (".psx" archives, ".tsv" tables).
#include "presets/ArchiveSettings.h"
#include "presets/PresetDialogs.h"
#include "presets/PresetRecord.h"
#include "support/DebugLogger.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <memory>
#include <vector>

class PresetBankOwner;

class PresetBank : public DebugLogger
{
public:
    static constexpr int kNumSlots = 128;

    explicit PresetBank(PresetBankOwner* owner = nullptr);
    ~PresetBank();
    PresetBank(const PresetBank&) = delete;
    PresetBank& operator=(const PresetBank&) = delete;

    // Replaces the modal dialogs (the native ones by default).
    void SetDialogs(std::unique_ptr<PresetDialogs> dialogs);

    // Message forwarding to the owner (dropped when there is none).
    void LogMessage(const juce::String& text, bool flag);
    void LogColourMessage(const juce::String& text, bool flag);
    void LogPresetError(const juce::String& text, bool flag);

    // Slots and walks.
    PresetRecord* GetSlot(int i);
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

    // The archive of the last automatic backup; empty when none is pending.
    const juce::File& GetLastArchive() const { return m_lastArchive; }
    // The serial number of the pedal that the automatic backup was taken from.
    // The backup is restored only into the pedal with this serial number; with
    // an empty one it is never restored automatically.
    const juce::String& GetLastArchiveSerial() const { return m_strLastArchiveSerial; }
    // Keeps `file` as the pending automatic backup of the pedal with `serial`.
    // ExportPresetsToArchiveFile in automatic mode sets the file alone (with no
    // serial number); whoever takes the backup then calls
    //     bank.SetLastArchive(bank.GetLastArchive(), serialNumber);
    // An empty file drops the pending backup.
    // Keeping a file (again) starts its restore bookkeeping afresh: not armed,
    // not begun, no slot acknowledged.
    void SetLastArchive(const juce::File& file, const juce::String& serial);

    // The restore of the pending automatic backup. It is armed once the
    // pedal's chip was erased or the pedal came back from its bootloader:
    // until then the pedal still holds its own presets, which may be newer
    // than the backup. It stays pending until every record was acknowledged
    // and the settings were written, so that a restore cut short (by an
    // unplug, say) runs again on the next connection of that pedal.
    bool IsLastArchiveArmed() const { return m_bLastArchiveArmed; }
    void ArmLastArchive() { m_bLastArchiveArmed = m_lastArchive != juce::File(); }
    // The restore is running now (its send walk or its settings).
    bool IsRestoringLastArchive() const { return m_bRestoringLastArchive; }
    void SetRestoringLastArchive(bool running) { m_bRestoringLastArchive = running; }
    // An earlier attempt of this restore began (so this one resumes it).
    bool HasLastArchiveRestoreBegun() const { return m_bLastArchiveRestoreBegun; }
    void NoteLastArchiveRestoreBegun() { m_bLastArchiveRestoreBegun = true; }
    // Slots that the pedal acknowledged during this restore; a resumed
    // restore does not send them again.
    void NoteSlotRestored(int slot);
    bool IsSlotRestored(int slot) const;
    // The pedal has taken the whole backup: it is no longer pending (the
    // file stays on disk).
    void FinishLastArchiveRestore();
    // An update that ended before it erased anything: the backup is not
    // restored (its file stays on disk). Nothing happens once it is armed.
    void DropUnarmedLastArchive();

    // Library: the ".pst" files of the folder, sorted by name; returns the names.
    juce::StringArray ScanPresetLibrary(const juce::File& folder, int modelId);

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
    // number of rows imported.
    int ImportPresetTable(const juce::String& text);
    // The same from the bytes of a table file (UTF-8, with or without a
    // byte-order mark, or UTF-16 with one). Refuses bytes with a NUL and a
    // table without a single preset row, with the reason in `error`.
    bool ImportPresetTableData(const juce::MemoryBlock& data, juce::String& error);

    // Writes the bytes to a temporary file beside the target, checks the write
    // and the size and then puts it in the target's place.
    static bool WriteFileSafely(const juce::File& target, const juce::MemoryBlock& data);

private:
    // The folder's file for a preset name, or a default File when the legal
    // name would not stay inside the folder.
    static juce::File LibraryFileFor(const juce::File& folder, const PresetRecord& record);
    static bool IsInsideFolder(const juce::File& file, const juce::File& folder);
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
    juce::String m_strLastArchiveSerial;
    bool m_bLastArchiveArmed = false;
    bool m_bRestoringLastArchive = false;
    bool m_bLastArchiveRestoreBegun = false;
    std::bitset<kNumSlots> m_restoredSlots;
    PresetBankOwner* m_pOwnerComponent = nullptr;
    bool m_bSettingsPresent = false;
    int m_nMidiChannel = 0;
    int m_nTempoMode = 0;
    int m_nDryKill = 0;
    int m_nPingPong = 0;
    std::unique_ptr<PresetDialogs> m_pDialogs;
};
