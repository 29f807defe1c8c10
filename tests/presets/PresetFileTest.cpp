// ".pst" blocks, ".psx" archives and ".tsv" tables against the golden files.
#include "PresetTestSupport.h"
#include "common/TestSupport.h"
#include "presets/ArchiveSettings.h"

#include <gtest/gtest.h>


using namespace presettest;

namespace
{
// Every slot's text form, to see whether anything changed.
juce::StringArray SlotTexts(PresetBank& bank)
{
    juce::StringArray texts;
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        const PresetRecord* s = bank.GetSlot(i);
        // Model id, a star when the slot waits to be sent, the name and the raw body in hex are
        // joined per slot, so a change to any of the four shows up when two snapshots are
        // compared.
        texts.add(juce::String(s->m_nModelId) + (s->IsPendingSend() ? "*" : "") + s->GetName()
                  + juce::String::toHexString(s->m_rawBody.data(), static_cast<int>(s->m_rawBody.size())));
    }
    return texts;
}

// Builds a block of one byte per value, each int cut to its low eight bits, so 256 would append 0
// and -1 would append 0xFF.
juce::MemoryBlock Bytes(std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
    {
        const auto b = static_cast<std::uint8_t>(v);
        block.append(&b, 1);
    }
    return block;
}

// Returns a new block holding a's bytes followed by b's, leaving both inputs unchanged.
juce::MemoryBlock Concat(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    juce::MemoryBlock out(a);
    out.append(b.getData(), b.getSize());
    return out;
}

// Loads the lines of a text-form fixture into free records of a model.
std::vector<PresetRecord> ExpectedRecords(const char* fixture, int modelId)
{
    std::vector<PresetRecord> records;
    for (const auto& line : FixtureLines(fixture))
    {
        PresetRecord r(nullptr, modelId, false);
        // trimEnd drops the line ending, so CRLF and LF fixtures parse alike; a line that fails to
        // parse is reported and still pushed, which keeps vector indexes equal to slot numbers.
        EXPECT_TRUE(r.ParseSerialized(line.trimEnd(), -1, modelId)) << line;
        records.push_back(r);
    }
    return records;
}
} // namespace

TEST(PresetFileBlock, GoldenBlocksReadAndWriteByteForByte)
{
    struct Case
    {
        const char* pst;
        const char* txt;
        int modelId;
        size_t size;
    };
    // The model-2 and model-3 sizes are written as sums of their parts, 4 + 18 + 5 + 1 = 28 and 4
    // + 18 + 3 + 1 = 26 bytes, against 60 for model 1; checking the length first catches a
    // replaced or padded fixture.
    const Case cases[] = {
        { "model1.pst", "model1.txt", 1, 60 },
        { "model2.pst", "model2.txt", 2, 4 + 18 + 5 + 1 },
        { "model3.pst", "model3.txt", 3, 4 + 18 + 3 + 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pst);
        const juce::MemoryBlock golden = FixtureBytes(c.pst);
        ASSERT_EQ(golden.getSize(), c.size);

        PresetRecord r(nullptr, c.modelId, false);
        // Reading a block marks the record as waiting to be sent; the text form then checks every
        // field, and the rewrite checks that writing is the exact inverse of reading.
        ASSERT_TRUE(r.ReadPresetFileBlock(golden));
        EXPECT_TRUE(r.IsPendingSend());
        EXPECT_EQ(r.Serialize(), Fixture(c.txt).loadFileAsString());

        juce::MemoryBlock written;
        r.WritePresetFileBlock(written);
        // Compared as hex so a failure prints the differing bytes rather than an opaque block
        // mismatch.
        EXPECT_EQ(ToHex(written), ToHex(golden));
    }
    // The key and record code stand in clear, byte 6 is the first name byte + 78.
    const juce::MemoryBlock m1 = FixtureBytes("model1.pst");
    const auto* b = static_cast<const std::uint8_t*>(m1.getData());
    EXPECT_EQ(ToHex(juce::MemoryBlock(b, 6)), "56454C4F0003");
    EXPECT_EQ(b[6], static_cast<std::uint8_t>('T' + 78));
}

TEST(PresetFileBlock, MalformedBlocksAreRefusedWithNothingChanged)
{
    const juce::MemoryBlock good = FixtureBytes("model1.pst");
    juce::MemoryBlock flipped(good);
    // Each bad block starts from the model-1 golden: one bit flipped at byte 20, past the six
    // clear bytes; the first 40 of its 60 bytes; or the whole block followed by 600 zero bytes.
    static_cast<std::uint8_t*>(flipped.getData())[20] ^= 0x01;
    const juce::MemoryBlock truncated(good.getData(), 40);
    const juce::MemoryBlock tooLong = Concat(good, juce::MemoryBlock(600, true));

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "empty", {} },
        { "key only", juce::MemoryBlock(good.getData(), 4) },
        { "six bytes", juce::MemoryBlock(good.getData(), 6) },
        { "truncated", truncated },
        { "one bit flipped", flipped },
        { "another model's block", FixtureBytes("model2.pst") },
        { "far too long", tooLong },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        PresetRecord& r = *f.bank.GetSlot(0);
        // The slot gets known contents, then its pending flag and the bank's modified flag are
        // cleared, so either flag set after the failed read can only come from
        // ReadPresetFileBlock.
        r.Init(&f.bank, 1, true);
        r.SetName("Keep me");
        r.SetPendingSend(false);
        f.bank.SetModified(false);
        const PresetRecord before = r;

        // A refused block must leave contents and both flags alone and raise the owner's error
        // flag; "another model's block" is a well-formed model-2 block offered to a model-1
        // record.
        EXPECT_FALSE(r.ReadPresetFileBlock(c.block));
        EXPECT_TRUE(r.HasSameContents(before));
        EXPECT_FALSE(r.IsPendingSend());
        EXPECT_FALSE(f.bank.IsModified());
        EXPECT_TRUE(f.owner.errorFlag);
    }
}

