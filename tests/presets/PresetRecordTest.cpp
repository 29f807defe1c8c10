// The preset record: text form, checksum, names and copies.
#include "PresetTestSupport.h"
#include "presets/PlatformTable.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace presettest;

namespace
{
// The presets of the golden text lines (see make_fixtures.py).
void FillModel1(PresetRecord& r)
{
    r.SetName("Tape Echo 1");
    r.m_head = 5;
    const float values[8] = { 0.5f, -1.25f, 100.0f, 0.0f, 3.75f, 1024.0f, -0.125f, 7.0f };
    std::memcpy(r.m_values, values, sizeof values);
    r.m_tailA = 0x11;
    r.m_tailB = 0x22;
    r.m_bTailFlag = true;
    r.m_tailC = 0x7F;
}

void FillModel2(PresetRecord& r)
{
    r.SetName("Hall;Wide");
    r.m_rawBody = { 1, 2, 3, 250, 0 };
}

void FillModel3(PresetRecord& r)
{
    r.SetName("ABCDEFGHIJKLMNOP");
    r.m_rawBody = { 0x10, 0x20, 0x30 };
}

// Text form of raw bytes followed by the reader's checksum (sum of all of them).
juce::String WithReaderChecksum(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t sum = 0;
    juce::String text;
    for (auto b : bytes)
    {
        text += juce::String::toHexString(&b, 1).toUpperCase();
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return text + juce::String::toHexString(&sum, 1).toUpperCase();
}
} // namespace

struct GoldenLine
{
    int modelId;
    const char* fixture;
    void (*fill)(PresetRecord&);
    int expectedLength;
};

TEST(PresetRecordText, GoldenLinesParseAndSerializeByteForByte)
{
    const GoldenLine cases[] = {
        { 1, "model1.txt", FillModel1, 112 + 2 },
        { 2, "model2.txt", FillModel2, (18 + 5 + 1) * 2 + 2 },
        { 3, "model3.txt", FillModel3, (18 + 3 + 1) * 2 + 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        const juce::String golden = Fixture(c.fixture).loadFileAsString();
        ASSERT_EQ(golden.length(), c.expectedLength);

        PresetRecord expected(nullptr, c.modelId, false);
        c.fill(expected);
        EXPECT_EQ(expected.Serialize(), golden);

        PresetRecord parsed(nullptr, c.modelId, false);
        parsed.m_bPendingSend = parsed.m_bPendingRead = true;
        ASSERT_TRUE(parsed.ParseSerialized(golden.trimEnd(), 0, c.modelId));
        EXPECT_TRUE(parsed.HasSameContents(expected));
        EXPECT_FALSE(parsed.m_bPendingSend);
        EXPECT_FALSE(parsed.m_bPendingRead);
        EXPECT_EQ(parsed.Serialize(), golden);
    }
}

TEST(PresetRecordText, LayoutEdges)
{
    PresetRecord empty2(nullptr, 2, false);
    const juce::String text2 = empty2.Serialize();
    EXPECT_EQ(text2.length(), 36 + 2 + 2);
    EXPECT_TRUE(text2.startsWith("0001"));
    empty2.m_rawBody = { 9 };
    ASSERT_TRUE(empty2.ParseSerialized(text2.trimEnd(), -1, 2));
    EXPECT_TRUE(empty2.m_rawBody.empty());

    PresetRecord r3(nullptr, 3, false), r1(nullptr, 1, false);
    EXPECT_TRUE(r3.Serialize().startsWith("0000"));
    EXPECT_TRUE(r1.Serialize().startsWith("0003"));
    EXPECT_TRUE(r1.SerializeWithPrefix(127).startsWith("7F0003"));

    // tailFlag byte 7 reads as true and is written back as 1.
    FillModel1(r1);
    juce::String text = r1.Serialize().trimEnd();
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i + 2 < text.length(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(text.substring(i, i + 2).getHexValue32()));
    bytes[53] = 7;
    PresetRecord flag(nullptr, 1, false);
    ASSERT_TRUE(flag.ParseSerialized(WithReaderChecksum(bytes), -1, 1));
    EXPECT_TRUE(flag.m_bTailFlag);
    EXPECT_EQ(flag.Serialize(), r1.Serialize());

    // The record code is not checked; lower-case digits are hex digits too.
    bytes[0] = 0x00;
    bytes[1] = 0x7E;
    PresetRecord anyCode(nullptr, 1, false);
    EXPECT_TRUE(anyCode.ParseSerialized(WithReaderChecksum(bytes).toLowerCase(), -1, 1));

    // A raw body of 493 bytes is the largest that goes and comes back.
    PresetRecord big(nullptr, 2, false);
    big.m_rawBody.assign(PresetRecord::kMaxRawBodyBytes, 0xA5);
    PresetRecord back(nullptr, 2, false);
    ASSERT_TRUE(back.ParseSerialized(big.Serialize().trimEnd(), -1, 2));
    EXPECT_EQ(back.m_rawBody, big.m_rawBody);

    // No platform row, no text.
    EXPECT_TRUE(PresetRecord(nullptr, 255, false).Serialize().isEmpty());
    EXPECT_TRUE(PresetRecord().Serialize().isEmpty());
}

struct BadText
{
    const char* what;
    int modelId;
    juce::String text;
};

TEST(PresetRecordText, MalformedTextsAreRefusedWithNothingChanged)
{
    PresetRecord m1(nullptr, 1, false);
    FillModel1(m1);
    const juce::String good1 = m1.Serialize().trimEnd();
    std::vector<std::uint8_t> image = m1.BuildImage();

    const std::vector<std::uint8_t> short1(image.begin(), image.begin() + 54);
    const std::vector<std::uint8_t> short2(image.begin(), image.begin() + 17);
    const std::vector<std::uint8_t> long2(512, 0x01);
    juce::String badDigit = good1;
    badDigit = badDigit.replaceSection(4, 1, "Z"); // "54" ('T') read as "Z4"
    juce::String pastF = good1.replaceSection(good1.length() - 2, 2, "G" + good1.substring(good1.length() - 1));
    const std::uint8_t last = static_cast<std::uint8_t>(good1.getLastCharacters(2).getHexValue32() + 1);
    const juce::String offByOne = good1.dropLastCharacters(2) + juce::String::toHexString(&last, 1).toUpperCase();

    const BadText cases[] = {
        { "empty", 1, "" },
        { "OK reply", 2, "OK" },
        { "one zero byte", 3, "00" },
        { "two zero bytes", 2, "0000" },
        { "model-1 image one byte short", 1, WithReaderChecksum(short1) },
        { "model-2 image without a whole name", 2, WithReaderChecksum(short2) },
        { "more than 512 bytes", 2, WithReaderChecksum(long2) },
        { "far too long", 2, juce::String::repeatedString("00", 5000) },
        { "character that is no hex digit", 1, badDigit },
        { "letter past F in the checksum", 1, pastF },
        { "checksum one off", 1, offByOne },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        PresetRecord& r = *f.bank.GetSlot(4);
        r.Init(&f.bank, 2, true);
        FillModel2(r);
        r.m_bPendingSend = false;
        r.m_bPendingRead = true;
        f.bank.SetModified(false);
        const PresetRecord before = r;

        EXPECT_FALSE(r.ParseSerialized(c.text, 4, c.modelId));
        EXPECT_TRUE(r.HasSameContents(before));
        EXPECT_FALSE(r.m_bPendingSend);
        EXPECT_TRUE(r.m_bPendingRead);
        EXPECT_FALSE(f.bank.IsModified());
        EXPECT_EQ(r.m_nModelId, c.modelId);
        EXPECT_TRUE(f.owner.errorFlag);
        EXPECT_EQ(f.owner.logLines.joinIntoString("|"), "<RED>Checksum error in preset #4, ParseSerialized()");
    }
}

TEST(PresetRecordText, ErrorMessageWithoutIndex)
{
    BankFixture f;
    EXPECT_FALSE(f.bank.GetSlot(0)->ParseSerialized("0001", -1, 2));
    EXPECT_EQ(f.owner.logLines[0], "<RED>Checksum error in preset, ParseSerialized()");
}

TEST(PresetRecordNames, SetGetAndFileName)
{
    BankFixture f;
    PresetRecord& r = *f.bank.GetSlot(0);

    r.SetName("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(r.GetName(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(r.m_name[16], 0);
    EXPECT_TRUE(r.IsPendingSend());
    EXPECT_TRUE(f.bank.IsModified());

    r.SetPendingSend(false);
    r.SetName("");
    EXPECT_EQ(r.GetName(), "");
    EXPECT_TRUE(std::all_of(std::begin(r.m_name), std::end(r.m_name), [](auto b) { return b == 0; }));
    EXPECT_TRUE(r.IsPendingSend());

    r.SetName("X;Y,Z@#^");
    EXPECT_EQ(r.GetName(), "XYZ");
    EXPECT_EQ(r.GetFileName(), "XYZ.pst");

    // 8-bit characters come back as the same characters.
    r.SetName(juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));
    EXPECT_EQ(r.m_name[3], 0xE9);
    EXPECT_EQ(r.GetName(), juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9")));

    // A library record tells no bank.
    BankFixture g;
    PresetRecord free(&g.bank, 1, false);
    free.SetName("x");
    EXPECT_TRUE(free.IsPendingSend());
    EXPECT_FALSE(g.bank.IsModified());
}

TEST(PresetRecordNames, NameLessOrder)
{
    auto named = [](const char* name, std::uint8_t firstByte = 0) {
        PresetRecord r(nullptr, 1, false);
        r.SetName(name);
        if (firstByte != 0)
            r.m_name[0] = firstByte;
        return r;
    };
    EXPECT_TRUE(PresetRecord::NameLess(named("Zed"), named("abc")));
    EXPECT_FALSE(PresetRecord::NameLess(named("abc"), named("Zed")));
    EXPECT_TRUE(PresetRecord::NameLess(named("x", 0xC0), named("A")));
    EXPECT_FALSE(PresetRecord::NameLess(named("Same"), named("Same")));
    // Bytes after the terminator take part.
    PresetRecord a = named("A"), b = named("A");
    b.m_name[5] = 1;
    EXPECT_TRUE(PresetRecord::NameLess(a, b));
}

TEST(PresetRecordCopy, DestinationKeepsItsLayout)
{
    PresetRecord m1(nullptr, 1, false), m2(nullptr, 2, false);
    FillModel1(m1);
    FillModel2(m2);

    PresetRecord dest1(nullptr, 1, false);
    dest1.m_rawBody = { 7, 7 };
    dest1.CopyFrom(m2);
    EXPECT_EQ(dest1.GetName(), "HallWide");
    EXPECT_EQ(dest1.m_rawBody, (std::vector<std::uint8_t>{ 7, 7 }));
    EXPECT_EQ(dest1.m_nModelId, 1);
    EXPECT_TRUE(dest1.IsPendingSend());

    PresetRecord dest2(nullptr, 2, false);
    dest2.CopyFrom(m1);
    EXPECT_EQ(dest2.GetName(), "Tape Echo 1");
    EXPECT_TRUE(dest2.m_rawBody.empty());
    EXPECT_EQ(dest2.m_head, 0);

    dest2.CopyFrom(m2);
    EXPECT_EQ(dest2.m_rawBody, m2.m_rawBody);
    EXPECT_EQ(dest2.m_nModelId, 2);
}

TEST(PresetRecordInit, KeepsNameAndFlags)
{
    PresetRecord r(nullptr, 2, false);
    FillModel2(r);
    r.m_bPendingRead = true;
    r.Init(nullptr, 1, true);
    EXPECT_EQ(r.m_nModelId, 1);
    EXPECT_TRUE(r.m_rawBody.empty());
    EXPECT_EQ(r.GetName(), "HallWide");
    EXPECT_TRUE(r.IsPendingSend());
    EXPECT_TRUE(r.m_bPendingRead);

    PresetRecord d;
    EXPECT_EQ(d.m_nModelId, -1);
    EXPECT_EQ(d.m_pOwner, nullptr);
    EXPECT_FALSE(d.m_bPendingRead || d.m_bPendingSend || d.m_bNotifyOwner);
    EXPECT_EQ(PlatformKeyForModel(2), "474C4153");
    EXPECT_EQ(PlatformKeyForModel(4), "");
}
