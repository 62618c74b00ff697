// Readings on the virtual board held to the wall clock, on a host that takes the processor away
// from the program in the middle of them. The board masks interrupts while it times a reply, so
// nothing stops its processor there: a busy host may make a reading late, never wrong.
#include "tests/servo/servo_fixture.h"

#include <time.h>

namespace {

// Stands in for the process's stopped time, which the real-time clock reads at every step: every
// STALL_EVERY-th read the host "takes the processor" for STALL_NS. Counts no stopped time.
constexpr uint32_t STALL_EVERY = 97;
constexpr long STALL_NS = 300000;
uint32_t STEPS = 0;

uint64_t stalling_host() {
    if (++STEPS % STALL_EVERY == 0) {
        const timespec stall{0, STALL_NS};
        nanosleep(&stall, nullptr);
    }
    return 0;
}

class Realtime : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        sim_set_realtime(true);
        sim_set_stopped_clock(stalling_host);
    }
    void TearDown() override {
        sim_set_stopped_clock(nullptr);
        sim_set_realtime(false);
        ServoBoard::TearDown();
    }
};

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Many stalls of 0.3 ms fall inside each reply (one every 97 steps of the clock): the one-channel
// and the all-at-once readings stay as exact as on an idle host, however fast the host is.
TEST_F(Realtime, AHostThatStallsMidReadingMakesItLateNeverWrong) {
    constexpr uint32_t MASK = 0x00000F0Fu;
    open_with(MASK, 0x00);
    const uint32_t positions[] = {700, 1500, 2300};
    for (uint32_t position : positions) {
        for (int ch = 0; ch < 32; ++ch)
            if ((MASK & (1u << ch)) != 0) simservo_set_position(ch, position + static_cast<uint32_t>(ch) * 10);
        STEPS = 0;
        EXPECT_LE(distance(rcservo_ReadPosition(3, 0), position + 30), 2u) << position;
        EXPECT_GT(STEPS, STALL_EVERY);  // the host did stall during it
        uint32_t widths[32] = {};
        rcservo_ReadPositionsAtOnce(MASK, 0, widths);
        for (int ch = 0; ch < 32; ++ch) {
            if ((MASK & (1u << ch)) == 0) continue;
            EXPECT_LE(distance(widths[ch], position + static_cast<uint32_t>(ch) * 10), 3u)
                << "channel " << ch << " position " << position;
        }
    }
    EXPECT_FALSE(sim_irq_masked());
}

}  // namespace