TEST(PresetArchive, CurrentFormGoldensLoadAndWriteByteForByte)
{
    struct Case
    {
        const char* psx;
        const char* slots;
        int modelId;
        std::uint16_t settingsWord;
        ArchiveSettings settings;
    };
    // 0x0144 has 4 in bits 0 to 4, bit 5 clear, binary 01 in bits 6 and 7 and bit 8 set, which is
    // how it packs {4, 0, 1, 1}.
    const Case cases[] = {
        { "current.psx", "current_slots.txt", 1, 0x01BF, { 255, 1, 2, 1 } },
        { "model3.psx", "model3_slots.txt", 3, 0x0144, { 4, 0, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.psx);
        BankFixture f;
        const juce::MemoryBlock golden = FixtureBytes(c.psx);
        juce::String error;
        // The cursor is moved off 0 first so the check below shows that a successful load resets
        // it.
        f.bank.SetCursor(17);
        ASSERT_TRUE(f.bank.LoadArchiveData(golden, c.modelId, error)) << error;

        // The expected slots come from the text fixture parsed on its own, so a fault in archive
        // reading cannot also shape the expected values; a current-form archive fills all 128
        // slots.
        const auto expected = ExpectedRecords(c.slots, c.modelId);
        ASSERT_EQ(expected.size(), 128u);
        for (int i = 0; i < 128; ++i)
        {
            SCOPED_TRACE(i);
            const PresetRecord& slot = *f.bank.GetSlot(i);
            EXPECT_TRUE(slot.HasSameContents(expected[static_cast<size_t>(i)]));
            EXPECT_EQ(slot.m_nModelId, c.modelId);
            EXPECT_TRUE(slot.IsPendingSend());
        }
        EXPECT_TRUE(f.bank.IsModified());
        EXPECT_EQ(f.bank.GetCursor(), 0);
        EXPECT_TRUE(f.bank.IsSettingsPresent());
        EXPECT_EQ(f.bank.GetMidiChannel(), c.settings.midiChannel);
        EXPECT_EQ(f.bank.GetTempoMode(), c.settings.tempoMode);
        EXPECT_EQ(f.bank.GetDryKill(), c.settings.dryKill);
        EXPECT_EQ(f.bank.GetPingPong(), c.settings.pingPong);

        // Rebuilding with the same model and settings word must reproduce the golden file exactly,
        // which shows that writing is the inverse of reading for the current form.
        EXPECT_EQ(ToHex(f.bank.BuildArchiveData(c.modelId, c.settingsWord)), ToHex(golden));
    }
    // 8199 bytes are a 7-byte header plus 128 entries of 64 bytes each: a 4-byte entry header
    // before each 60-byte model-1 block.
    EXPECT_EQ(FixtureBytes("current.psx").getSize(), 8199u);
}

TEST(PresetArchive, OldFormGoldenFillsSlotsInFileOrder)
{
    BankFixture f;
    juce::String error;
    // Settings from an earlier archive go: the old form carries none.
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("current.psx"), 1, error));
    // The old form holds only the entries it lists, here three, so only slots 0 to 2 are
    // overwritten and the settings from the current-form load are dropped.
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("old.psx"), 2, error)) << error;
    EXPECT_FALSE(f.bank.IsSettingsPresent());

    const auto expected = ExpectedRecords("old_slots.txt", 2);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(f.bank.GetSlot(i)->HasSameContents(expected[static_cast<size_t>(i)])) << i;
        EXPECT_EQ(f.bank.GetSlot(i)->m_nModelId, 2);
    }
    // Slot 3 on still holds the model-1 archive.
    EXPECT_EQ(f.bank.GetSlot(3)->GetName(), "Slot 003");
    EXPECT_EQ(f.bank.GetSlot(3)->m_nModelId, 1);
}

