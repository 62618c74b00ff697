// A fresh virtual board for each test, with the board library's module state put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "sim/sim.h"

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { sim_reset(sim_chip(21)); }

    void TearDown() override {
        pwm_Close();
        io_close();
        for (int32_t s = 0; s < IO_NUM_SECTIONS; ++s) io_Close(s);
        pwmdx_DisableMultiPin(0xFFFFFFFFu);
        while (io_IrqDepth() > 0) io_EnableIRQ();
        zkio_SetZKVer(100);
        pwm_SetBaseAddress(0xFE00);
        pwm_SetBaseClock(0);
    }

    // Opens the PWM driver on a 32-channel board with the 50 MHz clock.
    void open_pwm32() {
        sim_reset(sim_chip(21));
        ASSERT_TRUE(zkio_SetZKVer(98));
        ASSERT_TRUE(pwm_Init2(0xFFFF, 1, 0));
    }
};

// One high pulse on a pin's line, from the trace.
struct Pulse {
    uint64_t rise;
    uint64_t fall;  // UINT64_MAX while the line is still high
    uint64_t width() const { return fall - rise; }
};

inline std::vector<Pulse> trace_pulses(int pin, uint64_t from_ns = 0) {
    std::vector<Pulse> pulses;
    bool high = simtrace_initial(pin);
    uint64_t rise = simtrace_start_ns();
    for (const SimEdge& e : simtrace_edges(pin)) {
        if (e.level == high) continue;  // not a change
        high = e.level;
        if (high) {
            rise = e.t_ns;
        } else if (rise >= from_ns) {
            pulses.push_back({rise, e.t_ns});
        }
    }
    if (high && rise >= from_ns) pulses.push_back({rise, UINT64_MAX});
    return pulses;
}
