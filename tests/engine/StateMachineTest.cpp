// The timer driver and the state-request rules, without any device attached.
#include "engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <memory>

using enginetest::RecordingHandler;
using enginetest::TestEngine;

namespace
{
// Two states run by a handler, so that the rules can be seen without the side
// effects of the core states.
constexpr int kStateA = COMM_GET_BPM_MODE;
constexpr int kStateB = COMM_GET_DRY_KILL;

class StateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto handler = std::make_unique<RecordingHandler>(std::vector<int> { kStateA, kStateB, COMM_SET_PRESET });
        // The engine takes ownership of the handler, so this raw pointer stays valid only as long
        // as `engine` lives, which is the whole test.
        recorder = handler.get();
        engine.AddStateHandler(std::move(handler));
    }

    // Puts the engine into `state` with its entry done.
    void Enter(int state)
    {
        // Scanning requests itself on every tick, so jump straight in.
        engine.m_nCommState = state;
        // Because m_nPrevCommState still differs from `state`, this single tick runs the entry and
        // one step; the two checks confirm that nothing requested during that tick moved the
        // engine on.
        engine.Tick();
        ASSERT_EQ(engine.m_nCommState, state);
        ASSERT_EQ(engine.m_nPrevCommState, state);
    }

    // Members are built in declaration order, so the engine is constructed after this empty device
    // list and destroyed before it.
    enginetest::FakeDevices devices; // an empty port list
    TestEngine engine;
    RecordingHandler* recorder = nullptr;
};
} // namespace

// Checks each name from -1 up to the count marker, using index state + 1. For example, state 23
// reads expected[24], "COMM_FACTORY_RESET", and 37 reads "COMM_STATE_COUNT_".
TEST(StateNames, EveryStateHasItsPrintableName)
{
    enginetest::FakeDevices devices;
    TestEngine engine;
    const char* const expected[] = {
        "COMM_STATE_INVALID", "COMM_STATE_ERROR", "COMM_ERROR_SCAN_FOR_DISCONNECT", "COMM_SCAN_FOR_DEVICES",
        "COMM_STATE_IDLE", "COMM_STATE_REQUEST_VERSION", "COMM_STATE_REQUEST_SERIAL", "COMM_LOAD_BIN_FILE",
        "COMM_START_UPDATE", "COMM_WAIT_FOR_BOOTLOADER", "COMM_STATE_FOUND_BOOTLOADER", "COMM_GET_DEVICE_PLATFORM",
        "COMM_VERIFY_DEVICE_PLATFORM", "COMM_REQUEST_DEVICE_INFO", "COMM_READ_DEVICE_INFO", "COMM_ERASE_DEVICE",
        "COMM_PROGRAM_DEVICE", "COMM_VERIFY_DEVICE", "COMM_REBOOT_DEVICE", "COMM_GET_CHANGELOG",
        "COMM_INITIALIZE_UPDATE_INFO", "COMM_GET_UPDATE_INFO", "COMM_CHECK_UPDATE_DATA", "COMM_GET_UPDATE_DATA",
        "COMM_FACTORY_RESET", "COMM_RESTORE_PRESETS_FROM_ARCHIVE", "COMM_GET_PRESET", "COMM_SET_PRESET",
        "COMM_SET_PRESET_SEND", "COMM_GET_MIDI_CHANNEL", "COMM_SET_MIDI_CHANNEL", "COMM_GET_BPM_MODE",
        "COMM_SET_BPM_MODE", "COMM_GET_DRY_KILL", "COMM_SET_DRY_KILL", "COMM_DOWNLOAD_APP_UPDATE",
        "COMM_GET_PING_PONG", "COMM_SET_PING_PONG", "COMM_STATE_COUNT_",
    };
    for (int state = -1; state <= 37; ++state)
        EXPECT_EQ(engine.GetCommStateName(state), juce::String(expected[state + 1])) << state;

    // The engine's own table stops at the factory reset.
    EXPECT_EQ(engine.AppCommon::GetCommStateName(24), juce::String());
    // Values just outside -1..37 on both sides and values far from the range must all give an
    // empty string.
    for (int outside : { -2, 38, 1000, -1000 })
        EXPECT_EQ(engine.GetCommStateName(outside), juce::String()) << outside;
}