TEST(PresetArchive, MalformedArchivesAreRefusedWithNothingChanged)
{
    const juce::MemoryBlock current = FixtureBytes("current.psx");
    const juce::MemoryBlock old = FixtureBytes("old.psx");
    // The old form's header is its first 7 bytes, with the entry count in bytes 5 and 6, low byte
    // first; withCount copies that header and writes a new count, so 200 becomes 0xC8 then 0x00.
    const juce::MemoryBlock header(old.getData(), 7);
    auto withCount = [&header](int count) {
        juce::MemoryBlock b(header);
        static_cast<std::uint8_t*>(b.getData())[5] = static_cast<std::uint8_t>(count & 0xFF);
        static_cast<std::uint8_t*>(b.getData())[6] = static_cast<std::uint8_t>(count >> 8);
        return b;
    };
    // The first entry header starts at byte 7 and keeps its length in its bytes 2 and 3, so byte 9
    // is the low byte of the length; 0xFF there points the entry past the file's end.
    juce::MemoryBlock pastEnd(old);
    static_cast<std::uint8_t*>(pastEnd.getData())[7 + 2] = 0xFF; // first entry's length 0x..FF
    juce::MemoryBlock otherMarker(current);
    // Byte 4 tells the archive forms apart, and any value other than the two known ones must be
    // refused.
    static_cast<std::uint8_t*>(otherMarker.getData())[4] = 0x41;

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        int modelId;
    };
    // "count above the entries" claims four entries after a bare header, "another pedal's archive"
    // offers the model-2 file to model 1, and a freshly built bank's archive is refused because no
    // slot in it was ever read.
    const Case cases[] = {
        { "empty file", {}, 1 },
        { "shorter than a header", juce::MemoryBlock(current.getData(), 6), 1 },
        { "header only", juce::MemoryBlock(current.getData(), 7), 1 },
        { "truncated in an entry", juce::MemoryBlock(current.getData(), 5000), 1 },
        { "truncated in an entry header", juce::MemoryBlock(current.getData(), 7 + 64 + 2), 1 },
        { "count 200", Concat(withCount(200), juce::MemoryBlock(old.getData(), old.getSize())), 2 },
        { "count 129 with 129 entries", [&] {
              // 129 is refused even with 129 entries present, one more than the 128 slots; each
              // entry here is a 4-byte header with a zero length.
              juce::MemoryBlock b = withCount(129);
              for (int i = 0; i < 129; ++i)
                  b.append(Bytes({ 0, 0, 0, 0 }).getData(), 4);
              return b;
          }(), 2 },
        { "count above the entries", withCount(4), 2 },
        { "entry past the end", pastEnd, 2 },
        { "another pedal's archive", old, 1 },
        { "no entry that reads (slots never read)", BankFixture().bank.BuildArchiveData(1, 0x01BF), 1 },
        { "unknown form marker", otherMarker, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        // The cursor and a snapshot of every slot are taken first, so the checks below show that a
        // refused archive changes nothing, not even the cursor.
        f.bank.SetCursor(9);
        const juce::StringArray before = SlotTexts(f.bank);
        juce::String error;
        EXPECT_FALSE(f.bank.LoadArchiveData(c.data, c.modelId, error));
        // Every refusal must give the user a reason.
        EXPECT_TRUE(error.isNotEmpty());
        EXPECT_EQ(SlotTexts(f.bank), before);
        EXPECT_FALSE(f.bank.IsModified());
        EXPECT_FALSE(f.bank.IsSettingsPresent());
        EXPECT_EQ(f.bank.GetCursor(), 9);
    }
}

TEST(PresetArchive, CorruptEntryLeavesItsSlotAsItWasAndUnmarked)
{
    BankFixture f;
    juce::String error;
    // The first load fills slots 0 to 2; their pending flags and the modified flag are then
    // cleared, so only the second load can set them again.
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("old.psx"), 2, error));
    for (int i = 0; i < 3; ++i)
        f.bank.GetSlot(i)->SetPendingSend(false);
    f.bank.SetModified(false);
    const PresetRecord before = *f.bank.GetSlot(1);

    // Same archive with entry 1's block damaged and entry 2's block emptied.
    juce::MemoryBlock damaged;
    const juce::MemoryBlock old = FixtureBytes("old.psx");
    const auto* src = static_cast<const std::uint8_t*>(old.getData());
    damaged.append(src, 7);
    size_t position = 7;
    for (int k = 0; k < 3; ++k)
    {
        // An entry is a 4-byte header with the block length in its bytes 2 and 3, low byte first,
        // followed by the block; stepping by 4 + length splits the file into its three entries.
        const size_t length = src[position + 2] | (src[position + 3] << 8);
        juce::MemoryBlock entry(src + position, 4 + length);
        if (k == 1)
            static_cast<std::uint8_t*>(entry.getData())[4 + 10] ^= 0x40;
        if (k == 2)
            entry = Bytes({ 2, 0, 0, 0 });
        damaged.append(entry.getData(), entry.getSize());
        position += 4 + length;
    }
    // The count byte is set to the three entries just written, keeping the header in step with the
    // rebuilt body.
    static_cast<std::uint8_t*>(damaged.getData())[5] = 3;

    // The load still succeeds because entry 0 reads; each of the two bad entries logs one checksum
    // error and leaves its slot as it was, with a non-empty body and no pending mark.
    ASSERT_TRUE(f.bank.LoadArchiveData(damaged, 2, error)) << error;
    EXPECT_TRUE(f.bank.GetSlot(0)->IsPendingSend());
    EXPECT_TRUE(f.bank.GetSlot(1)->HasSameContents(before));
    EXPECT_FALSE(f.bank.GetSlot(1)->m_rawBody.empty());
    EXPECT_FALSE(f.bank.GetSlot(1)->IsPendingSend());
    EXPECT_FALSE(f.bank.GetSlot(2)->IsPendingSend());
    EXPECT_EQ(f.owner.logLines.joinIntoString("|"),
              "<RED>Checksum error in preset, ParseSerialized()|<RED>Checksum error in preset, ParseSerialized()");
}

