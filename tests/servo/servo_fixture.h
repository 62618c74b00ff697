// The servo library on a fresh virtual board: a fixture that resets the board, the servos and the
// library for each test, and helpers that read pulses and warnings back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"
#include "sim/servo_config.h"
#include "sim/sim.h"
#include "tests/support/trace_pulses.h"

// The tests set up and read the library's insides directly.
using namespace kelvra::detail;

// Sends the library's diagnostics to a file for the life of the object.
class Diagnostics {
public:
    Diagnostics() {
        char pattern[] = "/tmp/kelvra-servo-log-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path_ = pattern;
        err_SetLogFile(path_.c_str());
    }
    ~Diagnostics() {
        err_CloseLogFile();
        unlink(path_.c_str());
    }
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

// Every servo type with feedback, and the four ways of reading one.
inline constexpr int FEEDBACK_TYPES[] = {0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x22};

struct Variant {
    const char* name;
    uint32_t readMode;
};
inline constexpr Variant VARIANTS[] = {
    {"normal", 0},
    {"fast", RCSERVO_READ_FAST},
    {"normal denoised", RCSERVO_READ_DENOISE},
    {"fast denoised", RCSERVO_READ_FAST | RCSERVO_READ_DENOISE},
};

inline constexpr uint64_t MS = 1000000;
inline constexpr uint64_t US = 1000;

class ServoBoard : public ::testing::Test {
protected:
    void SetUp() override { fresh_board(98); }

    void TearDown() override {
        rcservo_Close();
        pwm_Close();
        while (io_IrqDepth() > 0) io_EnableIRQ();
        zkio_SetZKVer(100);
    }

    // A board of the given version (98: 32 channels, 100: 24) with DEFAULT servos everywhere and
    // the library as at program start (an unconfigured channel table).
    static void fresh_board(int version) {
        rcservo_Close();
        sim_reset(sim_chip(21));
        rcservo_reset_state();
        ASSERT_TRUE(zkio_SetZKVer(version));
    }

    // Configures channels of a mask with a type, in the library and on the board, and opens.
    static void open_with(uint32_t mask, int type) {
        for (int ch = 0; ch < 32; ++ch) {
            if ((mask & (1u << ch)) == 0) continue;
            ASSERT_TRUE(rcservo_SetServo(ch, type));
            ASSERT_TRUE(simservo_set_type(ch, type));
        }
        ASSERT_TRUE(rcservo_Initialize(mask));
    }

    // The generator of a channel as capture mode leaves it: enabled, counted, count 0, idle; and
    // the pin back in its PWM function with its GPIO side an input.
    static void expect_idle_channel(int ch) {
        const uint32_t ctrl = sim_pwm_peek(pwm_reg_ctrl(ch));
        EXPECT_NE(ctrl & PWM_CTRL_ENABLE, 0u) << "channel " << ch;
        EXPECT_EQ(ctrl & PWM_CTRL_CONTINUOUS, 0u) << "channel " << ch;
        EXPECT_EQ(ctrl & PWM_CTRL_COUNT, 0u) << "channel " << ch;
        EXPECT_FALSE(sim_pwm_output(ch)) << "channel " << ch;
        EXPECT_NE(sim_pci_peek(SIM_DEV_SB, 0xC8) & (1u << ch), 0u) << "channel " << ch;
        const int port = ch < 24 ? ch / 8 : 4;
        EXPECT_EQ(sim_gpio_dir(port) & (1u << (ch % 8)), 0u) << "channel " << ch;
        EXPECT_FALSE(sim_pin_level(ch)) << "channel " << ch;
        EXPECT_FALSE(sim_irq_masked());
        EXPECT_EQ(io_IrqDepth(), 0);
    }
};

// Checks that every pulse on a pin since from_ns is whole: each period is at least the servo's
// period, and a pulse in a run of back-to-back periods has the width of the run. A new run starts
// only after a gap (the generator was stopped on a period boundary and restarted). Returns the
// first pulse of each run (each update as the servo received it).
inline std::vector<Pulse> expect_whole_pulses(int pin, uint64_t from_ns, uint64_t to_ns = UINT64_MAX) {
    const uint64_t period = uint64_t{rcservo_GetServoParams(pin)->period} * US;
    const std::vector<Pulse> seen = pulses_on(pin, from_ns, to_ns);
    std::vector<Pulse> runs;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].width() % US, 0u) << "pin " << pin << " pulse at " << seen[i].rise;
        if (i == 0 || seen[i].rise - seen[i - 1].rise != period) {
            if (i > 0) {
                EXPECT_GT(seen[i].rise - seen[i - 1].rise, period) << "pin " << pin << " pulse at " << seen[i].rise;
            }
            runs.push_back(seen[i]);
        } else {
            EXPECT_EQ(seen[i].width(), seen[i - 1].width()) << "pin " << pin << " torn pulse at " << seen[i].rise;
        }
    }
    return runs;
}
