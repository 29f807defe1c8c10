// Slot changes a pedal has not acknowledged (a move, a rename, an import cut
// by an unplug): which pedal gets them back, across other pedals and restarts,
// and when they are paid. Each case is a sequence of events on one bank.
#include "PresetTestSupport.h"
#include "presets/PedalDebts.h"

#include <gtest/gtest.h>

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
                    debts->SlotsNowOf(f.bank, step.serial, 1);
                    // The read puts the pedal's presets into every slot.
                    ReadAll(f.bank);
                    break;
                case K::RestoreArmed:
                    debts->BackupWritten(backup, step.serial, "0123456789abcdef0123456789abcdef");
                    debts->HandedOver(step.serial);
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
                case K::ReadEnds: debts->PutBack(f.bank); break;
                case K::Restart:
                {
                    debts->ToolClosed(f.bank);
                    const auto stored = debts->ToText();
                    debts = std::make_unique<PedalDebts>();
                    debts->FromText(stored);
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
        EXPECT_EQ(debts->CountUnsent("A"), c.owedToA);
        EXPECT_EQ(debts->CountUnsent("None") + debts->CountUnsent(""), 0);
    }
}

// A change stored under a pedal's serial number comes back as it was made;
// a stored record that does not parse (or names no slot) is left out.
TEST(PedalDebts, StoredChangesComeBackAsTheyWereMade)
{
    BankFixture f;
    ReadAll(f.bank);
    PedalDebts debts;
    debts.SlotsNowOf(f.bank, "A", 1);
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
        next.FromText(cases[i]);
        EXPECT_EQ(next.CountUnsent("A"), expected[i]);
    }
    // Record text with its checksum broken.
    const int at = text.indexOf("1:") + 10;
    juce::String broken = text.substring(0, at) + (text[at] == '0' ? "1" : "0") + text.substring(at + 1);
    PedalDebts next;
    next.FromText(broken);
    EXPECT_EQ(next.CountUnsent("A"), 1);

    PedalDebts back;
    back.FromText(text);
    ReadAll(f.bank);
    back.SlotsNowOf(f.bank, "A", 1);
    EXPECT_EQ(back.PutBack(f.bank), juce::Array<int>({ 5, 127 }));
    EXPECT_EQ(f.bank.GetSlot(5)->GetName(), "Changed 5");
    EXPECT_EQ(f.bank.GetSlot(127)->GetName(), "Changed 127");
}
} // namespace