TEST(PresetArchive, SettingsWordAndValidity)
{
    // In the word, bits 0 to 4 hold the MIDI channel, with 255 stored as 31, bit 5 holds the tempo
    // mode, bits 6 and 7 Dry Kill, and bit 8 Ping Pong; 0x01BF is 31, 1, binary 10 and 1.
    EXPECT_EQ(PackSettingsWord({ 255, 1, 2, 1 }), 0x01BF);
    const ArchiveSettings back = UnpackSettingsWord(0x01BF);
    EXPECT_EQ(back.midiChannel, 255);
    EXPECT_EQ(back.tempoMode, 1);
    EXPECT_EQ(back.dryKill, 2);
    EXPECT_EQ(back.pingPong, 1);

    // MIDI channel 20 and Dry Kill 3 are no valid values: they count as absent.
    BankFixture f;
    juce::MemoryBlock data = FixtureBytes("current.psx");
    // Channel 20, tempo 1 in bit 5 and Dry Kill 3 in bits 6 and 7 give 0x00F4; bit 8 stays clear,
    // so Ping Pong reads as 0.
    const std::uint16_t word = 20 | (1 << 5) | (3 << 6);
    // Bytes 5 and 6 of the current form hold the settings word, low byte first.
    static_cast<std::uint8_t*>(data.getData())[5] = word & 0xFF;
    static_cast<std::uint8_t*>(data.getData())[6] = word >> 8;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(data, 1, error));
    EXPECT_TRUE(f.bank.IsSettingsPresent());
    // An invalid value drops only its own setting; the file still counts as carrying settings
    // because tempo mode and Ping Pong stay valid.
    EXPECT_FALSE(f.bank.HasArchiveSetting(kSettingMidiChannel));
    EXPECT_TRUE(f.bank.HasArchiveSetting(kSettingTempoMode));
    EXPECT_FALSE(f.bank.HasArchiveSetting(kSettingDryKill));
    EXPECT_TRUE(f.bank.HasArchiveSetting(kSettingPingPong));
    EXPECT_EQ(f.bank.GetTempoMode(), 1);
    EXPECT_EQ(f.bank.GetPingPong(), 0);

    // Tempo and Ping Pong are one bit each in the word, so a file without
    // absence bits always carries them; the rule itself also holds when all
    // four are invalid.
    struct Case
    {
        ArchiveSettings read;
        ArchiveSettings valid;
        bool present;
    };
    // Channel 16, tempo 2, Dry Kill 3 and Ping Pong 2 are all out of range, so the third row keeps
    // nothing and counts as no settings, like the all-absent row.
    const Case cases[] = {
        { { 255, 1, 2, 1 }, { 255, 1, 2, 1 }, true },
        { { 20, 0, 3, 1 }, { -1, 0, -1, 1 }, true },
        { { 16, 2, 3, 2 }, { -1, -1, -1, -1 }, false },
        { { -1, -1, -1, -1 }, { -1, -1, -1, -1 }, false },
    };
    for (const auto& c : cases)
    {
        const ArchiveSettings valid = ValidArchiveSettings(c.read);
        EXPECT_EQ(valid.midiChannel, c.valid.midiChannel);
        EXPECT_EQ(valid.tempoMode, c.valid.tempoMode);
        EXPECT_EQ(valid.dryKill, c.valid.dryKill);
        EXPECT_EQ(valid.pingPong, c.valid.pingPong);
        EXPECT_EQ(HasAnyArchiveSetting(valid), c.present) << c.read.midiChannel;
    }
}

TEST(PresetArchive, SettingsThatWereNotReadAreAbsentInTheWordAndReadBackSo)
{
    // -1 (or any value that is none of the choices) is stored as absent; a
    // restore must not turn it into a value.
    struct Case
    {
        ArchiveSettings settings;
        std::uint16_t word;
        ArchiveSettings back;
    };
    // Each absent setting sets one bit above bit 8: bit 9 for the channel, 10 for tempo, 11 for
    // Dry Kill and 12 for Ping Pong, with a filler in its field such as 16 for the channel. {12,
    // -1, 2, 1} is 0x01AC with bit 5 cleared and bit 10 set, 0x058C; the invalid 7 and 2 in {255,
    // -1, 7, 2} are stored as absent too.
    const Case cases[] = {
        { { 12, 1, 2, 1 }, 0x01AC, { 12, 1, 2, 1 } },
        { { 0, 0, 0, 0 }, 0x0000, { 0, 0, 0, 0 } },
        { { 12, -1, 2, 1 }, 0x058C, { 12, -1, 2, 1 } },
        { { -1, 0, 0, 0 }, 0x0210, { -1, 0, 0, 0 } },
        { { 5, 1, -1, 0 }, 0x08E5, { 5, 1, -1, 0 } },
        { { 5, 1, 2, -1 }, 0x10A5, { 5, 1, 2, -1 } },
        { { 255, -1, 7, 2 }, 0x1CDF, { 255, -1, -1, -1 } },
        { { -1, -1, -1, -1 }, 0x1ED0, { -1, -1, -1, -1 } },
    };
    for (const auto& c : cases)
    {
        const std::uint16_t word = PackSettingsWord(c.settings);
        EXPECT_EQ(word, c.word) << c.settings.midiChannel << " " << c.settings.tempoMode << " " << c.settings.dryKill
                                << " " << c.settings.pingPong;
        // Unpacking and validating must give -1 wherever the word marks a setting absent, never
        // the filler in its field.
        const ArchiveSettings back = ValidArchiveSettings(UnpackSettingsWord(word));
        EXPECT_EQ(back.midiChannel, c.back.midiChannel) << word;
        EXPECT_EQ(back.tempoMode, c.back.tempoMode) << word;
        EXPECT_EQ(back.dryKill, c.back.dryKill) << word;
        EXPECT_EQ(back.pingPong, c.back.pingPong) << word;
    }

    // Loaded: the absent setting is no archive setting, the others are.
    BankFixture f;
    juce::MemoryBlock data = FixtureBytes("current.psx");
    // 0x058C is the word for {12, -1, 2, 1} from the table above, so only tempo mode is absent
    // after the load.
    static_cast<std::uint8_t*>(data.getData())[5] = 0x8C;
    static_cast<std::uint8_t*>(data.getData())[6] = 0x05;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(data, 1, error));
    EXPECT_TRUE(f.bank.IsSettingsPresent());
    EXPECT_TRUE(f.bank.HasArchiveSetting(kSettingMidiChannel));
    EXPECT_FALSE(f.bank.HasArchiveSetting(kSettingTempoMode));
    EXPECT_TRUE(f.bank.HasArchiveSetting(kSettingDryKill));
    EXPECT_TRUE(f.bank.HasArchiveSetting(kSettingPingPong));
}