TEST_F(StateMachineTest, FirstStepEntersScanning)
{
    // A fresh engine sits in scanning with a previous state of -1. That mismatch is what makes the
    // first tick run the scanning entry.
    EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
    EXPECT_EQ(engine.m_nPrevCommState, -1);
    engine.Tick();
    ASSERT_EQ(engine.entered, std::vector<int> { COMM_SCAN_FOR_DEVICES });
    EXPECT_TRUE(engine.ConsoleHas("Scanning for Device..."));
    EXPECT_TRUE(engine.StatusHas("Scanning for devices."));
    EXPECT_EQ(engine.m_nTickMs, 100);
}

TEST_F(StateMachineTest, RequestTakesEffectAtTheEndOfTheStepAndEntryRunsOnTheNext)
{
    Enter(kStateA);
    recorder->inits.clear();
    recorder->runs.clear();

    // The request is made during kStateA's step. The test expects it to change m_nCommState when
    // that step ends, but kStateB's entry must not run until the next tick.
    recorder->onRun = [this](int) { engine.SetState(kStateB, false); };
    engine.Tick();
    recorder->onRun = nullptr;
    EXPECT_EQ(engine.m_nCommState, kStateB);
    EXPECT_TRUE(recorder->inits.empty()) << "entry must wait for the next step";

    engine.Tick();
    EXPECT_EQ(recorder->inits, std::vector<int> { kStateB });
    // The second tick runs kStateB's entry and then one step of kStateB, so the run list is A then
    // B.
    EXPECT_EQ(recorder->runs, (std::vector<int> { kStateA, kStateB }));
}

TEST_F(StateMachineTest, LaterRequestInOneStepWins)
{
    Enter(kStateA);
    // Both requests simply overwrite the pending state, so the last one, COMM_SET_PRESET, is the
    // state after the tick.
    recorder->onRun = [this](int) {
        engine.SetState(kStateB, false);
        engine.SetState(COMM_SET_PRESET, false);
    };
    engine.Tick();
    EXPECT_EQ(engine.m_nCommState, COMM_SET_PRESET);
}

TEST_F(StateMachineTest, RequestFromAnEntryIsAppliedAfterOneTickOfTheEnteredState)
{
    // A request made inside an entry does not cut short the entered state: kStateA still gets one
    // step before the engine moves to kStateB.
    recorder->onInit = [this](int state) {
        if (state == kStateA)
            engine.SetState(kStateB, false);
    };
    engine.m_nCommState = kStateA;
    engine.Tick(); // kStateA: entry, one tick, then kStateB
    EXPECT_EQ(recorder->runs, std::vector<int> { kStateA });
    EXPECT_EQ(engine.m_nCommState, kStateB);
}

TEST_F(StateMachineTest, ForcedRequestRerunsTheEntryButPlainRequestDoesNot)
{
    Enter(kStateA);
    recorder->inits.clear();

    // A plain request for the state already running leaves the previous and current states equal,
    // so two ticks run no new entry.
    engine.SetState(kStateA, false);
    engine.Tick();
    engine.Tick();
    EXPECT_TRUE(recorder->inits.empty());

    // A forced request for the same state makes its entry run again on the next tick.
    engine.SetStateForced(kStateA);
    engine.Tick();
    EXPECT_EQ(recorder->inits, std::vector<int> { kStateA });
}

