// Slot changes a pedal has not acknowledged (a move, a rename, an import cut
// by an unplug): which pedal gets them back, across other pedals and restarts,
// and when they are paid. Each case is a sequence of events on one bank.
#include "PresetTestSupport.h"
#include "presets/PedalDebts.h"
#include "presets/PlatformTable.h"
#include "support/BoundedJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace presettest;

namespace
{
// A bank whose 128 slots were read from a pedal: every slot model 1, named
// after its index, nothing to send.
void ReadAll(PresetBank& bank)
{
    for (int i = 0; i < PresetBank::kNumSlots; ++i)
    {
        PresetRecord* slot = bank.GetSlot(i);
        slot->Init(&bank, 1, true);
        slot->SetName("Read " + juce::String(i));
        slot->SetPendingSend(false);
        slot->m_bPendingRead = false;
    }
    bank.SetModified(false);
}

struct Step
{
    enum Kind
    {
        Identified,   // the pedal with `serial` is identified (its read follows)
        RestoreArmed, // `serial`'s backup is waiting to go back into its erased chip
        Change,       // the user changes `slot` (marked to be sent)
        WalkStarts,   // a send walk begins
        Acknowledged, // the pedal took every marked slot
        AckedOther,   // the pedal acknowledged another record for `slot`
        ReadEnds,     // the read after an identification ends
        Restart,      // the tool is closed and started again
    } kind;
    const char* serial = "";
    int slot = -1;
};

TEST(PedalDebts, UnsentChangesGoBackOnlyToTheirOwnPedal)
{
    using K = Step::Kind;
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> sentAgain; // the slots marked to be sent at the end
        int owedToA;                // changes still owed to "A" at the end
    };
    const Case cases[] = {
        { "same pedal again", { { K::Identified, "A" }, { K::Change, "", 3 }, { K::Identified, "A" }, { K::ReadEnds } },
          { 3 }, 1 },
        { "acknowledged before the cut",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::WalkStarts },
            { K::Acknowledged },
            { K::Identified, "A" },
            { K::ReadEnds } },
          {}, 0 },
        { "another pedal", { { K::Identified, "A" }, { K::Change, "", 3 }, { K::Identified, "B" }, { K::ReadEnds } },
          {}, 1 },
        { "another pedal in between",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::WalkStarts },
            { K::Identified, "B" },
            { K::ReadEnds },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3 }, 1 },
        { "a pedal without a serial number in between",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Identified, "None" },
            { K::ReadEnds },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3 }, 1 },
        { "a restart in between",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Change, "", 9 },
            { K::Restart },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3, 9 }, 2 },
        { "another pedal and a restart in between",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::WalkStarts },
            { K::Identified, "B" },
            { K::ReadEnds },
            { K::Restart },
            { K::Identified, "B" },
            { K::ReadEnds },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3 }, 1 },
        { "no serial number",
          { { K::Identified, "None" }, { K::Change, "", 3 }, { K::Identified, "None" }, { K::ReadEnds } }, {}, 0 },
        { "a second cut before the read ended",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Change, "", 70 },
            { K::Identified, "A" },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3, 70 }, 2 },
        { "put back, then acknowledged: paid",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Identified, "A" },
            { K::ReadEnds },
            { K::WalkStarts },
            { K::Acknowledged },
            { K::Identified, "B" },
            { K::Identified, "A" },
            { K::ReadEnds } },
          {}, 0 },
        { "another record acknowledged for the slot does not pay its change",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::WalkStarts },
            { K::AckedOther, "", 3 },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3 }, 1 },
        { "a restore of the pedal's backup is pending: it sends its own",
          { { K::Identified, "A" }, { K::Change, "", 3 }, { K::RestoreArmed, "A" }, { K::Identified, "A" },
            { K::ReadEnds } },
          {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        ReadAll(f.bank);
        auto debts = std::make_unique<PedalDebts>();
        qvtest::TempFolder folder("qvdebts");
        const auto backup = folder.file().getChildFile("AutoBackup.psx");
        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case K::Identified:
                    debts->SlotsNowOf(f.bank, { 1, step.serial });
                    // The read puts the pedal's presets into every slot.
                    ReadAll(f.bank);
                    break;
                case K::RestoreArmed:
                    debts->BackupWritten(backup, { 1, step.serial }, "0123456789abcdef0123456789abcdef");
                    debts->HandedOver({ 1, step.serial });
                    debts->Erased();
                    break;
                case K::Change: f.bank.GetSlot(step.slot)->SetName("Changed " + juce::String(step.slot)); break;
                case K::WalkStarts: debts->KeepMarkedSlots(f.bank); break;
                case K::Acknowledged:
                    for (int i = 0; i < PresetBank::kNumSlots; ++i)
                    {
                        if (f.bank.GetSlot(i)->IsPendingSend())
                            debts->RecordAcknowledged(i, *f.bank.GetSlot(i));
                        f.bank.GetSlot(i)->SetPendingSend(false);
                    }
                    f.bank.SetModified(false);
                    break;
                case K::AckedOther:
                {
                    PresetRecord other(nullptr, 1, false);
                    other.SetName("Other record");
                    debts->RecordAcknowledged(step.slot, other);
                    break;
                }
                case K::ReadEnds: debts->PutBack(f.bank); break;
                case K::Restart:
                {
                    debts->ToolClosed(f.bank);
                    const auto stored = debts->ToText();
                    debts = std::make_unique<PedalDebts>();
                    debts->FromText(stored, folder.file());
                    // A new start: the bank holds nothing read.
                    f.bank.MarkAllForRead();
                    break;
                }
            }
        }
        std::vector<int> marked;
        for (int i = 0; i < PresetBank::kNumSlots; ++i)
        {
            const PresetRecord* slot = f.bank.GetSlot(i);
            if (slot->IsPendingSend())
            {
                marked.push_back(i);
                EXPECT_EQ(slot->GetName(), "Changed " + juce::String(i));
            }
        }
        EXPECT_EQ(marked, c.sentAgain);
        EXPECT_EQ(f.bank.IsModified(), !c.sentAgain.empty());
        EXPECT_EQ(debts->CountUnsent({ 1, "A" }), c.owedToA);
        EXPECT_EQ(debts->CountUnsent({ 1, "None" }) + debts->CountUnsent({ 1, "" }), 0);
    }
}