TEST(PresetArchive, ExportWritesTheArchiveWithInvalidSettingsAbsent)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("current.psx"), 1, error));
    // The owner's values are what the backup writes; 7 under key 3 is no Dry Kill choice, so the
    // written word marks that setting absent.
    f.owner.settings = { { 1, 255 }, { 2, 1 }, { 3, 7 }, { 4, 1 } };

    // With the automatic flag set, no dialog is used: the file is named AutoBackup.psx in the
    // given folder and remembered as the last archive.
    ASSERT_TRUE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, true));
    const juce::File backup = folder.file().getChildFile("AutoBackup.psx");
    EXPECT_EQ(f.bank.GetLastArchive(), backup);
    EXPECT_EQ(f.owner.settings[3], 7) << "the pedal's value is not changed by a backup";
    juce::MemoryBlock expected = FixtureBytes("current.psx");
    static_cast<std::uint8_t*>(expected.getData())[5] = 0xFF; // Dry Kill absent
    // 0x09FF is channel 31, tempo 1, 3 in the Dry Kill bits, Ping Pong 1 and bit 11 set.
    static_cast<std::uint8_t*>(expected.getData())[6] = 0x09;
    EXPECT_EQ(ToHex(qvtest::readBytes(backup)), ToHex(expected));

    // A second backup takes a new name; no temporary file stays behind.
    ASSERT_TRUE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, true));
    EXPECT_EQ(f.bank.GetLastArchive(), folder.file().getChildFile("AutoBackup(2).psx"));
    // Two visible children, both archives, show that the second backup did not overwrite the
    // first.
    EXPECT_EQ(folder.file().getNumberOfChildFiles(juce::File::findFilesAndDirectories
                                                  | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ(folder.file().getNumberOfChildFiles(juce::File::findFiles, "*.tmp"), 0);
    EXPECT_EQ(f.owner.statusLines.joinIntoString("|"),
              "<ORANGE>Save presets (.psx)...|<ORANGE>Presets saved.|<ORANGE>Save presets (.psx)...|<ORANGE>Presets saved.");

    // The restore after the update takes the automatic backup without asking.
    f.dialogs->loadFile = juce::File();
    ASSERT_TRUE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 1, true));
    EXPECT_EQ(f.bank.GetLastArchive(), folder.file().getChildFile("AutoBackup(2).psx"));
    EXPECT_TRUE(folder.file().getChildFile("AutoBackup(2).psx").existsAsFile());
}

TEST(PresetArchive, FailedWritesAreReportedAndKeepTheOldFile)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("current.psx"), 1, error));
    const juce::File missing = folder.file().getChildFile("gone");

    // Automatic backup into a folder that does not exist: failure, no archive pending.
    EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(missing, 1, true));
    // Only a backup that was written is remembered as the last archive.
    EXPECT_EQ(f.bank.GetLastArchive(), juce::File());
    EXPECT_TRUE(f.owner.errorFlag);
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Presets not saved."));

    // A chosen target that is a folder: failure, the folder untouched.
    const juce::File dir = folder.file().getChildFile("taken.psx");
    ASSERT_TRUE(dir.createDirectory());
    f.dialogs->saveFile = dir;
    // A directory named like the chosen file cannot be replaced by the archive; the export fails
    // and the directory stays.
    EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, false));
    EXPECT_TRUE(dir.isDirectory());

    // A model without a platform key writes nothing over an existing file.
    const juce::File existing = folder.file().getChildFile("old.psx");
    ASSERT_TRUE(existing.replaceWithText("keep"));
    f.dialogs->saveFile = existing;
    EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(folder.file(), 7, false));
    EXPECT_EQ(existing.loadFileAsString(), "keep");

    // Cancel.
    f.dialogs->saveFile = juce::File();
    f.owner.statusLines.clear();
    // A chooser returning no file ends the export with a cancel status and writes nothing.
    EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, false));
    EXPECT_TRUE(f.owner.statusLines.contains("User canceled preset backup."));
}

TEST(PresetArchive, WriteThatFailsPartWayKeepsTheOldFile)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("current.psx"), 1, error));
    PresetRecord& slot = *f.bank.GetSlot(0);
    const juce::File archive = folder.file().getChildFile("Backup.psx");
    const juce::File preset = folder.file().getChildFile(slot.GetFileName());
    ASSERT_TRUE(archive.replaceWithText("old archive"));
    ASSERT_TRUE(preset.replaceWithText("old preset"));
    f.dialogs->saveFile = archive;
    // Both targets already exist, so an answer to replace is queued for each export.
    f.dialogs->replaceChoices = { PresetDialogs::kReplace, PresetDialogs::kReplace };

    {
        ScopedFileSizeLimit limit(4096); // the archive is 8199 bytes
        // The size limit stops the write part-way, and the old archive's text must survive the
        // half-done write.
        EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, false));
    }
    EXPECT_EQ(archive.loadFileAsString(), "old archive");
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Presets not saved."));
    {
        ScopedFileSizeLimit limit(30); // the preset's block is 60 bytes
        EXPECT_FALSE(f.bank.ExportSinglePreset(folder.file(), slot));
    }
    EXPECT_EQ(preset.loadFileAsString(), "old preset");
    EXPECT_TRUE(f.owner.statusLines.contains("<RED>Preset Slot 000.pst not exported."));
    // No partly written file stays behind (hidden ones counted too).
    EXPECT_EQ(folder.file().getNumberOfChildFiles(juce::File::findFiles), 2);

    // With room on the disk the same exports go through.
    EXPECT_TRUE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, false));
    // 8199 bytes show that the full archive was written once the limit was lifted, and 60 bytes
    // below show the whole model-1 block.
    EXPECT_EQ(archive.getSize(), 8199);
    f.dialogs->replaceChoices = { PresetDialogs::kReplace };
    EXPECT_TRUE(f.bank.ExportSinglePreset(folder.file(), slot));
    EXPECT_EQ(preset.getSize(), 60);
}

