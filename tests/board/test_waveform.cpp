// What a probe on the pins sees: pulse trains of the PWM generators, read from the trace, and the
// level of every pin as its function, direction and latch decide.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "board_fixture.h"
#include "sim/servo_hooks.h"

namespace {

using WaveformTest = BoardTest;

constexpr uint64_t US = 1000;

// Starts a counted train (count > 0) or a continuous one (count 0) on a channel whose pin carries
// PWM; period and high time in microseconds.
void start_train(int32_t ch, uint32_t period, uint32_t high, uint32_t count) {
    ASSERT_TRUE(pwm_SetPulse(ch, period, high));
    pwmdx_EnablePin(ch);
    if (count == 0) {
        pwmdx_SetCountingMode(ch, 1);
    } else {
        pwmdx_SetPulseCount(ch, count);
    }
    pwmdx_EnablePWM(ch);
}

TEST_F(WaveformTest, CountedTrainGivesExactlyNPulsesThenLowAndAFlag) {
    struct Case {
        int32_t ch;
        int32_t clock;
        uint32_t period, high, count;
    };
    const Case cases[] = {{0, 1, 20000, 1500, 5}, {13, 0, 1000, 300, 3}, {31, 1, 100, 1, 1},
                          {24, 1, 3000, 2999, 7}};
    for (const Case& c : cases) {
        open_pwm32();
        pwm_SetBaseClock(c.clock);
        const uint64_t t0 = sim_now_ns();
        start_train(c.ch, c.period, c.high, c.count);
        sim_advance(uint64_t(c.period) * US * (c.count + 3));
        const auto pulses = trace_pulses(c.ch, t0);
        ASSERT_EQ(pulses.size(), c.count) << "channel " << c.ch;
        for (size_t k = 0; k < pulses.size(); ++k) {
            EXPECT_EQ(pulses[k].width(), c.high * US) << "pulse " << k;
            if (k > 0) {
                EXPECT_EQ(pulses[k].rise - pulses[k - 1].rise, c.period * US);
            }
        }
        EXPECT_FALSE(sim_pin_level(c.ch));
        EXPECT_EQ(pwmdx_ReadMultiFLAG(1u << c.ch), 1u << c.ch);
        EXPECT_EQ(pwmdx_ReadPulseCount(c.ch), 0u);
        pwm_Close();
        pwmdx_DisableMultiPin(0xFFFFFFFFu);
    }
}

// The flags are polled in tight loops: a train sets its flag at the end of its last period
// whether or not its pin carries PWM, also when the pin's function changes during the train.
TEST_F(WaveformTest, FlagRisesAtTheEndOfTheTrainWhateverThePinCarries) {
    struct Case {
        bool pin_at_start;  // the pin carries PWM when the train starts
        bool pin_midway;    // ... and after one and a half periods
    };
    const Case cases[] = {{true, true}, {false, false}, {true, false}, {false, true}};
    constexpr uint32_t PERIOD_US = 1000;
    constexpr uint32_t COUNT = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin at start " << c.pin_at_start << ", midway " << c.pin_midway);
        open_pwm32();
        ASSERT_TRUE(pwm_SetPulse(5, PERIOD_US, 300));
        if (c.pin_at_start) pwmdx_EnablePin(5);
        pwmdx_SetPulseCount(5, COUNT);
        pwmdx_EnablePWM(5);
        const uint64_t end = sim_now_ns() + uint64_t(COUNT) * PERIOD_US * US;
        sim_advance(PERIOD_US * US * 3 / 2);
        if (c.pin_midway) {
            pwmdx_EnablePin(5);
        } else {
            pwmdx_DisablePin(5);
        }
        uint64_t seen = 0;
        for (int poll = 0; poll < 100000 && seen == 0; ++poll) {
            if (pwmdx_ReadMultiFLAG(1u << 5) != 0) seen = sim_now_ns();
        }
        EXPECT_GE(seen, end);
        EXPECT_LE(seen, end + SIM_COST_PORT);
        pwm_Close();
        pwmdx_DisableMultiPin(0xFFFFFFFFu);
    }
}

