// The waits of polling loops on the virtual board: a loop that sleeps between its polls sees what
// it waits for at the very nanosecond at which the same loop polling without rest sees it, and it
// skips nothing it could have seen. Each case runs the loop both ways from the same point of its
// pass and compares the times, relative to the start.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "platform/platform.h"

namespace {

class PollWaits : public BoardTest {
protected:
    void TearDown() override {
        simkeys_clear();
        BoardTest::TearDown();
    }
};

// A pass reads a port-like thing of `probe` ns that sees the event at its end, then does `rest`
// ns more; it stops at the first probe at or after `event`. The sleeping loop calls its wait at
// the end of each pass, with `hint` (no later than the event) as the time to sleep until.
uint64_t flag_loop(uint64_t probe, uint64_t rest, uint64_t event, uint64_t hint, bool sleeping) {
    const uint64_t t0 = sim_now_ns();
    for (;;) {
        sim_advance(probe);
        const bool seen = sim_now_ns() >= t0 + event;
        sim_advance(rest);
        if (seen) return sim_now_ns() - t0;
        if (sleeping) sim_poll_sleep(t0 + hint);
    }
}

TEST_F(PollWaits, ASleepingFlagLoopEndsWhereASpinningOneDoes) {
    struct Case {
        uint64_t probe, rest, event, hint;
    };
    const Case cases[] = {
        {500, 30, 20000000, 20000000},  // the engine's wait for a period end, told the end exactly
        {500, 30, 20000000, 19990000},  // ... told it early
        {500, 30, 20000123, 20000123},  // an end between two polls
        {500, 30, 1000, 1000},          // due before the pace is known
        {500, 30, 20000000, 0},         // nothing to sleep for: it polls
        {10000, 0, 3000000, 3000000},   // a loop of other costs
        {7, 3, 5000001, 5000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "probe " << c.probe << " rest " << c.rest << " event " << c.event
                                        << " hint " << c.hint);
        const uint64_t spun = flag_loop(c.probe, c.rest, c.event, c.hint, false);
        EXPECT_EQ(flag_loop(c.probe, c.rest, c.event, c.hint, true), spun);
    }
}

// The demo's loop: a key poll, then the rest of the pass, which reads the clock at its end for a
// deadline. It stops at the first pass that sees a key or the deadline, and says which.
std::pair<uint64_t, bool> key_loop(const char* keys, uint64_t rest, uint64_t deadline, bool sleeping) {
    std::string error;
    EXPECT_TRUE(simkeys_set(keys, &error)) << error;
    const uint64_t t0 = sim_now_ns();
    for (;;) {
        const bool key = sleeping ? simkeys_kbhit_until(t0 + deadline) : simkeys_kbhit();
        sim_advance(rest);
        if (key || sim_now_ns() >= t0 + deadline) return {sim_now_ns() - t0, key};
    }
}

TEST_F(PollWaits, ASleepingKeyLoopSeesKeysAndDeadlinesWhereASpinningOneDoes) {
    struct Case {
        const char* keys;
        uint64_t rest, deadline;
    };
    const Case cases[] = {
        {"500:A 900:ESC", 30, 25000000},        // a deadline first
        {"500:A 900:ESC", 30, 800000000},       // the key first
        {"500:A 900:ESC", 0, UINT64_MAX},       // keys only (a pause)
        {"1:A 900:ESC", 30, UINT64_MAX},        // a key before the pace is known
        {"500:A 900:ESC", 30, 500000000},       // both due in the same pass
        {"500:A 900:ESC", 123457, 499990000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << ", rest " << c.rest << ", deadline " << c.deadline);
        const std::pair<uint64_t, bool> spun = key_loop(c.keys, c.rest, c.deadline, false);
        EXPECT_EQ(key_loop(c.keys, c.rest, c.deadline, true), spun);
    }
}

TEST_F(PollWaits, TheSleepGivesTheTickItWokeAtWithoutCost) {
    const uint64_t t0 = sim_now_ns();
    const uint64_t target = sim_ticks_at(t0) + 1000;
    // The pace is learned over two passes; then the third sleeps to the last pass before it.
    uint64_t woke = 0;
    for (int pass = 0; pass < 3; ++pass) {
        sim_advance(530);
        woke = plat_sleep_until(target);
    }
    EXPECT_EQ(woke, sim_ticks_at(sim_now_ns()));
    EXPECT_LE(woke, target);
    EXPECT_GT(sim_now_ns() + 530, sim_ns_for_ticks(target));
}

}  // namespace