TEST(PresetArchive, SlotsNeverReadFromThePedalAreNotBackedUp)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f; // every slot as built: nothing read from the pedal
    const juce::File chosen = folder.file().getChildFile("Backup.psx");
    ASSERT_TRUE(chosen.replaceWithText("old archive"));
    f.dialogs->saveFile = chosen;

    // Both the automatic backup and the backup button refuse a bank with no slot read, raising the
    // error flag and giving no "saved" line.
    for (const bool autoBackup : { true, false })
    {
        SCOPED_TRACE(autoBackup ? "automatic backup" : "backup button");
        f.owner.statusLines.clear();
        f.owner.errorFlag = false;
        EXPECT_FALSE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, autoBackup));
        EXPECT_TRUE(f.owner.errorFlag);
        EXPECT_TRUE(f.owner.statusLines.contains("<RED>Presets not saved: no presets have been read from the pedal."));
        EXPECT_FALSE(f.owner.statusLines.contains("<ORANGE>Presets saved."));
    }
    EXPECT_EQ(f.bank.GetLastArchive(), juce::File());
    // The chosen file keeps its old text and the folder holds only that file, so the refused
    // backups wrote nothing.
    EXPECT_EQ(chosen.loadFileAsString(), "old archive");
    EXPECT_EQ(folder.file().getNumberOfChildFiles(juce::File::findFiles), 1);

    // One slot read is enough for a backup.
    f.bank.GetSlot(7)->Init(&f.bank, 1, true);
    EXPECT_TRUE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, true));
}

TEST(PresetArchive, FailedAutomaticRestoreKeepsTheBackup)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f;
    juce::String error;
    ASSERT_TRUE(f.bank.LoadArchiveData(FixtureBytes("current.psx"), 1, error));
    // The automatic backup's file, remembered as the last archive, is what the later automatic
    // restore looks for.
    ASSERT_TRUE(f.bank.ExportPresetsToArchiveFile(folder.file(), 1, true));
    const juce::File backup = f.bank.GetLastArchive();
    ASSERT_TRUE(backup.existsAsFile());

    // The backup can't be read for now (a drive not mounted yet, say).
    const juce::File aside = folder.file().getChildFile("aside");
    ASSERT_TRUE(backup.moveFileTo(aside));
    f.owner.statusLines.clear();
    // With the file moved away, the restore fails with a reason, uses no chooser and still
    // remembers the backup, so the next automatic restore can take it.
    EXPECT_FALSE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 1, true));
    EXPECT_TRUE(SaysNotLoadedWithReason(f.owner.statusLines)) << f.owner.statusLines.joinIntoString("|");
    EXPECT_FALSE(f.owner.statusLines.contains("User canceled preset restore.")) << "no file chooser";
    EXPECT_EQ(f.bank.GetLastArchive(), backup);

    // Once it is back, the next automatic restore takes it (and keeps it
    // pending until the pedal has taken all of it).
    ASSERT_TRUE(aside.moveFileTo(backup));
    f.owner.statusLines.clear();
    EXPECT_TRUE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 1, true));
    EXPECT_TRUE(f.owner.statusLines.contains("<ORANGE>Presets loaded."));
    EXPECT_EQ(f.bank.GetLastArchive(), backup);
}

TEST(PresetArchive, LoadFromFileReportsWhatHappened)
{
    qvtest::TempFolder folder("qvpresets");
    BankFixture f;
    const juce::File bad = folder.file().getChildFile("bad.psx");
    // Four bytes are shorter than the 7-byte archive header, so the load must fail and say why.
    ASSERT_TRUE(bad.replaceWithData("VELO", 4));

    f.dialogs->loadFile = bad;
    EXPECT_FALSE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 1, false));
    EXPECT_TRUE(f.dialogs->tablesOffered);
    EXPECT_TRUE(SaysNotLoadedWithReason(f.owner.statusLines)) << f.owner.statusLines.joinIntoString("|");

    f.dialogs->loadFile = Fixture("old.psx");
    f.owner.statusLines.clear();
    // old.psx is a model-2 archive and is loaded with model 2; the status shows the start and the
    // end, and the log names the imported file.
    EXPECT_TRUE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 2, false));
    EXPECT_FALSE(f.dialogs->tablesOffered);
    EXPECT_EQ(f.owner.statusLines.joinIntoString("|"), "<ORANGE>Load presets ( .psx )...|<ORANGE>Presets loaded.");
    EXPECT_TRUE(f.owner.logLines.contains("<ORANGE>  Imported: old.psx"));

    // A table chosen for another model loads nothing.
    const juce::StringArray before = SlotTexts(f.bank);
    // table_v3.tsv loads with model 1 in the table tests below; offered with model 2, it must
    // change no slot.
    f.dialogs->loadFile = Fixture("table_v3.tsv");
    EXPECT_FALSE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 2, false));
    EXPECT_EQ(SlotTexts(f.bank), before);

    f.dialogs->loadFile = juce::File();
    f.owner.statusLines.clear();
    EXPECT_FALSE(f.bank.LoadPresetsFromArchiveFile(folder.file(), 1, false));
    EXPECT_TRUE(f.owner.statusLines.contains("User canceled preset restore."));
}

