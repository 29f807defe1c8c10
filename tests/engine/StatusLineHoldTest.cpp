// How long a message about the user's doing holds the status line against
// the tool's own lines (idle, scanning, progress).
#include "engine/StatusLineHold.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Every time in these tests is an offset from this one moment in milliseconds, so a case reads as
// "said at kSaid, the user acted 1000 ms later" and so on.
constexpr juce::int64 kSaid = 10000; // when the message was said
constexpr juce::int64 kShortest = StatusLineHold::kShortestMs;

// Taken together, the cases show the rule: a message holds until the user acts strictly after it
// was said and at least kShortest ms have passed since it was said. Input at kSaid or earlier
// belongs to the message itself, and a later Said restarts both conditions.
TEST(StatusLineHold, AMessageStaysUntilTheUserActsAgainAndAFewSecondsPassed)
{
    struct Case
    {
        const char* what;
        std::function<void(StatusLineHold&)> events; // after Said(kSaid)
        juce::int64 at;                               // when a line of the tool's own comes
        bool mayReplace;
    };
    const Case cases[] = {
        { "at once", [](auto&) {}, kSaid, false },
        { "2 s later, no input", [](auto&) {}, kSaid + 2000, false },
        { "long after, no input", [](auto&) {}, kSaid + 600000, false },
        { "input at 1 s, seen at 2 s", [](auto& h) { h.UserActed(kSaid + 1000); }, kSaid + 2000, false },
        { "input at 1 s, seen after the shortest time", [](auto& h) { h.UserActed(kSaid + 1000); },
          kSaid + kShortest, true },
        { "input after the shortest time", [](auto& h) { h.UserActed(kSaid + kShortest + 5000); },
          kSaid + kShortest + 5000, true },
        { "the press that led to it began before it", [](auto& h) { h.UserActed(kSaid - 300); },
          kSaid + kShortest + 1000, false },
        { "a press in the same moment is the one that led to it", [](auto& h) { h.UserActed(kSaid); },
          kSaid + kShortest + 1000, false },
        { "a new message starts the hold anew",
          [](auto& h) {
              h.UserActed(kSaid + 500);
              h.Said(kSaid + 3000);
          },
          kSaid + kShortest + 1000, false },
    };
    // Each case gets a fresh hold, so events from one case never carry into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatusLineHold hold;
        // Before any Said, an offered line passes at once.
        EXPECT_TRUE(hold.Offer("Device connected.", kSaid - 1)) << "nothing holds before a message";
        hold.Said(kSaid);
        c.events(hold);
        // Holds and Offer must agree: Offer lets the tool's line through exactly when Holds is
        // false at that moment.
        EXPECT_EQ(hold.Holds(c.at), !c.mayReplace);
        EXPECT_EQ(hold.Offer("Device connected.", c.at), c.mayReplace);
    }
}

TEST(StatusLineHold, TheNewestLineOfTheToolsOwnShowsOnceTheMessageMayGo)
{
    StatusLineHold hold;
    hold.Said(kSaid);
    EXPECT_FALSE(hold.Offer("<RED>Lost connection.", kSaid + 4));
    EXPECT_FALSE(hold.Offer("Scanning for devices.", kSaid + 100));
    // Even with kShortest plus 1000 ms gone, nothing is released without input after the message.
    EXPECT_EQ(hold.ReleaseDue(kSaid + kShortest + 1000), "") << "no input yet";
    hold.UserActed(kSaid + 1500);
    // The input at +1500 counts, but +2000 is still short of kShortest.
    EXPECT_EQ(hold.ReleaseDue(kSaid + 2000), "") << "too soon";
    // At exactly kSaid + kShortest the hold ends, and the last refused line is handed back.
    EXPECT_EQ(hold.ReleaseDue(kSaid + kShortest), "Scanning for devices.");
    EXPECT_EQ(hold.ReleaseDue(kSaid + kShortest + 1), "") << "given once";
    // Once released, an offer passes straight through.
    EXPECT_TRUE(hold.Offer("Device connected.", kSaid + kShortest + 2));

    // A message that nothing waited behind leaves nothing to show.
    hold.Said(kSaid * 2);
    // Input 1 ms after the new message is enough to end the hold once kShortest has passed.
    hold.UserActed(kSaid * 2 + 1);
    // Nothing was offered since the second Said, so the release returns "" even though the hold is
    // over.
    EXPECT_EQ(hold.ReleaseDue(kSaid * 2 + kShortest), "");
    EXPECT_FALSE(hold.Holds(kSaid * 2 + kShortest));
}
} // namespace
