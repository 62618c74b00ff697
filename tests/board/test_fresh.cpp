// State the board library has before anything started it. Its own executable, so that no other
// test has run the I/O layer in the same process first.
#include <gtest/gtest.h>

#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "platform/platform.h"
#include "sim/sim.h"

namespace {

// Moves the clock so that the next tick-counter read returns exactly `ticks`.
void clock_to_ticks(uint64_t ticks) { sim_advance_to(sim_ns_for_ticks(ticks) - SIM_COST_UCLOCK); }

// timer_nowtime's epoch is fixed by its first call in the process; this test owns that call.
TEST(FreshLibrary, MillisecondsFromTheFirstCall) {
    sim_reset(sim_chip(21));
    const uint64_t t0 = sim_now_ns();
    EXPECT_EQ(timer_nowtime(), 0u);
    // The first call read the tick counter once to fix its epoch.
    const uint64_t epoch = uclock_ticks((t0 + SIM_COST_UCLOCK) / 1000000000u, (t0 + SIM_COST_UCLOCK) % 1000000000u);
    clock_to_ticks(epoch + 1193);
    EXPECT_EQ(timer_nowtime(), 0u);
    clock_to_ticks(epoch + 1194);
    EXPECT_EQ(timer_nowtime(), 1u);
    clock_to_ticks(epoch + 1789770);
    EXPECT_EQ(timer_nowtime(), 1500u);
    // No error accumulates: a day later the figure is still exact.
    clock_to_ticks(epoch + 1193180ull * 86400);
    EXPECT_EQ(timer_nowtime(), 86400000u);
}

TEST(FreshLibrary, DefaultsBeforeTheFirstStart) {
    sim_reset(sim_chip(21));
    EXPECT_EQ(io_GetCPUCLK(), 1000);
    EXPECT_EQ(io_GetDRAMCLK(), 300);
    EXPECT_EQ(zkio_GetZKVer(), 100);
    EXPECT_FALSE(pwm_InUse());
    EXPECT_EQ(pwm_NumCh(), 0);
    // delay_us assumes 1000 MHz until the clock is measured.
    const uint64_t t0 = sim_now_ns();
    delay_us(100);
    EXPECT_GE(sim_now_ns() - t0, 100000u);
    EXPECT_LT(sim_now_ns() - t0, 100100u);
    // Without a driver every channel is outside and every mask is cut to nothing.
    EXPECT_EQ(pwm_ReadLREG(0), 0xFFFFFFFFu);
    EXPECT_EQ(zkio_GetErrCode(), ERR_PWM_NOCHANNEL);
    const size_t ctrl_before = sim_pwm_peek(0x14);
    pwm_EnableMultiPWM(0xFFFFFFFFu);
    EXPECT_EQ(sim_pwm_peek(0x14), ctrl_before);
}

}  // namespace