TEST_F(StateMachineTest, ForcedRequestInsideTheEntryIsKept)
{
    int forcedOnce = 0;
    // forcedOnce limits the forced request to the first entry. Three ticks therefore give exactly
    // two entries, which shows the request made inside the entry survived it.
    recorder->onInit = [&](int state) {
        if (state == kStateA && forcedOnce++ == 0)
            engine.SetStateForced(kStateA);
    };
    engine.m_nCommState = kStateA;
    engine.Ticks(3);
    EXPECT_EQ(recorder->inits, (std::vector<int> { kStateA, kStateA }));
}

TEST_F(StateMachineTest, RetryCountIsResetByPlainRequestsOnly)
{
    // From 2, a forced request leaves the count at 2, and a plain request clears it to 0.
    engine.m_nRequestRetries = 2;
    engine.SetStateForced(kStateA);
    EXPECT_EQ(engine.m_nRequestRetries, 2);
    engine.SetState(kStateA, false);
    EXPECT_EQ(engine.m_nRequestRetries, 0);
}

TEST_F(StateMachineTest, RunNowRequestIsNotReplacedByTheCurrentTick)
{
    // In idle, a changed preset bank makes every tick request the preset send.
    struct BusyBankEngine : TestEngine
    {
        // In idle, this makes every tick request the preset send, which would replace any request
        // the test had made unless run-now protects it.
        bool IsPresetBankModified() override { return true; }
    };
    BusyBankEngine busy;
    auto handler = std::make_unique<RecordingHandler>(std::vector<int> { kStateA, COMM_SET_PRESET });
    auto* rec = handler.get();
    busy.AddStateHandler(std::move(handler));
    // The previous state equals the current one, so no idle entry is pending before the request.
    busy.m_nCommState = COMM_STATE_IDLE;
    busy.m_nPrevCommState = COMM_STATE_IDLE;

    // A user's settings change from outside any step.
    busy.SetState(kStateA, true);
    EXPECT_EQ(rec->inits, std::vector<int> { kStateA }) << "the requested state's entry runs at once";
    EXPECT_EQ(busy.m_nCommState, kStateA);
    EXPECT_EQ(busy.m_nPrevCommState, kStateA);
}

TEST_F(StateMachineTest, RunNowInsideAStepDoesNotNest)
{
    Enter(kStateA);
    int depth = 0, maxDepth = 0;
    // depth is raised around each step callback, so a run-now request that started a nested step
    // would push maxDepth to 2.
    recorder->onRun = [&](int state) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (state == kStateA)
            engine.SetState(kStateB, true);
        --depth;
    };
    recorder->runs.clear();
    engine.Tick();
    // Inside a step, run-now only records the request: kStateB neither nests nor runs in this
    // tick, and the state reads kStateB afterwards.
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(recorder->runs, std::vector<int> { kStateA });
    EXPECT_EQ(engine.m_nCommState, kStateB);
}

// An engine whose tick hook once runs a message loop of its own for a while,
// as a modal box would, while the timer drives the engine.
class LoopingEngine : public TestEngine
{
public:
    void OnTimerTick() override
    {
        ++ticks;
        if (inLoop)
            ++ticksInsideTheLoop;
        // Only the second tick enters the loop. ScopedValueSetter puts inLoop back to false when
        // pumpFor returns.
        if (ticks != 2)
            return;
        const juce::ScopedValueSetter<bool> looping(inLoop, true);
        qvtest::pumpFor(1000); // ten ticks' worth
    }

    int ticks = 0;
    int ticksInsideTheLoop = 0;
    bool inLoop = false;
};

TEST(TimerDriver, NoTickRunsWhileAStepIsUnderWay)
{
    enginetest::FakeDevices devices;
    LoopingEngine engine;
    engine.StartEngineTimer();
    // Reaching four ticks proves the timer keeps firing after the inner loop ends.
    // ticksInsideTheLoop staying 0 proves no tick ran while the second one was still under way.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return engine.ticks >= 4; }, qvtest::kEventWaitMs))
        << "the timer stopped driving the engine after the loop: " << engine.ticks << " ticks";
    engine.StopEngineTimer();
    EXPECT_EQ(engine.ticksInsideTheLoop, 0) << "a step ran inside another one";
    // The tick interval is still the 100 ms set by scanning's entry.
    EXPECT_EQ(engine.m_nTickMs, 100);
}

