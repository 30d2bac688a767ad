// The simulated driver's time: operations run for their drive's time and polls, their state
// and the drive's progress words move as time passes, their end takes effect, and callbacks
// fire as time passes with nobody polling, on a clock of the test's hand or on real time.
#include <atomic>
#include <string>

#include "clock.h"
#include "harness.h"

using korsim::SimDelivery;

namespace {

// Atomic because a callback may run on a waiter thread while the test's thread reads the count.
std::atomic<int> calls{0};
void KOR_CALL CountCall(uint32_t) { ++calls; }

// Runs this thread's messages until done() holds or the time is up.
template <typename F> bool PumpUntil(F done, DWORD timeoutMs) {
    // The unsigned difference below stays right even when the tick count wraps to 0 during the
    // wait.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        // Wakes for a message or after 5 ms, whichever is first. The limit matters because a
        // callback on another thread changes the count without posting a message here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    return true;
}

// E gets a known label and format before the library loads, so a test can tell whether an erase
// has taken effect.
class TimeTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        calls = 0;
        sim.With([](korsim::SimWorld &world) {
            world['E'].mediaLabel = "OLD";
            world['E'].formatName = "OLDFMT";
        });
        Load();
    }

    // No waiter thread may outlive the test: every registration left is dropped.
    void TearDown() override {
        sim.With([&](korsim::SimWorld &world) {
            // The handles are gathered first and dropped after With returns, so the map is not
            // walked while registrations are being dropped.
            for (auto &entry : world.registrations) handles.push_back(entry.first);
        });
        for (uint32_t handle : handles) korsim::DropCallback(sim, handle);
        // The condition never holds, so this pumps messages for about 50 ms and gives waiter
        // threads time to leave.
        PumpUntil([] { return false; }, 50);
        DriverTest::TearDown();
    }

    // Applies to operations started afterwards. An operation ends when both its polls and its time
    // are used up; 0 takes that condition away.
    void OpOnE(uint32_t polls, uint32_t ms) {
        sim.With([&](korsim::SimWorld &world) {
            world['E'].opPolls = polls;
            world['E'].opTime = ms;
        });
    }
    // Returns the operation's handle, or 0 when it could not be started.
    uint32_t Erase() { return KOR_FN(*library, KorStartAsyncOp)('E', 0, 3, 1, "NEWFMT", "NEW"); }
    // Each call is itself a poll and uses up one of the polls set by OpOnE.
    uint16_t State(uint32_t op) {
        KorOpStatus status = {};
        EXPECT_EQ(1, KOR_FN(*library, KorGetOpStatusEx)(op, &status));
        return status.state;
    }
    // Progress words 0 and 1 of E, as "done/total".
    std::string Progress() {
        uint32_t progress[8] = {};
        EXPECT_EQ(1, KOR_FN(*library, KorGetDriveProgress)('E', progress));
        return std::to_string(progress[0]) + "/" + std::to_string(progress[1]);
    }
    std::string Label() {
        return sim.With([](korsim::SimWorld &world) { return world['E'].mediaLabel; });
    }

    std::vector<uint32_t> handles;
};

}  // namespace

TEST_F(TimeTest, AnOperationRunsForItsTimeAndItsEndTakesEffect) {
    OpOnE(0, 1000);
    uint32_t op = Erase();
    ASSERT_NE(0u, op);
    EXPECT_EQ(1, State(op));
    EXPECT_EQ("0/1000", Progress());
    sim.Advance(400);
    EXPECT_EQ(1, State(op));
    EXPECT_EQ("400/1000", Progress());
    EXPECT_EQ("OLD", Label()) << "the medium stays until the erase is over";
    sim.Advance(600);
    EXPECT_EQ(KOR_OP_STATE_OVER, State(op));
    EXPECT_EQ("1000/1000", Progress());
    sim.With([](korsim::SimWorld &world) {
        EXPECT_EQ("NEW", world['E'].mediaLabel);
        EXPECT_EQ("NEWFMT", world['E'].formatName);
        EXPECT_EQ(korsim::kBlankMedium, world['E'].statusFlags & korsim::kBlankMedium);
    });
}