// A change stored under a pedal's serial number comes back as it was made;
// a stored record that does not parse (or names no slot) is left out.
TEST(PedalDebts, StoredChangesComeBackAsTheyWereMade)
{
    BankFixture f;
    ReadAll(f.bank);
    PedalDebts debts;
    debts.SlotsNowOf(f.bank, { 1, "A" });
    f.bank.GetSlot(5)->SetName("Changed 5");
    f.bank.GetSlot(127)->SetName("Changed 127");
    debts.KeepMarkedSlots(f.bank);
    const auto text = debts.ToText();

    const juce::String cases[] = { text, text.replace("\"5\"", "\"128\""), text.replace("\"5\"", "\"-1\""),
                                   text.replace("\"1:", "\"9:") };
    const int expected[] = { 2, 1, 1, 0 };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i]);
        PedalDebts next;
        next.FromText(cases[i], {});
        EXPECT_EQ(next.CountUnsent({ 1, "A" }), expected[i]);
    }
    // Record text with its checksum broken.
    const int at = text.indexOf("1:") + 10;
    juce::String broken = text.substring(0, at) + (text[at] == '0' ? "1" : "0") + text.substring(at + 1);
    PedalDebts next;
    next.FromText(broken, {});
    EXPECT_EQ(next.CountUnsent({ 1, "A" }), 1);

    PedalDebts back;
    back.FromText(text, {});
    ReadAll(f.bank);
    back.SlotsNowOf(f.bank, { 1, "A" });
    EXPECT_EQ(back.PutBack(f.bank), juce::Array<int>({ 5, 127 }));
    EXPECT_EQ(f.bank.GetSlot(5)->GetName(), "Changed 5");
    EXPECT_EQ(f.bank.GetSlot(127)->GetName(), "Changed 127");
}
} // namespace

namespace
{
using Pedal = PedalDebts::Pedal;
using Verdict = PendingRestore::Verdict;
const char* const kMd5 = "0123456789abcdef0123456789abcdef";

// Counts what the debts told the user that names `file` and RESTORE.
struct Told
{
    explicit Told(PedalDebts& debts) { Hook(debts); }
    void Hook(PedalDebts& debts)
    {
        debts.onTell = [this](const juce::String& text) { lines.add(text); };
    }
    int Restore(const juce::File& file) const
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.contains(file.getFullPathName()) && line.contains("RESTORE") ? 1 : 0;
        return count;
    }
    juce::StringArray lines;
};

