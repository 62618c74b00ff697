// A fresh virtual board for each test, with the board library's module state put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "sim/sim.h"
#include "tests/support/trace_pulses.h"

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