// State 1 is running and 3 is over. With two polls and no time the first two polls answer 1 and
// the third 3. In the last row the time stands at 90, 180, 270 and 360 when polled, so only the
// fourth poll is past 300.
TEST_F(TimeTest, AnOperationIsOverOnceItsPollsAndItsTimeAreBothUsedUp) {
    struct Case {
        const char *what;
        uint32_t polls, ms;
        uint32_t advance;  // before each poll
        const char *states;
    } cases[] = {
        {"polls only, time standing still", 2, 0, 0, "113"},
        {"time only", 0, 100, 40, "113"},
        {"the polls outlast the time", 3, 100, 100, "1113"},
        {"the time outlasts the polls", 1, 300, 90, "1113"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpOnE(c.polls, c.ms);
        uint32_t op = Erase();
        std::string states;
        // The length of the expected string sets the number of polls.
        for (size_t i = 0; c.states[i] != '\0'; ++i) {
            sim.Advance(c.advance);
            states += std::to_string(State(op));
        }
        EXPECT_EQ(c.states, states);
    }
}

// Two erases on one drive: the drive shows the progress of the newest that runs, each ends at
// its own time, the later-started one first, and each end takes effect then.
TEST_F(TimeTest, OperationsOnOneDriveEndAtTheirOwnTimesAndTheNewestShowsItsProgress) {
    auto start = KOR_FN(*library, KorStartAsyncOp);
    OpOnE(0, 1000);
    uint32_t longer = start('E', 0, 3, 1, "FMTA", "A");
    sim.Advance(100);
    OpOnE(0, 500);
    uint32_t shorter = start('E', 0, 3, 1, "FMTB", "B");
    ASSERT_TRUE(longer != 0 && shorter != 0);
    const struct {
        uint32_t advance;
        const char *progress, *label;
        uint16_t longerState, shorterState;
    } steps[] = {
        {200, "200/500", "OLD", 1, 1},
        {300, "600/1000", "B", 1, KOR_OP_STATE_OVER},
        {100, "700/1000", "B", 1, KOR_OP_STATE_OVER},
        {300, "1000/1000", "A", KOR_OP_STATE_OVER, KOR_OP_STATE_OVER},
    };
    uint64_t at = 100;
    for (const auto &step : steps) {
        at += step.advance;
        SCOPED_TRACE(testing::Message() << "at " << at << " ms");
        sim.Advance(step.advance);
        EXPECT_EQ(step.progress, Progress());
        EXPECT_EQ(step.label, Label());
        EXPECT_EQ(step.longerState, State(longer));
        EXPECT_EQ(step.shorterState, State(shorter));
    }
}

TEST_F(TimeTest, AnAbortedOperationIsOverAtOnceAndLeavesTheMediumAlone) {
    OpOnE(0, 1000);
    uint32_t op = Erase();
    sim.Advance(300);
    EXPECT_EQ(1, KOR_FN(*library, KorAbortOp)(op));
    EXPECT_EQ(KOR_OP_STATE_OVER, State(op));
    // Running on past the original end shows that the abort is final: progress stays at 300 and
    // the erase does not take effect late.
    sim.Advance(1000);
    EXPECT_EQ("300/1000", Progress());
    EXPECT_EQ("OLD", Label());
}

TEST_F(TimeTest, CallbacksFireAsTimePassesWithNobodyPolling) {
    for (SimDelivery direct : {SimDelivery::Accept, SimDelivery::Refuse}) {
        SCOPED_TRACE(direct == SimDelivery::Accept ? "direct delivery" : "waiter delivery");
        // The library is unloaded before the delivery mode changes and loaded again after it, so
        // each pass starts afresh under its own mode.
        library.reset();
        sim.With([&](korsim::SimWorld &world) { world.directDelivery = direct; });
        Load();
        ASSERT_EQ(1, KOR_FN(*library, KorInitCallbacks1)(nullptr));
        calls = 0;
        OpOnE(0, 500);
        uint32_t op = Erase();
        // The status the operation has now; the callback is due once the real one differs from it.
        KorOpStatus running = {};
        running.state = 1;
        ASSERT_NE(0u, KOR_FN(*library, KorCallOnOpStatusChange)(op, &running, CountCall, 0));
        uint64_t flags = 0;
        uint32_t flags2 = 0, flags3 = 0, value = 0;
        // D's current words serve as the baseline, so the registration does not fire until one of
        // them changes.
        ASSERT_EQ(1, KOR_FN(*library, KorGetDriveStatus2)('D', &flags, &flags2, &flags3, &value));
        ASSERT_NE(0u, KOR_FN(*library, KorCallOnDriveStatusChange2)('D', flags, flags2, flags3, value,
                                                                    -1, ~0u, ~0u, CountCall, 0));
        // The status request for D and the registrations are dropped from the log, so the later
        // check sees only what follows.
        sim.ClearLog();

        // One millisecond short of the operation's 500, so the next Advance(1) alone brings its
        // end.
        sim.Advance(499);
        EXPECT_FALSE(PumpUntil([] { return calls > 0; }, 200)) << "nothing has happened yet";
        sim.Advance(1);
        EXPECT_TRUE(PumpUntil([] { return calls == 1; }, 5000)) << "the operation's end";
        sim.With([](korsim::SimWorld &world) { world['D'].statusFlags2 ^= 0x4; });
        // No time passes, but the simulator gets to notice the changed word.
        sim.Advance(0);
        EXPECT_TRUE(PumpUntil([] { return calls == 2; }, 5000)) << "the drive's change";
        EXPECT_TRUE(sim.Requests(KOR_CMD_OP_STATUS).empty()) << "nobody polled";
        // A registration fires once and is then gone.
        EXPECT_TRUE(sim.With([](korsim::SimWorld &world) { return world.registrations.empty(); }));
    }
}

TEST_F(TimeTest, OnARealTimeClockTimeMovesAndCallbacksFireByThemselves) {
    ASSERT_EQ(1, KOR_FN(*library, KorInitCallbacks1)(nullptr));
    OpOnE(0, 300);
    korsim::Clock clock(sim, 10);
    // Read before the erase starts, so the difference checked at the end covers the operation's
    // full 300 ms. There is no upper limit, since a loaded machine may take longer.
    uint64_t started = sim.Now();
    uint32_t op = Erase();
    KorOpStatus running = {};
    running.state = 1;
    ASSERT_NE(0u, KOR_FN(*library, KorCallOnOpStatusChange)(op, &running, CountCall, 0));
    ASSERT_TRUE(PumpUntil([] { return calls == 1; }, 10000));
    EXPECT_GE(sim.Now() - started, 300u);
    EXPECT_EQ("NEW", Label());
}
