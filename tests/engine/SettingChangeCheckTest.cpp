// What became of the user's change of a pedal setting, from the events the
// settings chain reports: sent, read (back), unanswered, the pedal gone.
#include "engine/AppCommon.h"
#include "engine/SettingChangeCheck.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Outcome = SettingChangeCheck::Outcome;

// Each case feeds a fresh check one sequence of events for the Dry Kill setting of `pedal`. It
// then compares the outcome, the short note and both sentences with the table, and checks that
// `other`, and Ping Pong on `pedal`, stay at Outcome::None.
TEST(SettingChangeCheck, TellsWhatBecameOfAChange)
{
    const juce::String pedal = "QV-1";
    const juce::String other = "QV-2";
    constexpr int dryKill = SETTING_DRY_KILL;
    // The note and the sentence are empty whenever the outcome is None or Waiting; only NotMade
    // and NotConfirmed carry text.
    struct Case
    {
        const char* what;
        std::function<void(SettingChangeCheck&)> events;
        Outcome outcome; // for `pedal`
        const char* note;
        const char* sentence;
    };
    // Trace of the loss cases: Sent 2 then PedalLost gives NotConfirmed. A Read of 0 from the same
    // serial turns it into NotMade, and a Read of 2 clears it to None, while a Read from `other`
    // leaves NotConfirmed. A NotMade note also survives a later Unanswered and PedalLost.
    const Case cases[] = {
        { "read back as chosen", [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Read(dryKill, 2, pedal); }, Outcome::None,
          "", "" },
        { "read-back under way", [&](auto& c) { c.Sent(dryKill, 2, pedal); }, Outcome::Waiting, "", "" },
        { "read back as another value", [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Read(dryKill, 0, pedal); },
          Outcome::NotMade, "not made", "The Dry Kill change was not made: the pedal reports another value." },
        { "read back out of range", [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Read(dryKill, -1, pedal); },
          Outcome::NotMade, "not made", "The Dry Kill change was not made: the pedal reports another value." },
        { "read-back unanswered", [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Unanswered(dryKill, pedal); },
          Outcome::NotConfirmed, "not confirmed",
          "The Dry Kill change was not confirmed: the pedal did not answer its read-back." },
        { "pedal gone", [&](auto& c) { c.Sent(dryKill, 2, pedal); c.PedalLost(pedal); }, Outcome::NotConfirmed,
          "not confirmed", "The Dry Kill change was not confirmed: the pedal was disconnected." },
        { "pedal back without it",
          [&](auto& c) { c.Sent(dryKill, 2, pedal); c.PedalLost(pedal); c.Read(dryKill, 0, pedal); }, Outcome::NotMade,
          "not made", "The Dry Kill change was not made: the pedal reports another value." },
        { "pedal back with it after all",
          [&](auto& c) { c.Sent(dryKill, 2, pedal); c.PedalLost(pedal); c.Read(dryKill, 2, pedal); }, Outcome::None, "",
          "" },
        { "another pedal read in between",
          [&](auto& c) { c.Sent(dryKill, 2, pedal); c.PedalLost(pedal); c.Read(dryKill, 0, other); },
          Outcome::NotConfirmed, "not confirmed", "The Dry Kill change was not confirmed: the pedal was disconnected." },
        { "busy: not sent", [&](auto& c) { c.NotSent(dryKill, 2, pedal); }, Outcome::NotMade, "not made",
          "The Dry Kill change was not made: the tool was busy with the pedal." },
        { "busy, then read as another value",
          [&](auto& c) { c.NotSent(dryKill, 2, pedal); c.Read(dryKill, 0, pedal); }, Outcome::NotMade, "not made",
          "The Dry Kill change was not made: the tool was busy with the pedal." },
        { "busy, then read as chosen after all",
          [&](auto& c) { c.NotSent(dryKill, 2, pedal); c.Read(dryKill, 2, pedal); }, Outcome::None, "", "" },
        { "another pedal's read-back unanswered, its loss",
          [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Unanswered(dryKill, other); c.PedalLost(other); },
          Outcome::Waiting, "", "" },
        { "a later read stays not made",
          [&](auto& c) { c.Sent(dryKill, 2, pedal); c.Read(dryKill, 0, pedal); c.Unanswered(dryKill, pedal); c.PedalLost(pedal); },
          Outcome::NotMade, "not made", "The Dry Kill change was not made: the pedal reports another value." },
        { "changed again", [&](auto& c) { c.NotSent(dryKill, 2, pedal); c.Sent(dryKill, 1, pedal); },
          Outcome::Waiting, "", "" },
        { "no change: nothing to say",
          [&](auto& c) { c.Read(dryKill, 1, pedal); c.Unanswered(dryKill, pedal); c.PedalLost(pedal); }, Outcome::None, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SettingChangeCheck check;
        c.events(check);
        EXPECT_EQ(check.GetOutcome(dryKill, pedal), c.outcome);
        EXPECT_EQ(check.ShortNote(dryKill, pedal), c.note);
        EXPECT_EQ(check.Sentence(dryKill, pedal), c.sentence);
        // LatestSentence matches the per-setting sentence because each case changes one setting
        // only.
        EXPECT_EQ(check.LatestSentence(pedal), c.sentence);
        // `other` never had a change sent, so no event in these cases gives it an outcome, not
        // even its own Unanswered or PedalLost.
        EXPECT_EQ(check.GetOutcome(dryKill, other), Outcome::None) << "another pedal's";
        EXPECT_EQ(check.LatestSentence(other), "");
        EXPECT_EQ(check.GetOutcome(SETTING_PING_PONG, pedal), Outcome::None) << "another setting";
    }
}

// PedalLost returns the settings whose notes it raised, in the order they were sent, and a second
// call for the same pedal returns none.
TEST(SettingChangeCheck, TheLatestNoteIsTheOneSaid)
{
    SettingChangeCheck check;
    check.Sent(SETTING_MIDI_CHANNEL, 3, "QV-1");
    check.Sent(SETTING_BPM_MODE, 1, "QV-1");
    EXPECT_EQ(check.PedalLost("QV-1"), juce::Array<int>({ SETTING_MIDI_CHANNEL, SETTING_BPM_MODE }));
    EXPECT_TRUE(check.PedalLost("QV-1").isEmpty()) << "said once";
    // In these expectations Read returns true when it changes the setting's note: here
    // NotConfirmed becomes NotMade, since 0 is not the chosen 1.
    EXPECT_TRUE(check.Read(SETTING_BPM_MODE, 0, "QV-1"));
    EXPECT_EQ(check.LatestSentence("QV-1"), "The tempo display change was not made: the pedal reports another value.");
    EXPECT_TRUE(check.Read(SETTING_BPM_MODE, 1, "QV-1"));
    // Once the tempo note clears, the latest sentence falls back to the MIDI channel note raised
    // by the loss.
    EXPECT_EQ(check.LatestSentence("QV-1"), "The MIDI channel change was not confirmed: the pedal was disconnected.");
}
// Two pedals changed the same setting: each keeps its own note, whatever
// becomes of the other's change.
TEST(SettingChangeCheck, NotesArePerPedal)
{
    constexpr int dryKill = SETTING_DRY_KILL;
    SettingChangeCheck check;
    check.Sent(dryKill, 2, "QV-A");
    check.Read(dryKill, 0, "QV-A");
    ASSERT_EQ(check.ShortNote(dryKill, "QV-A"), "not made");

    // Notes are kept per serial and setting, so QV-B's send on Dry Kill starts its own Waiting
    // entry beside QV-A's note.
    check.Sent(dryKill, 1, "QV-B");
    EXPECT_EQ(check.ShortNote(dryKill, "QV-A"), "not made") << "B's change erased A's note";
    EXPECT_EQ(check.GetOutcome(dryKill, "QV-B"), Outcome::Waiting);

    EXPECT_EQ(check.PedalLost("QV-B"), juce::Array<int>({ dryKill }));
    EXPECT_EQ(check.ShortNote(dryKill, "QV-B"), "not confirmed");
    // Reading 1 matches QV-B's choice after the loss, so its note clears to empty.
    EXPECT_TRUE(check.Read(dryKill, 1, "QV-B")) << "B back with its choice";
    EXPECT_EQ(check.ShortNote(dryKill, "QV-B"), "");
    EXPECT_EQ(check.LatestSentence("QV-A"), "The Dry Kill change was not made: the pedal reports another value.");

    // A Read that leaves the note as it was returns false; only the chosen 2 clears QV-A's note.
    EXPECT_FALSE(check.Read(dryKill, 1, "QV-A")) << "A still reports another value";
    EXPECT_TRUE(check.Read(dryKill, 2, "QV-A"));
    EXPECT_EQ(check.ShortNote(dryKill, "QV-A"), "");
}
} // namespace