TEST_F(StateMachineTest, ErrorStateShowsMessageAndMovesOn)
{
    engine.m_bProfiling = true;
    Enter(kStateA);
    engine.SetErrorState("Something broke.", COMM_STATE_IDLE);
    // Profiling is switched off at once by SetErrorState, before any tick.
    EXPECT_FALSE(engine.m_bProfiling);
    engine.Tick();
    // Two ticks are enough to show the message with an "Error: " prefix, reset the stored message
    // to "Undefined." and move to the given state-after.
    engine.Tick();
    EXPECT_TRUE(engine.ConsoleHas("Error: Something broke."));
    EXPECT_TRUE(engine.StatusHas("Error: Something broke."));
    EXPECT_EQ(engine.m_strErrorMessage, "Undefined.");
    EXPECT_EQ(engine.m_nCommState, COMM_STATE_IDLE);

    // State-after 0 stays in the error state.
    Enter(kStateA);
    // 0 is COMM_STATE_ERROR itself in the name table, so the engine stays there after three ticks.
    engine.SetErrorState("Stuck.", 0);
    engine.Ticks(3);
    EXPECT_EQ(engine.m_nCommState, COMM_STATE_ERROR);
}

TEST_F(StateMachineTest, ErrorBeforeScanningStaysOnTheStatusLine)
{
    Enter(kStateA);
    engine.SetErrorState("Bad response from bootloader [x]", COMM_SCAN_FOR_DEVICES);
    // Twelve ticks in scanning with an empty port list leave the status line still showing the
    // error rather than a scanning message.
    engine.Ticks(12);
    EXPECT_EQ(engine.m_nCommState, COMM_SCAN_FOR_DEVICES);
    EXPECT_EQ(engine.GetCurrentStatusLine(), "Error: Bad response from bootloader [x]");
}

TEST_F(StateMachineTest, UnhandledStatesOnlyLog)
{
    // COMM_GET_CHANGELOG has no handler here. Its entry runs once and is logged once, and the
    // state stays where it is.
    engine.m_nCommState = COMM_GET_CHANGELOG;
    engine.Ticks(3);
    EXPECT_EQ(engine.m_nCommState, COMM_GET_CHANGELOG);
    EXPECT_EQ(engine.CountEntries(COMM_GET_CHANGELOG), 1);

    EXPECT_EQ(enginetest::CountLogLines("InitState( COMM_GET_CHANGELOG )"), 1);

    const int entryLines = enginetest::CountLogLines("InitState( ");
    // 99 has no name, so its entry shows "InitState #99" on the console and adds no "InitState( "
    // line to the log.
    engine.m_nCommState = 99;
    engine.Ticks(2);
    EXPECT_TRUE(engine.ConsoleHas("InitState #99"));
    EXPECT_EQ(enginetest::CountLogLines("InitState( "), entryLines);
}

TEST_F(StateMachineTest, ShutdownWaitsForDownloadThreads)
{
    // The first tick enters scanning before shutdown is requested.
    engine.Tick();
    engine.CloseProgressWindowForShutdown();
    EXPECT_TRUE(engine.m_bShuttingDown);

    // BusyThreadCount returns an assignable shared count, and a count of 1 stands for a running
    // download. The count is set back to 0 below so it does not leak into later tests.
    AppCommon::BusyThreadCount() = 1;
    engine.m_nCommState = COMM_STATE_IDLE;
    engine.Ticks(2);
    EXPECT_EQ(engine.CountEntries(COMM_STATE_IDLE), 1) << "steps go on while a download runs";

    AppCommon::BusyThreadCount() = 0;
    engine.m_nCommState = kStateA;
    engine.Ticks(2);
    // With no busy threads, the next step ends the loop, so kStateA's entry never runs.
    EXPECT_TRUE(recorder->inits.empty()) << "the first step without threads only stops the loop";
}

