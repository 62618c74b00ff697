// The millisecond clock, the delays and the allocation helpers, against the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "platform/platform.h"

namespace {

using TimerTest = BoardTest;

TEST_F(TimerTest, DelayMsWaitsWholeMilliseconds) {
    const uint64_t t0 = sim_now_ns();
    delay_ms(0);
    EXPECT_LT(sim_now_ns() - t0, 1000u);
    const uint32_t start = timer_nowtime();
    delay_ms(20);
    EXPECT_GE(timer_nowtime() - start, 20u);
    EXPECT_LE(sim_now_ns() - t0, 20000000u + 1000u);
    EXPECT_GT(sim_now_ns() - t0, 19000000u);
}

TEST_F(TimerTest, DelayUsCountsCyclesOfTheMeasuredClock) {
    struct Case {
        int32_t cpu;
        uint32_t cpu_strap;
        uint32_t mhz;
    };
    const Case cases[] = {{21, 9, 1000}, {21, 5, 800}, {23, 26, 1500}};
    for (const Case& c : cases) {
        sim_reset(sim_chip(c.cpu, c.cpu_strap));
        ASSERT_TRUE(zkio_SetZKVer(c.cpu == 23 ? 101 : 100));
        ASSERT_EQ(io_Init(), 0);
        ASSERT_EQ(io_GetCPUCLK(), int32_t(c.mhz));
        const uint32_t c0 = getclocks();
        delay_us(1500);
        const uint32_t spun = getclocks() - c0;
        // At least 1500 us of cycles; the last poll overshoots by at most one counter read.
        EXPECT_GE(spun, 1500u * c.mhz) << c.mhz;
        EXPECT_LE(spun, 1500u * c.mhz + 3 * SIM_COST_TSC * c.mhz / 1000) << c.mhz;
        io_Close(0);
    }
    const uint64_t t0 = sim_now_ns();
    delay_us(0);
    EXPECT_LE(sim_now_ns() - t0, 2 * SIM_COST_TSC);
}

TEST_F(TimerTest, DelayUsOnAChipWithoutCpuClockCountsAt1000MHz) {
    // CPU strap 0 gives no clock: the wait still ends, as if the CPU ran at 1000 MHz.
    SimChipConfig chip = sim_chip(21, 0);
    chip.cpu_mhz = 1000;
    sim_reset(chip);
    ASSERT_EQ(io_Init(), 0);
    ASSERT_EQ(io_GetCPUCLK(), 0);
    const uint64_t t0 = sim_now_ns();
    delay_us(250);
    EXPECT_GE(sim_now_ns() - t0, 250000u);
    EXPECT_LT(sim_now_ns() - t0, 251000u);
}

TEST_F(TimerTest, ClockCountersStayExactLongIntoARun) {
    // Past about four hours a nanosecond count times the tick rate no longer fits in 64 bits;
    // the counters must still read exactly what the rates give. (The virtual clock never runs
    // back, so the times are far beyond where any other test in this process leaves it.)
    struct Case {
        uint64_t ns;
        uint64_t ticks;         // floor(ns * 1193180 / 1e9)
        uint32_t cycles;        // floor((ns + 20) * 1500 / 1000), low 32 bits: read just after
        uint64_t first_ns;      // the first nanosecond at which the tick count reads `ticks`
    };
    const Case cases[] = {
        {18000123456789u, 21477387306u, 2020762557u, 18000123456646u},            // five hours
        {34560000987654321u, 41236301978449u, 3916799271u, 34560000987654001u},  // 400 days
    };
    SimChipConfig chip = sim_chip(21);
    chip.cpu_mhz = 1500;
    sim_reset(chip);
    static_assert(SIM_COST_TSC == 20);
    for (const Case& c : cases) {
        sim_advance_to(c.ns - SIM_COST_UCLOCK);
        EXPECT_EQ(uclock(), c.ticks) << c.ns;
        EXPECT_EQ(plat_tsc(), c.cycles) << c.ns;
        EXPECT_EQ(sim_ns_for_ticks(c.ticks), c.first_ns) << c.ns;
    }
}

TEST_F(TimerTest, AllocationGivesUsableMemory) {
    auto* p = static_cast<char*>(mem_alloc(0));
    ASSERT_NE(p, nullptr);
    p = static_cast<char*>(mem_realloc(p, 64));
    ASSERT_NE(p, nullptr);
    p[63] = 'x';
    std::free(p);
}

TEST_F(TimerTest, AllocationFailureEndsTheProgram) {
    EXPECT_EXIT(mem_alloc(SIZE_MAX), ::testing::ExitedWithCode(2),
                "ERROR: no enough memory to allocate [0-9]+ bytes!");
    EXPECT_EXIT(mem_realloc(nullptr, SIZE_MAX), ::testing::ExitedWithCode(2),
                "ERROR: no enough memory to reallocate [0-9]+ bytes!");
}

}  // namespace