TEST_F(WaveformTest, ContinuousTrainRunsUntilSwitchedBack) {
    open_pwm32();
    const uint64_t t0 = sim_now_ns();
    start_train(9, 20000, 1500, 0);
    sim_advance(1000000 * US - 1);  // one second, just short of the 51st period
    EXPECT_EQ(trace_pulses(9, t0).size(), 50u);
    EXPECT_EQ(pwmdx_ReadPulseCount(9), 0u) << "a continuous train does not count";
    EXPECT_EQ(pwmdx_ReadMultiFLAG(1u << 9), 0u);
    // Back to counted with a count of 1: the train ends with the current period.
    sim_advance(5000 * US);
    pwmdx_SetPulseCount(9, 1);
    pwmdx_SetCountingMode(9, 0);
    sim_advance(60000 * US);
    const auto pulses = trace_pulses(9, t0);
    ASSERT_EQ(pulses.size(), 51u);
    for (const Pulse& p : pulses) EXPECT_EQ(p.width(), 1500 * US);
    EXPECT_EQ(pwmdx_ReadMultiFLAG(1u << 9), 1u << 9);
    EXPECT_FALSE(sim_pin_level(9));
}

TEST_F(WaveformTest, RegisterWritesTakeEffectAtOnce) {
    open_pwm32();
    const uint64_t t0 = sim_now_ns();
    start_train(4, 20000, 1500, 0);
    // Shortening the high time in mid-pulse ends that pulse at once: a torn pulse.
    sim_advance(1000 * US);
    const uint64_t torn_at = sim_now_ns() + SIM_COST_PORT;
    ASSERT_TRUE(pwm_SetPulse(4, 20000, 500));
    sim_advance(50000 * US);
    auto pulses = trace_pulses(4, t0);
    ASSERT_GE(pulses.size(), 3u);
    EXPECT_EQ(pulses[0].fall, torn_at);
    EXPECT_EQ(pulses[1].width(), 500 * US);
    // Disabling stops the output at once, in mid-pulse; enabling starts a new period at once.
    const uint64_t t1 = sim_now_ns();
    pwmdx_DisablePWM(4);
    EXPECT_FALSE(sim_pin_level(4));
    sim_advance(3000 * US);
    const uint64_t on_at = sim_now_ns() + 2 * SIM_COST_PORT;  // read, then write
    pwmdx_EnablePWM(4);
    sim_advance(100 * US);
    pulses = trace_pulses(4, t1);
    ASSERT_FALSE(pulses.empty());
    EXPECT_EQ(pulses.back().rise, on_at);
}

TEST_F(WaveformTest, CountWrittenToARunningTrainChangesOnlyWhatRemains) {
    open_pwm32();
    const uint64_t t0 = sim_now_ns();
    start_train(2, 1000, 100, 100);
    sim_advance(2500 * US);  // two periods done, the third running
    EXPECT_EQ(pwmdx_ReadPulseCount(2), 98u);
    pwmdx_SetPulseCount(2, 2);
    sim_advance(10000 * US);
    const auto pulses = trace_pulses(2, t0);
    ASSERT_EQ(pulses.size(), 4u);
    EXPECT_EQ(pulses[3].rise - pulses[0].rise, 3000 * US) << "no period restarted";
}

TEST_F(WaveformTest, TheBaseClockSetsTheTick) {
    open_pwm32();
    pwm_SetBaseClock(0);
    pwmdx_SetHREG(1, 10);  // 10 ticks of 100 ns
    pwmdx_SetLREG(1, 90);
    pwmdx_EnablePin(1);
    pwmdx_SetPulseCount(1, 1);
    const uint64_t t0 = sim_now_ns();
    pwmdx_EnablePWM(1);
    sim_advance(20 * US);
    auto pulses = trace_pulses(1, t0);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].width(), 1 * US);
    pwm_SetBaseClock(1);
    const uint64_t t1 = sim_now_ns();
    pwmdx_SetPulseCount(1, 1);
    sim_advance(20 * US);
    pulses = trace_pulses(1, t1);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].width(), 200u);
}