TEST(PresetTable, GoldenTablesOfEachVersion)
{
    struct Case
    {
        const char* tsv;
        const char* expected;
    };
    const Case cases[] = {
        { "table_v1.tsv", "table_v1_expected.txt" },
        { "table_v2.tsv", "table_v2_expected.txt" },
        { "table_v3.tsv", "table_v3_expected.txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tsv);
        BankFixture f;
        // Slot 3 belongs to nothing in the table and must stay as it is.
        f.bank.GetSlot(3)->Init(&f.bank, 2, true);
        f.bank.GetSlot(3)->SetName("Untouched");
        f.bank.GetSlot(3)->SetPendingSend(false);
        f.dialogs->loadFile = Fixture(c.tsv);
        // The folder is empty because the chooser's answer picks the file; the table fills slots 0
        // to 2 in row order, resets the cursor and carries no archive settings.
        ASSERT_TRUE(f.bank.LoadPresetsFromArchiveFile({}, 1, false));

        const juce::StringArray expected = FixtureLines(c.expected);
        ASSERT_EQ(expected.size(), 3);
        for (int i = 0; i < 3; ++i)
        {
            // Each slot's text form must match its golden line, whichever table version the row
            // came from.
            EXPECT_EQ(f.bank.GetSlot(i)->Serialize(), expected[i]) << i;
            EXPECT_EQ(f.bank.GetSlot(i)->m_nModelId, 1);
            EXPECT_TRUE(f.bank.GetSlot(i)->IsPendingSend());
        }
        EXPECT_EQ(f.bank.GetSlot(3)->GetName(), "Untouched");
        EXPECT_FALSE(f.bank.GetSlot(3)->IsPendingSend());
        EXPECT_EQ(f.bank.GetSlot(3)->m_nModelId, 2);
        EXPECT_EQ(f.bank.GetCursor(), 0);
        EXPECT_FALSE(f.bank.IsSettingsPresent());
    }
}

TEST(PresetTable, SpreadsheetEncodingsReadLikePlainText)
{
    const juce::StringArray expected = FixtureLines("table_v3_encoded_expected.txt");
    ASSERT_EQ(expected.size(), 3);
    // The same table saved with a UTF-8 mark and as UTF-16 in both byte orders must give the same
    // three slots.
    for (const char* file : { "table_v3_utf8bom.tsv", "table_v3_utf16le.tsv", "table_v3_utf16be.tsv" })
    {
        SCOPED_TRACE(file);
        BankFixture f;
        f.dialogs->loadFile = Fixture(file);
        ASSERT_TRUE(f.bank.LoadPresetsFromArchiveFile({}, 1, false));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.bank.GetSlot(i)->Serialize(), expected[i]) << i;
        // The header line is no preset.
        EXPECT_FALSE(f.bank.GetSlot(3)->IsPendingSend());
        EXPECT_TRUE(f.owner.statusLines.contains("<ORANGE>Presets loaded."));
    }
}

