// The bank's walks and moves, and the library folder: scan, export, rename and
// delete touch exactly the intended file.
#include "PresetTestSupport.h"
#include "presets/PresetFileName.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace presettest;

namespace
{
// Writes a model-1 ".pst" file with the given internal name.
void WritePreset(const juce::File& file, const juce::String& name, std::uint8_t head = 0)
{
    // ASSERT_TRUE in a void helper returns only from this helper when writing fails, so the
    // calling test goes on and reports its own mismatches. `head` goes through to the writer
    // unchanged, so callers can give twins different contents.
    ASSERT_TRUE(WritePresetFile(file, name, head));
}

// File name -> internal name, for every file of the folder (hidden ones too);
// a file that is no preset gives "?", or its size when it is a large one, and
// one that is not a regular file "(not a file)".
std::map<juce::String, juce::String> FolderContents(const juce::File& folder)
{
    // Keyed by file name in a std::map, so comparing against an expected map does not depend on
    // the order the directory is listed in.
    std::map<juce::String, juce::String> contents;
    // Only files directly in the folder are listed, so a subfolder's contents never show up here.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const juce::File file = entry.getFile();
        // operator[] creates the entry before any branch runs, so every file listed gets a row,
        // and each branch below sets its text.
        juce::String& content = contents[file.getFileName()];
        // A record with no bank and model 1 serves only as a reader for the file's bytes.
        PresetRecord r(nullptr, 1, false);
        // The regular-file check comes before any read, so a pipe is reported without being
        // opened. A read of a pipe would block. Files over 4096 bytes are reported by size and not
        // read, so a very large file costs nothing here and its size can still be compared.
        if (!std::filesystem::is_regular_file(file.getFullPathName().toStdString()))
            content = "(not a file)";
        else if (file.getSize() > 4096)
            content = juce::String(file.getSize()) + " bytes";
        else
            content = r.ReadPresetFileBlock(qvtest::readBytes(file)) ? r.GetName() : "?";
    }
    // A file that fails to parse maps to "?", so a map compare also catches files that were
    // damaged rather than removed.
    return contents;
}

// Slot i of the bank as read from a Veloran: named, with nothing to send.
PresetRecord& ReadSlot(BankFixture& f, int i, const juce::String& name)
{
    // GetSlot returns null outside 0..127 (see ReadAndSendWalks), so callers must pass a valid
    // index.
    PresetRecord& slot = *f.bank.GetSlot(i);
    slot.Init(&f.bank, 1, true);
    slot.SetName(name);
    // SetName marks the slot for sending and the bank as modified. Clearing both afterwards lets
    // later checks see whether an import or rename set them again.
    slot.SetPendingSend(false);
    f.bank.SetModified(false);
    return slot;
}

// Finds the entry by the file it was read from, not by its internal name, because two files can
// share one name. It returns -1 when no entry matches.
int LibraryIndexOf(PresetBank& bank, const juce::String& fileName)
{
    for (int i = 0; i < bank.GetLibrarySize(); ++i)
        if (bank.GetLibraryPreset(i)->m_sourceFile.getFileName() == fileName)
            return i;
    return -1;
}
} // namespace

