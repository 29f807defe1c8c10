// Slot changes kept over a reconnect: which pedal gets them back, and when
// they are dropped. Each case is a sequence of events on one bank.
#include "PresetTestSupport.h"
#include "presets/UnsentSlotChanges.h"

#include <gtest/gtest.h>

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
        Identified,         // the pedal with `serial` is identified (its read follows)
        IdentifiedRestoring, // ... while a restore of its backup is pending
        Change,             // the user changes `slot` (marked to be sent)
        Acknowledged,       // the pedal took every marked slot
        ReadEnds,           // the read after an identification ends
    } kind;
    const char* serial = "";
    int slot = -1;
};

TEST(UnsentSlotChanges, OnlyTheSamePedalGetsItsUnacknowledgedChangesBack)
{
    using K = Step::Kind;
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> sentAgain; // the slots marked to be sent at the end
    };
    const Case cases[] = {
        { "same pedal again", { { K::Identified, "A" }, { K::Change, "", 3 }, { K::Identified, "A" }, { K::ReadEnds } },
          { 3 } },
        { "acknowledged before the cut",
          { { K::Identified, "A" }, { K::Change, "", 3 }, { K::Acknowledged }, { K::Identified, "A" }, { K::ReadEnds } },
          {} },
        { "another pedal", { { K::Identified, "A" }, { K::Change, "", 3 }, { K::Identified, "B" }, { K::ReadEnds } },
          {} },
        { "another pedal in between",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Identified, "B" },
            { K::ReadEnds },
            { K::Identified, "A" },
            { K::ReadEnds } },
          {} },
        { "no serial number",
          { { K::Identified, "None" }, { K::Change, "", 3 }, { K::Identified, "None" }, { K::ReadEnds } },
          {} },
        { "a second cut before the read ended",
          { { K::Identified, "A" },
            { K::Change, "", 3 },
            { K::Change, "", 70 },
            { K::Identified, "A" },
            { K::Identified, "A" },
            { K::ReadEnds } },
          { 3, 70 } },
        { "a restore of the pedal's backup is pending: it sends its own",
          { { K::Identified, "A" }, { K::Change, "", 3 }, { K::IdentifiedRestoring, "A" }, { K::ReadEnds } },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BankFixture f;
        ReadAll(f.bank);
        UnsentSlotChanges unsent;
        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case K::Identified:
                case K::IdentifiedRestoring:
                    unsent.OnPedalIdentified(f.bank, step.serial, step.kind == K::Identified);
                    // The read puts the pedal's presets into every slot.
                    ReadAll(f.bank);
                    break;
                case K::Change: f.bank.GetSlot(step.slot)->SetName("Changed " + juce::String(step.slot)); break;
                case K::Acknowledged:
                    for (int i = 0; i < PresetBank::kNumSlots; ++i)
                        f.bank.GetSlot(i)->SetPendingSend(false);
                    f.bank.SetModified(false);
                    break;
                case K::ReadEnds: unsent.PutBack(f.bank); break;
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
        EXPECT_EQ(unsent.Count(), 0);
    }
}
} // namespace