TEST(PresetTable, TablesWithoutReadableRowsAreRefused)
{
    qvtest::TempFolder folder("qvtables");
    const auto write = [&folder](const char* name, const juce::MemoryBlock& bytes) {
        const juce::File file = folder.file().getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    };
    const juce::MemoryBlock utf16 = FixtureBytes("table_v3_utf16le.tsv");
    // Skipping the first two bytes drops the UTF-16 byte-order mark, leaving UTF-16 text with no
    // mark, which has to be refused.
    const juce::MemoryBlock noMark(static_cast<const char*>(utf16.getData()) + 2, utf16.getSize() - 2);

    struct Case
    {
        const char* what;
        juce::File file;
    };
    const Case cases[] = {
        { "NUL in the middle", Fixture("table_v3_nul.tsv") },
        { "UTF-16 without a byte-order mark", write("nomark.tsv", noMark) },
        { "header only", write("header.tsv", juce::MemoryBlock("PellixPresetTable v03\r\n", 23)) },
        { "comments only", write("comments.tsv", juce::MemoryBlock("# one\n# two\n", 12)) },
        { "empty", write("empty.tsv", {}) },
        { "byte-order mark only", Fixture("table_bom_only.tsv") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        const juce::StringArray before = SlotTexts(f.bank);
        f.dialogs->loadFile = c.file;
        // Each file must fail with a reason, leave every slot as it was and leave the bank
        // unmodified.
        EXPECT_FALSE(f.bank.LoadPresetsFromArchiveFile({}, 1, false));
        EXPECT_TRUE(SaysNotLoadedWithReason(f.owner.statusLines)) << f.owner.statusLines.joinIntoString("|");
        EXPECT_EQ(SlotTexts(f.bank), before);
        EXPECT_FALSE(f.bank.IsModified());
    }
}

TEST(PresetTable, RowsCommentsBlanksAndLimits)
{
    // With no header, this 13-cell row gets a name from its slot, counted from one: the row in
    // slot 1 is Prst:002, and the one in slot 127 is Prst:128. 130 copies overrun the 128 slots.
    const juce::String row = "1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    juce::String many;
    for (int i = 0; i < 130; ++i)
        many << row << "\n";

    struct Case
    {
        const char* what;
        juce::String text;
        int rowsUsed;
        juce::String lastName;
    };
    const Case cases[] = {
        { "comments use no slot", "#a\n" + row + "\n# b\n" + row, 2, "Prst:002" },
        { "blank and whitespace lines use no slot", row + "\r\n\r\n \t \r\n" + row + "\n\n", 2, "Prst:002" },
        { "blank line before the header", "\nPellixPresetTable v02\nAB\t" + row, 1, "AB" },
        { "129th row and later ignored", many, 128, "Prst:128" },
        { "unknown version loads nothing", "PellixPresetTable v04\n" + row + "\n" + row, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        // ImportPresetTable parses text directly, with no file or dialog.
        f.bank.ImportPresetTable(c.text);
        int used = 0;
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
            used += f.bank.GetSlot(i)->IsPendingSend() ? 1 : 0;
        EXPECT_EQ(used, c.rowsUsed);
        if (c.rowsUsed > 0)
        {
            EXPECT_EQ(f.bank.GetSlot(c.rowsUsed - 1)->GetName(), c.lastName);
        }
        // The first slot past the rows used must keep model 255, as a fresh fixture slot has; with
        // all 128 used, slot 0 is checked for model 1 instead.
        EXPECT_EQ(f.bank.GetSlot(c.rowsUsed < 128 ? c.rowsUsed : 0)->m_nModelId, c.rowsUsed < 128 ? 255 : 1);
    }

    BankFixture bad;
    juce::String error;
    EXPECT_EQ(bad.bank.ImportPresetTable("PellixPresetTable v04\n" + row, &error), 0);
    EXPECT_EQ(error, "line 2 is not a preset: a table of version 4, which the tool does not know");
    PresetRecord record(&bad.bank, 1, false);
    // Parsing a row as version 4 fails and reports through the bank's owner, once to the log and
    // once, in red, to the status.
    EXPECT_FALSE(record.ParseTableRow(row, 4));
    EXPECT_EQ(bad.owner.logLines.joinIntoString("|"), "Bad preset format.");
    EXPECT_EQ(bad.owner.statusLines.joinIntoString("|"), "<RED>Bad preset format.");
}

TEST(PresetTable, CellsAreReadAsTheFormatSays)
{
    PresetRecord r(nullptr, 1, false);
    // In a version-2 row the name comes first and 13 values follow; the six empty cells read as 0,
    // so values 0 to 7 are 1.5e1, six zeros and -0.25. The spaces around 12 and the trailing tabs
    // and CR are ignored.
    ASSERT_TRUE(r.ParseTableRow("Nm\t-3\t1.5e1\t\t\t\t\t\t\t-0.25\t 12 \t256\t-1\t77777777777\t\t\r", 2));
    EXPECT_EQ(r.GetName(), "Nm");
    // The expected integers match each cell's low byte: -3 gives 253, 256 gives 0, and 77777777777
    // keeps its bottom eight bits.
    EXPECT_EQ(r.m_head, 253);
    EXPECT_EQ(r.m_values[0], 15.0f);
    EXPECT_EQ(r.m_values[1], 0.0f);
    EXPECT_EQ(r.m_values[7], -0.25f);
    EXPECT_EQ(r.m_tailA, 12);
    EXPECT_EQ(r.m_tailB, 0);
    // -1 in the flag cell leaves the flag false.
    EXPECT_FALSE(r.m_bTailFlag);
    EXPECT_EQ(r.m_tailC, static_cast<std::uint8_t>(77777777777ULL & 0xFF));

    // A free record numbers its version-1 rows 000.
    PresetRecord v1(nullptr, 1, false);
    ASSERT_TRUE(v1.ParseTableRow("1", 1));
    EXPECT_EQ(v1.GetName(), "Prst:000");
}

// A line that is not a preset record of the model -- other cells, or values
// that are no numbers -- is not a preset: a table holding one loads nothing,
// and the user is told which line and why.
TEST(PresetTable, TableWithALineThatIsNoPresetLoadsNothing)
{
    // A valid row: a whole number in cell 1, then 12 more values.
    const juce::String row = "1\t0.5\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    struct Case
    {
        const char* what;
        juce::String text;
        const char* said; // empty: loaded
    };
    // Messages count lines from 1, including comment, blank and header lines, and cells from 1;
    // "whole rows" shows that trailing empty cells do not count as extra values.
    const Case cases[] = {
        { "a shopping list", "Shopping list\nmilk\neggs\nbread\n", "line 1 is not a preset: cell 1 (\"Shopping list\") is not a whole number" },
        { "a shopping list with a header", "PellixPresetTable v03\nmilk\neggs\n",
          "line 2 is not a preset: 0 values where a preset row has its name and up to 13" },
        { "a word among the values", row + "\n1\tzero\t0", "line 2 is not a preset: cell 2 (\"zero\") is not a number" },
        { "a number with junk after it", row + "\n12abc", "line 2 is not a preset: cell 1 (\"12abc\") is not a whole number" },
        { "a decimal where a whole number goes", "1.5\t0", "line 1 is not a preset: cell 1 (\"1.5\") is not a whole number" },
        { "one value too many", row + "\t7", "line 1 is not a preset: 14 values where a preset row has up to 13" },
        { "after comments and blank lines", "# notes\n\n" + row + "\n\nnot a row", "line 5 is not a preset: cell 1 (\"not a row\") is not a whole number" },
        { "whole rows", row + "\n" + row + "\t\t\n", "" },
        { "a short row reads the missing cells as 0", "PellixPresetTable v03\nShort\t1\t2", "" },
        { "numbers as spreadsheets write them", "-1\t+1.5\t1e3\t.5\t-0.25E-1\t\t\t\t\t300", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvtables");
        const auto file = folder.file().getChildFile("notes.tsv");
        ASSERT_TRUE(file.replaceWithText(c.text));
        BankFixture f;
        const juce::StringArray before = SlotTexts(f.bank);
        f.dialogs->loadFile = file;
        // An empty message means the table must load, and only refusals are checked further.
        const bool loads = juce::String(c.said).isEmpty();
        EXPECT_EQ(f.bank.LoadPresetsFromArchiveFile({}, 1, false), loads);
        if (loads)
            continue;
        EXPECT_EQ(SlotTexts(f.bank), before);
        EXPECT_FALSE(f.bank.IsModified());
        // The last status line carries the refusal in red, with the reason worded as in the case.
        EXPECT_EQ(f.owner.statusLines[f.owner.statusLines.size() - 1],
                  "<RED>Presets not loaded: " + juce::String(c.said) + ".");
    }
}