TEST(PresetBankWalks, ReadAndSendWalks)
{
    BankFixture f;
    // A fresh slot holds model 255, the id that ExportFailureIsReported uses for a record that
    // writes nothing.
    EXPECT_EQ(f.bank.GetSlot(0)->m_nModelId, 255);
    // Valid slot indices run from 0 to 127, and both neighbours outside that range give null.
    EXPECT_EQ(f.bank.GetSlot(128), nullptr);
    EXPECT_EQ(f.bank.GetSlot(-1), nullptr);

    // The read walk never returns the slot at the cursor.
    f.bank.MarkAllForRead();
    // With 128 slots marked and the cursor at 0, the walk skips the cursor's own slot, so it
    // visits 128 - 1 = 127 slots and ends back at 0.
    int visited = 0;
    while (f.bank.NextSlotToRead())
        ++visited;
    EXPECT_EQ(visited, 127);
    EXPECT_EQ(f.bank.GetCursor(), 0);

    // Only slot 0 pending at cursor 0: cleared, false, modified cleared.
    f.bank.GetSlot(0)->SetName("a");
    ASSERT_TRUE(f.bank.IsModified());
    EXPECT_FALSE(f.bank.NextSlotToSend());
    EXPECT_FALSE(f.bank.GetSlot(0)->IsPendingSend());
    EXPECT_FALSE(f.bank.IsModified());

    // Slots 3 and 9 marked: 0 -> 3 -> 9 -> done.
    f.bank.GetSlot(3)->SetName("b");
    f.bank.GetSlot(9)->SetName("c");
    // Slot 0 was cleared above, so only slots 3 and 9 count.
    EXPECT_EQ(f.bank.CountSlotsToSend(), 2);
    // Each step moves the cursor to the next marked slot and clears its flag. 0 goes to 3, then 3
    // goes to 9, then nothing is left, so the count falls to 0.
    ASSERT_TRUE(f.bank.NextSlotToSend());
    EXPECT_EQ(f.bank.GetCursor(), 3);
    ASSERT_TRUE(f.bank.NextSlotToSend());
    EXPECT_EQ(f.bank.GetCursor(), 9);
    EXPECT_FALSE(f.bank.NextSlotToSend());
    EXPECT_EQ(f.bank.CountSlotsToSend(), 0);

    // A cursor past the end ends the walk.
    f.bank.GetSlot(5)->SetName("d");
    // Cursor 200 is past the last slot (127), so the walk returns false at once and sets the
    // cursor back to 0, whatever is still marked.
    f.bank.SetCursor(200);
    EXPECT_FALSE(f.bank.NextSlotToSend());
    EXPECT_EQ(f.bank.GetCursor(), 0);
    // The current slot always follows the cursor.
    EXPECT_EQ(f.bank.GetCurrentSlot(), f.bank.GetSlot(0));
}

TEST(PresetBankWalks, MoveSlot)
{
    struct Case
    {
        int from, to;
        // For 5 -> 2, slots 2..5 hold old slots 5, 2, 3, 4. The moved slot lands at 2 and the ones
        // between shift up by one. 2 -> 5 shifts them down the other way.
        std::vector<int> expectedOrigins; // slots from min to max: which old slot they hold
    };
    const Case cases[] = {
        { 5, 2, { 5, 2, 3, 4 } },
        { 2, 5, { 3, 4, 5, 2 } },
        { 7, 7, { 7 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.from) + "->" + juce::String(c.to));
        BankFixture f;
        // Each slot is named P0..P127 and its send flag is cleared, so every name change and flag
        // seen afterwards comes from MoveSlot.
        for (int i = 0; i < 128; ++i)
        {
            f.bank.GetSlot(i)->Init(&f.bank, 1, true);
            f.bank.GetSlot(i)->SetName("P" + juce::String(i));
            f.bank.GetSlot(i)->SetPendingSend(false);
        }
        f.bank.SetModified(false);
        f.bank.MoveSlot(c.from, c.to);
        const int low = std::min(c.from, c.to);
        for (int i = 0; i < 128; ++i)
        {
            // Every slot between from and to, both included, must be marked for sending. Slots
            // outside keep their name and stay unmarked.
            const bool inside = i >= low && i <= std::max(c.from, c.to);
            // Worked example: i = 4 in case 5 -> 2 gives low = 2, so element 4 - 2 = 2, which is
            // old slot 3.
            const int origin = inside ? c.expectedOrigins[static_cast<size_t>(i - low)] : i;
            EXPECT_EQ(f.bank.GetSlot(i)->GetName(), "P" + juce::String(origin)) << i;
            EXPECT_EQ(f.bank.GetSlot(i)->IsPendingSend(), inside) << i;
        }
        EXPECT_TRUE(f.bank.IsModified());
    }
}

TEST(PresetLibrary, ScanSortsByNameAndKeepsUnreadableFiles)
{
    qvtest::TempFolder folder("qvlib");
    const juce::File dir = folder.file();
    // Two internal names that differ in case, a file with text that is no preset, a .txt file, and
    // a directory named like a preset.
    WritePreset(dir.getChildFile("one.pst"), "beta");
    WritePreset(dir.getChildFile("two.pst"), "Alpha");
    ASSERT_TRUE(dir.getChildFile("broken.pst").replaceWithText("not a preset"));
    ASSERT_TRUE(dir.getChildFile("other.txt").replaceWithText("ignored"));
    ASSERT_TRUE(dir.getChildFile("sub.pst").createDirectory());

    BankFixture f;
    const juce::StringArray names = f.bank.ScanPresetLibrary(dir, 1);
    // The text file and the directory named sub.pst are not listed. The unreadable file is shown
    // by its file name with "(unreadable)" and is placed ahead of the readable names.
    EXPECT_EQ(names.joinIntoString(","), "broken.pst (unreadable),Alpha,beta");
    // Library indices follow the row order: row 1 is "Alpha", read from two.pst.
    EXPECT_EQ(f.bank.GetLibraryPreset(1)->m_sourceFile, dir.getChildFile("two.pst"));
    EXPECT_FALSE(f.bank.GetLibraryPreset(1)->m_bNotifyOwner);
    // Three rows give indices 0..2, so index 3 is out of range and gives null.
    EXPECT_EQ(f.bank.GetLibraryPreset(3), nullptr);
    // Scanning the library does not mark the bank modified.
    EXPECT_FALSE(f.bank.IsModified());

    qvtest::TempFolder empty("qvlib");
    // A rescan replaces the list: the three entries from before are gone.
    EXPECT_TRUE(f.bank.ScanPresetLibrary(empty.file(), 1).isEmpty());
    EXPECT_EQ(f.bank.GetLibrarySize(), 0);
}