// The text form of a model-1 record named `name`.
juce::String StoredRecord(const juce::String& name)
{
    PresetRecord record(nullptr, 1, false);
    record.SetName(name);
    return "1:" + record.Serialize().trimEnd();
}
} // namespace

// Which pedal gets a backup back after its update: the same model and serial
// number, or, within the update, the board that was handed over, back on its
// USB socket as the same model whatever serial number it gives now. Where the
// tool can't know the board again, it says where the backup is and how to
// load it, before the erase and again at the end.
TEST(PedalDebts, TheUpdatedBoardIsKnownByItsSocketWithinItsUpdate)
{
    struct Case
    {
        const char* what;
        Pedal updated;
        std::vector<Pedal> found; // identified after the erase, in order
        bool cutFirst;            // the update ended (an unplug) before anything was found
        bool restart;             // the tool was closed and started again before
        Verdict last;
        Pedal owner; // whose restore runs at the end (model 0: none)
        int told;    // said where the backup is, with RESTORE
    };
    const Pedal none1 { 1, "None", "1-1" };
    const Case cases[] = {
        { "no serial number, back on its socket", none1, { none1 }, false, false, Verdict::Restore, none1, 1 },
        { "empty serial number, back on its socket", { 1, "", "1-1" }, { { 1, "", "1-1" } }, false, false,
          Verdict::Restore, none1, 1 },
        { "serial number changed by the flash", { 1, "A", "1-1" }, { { 1, "B", "1-1" } }, false, false,
          Verdict::Restore, { 1, "B" }, 0 },
        { "serial number lost by the flash", { 1, "A", "1-1" }, { none1 }, false, false, Verdict::Restore, none1,
          0 },
        { "no serial number, another pedal first on another socket", none1, { { 1, "None", "1-2" }, none1 }, false,
          false, Verdict::Nothing, {}, 2 },
        { "no serial number, found on another socket only", none1, { { 1, "None", "1-2" } }, false, false,
          Verdict::OtherPedal, {}, 2 },
        { "no serial number, another model on its socket", none1, { { 2, "None", "1-1" } }, false, false,
          Verdict::OtherPedal, {}, 2 },
        { "no serial number, its socket not known", { 1, "None", "" }, { { 1, "None", "" } }, false, false,
          Verdict::OtherPedal, {}, 2 },
        { "no serial number, the update cut first", none1, { none1 }, true, false, Verdict::Nothing, {}, 2 },
        { "no serial number, the tool started again", none1, { none1 }, false, true, Verdict::Nothing, {}, 2 },
        { "same serial number, another model first", { 1, "A", "1-1" }, { { 2, "A", "1-2" }, { 1, "A", "1-1" } },
          false, false, Verdict::Restore, { 1, "A" }, 0 },
        { "same serial number, another model only", { 1, "A", "1-1" }, { { 2, "A", "1-1" } }, false, false,
          Verdict::OtherPedal, {}, 0 },
        { "same serial number after a cut and a restart", { 1, "A", "1-1" }, { { 1, "A", "1-2" } }, true, true,
          Verdict::Restore, { 1, "A" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        qvtest::TempFolder folder("qvdebts");
        const auto file = folder.file().getChildFile("AutoBackup.psx");
        ASSERT_TRUE(file.replaceWithText("VELOarchive"));
        auto debts = std::make_unique<PedalDebts>();
        Told told(*debts);
        debts->BackupWritten(file, c.updated, kMd5);
        debts->HandedOver(c.updated);
        EXPECT_EQ(told.Restore(file), PedalDebts::IsKnownSerial(c.updated.serial) ? 0 : 1) << "before the erase";
        debts->Erased();
        if (c.cutFirst)
            debts->UpdateEnded();
        if (c.restart)
        {
            const auto stored = debts->ToText();
            debts = std::make_unique<PedalDebts>();
            told.Hook(*debts);
            debts->FromText(stored, folder.file());
        }
        Verdict last = Verdict::Nothing;
        for (const auto& pedal : c.found)
        {
            last = debts->PedalIdentified(pedal);
            // The read after the identification ends in idle.
            debts->UpdateEnded();
        }
        EXPECT_EQ(last, c.last);
        const auto* running = debts->Running();
        EXPECT_EQ(running != nullptr, c.owner.model != 0);
        if (running != nullptr)
        {
            EXPECT_EQ(debts->RestoreOf(c.found.back()), running);
            EXPECT_EQ(running->GetFile(), file);
            if (PedalDebts::IsKnownSerial(c.owner.serial))
            {
                EXPECT_EQ(debts->RestoreOf(c.owner), running) << "kept under the serial number it gives now";
                EXPECT_EQ(debts->RestoreOf({ c.updated.model, c.updated.serial }),
                          c.owner.serial == c.updated.serial ? running : nullptr);
            }
        }
        EXPECT_EQ(told.Restore(file), c.told) << told.lines.joinIntoString("\n");
        if (c.last == Verdict::OtherPedal && PedalDebts::IsKnownSerial(c.updated.serial))
        {
            EXPECT_NE(debts->RestoreOf(c.updated), nullptr) << "another model neither gets nor ends it";
        }
    }
}

// What was stored is outside input: the settings file is the user's. Text
// beyond the bounds is not parsed (the reader recurses once per level), and
// whatever can't be read leaves nothing owed, said once.
TEST(PedalDebts, StoredTextIsReadOnlyWithinItsBounds)
{
    qvtest::TempFolder folder("qvdebts");
    const auto file = folder.file().getChildFile("AutoBackup.psx");
    ASSERT_TRUE(file.replaceWithText("VELOarchive"));
    BankFixture f;
    ReadAll(f.bank);
    PedalDebts stored;
    stored.BackupWritten(file, { 1, "A" }, kMd5);
    stored.SlotsNowOf(f.bank, { 1, "A" });
    f.bank.GetSlot(5)->SetName("Changed 5");
    stored.KeepMarkedSlots(f.bank);
    const auto text = stored.ToText();
    ASSERT_TRUE(text.isNotEmpty());

    const auto nested = [](int depth) { return "{\"version\":2,\"pedals\":" + juce::String::repeatedString("[", depth); };
    const auto padded = [&](int length) { return text + juce::String::repeatedString(" ", length - text.length()); };
    struct Case
    {
        const char* what;
        juce::String text;
        bool read;
    };
    const Case cases[] = {
        { "as stored", text, true },
        { "padded to the largest size", padded(PedalDebts::kMaxStoredChars), true },
        { "one character more", padded(PedalDebts::kMaxStoredChars + 1), false },
        { "100,000 levels deep", nested(100000), false },
        { "one level deeper than the form", nested(PedalDebts::kMaxStoredDepth), false },
        { "cut short", text.dropLastCharacters(3), false },
        { "not JSON", "pedals: none", false },
        { "a form this version does not know", text.replace("\"version\": 2", "\"version\": 7"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PedalDebts debts;
        Told told(debts);
        debts.FromText(c.text, folder.file());
        EXPECT_EQ(debts.RestoreOf({ 1, "A" }) != nullptr, c.read);
        EXPECT_EQ(debts.CountUnsent({ 1, "A" }), c.read ? 1 : 0);
        EXPECT_EQ(told.lines.size(), c.read ? 0 : 1) << told.lines.joinIntoString("\n");
    }
}

TEST(PedalDebts, BoundedJsonCountsOnlyTheNestingOutsideStrings)
{
    struct Case
    {
        juce::String text;
        int maxChars;
        bool parsed;
    };
    const Case cases[] = {
        { "[[[1]]]", 100, true },
        { "[[[[1]]]]", 100, false },
        { "{\"a\":\"[[[[[[\"}", 100, true },
        { "{\"a\":\"\\\"[[[[[[\"}", 100, true },
        { "[[[\"]\",[1]]]", 100, false },
        { "[1,2]", 5, true },
        { "[1,2] ", 5, false },
        { "[1,", 100, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::var result;
        juce::String error;
        EXPECT_EQ(ParseBoundedJson(c.text, c.maxChars, 3, result, error), c.parsed) << error;
        EXPECT_EQ(error.isEmpty(), c.parsed);
    }
}

TEST(PedalDebts, SlotKeysAreReadStrictly)
{
    const std::pair<const char*, int> cases[] = {
        { "0", 0 },   { "5", 5 },    { "127", 127 }, { "128", -1 },        { "-1", -1 }, { "05", -1 },
        { " 5", -1 }, { "5 ", -1 },  { "", -1 },     { "4294967301", -1 }, { "1e2", -1 }, { "0x7f", -1 },
    };
    for (const auto& [key, slot] : cases)
        EXPECT_EQ(PedalDebts::SlotFromKey(key), slot) << key;

    // A stored change under a key that would wrap to a slot is left out.
    const auto entry = [](const juce::String& key)
    {
        return "{\"version\": 2, \"pedals\": [{\"model\": 1, \"serial\": \"A\", \"unsent\": {\"" + key + "\": \""
               + StoredRecord("Stored") + "\"}}]}";
    };
    for (const auto& key : { "4294967301", "5" })
    {
        PedalDebts debts;
        debts.FromText(entry(key), {});
        EXPECT_EQ(debts.CountUnsent({ 1, "A" }), juce::String(key) == "5" ? 1 : 0) << key;
    }
}

// A stored restore is taken only of one of the tool's own automatic backups
// in the user directory, whatever checksum is stored beside it.
TEST(PedalDebts, StoredRestoreIsTakenOnlyOfTheToolsOwnBackup)
{
    qvtest::TempFolder home("qvdebts");
    const auto userDir = home.file().getChildFile("QuorinVelde");
    const auto models = userDir.getChildFile("Veloran");
    ASSERT_TRUE(models.createDirectory());
    ASSERT_TRUE(home.file().getChildFile("x").createDirectory());
    const auto entry = [](const juce::File& file)
    {
        return "{\"version\": 2, \"pedals\": [{\"model\": 1, \"serial\": \"A\", \"restore\": {\"file\": \""
               + file.getFullPathName() + "\", \"md5\": \"" + kMd5 + "\", \"armed\": true}}]}";
    };
    struct Case
    {
        juce::File file;
        bool taken;
    };
    const Case cases[] = {
        { models.getChildFile("AutoBackup.psx"), true },
        { models.getChildFile("AutoBackup2.psx"), true },
        { home.file().getChildFile("x").getChildFile("AutoBackup.psx"), false },
        { models.getChildFile("Mine.psx"), false },
        { models.getChildFile("AutoBackup.pst"), false },
        { juce::File(models.getFullPathName() + "/../../x/AutoBackup.psx"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName());
        ASSERT_TRUE(c.file.replaceWithText("VELOarchive"));
        PedalDebts debts;
        Told told(debts);
        debts.FromText(entry(c.file), userDir);
        EXPECT_EQ(debts.RestoreOf({ 1, "A" }) != nullptr, c.taken);
        EXPECT_EQ(told.lines.size(), c.taken ? 0 : 1);
    }
}

// What an earlier version stored by serial number alone is kept: a restore
// for the model its archive names, a change for the model of its record.
TEST(PedalDebts, StoredFormOfTheEarlierVersionIsTakenOverByModel)
{
    qvtest::TempFolder home("qvdebts");
    const auto file = home.file().getChildFile("AutoBackup.psx");
    std::uint8_t key[4];
    ASSERT_TRUE(PlatformKeyBytes(2, key));
    ASSERT_TRUE(file.replaceWithData(key, 4));
    const juce::String text = "{\"version\": 1, \"pedals\": {\"A\": {\"restore\": {\"file\": \""
                              + file.getFullPathName() + "\", \"md5\": \"" + kMd5
                              + "\", \"serial\": \"A\", \"armed\": true}, \"unsent\": {\"5\": \""
                              + StoredRecord("Changed 5") + "\"}}}}";
    PedalDebts debts;
    debts.FromText(text, home.file());
    ASSERT_NE(debts.RestoreOf({ 2, "A" }), nullptr);
    EXPECT_TRUE(debts.RestoreOf({ 2, "A" })->IsArmed());
    EXPECT_EQ(debts.RestoreOf({ 1, "A" }), nullptr);
    EXPECT_EQ(debts.CountUnsent({ 1, "A" }), 1);
    EXPECT_EQ(debts.CountUnsent({ 2, "A" }), 0);
    EXPECT_EQ(debts.PedalIdentified({ 1, "A" }), Verdict::OtherPedal);
    EXPECT_NE(debts.RestoreOf({ 2, "A" }), nullptr) << "a Veloran with the serial number leaves it alone";
    EXPECT_EQ(debts.PedalIdentified({ 2, "A" }), Verdict::Restore);

    // Stored again, in this version's form, it reads back the same.
    PedalDebts again;
    again.FromText(debts.ToText(), home.file());
    EXPECT_EQ(again.CountUnsent({ 1, "A" }), 1);
    EXPECT_NE(again.RestoreOf({ 2, "A" }), nullptr);
}

// The debts of at most kMaxPedals pedals are kept: the pedal owed the
// longest goes first, and the user is told which.
TEST(PedalDebts, DebtsOfABoundedNumberOfPedalsAreKept)
{
    constexpr int kPedals = PedalDebts::kMaxPedals + 2;
    BankFixture f;
    PedalDebts debts;
    Told told(debts);
    for (int p = 0; p < kPedals; ++p)
    {
        ReadAll(f.bank);
        debts.SlotsNowOf(f.bank, { 1, "P" + juce::String(p) });
        f.bank.GetSlot(3)->SetName("Changed 3");
        debts.KeepMarkedSlots(f.bank);
    }
    EXPECT_EQ(debts.CountPedals(), PedalDebts::kMaxPedals);
    EXPECT_EQ(debts.CountUnsent({ 1, "P0" }) + debts.CountUnsent({ 1, "P1" }), 0);
    EXPECT_EQ(debts.CountUnsent({ 1, "P" + juce::String(kPedals - 1) }), 1);
    ASSERT_EQ(told.lines.size(), 2);
    EXPECT_TRUE(told.lines[0].contains("S/N P0"));
    EXPECT_TRUE(told.lines[1].contains("S/N P1"));

    // Stored text of more pedals (edited by hand) is read as far as the bound.
    juce::String text = "{\"version\": 2, \"pedals\": [";
    for (int p = 0; p < kPedals; ++p)
        text << (p > 0 ? ", " : "") << "{\"model\": 1, \"serial\": \"Q" << p << "\", \"unsent\": {\"3\": \""
             << StoredRecord("Stored") << "\"}}";
    text << "]}";
    PedalDebts read;
    Told readTold(read);
    read.FromText(text, {});
    EXPECT_EQ(read.CountPedals(), PedalDebts::kMaxPedals);
    EXPECT_EQ(readTold.lines.size(), 2);
    EXPECT_EQ(read.CountUnsent({ 1, "Q" + juce::String(kPedals - 1) }), 1);
}

// A change the pedal has not taken is kept with what the slot held when it
// was made. A slot that the pedal holds otherwise when it comes back was
// changed on the pedal since: the pedal's preset stays, and the change is
// dropped and named. Also across a restart.
TEST(PedalDebts, AnEditOnThePedalWinsOverAnOlderUnsentChange)
{
    for (const bool restart : { false, true })
    {
        SCOPED_TRACE(restart ? "restart" : "no restart");
        BankFixture f;
        auto debts = std::make_unique<PedalDebts>();
        const Pedal a { 1, "A" };
        const auto read = [&](const std::function<juce::String(int)>& name)
        {
            debts->SlotsNowOf(f.bank, a);
            ReadAll(f.bank);
            for (int i = 0; i < PresetBank::kNumSlots; ++i)
            {
                f.bank.GetSlot(i)->SetName(name(i));
                f.bank.GetSlot(i)->SetPendingSend(false);
                debts->SlotRead(i, *f.bank.GetSlot(i));
            }
            f.bank.SetModified(false);
        };
        read([](int i) { return "Read " + juce::String(i); });
        // A move of slot 0 onto slot 2: slots 0-2 change; slot 9 too.
        for (int i : { 0, 1, 2, 9 })
            f.bank.GetSlot(i)->SetName("Moved " + juce::String(i));
        debts->KeepMarkedSlots(f.bank);
        // The pedal takes slot 0, then leaves.
        debts->RecordAcknowledged(0, *f.bank.GetSlot(0));
        f.bank.GetSlot(0)->SetPendingSend(false);
        if (restart)
        {
            debts->ToolClosed(f.bank);
            const auto stored = debts->ToText();
            debts = std::make_unique<PedalDebts>();
            debts->FromText(stored, {});
        }
        // Meanwhile slots 0-2 are edited on the pedal; slot 9 is not.
        read([](int i) { return i <= 2 ? "Edited " + juce::String(i) : "Read " + juce::String(i); });
        juce::Array<int> notSent;
        EXPECT_EQ(debts->PutBack(f.bank, &notSent), juce::Array<int>({ 9 }));
        EXPECT_EQ(notSent, juce::Array<int>({ 1, 2 }));
        for (int i = 0; i <= 2; ++i)
        {
            EXPECT_EQ(f.bank.GetSlot(i)->GetName(), "Edited " + juce::String(i));
            EXPECT_FALSE(f.bank.GetSlot(i)->IsPendingSend());
        }
        EXPECT_EQ(f.bank.GetSlot(9)->GetName(), "Moved 9");
        EXPECT_EQ(debts->CountUnsent(a), 1);
    }
}