TEST_F(WaveformTest, PinLevelFollowsItsFunction) {
    open_pwm32();
    const uint64_t t0 = sim_now_ns();
    start_train(3, 3000, 1500, 0);
    start_train(27, 3000, 1500, 0);  // in GPIO port 4
    struct Case {
        bool pwm_pin;       // the channel's bit in the pin-function register
        bool port4_switch;  // GPIO port 4 handed to the PWM function
        bool output;        // GPIO direction
        bool latch;         // GPIO data latch
    };
    const Case cases[] = {
        {true, true, false, false}, {true, true, true, false},   {false, true, true, true},
        {false, true, true, false}, {false, true, false, true},  {true, false, true, false},
        {true, false, false, false}, {true, false, true, true},  {false, false, true, true},
    };
    uint64_t period_start = t0;
    for (const Case& c : cases) {
        // Each case runs early in a period, while the generators drive their output high.
        period_start += 3000 * US;
        sim_advance_to(period_start + 200 * US);
        for (int32_t pin : {3, 27}) {
            const uint32_t bit = 1u << pin;
            const uint32_t c8 = sim_pci_peek(SIM_DEV_SB, 0xC8);
            sim_pci_poke(SIM_DEV_SB, 0xC8, c.pwm_pin ? (c8 | bit) : (c8 & ~bit));
            sim_pci_poke(SIM_DEV_SB, 0xC0, c.port4_switch ? 2 : 0);
            const uint32_t data = pin < 24 ? 0x78 + pin / 8 : 0x7C;
            io_outpb(data + 0x20, c.output ? 1u << (pin % 8) : 0);
            io_outpb(data, c.latch ? 1u << (pin % 8) : 0);
            ASSERT_TRUE(sim_pwm_output(pin));
            const bool pwm_function = c.pwm_pin && (pin < 24 || c.port4_switch);
            const bool want = pwm_function || (c.output && c.latch);
            EXPECT_EQ(sim_pin_level(pin), want) << "pin " << pin << " pwm " << c.pwm_pin << " switch "
                                                << c.port4_switch << " out " << c.output << " latch " << c.latch;
            EXPECT_EQ(simboard_drives(pin), pwm_function || c.output);
            // The data port reads the latch of an output and the line of an input.
            const bool read = ((io_inpb(data) >> (pin % 8)) & 1u) != 0;
            EXPECT_EQ(read, c.output ? c.latch : want);
        }
    }
}

TEST_F(WaveformTest, TraceFollowsAGpioOutputAndWritesVcd) {
    const uint64_t t0 = sim_now_ns();
    io_outpb(0x98, 0x01);
    io_outpb(0x78, 0x01);
    const uint64_t rise = sim_now_ns();
    sim_advance(2500);
    io_outpb(0x78, 0x00);
    const uint64_t fall = sim_now_ns();
    const auto pulses = trace_pulses(0, t0);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].rise, rise);
    EXPECT_EQ(pulses[0].fall, fall);
    simtrace_position(0, fall, 1234);

    const std::string path = ::testing::TempDir() + "board_trace.vcd";
    ASSERT_TRUE(simtrace_write_vcd(path.c_str()));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string vcd = text.str();
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 ! S1 $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 @ S32 $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var integer 32 A servo_S1 $end"), std::string::npos);
    EXPECT_NE(vcd.find("#" + std::to_string(rise) + "\n1!\n"), std::string::npos);
    const size_t at_fall = vcd.find("#" + std::to_string(fall) + "\n0!\n");
    ASSERT_NE(at_fall, std::string::npos);
    EXPECT_NE(vcd.find("b10011010010 A\n", at_fall), std::string::npos);
    std::remove(path.c_str());
    EXPECT_FALSE(simtrace_write_vcd("/nonexistent-dir/x.vcd"));
}

TEST_F(WaveformTest, SameInputsSameTrace) {
    auto run = [] {
        sim_reset(sim_chip(21));
        const uint64_t t0 = sim_now_ns();
        EXPECT_TRUE(zkio_SetZKVer(98));
        EXPECT_TRUE(pwm_Init2(0xFFFF, 1, 0));
        for (int32_t ch = 0; ch < 32; ch += 5) start_train(ch, 2000 + 10 * ch, 100 + ch, 3);
        sim_advance(10000 * US);
        std::vector<uint64_t> times;
        for (int pin = 0; pin < 32; ++pin) {
            for (const SimEdge& e : simtrace_edges(pin)) times.push_back(e.t_ns - t0);
        }
        pwm_Close();
        pwmdx_DisableMultiPin(0xFFFFFFFFu);
        return times;
    };
    const auto first = run();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(run(), first);
}

}  // namespace