TEST_F(StateMachineTest, TickCountsNeverRunBelowZero)
{
    // A request state whose time-out was never armed still retries cleanly.
    engine.m_nTimeoutTicks = 0;
    // With both the time-out and its reload at 0, a resend must leave the tick count at 0 rather
    // than -1 and raise the retries from 0 to 1.
    engine.m_nTimeoutReload = 0;
    EXPECT_EQ(engine.ApplyRetryRule(COMM_STATE_REQUEST_SERIAL), DeviceEngine::RequestOutcome::Resent);
    EXPECT_EQ(engine.m_nTimeoutTicks, 0);
    EXPECT_EQ(engine.m_nRequestRetries, 1);
}

// ---------------------------------------------------------------------------
// Console and status lines

TEST_F(StateMachineTest, ReplaceLastConsoleLine)
{
    engine.Log("first", false);
    engine.Log("frame 1", false);
    const int logged = enginetest::CountLogLines("frame 2");

    // Replacing overwrites the last line, "frame 1", in place and writes nothing new to the log.
    engine.Log("frame 2", true);
    EXPECT_EQ(engine.m_consoleLines[engine.m_consoleLines.size() - 1], "frame 2");
    EXPECT_EQ(engine.m_consoleLines[engine.m_consoleLines.size() - 2], "first");
    EXPECT_EQ(enginetest::CountLogLines("frame 2"), logged) << "replaced lines are not logged";

    const auto before = engine.m_consoleLines;
    // Replacing a line with the same text leaves the list exactly as it was.
    engine.Log("frame 2", true);
    EXPECT_EQ(engine.m_consoleLines, before);
}

TEST_F(StateMachineTest, LineAfterDisconnectedIsAppendedNotReplaced)
{
    engine.Log("<RED>Disconnected.", false);
    // The flag turns the next replace into an append, so the disconnect line survives. The flag
    // then clears.
    engine.m_bKeepNextConsoleLine = true;
    engine.Log("Scanning for devices.", true);
    ASSERT_GE(engine.m_consoleLines.size(), 2);
    EXPECT_EQ(engine.m_consoleLines[engine.m_consoleLines.size() - 2], "<RED>Disconnected.");
    EXPECT_EQ(engine.m_consoleLines[engine.m_consoleLines.size() - 1], "Scanning for devices.");
    EXPECT_FALSE(engine.m_bKeepNextConsoleLine);

    // With the flag now cleared, this replace overwrites "Scanning for devices." and leaves the
    // disconnect line above it.
    engine.Log("Scanning for devices..", true);
    EXPECT_EQ(engine.m_consoleLines[engine.m_consoleLines.size() - 2], "<RED>Disconnected.");
}

TEST_F(StateMachineTest, LineListsStayBoundedWithoutPainting)
{
    for (int i = 0; i < 500; ++i)
    {
        engine.Log("line " + juce::String(i), false);
        engine.AddLogLine("status " + juce::String(i), false);
    }
    EXPECT_EQ(engine.m_consoleLines.size(), AppCommon::kConsoleLinesKept);
    EXPECT_EQ(engine.m_consoleLines[0], "line 455");
    EXPECT_EQ(engine.m_consoleLines[44], "line 499");
    EXPECT_EQ(engine.m_statusLines, juce::StringArray("status 499"));

    // Text with a newline is split into two console lines. The oldest lines are dropped, so "a"
    // and "b" take the last two slots.
    engine.Log("a\nb", false);
    EXPECT_EQ(engine.m_consoleLines[43], "a");
    EXPECT_EQ(engine.m_consoleLines[44], "b");
}