TEST(PresetLibrary, ExportAsksBeforeReplacing)
{
    struct Case
    {
        const char* what;
        // Answers for the file-exists dialog, used in order. `names` feeds the name prompt, and an
        // empty queue acts as Cancel on that prompt.
        std::deque<int> choices;
        std::deque<juce::String> names;
        bool written;
        std::map<juce::String, juce::String> after;
    };
    const Case cases[] = {
        { "replace", { PresetDialogs::kReplace }, {}, true, { { "Song.pst", "Song" } } },
        { "cancel", { PresetDialogs::kCancel }, {}, false, { { "Song.pst", "Old" } } },
        { "rename then cancel", { PresetDialogs::kRename }, {}, false, { { "Song.pst", "Old" } } },
        { "rename to a free name", { PresetDialogs::kRename }, { "Song 2" }, true,
          { { "Song.pst", "Old" }, { "Song 2.pst", "Song 2" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvlib");
        // The existing Song.pst holds "Old", so the folder map shows whether it was replaced, kept
        // or joined by a second file.
        WritePreset(folder.file().getChildFile("Song.pst"), "Old");
        BankFixture f;
        f.dialogs->replaceChoices = c.choices;
        f.dialogs->names = c.names;
        PresetRecord& slot = *f.bank.GetSlot(0);
        slot.Init(&f.bank, 1, true);
        slot.SetName("Song");

        // "rename then cancel" has no name queued, so the prompt is cancelled and nothing is
        // written.
        EXPECT_EQ(f.bank.ExportSinglePreset(folder.file(), slot), c.written);
        EXPECT_EQ(FolderContents(folder.file()), c.after);
    }

    // Names with characters that files can't carry, and with path parts:
    // the file name a rename would give, and none where a rename is refused
    // (no name left, or a hidden file).
    struct Named
    {
        const char* name;
        const char* fileName; // empty: refused, nothing written
    };
    // The pairs show the cleaning. ':', ';', ',', '/', '@', '#', '^', tabs and line breaks are
    // dropped, so "a/../../b" becomes "a....b". A name left empty, blank only or starting with '.'
    // (such as "../x" -> ".x") is refused.
    const Named named[] = {
        { "Prst:001", "Prst001.pst" }, { "../x", "" },        { "/x", "x.pst" },
        { "a/../../b", "a....b.pst" }, { "..", "" },          { "X;Y,Z", "XYZ.pst" },
        { "", "" },                    { ".hidden", "" },     { "/", "" },
        { " ", "" },                   { "@#^;,", "" },       { "/ /", "" },
        { "Line\nBreak", "LineBreak.pst" }, { "Tab\there", "Tabhere.pst" },
    };
    for (const auto& n : named)
    {
        SCOPED_TRACE(n.name);
        qvtest::TempFolder parent("qvlib");
        const juce::File dir = parent.file().getChildFile("lib");
        ASSERT_TRUE(dir.createDirectory());
        BankFixture f;
        PresetRecord r(&f.bank, 1, false);
        r.SetName(n.name);
        const bool refused = juce::String(n.fileName).isEmpty();
        EXPECT_EQ(PresetFileName::ForRecord(r).IsRefused(), refused);
        // The export path and the rename path must agree on which names are refused.
        EXPECT_EQ(PresetFileName::ForNewName(n.name).IsRefused(), refused) << "a rename to it alike";
        EXPECT_EQ(f.bank.ExportSinglePreset(dir, r), !refused);
        EXPECT_EQ(FolderContents(dir).count(n.fileName), refused ? 0u : 1u);
        EXPECT_EQ(FolderContents(dir).size(), refused ? 0u : 1u);
        EXPECT_EQ(parent.file().getNumberOfChildFiles(juce::File::findFiles), 0);
        // Only a refused name puts "Preset not exported: " in the status lines.
        EXPECT_EQ(f.owner.statusLines.joinIntoString("\n").contains("Preset not exported: "), refused);
    }
}

TEST(PresetLibrary, ExportFailureIsReported)
{
    qvtest::TempFolder folder("qvlib");
    BankFixture f;
    PresetRecord r(&f.bank, 1, false);
    r.SetName("Lost");
    // The target folder does not exist, so the write fails. That failure sets the owner's error
    // flag and is reported in red with the file name derived from "Lost".
    EXPECT_FALSE(f.bank.ExportSinglePreset(folder.file().getChildFile("missing"), r));
    EXPECT_TRUE(f.owner.errorFlag);
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Preset Lost.pst not exported."));

    // A record of a model without a key writes nothing.
    PresetRecord none(&f.bank, 255, false);
    none.SetName("None");
    EXPECT_FALSE(f.bank.ExportSinglePreset(folder.file(), none));
    EXPECT_FALSE(folder.file().getChildFile("None.pst").exists());
}

TEST(PresetLibrary, DeleteAndRenameTouchOnlyTheEntrysOwnFile)
{
    // Two files with one internal name, and files whose names differ from it.
    auto makeFolder = [](const juce::File& dir) {
        // Twins differ in their head byte (1 and 2), so the two files are not identical. The other
        // two files have internal names that would not map back to their own file names.
        WritePreset(dir.getChildFile("a.pst"), "Twin", 1);
        WritePreset(dir.getChildFile("b.pst"), "Twin", 2);
        WritePreset(dir.getChildFile("Prst001.pst"), "Prst:001");
        WritePreset(dir.getChildFile("evil.pst"), "../outside");
    };
    struct Case
    {
        const char* what;
        // Each expected map shows that the operation acts on the file the entry was read from.
        // Deleting "Prst001.pst" works even though its internal name "Prst:001" holds a colon.
        const char* file;   // the entry, by the file it was read from
        bool rename;        // else delete
        const char* newName;
        std::map<juce::String, juce::String> after;
    };
    const Case cases[] = {
        { "delete the second twin", "b.pst", false, nullptr,
          { { "a.pst", "Twin" }, { "Prst001.pst", "Prst:001" }, { "evil.pst", "../outside" } } },
        { "delete a name with a colon", "Prst001.pst", false, nullptr,
          { { "a.pst", "Twin" }, { "b.pst", "Twin" }, { "evil.pst", "../outside" } } },
        { "delete a hostile name", "evil.pst", false, nullptr,
          { { "a.pst", "Twin" }, { "b.pst", "Twin" }, { "Prst001.pst", "Prst:001" } } },
        { "rename the first twin", "a.pst", true, "Single",
          { { "Single.pst", "Single" }, { "b.pst", "Twin" }, { "Prst001.pst", "Prst:001" },
            { "evil.pst", "../outside" } } },
        { "rename to a hostile name", "b.pst", true, "a/../../etc",
          { { "a.pst", "Twin" }, { "a....etc.pst", "a/../../etc" }, { "Prst001.pst", "Prst:001" },
            { "evil.pst", "../outside" } } },
        { "rename to its own file name", "Prst001.pst", true, "Prst001",
          { { "a.pst", "Twin" }, { "b.pst", "Twin" }, { "Prst001.pst", "Prst001" }, { "evil.pst", "../outside" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder parent("qvlib");
        const juce::File dir = parent.file().getChildFile("lib");
        ASSERT_TRUE(dir.createDirectory());
        makeFolder(dir);
        BankFixture f;
        f.bank.ScanPresetLibrary(dir, 1);
        const int index = LibraryIndexOf(f.bank, c.file);
        ASSERT_GE(index, 0);
        if (c.rename)
        {
            f.dialogs->names = { c.newName };
            // Replace is queued for the case where the new file name is already taken, as in the
            // last case, where the entry's own file is the target.
            f.dialogs->replaceChoices = { PresetDialogs::kReplace };
            EXPECT_TRUE(f.bank.RenamePresetFile(dir, index));
        }
        else
        {
            EXPECT_TRUE(f.bank.DeletePresetFile(dir, index));
            // Delete first asks for confirmation naming the file, then reports in red with the
            // file name in brackets.
            EXPECT_TRUE(f.dialogs->asked.contains(juce::String("delete? ") + c.file));
            EXPECT_TRUE(f.owner.statusLines.contains(juce::String("<RED>Deleted preset [") + c.file + "]"));
        }
        EXPECT_EQ(FolderContents(dir), c.after);
        // Nothing may appear beside the lib folder, so no hostile name leaves the folder.
        EXPECT_EQ(parent.file().getNumberOfChildFiles(juce::File::findFiles), 0);
    }
}

TEST(PresetLibrary, DeleteAndRenameStayInTheFolderTheyAreGiven)
{
    // The list was filled from one folder; the operations are given another
    // (the library folder changed since).
    qvtest::TempFolder parent("qvlib");
    const juce::File scanned = parent.file().getChildFile("scanned");
    const juce::File library = parent.file().getChildFile("library");
    ASSERT_TRUE(scanned.createDirectory());
    ASSERT_TRUE(library.createDirectory());
    WritePreset(scanned.getChildFile("a.pst"), "Alpha", 1);
    WritePreset(scanned.getChildFile("b.pst"), "Beta", 2);
    BankFixture f;
    f.bank.ScanPresetLibrary(scanned, 1);

    // Delete joins the entry's file name to the folder it is given. library holds no a.pst, so the
    // delete fails and scanned/a.pst stays.
    EXPECT_FALSE(f.bank.DeletePresetFile(library, LibraryIndexOf(f.bank, "a.pst")));
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Failed to delete preset [a.pst]"));

    f.dialogs->names = { "Gamma" };
    // Rename also writes into the given folder: Gamma.pst appears in library, and b.pst in scanned
    // is left as it was.
    EXPECT_TRUE(f.bank.RenamePresetFile(library, LibraryIndexOf(f.bank, "b.pst")));

    const std::map<juce::String, juce::String> untouched { { "a.pst", "Alpha" }, { "b.pst", "Beta" } };
    EXPECT_EQ(FolderContents(scanned), untouched);
    const std::map<juce::String, juce::String> renamed { { "Gamma.pst", "Gamma" } };
    EXPECT_EQ(FolderContents(library), renamed);
}

TEST(PresetLibrary, CancelledDialogsChangeNothing)
{
    qvtest::TempFolder folder("qvlib");
    WritePreset(folder.file().getChildFile("a.pst"), "Keep");
    BankFixture f;
    f.bank.ScanPresetLibrary(folder.file(), 1);
    const auto before = FolderContents(folder.file());

    f.dialogs->confirm = false;
    // With confirm false, delete does nothing. Rename with no queued name counts as Cancel, and
    // index 5 lies outside the one-entry list.
    EXPECT_FALSE(f.bank.DeletePresetFile(folder.file(), 0));
    EXPECT_FALSE(f.bank.RenamePresetFile(folder.file(), 0)); // no name given: Cancel
    EXPECT_FALSE(f.bank.DeletePresetFile(folder.file(), 5));
    EXPECT_EQ(FolderContents(folder.file()), before);
    EXPECT_EQ(f.bank.GetLibraryPreset(0)->GetName(), "Keep");

    // A file gone since the scan: reported as a failed delete.
    f.dialogs->confirm = true;
    // With the file removed after the scan, a confirmed delete still returns false and is reported
    // as a failure.
    ASSERT_TRUE(folder.file().getChildFile("a.pst").deleteFile());
    EXPECT_FALSE(f.bank.DeletePresetFile(folder.file(), 0));
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Failed to delete preset [a.pst]"));
}

TEST(PresetLibrary, ImportAndRenameSlots)
{
    qvtest::TempFolder folder("qvlib");
    WritePreset(folder.file().getChildFile("lib.pst"), "Library One", 42);
    BankFixture f;
    f.bank.ScanPresetLibrary(folder.file(), 1);
    PresetRecord& slot = ReadSlot(f, 7, "Device");

    f.dialogs->confirm = false;
    // Declining the import dialog leaves the slot unmarked and logs the cancel in the status
    // lines.
    EXPECT_FALSE(f.bank.ImportSinglePreset(0, 7));
    EXPECT_FALSE(slot.IsPendingSend());
    EXPECT_TRUE(f.owner.statusLines.contains("User canceled preset import."));

    f.dialogs->confirm = true;
    ASSERT_TRUE(f.bank.ImportSinglePreset(0, 7));
    // The confirm text names the slot's current name, then the library preset's name.
    EXPECT_TRUE(f.dialogs->asked.contains("import? Device <- Library One"));
    EXPECT_EQ(slot.GetName(), "Library One");
    // The head byte 42 written into lib.pst reaches the slot, so the import carries the file's
    // data and not only its name.
    EXPECT_EQ(slot.m_head, 42);
    EXPECT_TRUE(slot.IsPendingSend());
    EXPECT_TRUE(f.bank.IsModified());

    f.dialogs->names = { "Renamed" };
    EXPECT_TRUE(f.bank.RenamePresetAlert(7));
    EXPECT_EQ(slot.GetName(), "Renamed");
    // The name queue is empty now, so this second alert is cancelled and the slot keeps "Renamed".
    EXPECT_FALSE(f.bank.RenamePresetAlert(7));
    // Each call logs its alert twice, once when shown and once with the button chosen: OK for the
    // first call, Cancel for the second. Text before the first alert is cut off.
    EXPECT_EQ(f.owner.logLines.joinIntoString("|").fromFirstOccurrenceOf("[Alert", true, false),
              "[Alert: Rename Preset] Preset names have a maximum length of 16 characters.|"
              "[Alert: Rename Preset] Preset names have a maximum length of 16 characters. - OK|"
              "[Alert: Rename Preset] Preset names have a maximum length of 16 characters.|"
              "[Alert: Rename Preset] Preset names have a maximum length of 16 characters. - Cancel");
}

TEST(PresetLibrary, FilesThatHoldNoPresetAreListedByFileNameSaidOnceAndNeverUsed)
{
    qvtest::TempFolder folder("qvlib");
    const juce::File dir = folder.file();
    WritePreset(dir.getChildFile("Good.pst"), "Good One", 7);
    auto unreadable = WriteUnreadablePresetFiles(dir);
    ASSERT_FALSE(unreadable.empty());
    // More that users meet: another model's preset, an empty file, one damaged
    // inside, and a pipe (which a read would wait on for ever).
    PresetRecord other(nullptr, 2, false);
    other.SetName("Glass");
    juce::MemoryBlock block;
    other.WritePresetFileBlock(block);
    ASSERT_TRUE(dir.getChildFile("Other.pst").replaceWithData(block.getData(), block.getSize()));
    ASSERT_TRUE(dir.getChildFile("Empty.pst").replaceWithText(""));
    juce::MemoryBlock damaged = qvtest::readBytes(dir.getChildFile("Good.pst"));
    // Flipping one bit in a copy of a good file leaves its size intact. The expected reason for it
    // is a checksum error.
    static_cast<std::uint8_t*>(damaged.getData())[30] ^= 0x10;
    ASSERT_TRUE(dir.getChildFile("Damaged.pst").replaceWithData(damaged.getData(), damaged.getSize()));
    // A named pipe, created with POSIX mkfifo.
    ASSERT_EQ(mkfifo(dir.getChildFile("Pipe.pst").getFullPathName().toRawUTF8(), 0600), 0);
    unreadable["Other.pst"] = "not a preset file of this pedal";
    unreadable["Empty.pst"] = "empty";
    unreadable["Damaged.pst"] = "damaged (checksum error)";
    unreadable["Pipe.pst"] = "not a regular file";
    const auto before = FolderContents(dir);

    BankFixture f;
    const juce::StringArray rows = f.bank.ScanPresetLibrary(dir, 1);
    // One row per unreadable file plus the single good one.
    ASSERT_EQ(rows.size(), static_cast<int>(unreadable.size()) + 1);
    juce::StringArray said;
    for (const auto& [file, why] : unreadable)
    {
        SCOPED_TRACE(file);
        const int index = LibraryIndexOf(f.bank, file);
        ASSERT_GE(index, 0);
        EXPECT_EQ(rows[index], file + " (unreadable)");
        EXPECT_FALSE(f.bank.IsLibraryPresetReadable(index));
        // Each entry keeps its reason, which is repeated in the notice and in the rename refusal.
        EXPECT_EQ(f.bank.GetLibraryPreset(index)->m_strFileProblem, why);
        said.add(file + ": " + why);
    }
    EXPECT_TRUE(f.bank.IsLibraryPresetReadable(LibraryIndexOf(f.bank, "Good.pst")));
    EXPECT_TRUE(rows.contains("Good One"));

    // Said once, every file with its reason, however often the list is filled.
    f.bank.ScanPresetLibrary(dir, 1);
    f.bank.ScanPresetLibrary(dir, 1);
    const juce::StringArray notices = [&] {
        juce::StringArray n;
        for (const auto& line : f.dialogs->asked)
            if (line.startsWith("unreadable: "))
                n.add(line);
        return n;
    }();
    ASSERT_EQ(notices.size(), 1) << f.dialogs->asked.joinIntoString("|");
    for (const auto& line : said)
        EXPECT_TRUE(notices[0].contains("\n" + line)) << line;
    // The whole status history is this single line, so the rescans added no further status line.
    EXPECT_EQ(f.owner.statusLines.joinIntoString("|"), "<RED>7 preset files could not be read.");

    // Never put on a slot, never renamed; the files stay as they are.
    for (const auto& [file, why] : unreadable)
    {
        SCOPED_TRACE(file);
        const int index = LibraryIndexOf(f.bank, file);
        // The slot is reset on each pass, so the unchanged name, flag and modified state below
        // come only from this entry's refused import.
        PresetRecord& slot = ReadSlot(f, 3, "On the pedal");
        f.dialogs->asked.clear();
        f.dialogs->names = { "New Name" };
        EXPECT_FALSE(f.bank.ImportSinglePreset(index, 3));
        EXPECT_EQ(slot.GetName(), "On the pedal");
        EXPECT_FALSE(slot.IsPendingSend());
        EXPECT_FALSE(f.bank.IsModified());
        EXPECT_FALSE(f.bank.RenamePresetFile(dir, index));
        // The rename asks one thing only: a refusal naming the file and the reason it could not be
        // read.
        ASSERT_EQ(f.dialogs->asked.size(), 1) << f.dialogs->asked.joinIntoString("|");
        EXPECT_TRUE(f.dialogs->asked[0].startsWith("not renamed: " + file + " could not be read (" + why + ")."))
            << f.dialogs->asked[0];
    }
    EXPECT_EQ(FolderContents(dir), before);
    // The large file keeps its full 100 MiB, so nothing opened it for writing.
    EXPECT_EQ(dir.getChildFile("Huge.pst").getSize(), 100 * 1024 * 1024);

    // Said again only when it changes; nothing when all files read.
    const int noticesBefore = f.dialogs->asked.size();
    // With every unreadable file gone, a rescan has nothing to report and adds no notice.
    for (const auto& [file, why] : unreadable)
        dir.getChildFile(file).deleteFile();
    f.bank.ScanPresetLibrary(dir, 1);
    EXPECT_EQ(f.dialogs->asked.size(), noticesBefore);
    // A new unreadable file changes the set, so one new notice appears, ending with that file and
    // its reason.
    ASSERT_TRUE(dir.getChildFile("Junk.pst").replaceWithText("junk"));
    f.bank.ScanPresetLibrary(dir, 1);
    ASSERT_EQ(f.dialogs->asked.size(), noticesBefore + 1);
    EXPECT_TRUE(f.dialogs->asked[noticesBefore].endsWith("\nJunk.pst: not a preset file of this pedal"));
}

TEST(PresetLibrary, WhatGoesOnASlotIsWhatTheFileHoldsWhenDropped)
{
    // The file changes between the list's scan and the drop.
    struct Case
    {
        const char* what;
        // Runs after the scan and before the drop, so the import must read the file as it is at
        // drop time.
        std::function<void(const juce::File&)> change;
        bool imported;
        const char* slotName;
    };
    const Case cases[] = {
        { "became junk", [](const juce::File& f) { f.replaceWithText("junk junk junk"); }, false, "On the pedal" },
        { "was cut short", [](const juce::File& f) { f.replaceWithData("VELO", 4); }, false, "On the pedal" },
        { "is gone", [](const juce::File& f) { f.deleteFile(); }, false, "On the pedal" },
        { "holds another preset", [](const juce::File& f) { WritePresetFile(f, "Newer", 9); }, true, "Newer" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvlib");
        const juce::File file = folder.file().getChildFile("Lib.pst");
        WritePreset(file, "Scanned", 1);
        BankFixture f;
        f.bank.ScanPresetLibrary(folder.file(), 1);
        PresetRecord& slot = ReadSlot(f, 5, "On the pedal");
        c.change(file);

        EXPECT_EQ(f.bank.ImportSinglePreset(0, 5), c.imported);
        EXPECT_EQ(slot.GetName(), c.slotName);
        EXPECT_EQ(slot.IsPendingSend(), c.imported);
        EXPECT_EQ(f.dialogs->asked.size(), c.imported ? 1 : 0) << f.dialogs->asked.joinIntoString("|");
    }
}

TEST(PresetLibrary, RenameRefusesNamesThatLeaveNoFileOrAHiddenOneAndSaysWhatCleaningChanged)
{
    struct Case
    {
        const char* name;
        const char* file;  // the new file; nullptr: refused
        const char* note;  // said once written; nullptr: nothing
    };
    const Case cases[] = {
        { "", nullptr, nullptr },
        { "   ", nullptr, nullptr },
        { "../../e\"v/i\\l", nullptr, nullptr }, // ....evil: hidden
        { "....evil", nullptr, nullptr },
        { ".pst", nullptr, nullptr },
        { "/", nullptr, nullptr },
        { ":;,", nullptr, nullptr },
        { "a:b", "ab.pst", "Preset \"a:b\" saved as ab.pst." },
        { "x/../y", "x..y.pst", "Preset \"x/../y\" saved as x..y.pst." },
        { "Seventeen chars!!", "Seventeen chars!.pst", "Preset \"Seventeen chars!!\" saved as Seventeen chars!.pst." },
        { " .leading blank", " .leading blank.pst", nullptr },
        { "Plain Name", "Plain Name.pst", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        qvtest::TempFolder parent("qvlib");
        const juce::File dir = parent.file().getChildFile("lib");
        ASSERT_TRUE(dir.createDirectory());
        // A preset whose internal name matches its file name, so after a rename the folder holds
        // only the new file.
        WritePreset(dir.getChildFile("Huge Preset.pst"), "Huge Preset", 3);
        BankFixture f;
        f.bank.ScanPresetLibrary(dir, 1);
        f.dialogs->names = { c.name };

        const bool renamed = f.bank.RenamePresetFile(dir, 0);
        EXPECT_EQ(renamed, c.file != nullptr);
        std::map<juce::String, juce::String> expected { { "Huge Preset.pst", "Huge Preset" } };
        if (c.file != nullptr)
            expected = { { c.file, juce::String(c.name).substring(0, 16) } };
        EXPECT_EQ(FolderContents(dir), expected);
        EXPECT_EQ(parent.file().getNumberOfChildFiles(juce::File::findFiles), 0);
        const bool refusedSaid = f.dialogs->asked.joinIntoString("|").contains("not renamed: ");
        EXPECT_EQ(refusedSaid, c.file == nullptr) << f.dialogs->asked.joinIntoString("|");
        const juce::String note = juce::String("<ORANGE>") + (c.note != nullptr ? c.note : "");
        EXPECT_EQ(f.owner.statusLines.contains(note), c.note != nullptr) << f.owner.statusLines.joinIntoString("|");
        if (c.note != nullptr)
        {
            // The note comes after the write, as the last status line.
            EXPECT_EQ(f.owner.statusLines[f.owner.statusLines.size() - 1], note) << "said last, after the export";
        }
    }

    // The same rule when an export meets a file of its name and the user
    // chooses Rename: a refused name writes nothing.
    qvtest::TempFolder folder("qvlib");
    WritePreset(folder.file().getChildFile("Song.pst"), "Old");
    BankFixture f;
    // An export meets an existing Song.pst, the user picks Rename and gives an empty name. The
    // name is refused, the export returns false, and the old file keeps "Old".
    f.dialogs->replaceChoices = { PresetDialogs::kRename };
    f.dialogs->names = { "" };
    PresetRecord& slot = *f.bank.GetSlot(0);
    slot.Init(&f.bank, 1, true);
    slot.SetName("Song");
    EXPECT_FALSE(f.bank.ExportSinglePreset(folder.file(), slot));
    const std::map<juce::String, juce::String> untouched { { "Song.pst", "Old" } };
    EXPECT_EQ(FolderContents(folder.file()), untouched);
}

// The old file of a renamed preset goes only once the new one reads back as
// that preset: a new file that reads back different (the disk did not keep
// what it was given) leaves the old one where it is.
TEST(PresetLibrary, RenameKeepsTheOldFileWhenTheNewOneReadsBackDifferent)
{
    for (const bool damaged : { false, true })
    {
        SCOPED_TRACE(damaged ? "damaged" : "as written");
        qvtest::TempFolder folder("qvlib");
        WritePreset(folder.file().getChildFile("Old.pst"), "Old", 1);
        BankFixture f;
        f.bank.ScanPresetLibrary(folder.file(), 1);
        // The hook runs with the newly written file before the old one is removed. In the damaged
        // case it overwrites the new file with another preset, so the read-back no longer matches.
        f.bank.onLibraryFileWritten = [damaged](const juce::File& written)
        {
            if (damaged)
                WritePreset(written, "Something else", 9);
        };
        f.dialogs->names = { "New" };
        // The rename still reports success and New.pst exists. Only the removal of Old.pst depends
        // on the read-back.
        EXPECT_TRUE(f.bank.RenamePresetFile(folder.file(), LibraryIndexOf(f.bank, "Old.pst")));
        EXPECT_TRUE(folder.file().getChildFile("New.pst").existsAsFile());
        EXPECT_EQ(folder.file().getChildFile("Old.pst").existsAsFile(), damaged);
    }
}
