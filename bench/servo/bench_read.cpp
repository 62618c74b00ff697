// Reading the positions of 32 feedback servos once, on the virtual board: the wall time the
// reading takes, the virtual time it takes, and the sum of its measurement windows (from the rise
// of each command pulse to the fall of the servo's reply: the time the servos themselves need),
// for the normal and the fast measurement, each denoised (three samples per servo).
//
//   bench_servo_read [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "sim/servo_config.h"
#include "sim/sim.h"

namespace {

// The measurement windows in the trace since from_ns: a command pulse (shorter than any servo
// width) followed by the reply.
uint64_t measurement_windows_ns(uint64_t from_ns, int* count) {
    uint64_t sum = 0;
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        bool high = simtrace_initial(pin);
        uint64_t rise = 0;
        uint64_t command_rise = 0;
        bool after_command = false;
        for (const SimEdge& e : simtrace_edges(pin)) {
            if (e.level == high) continue;
            high = e.level;
            if (high) {
                rise = e.t_ns;
                continue;
            }
            if (rise < from_ns) continue;
            if (after_command) {
                sum += e.t_ns - command_rise;
                ++*count;
                after_command = false;
            } else if (e.t_ns - rise < 350000) {
                command_rise = rise;
                after_command = true;
            }
        }
    }
    return sum;
}

struct Result {
    double wall_ms;
    double virtual_ms;
    double windows_ms;
    int measurements;
};

Result read_all(uint32_t readMode, int repetitions) {
    Result r{};
    for (int rep = 0; rep < repetitions; ++rep) {
        sim_reset(sim_chip(21));
        zkio_SetZKVer(98);
        for (int ch = 0; ch < 32; ++ch) {
            rcservo_SetServo(ch, 0x00);
            simservo_set_position(ch, 600 + 57 * static_cast<uint32_t>(ch));
        }
        if (!rcservo_Initialize(0xFFFFFFFF)) {
            std::fprintf(stderr, "cannot open the servo library: %s\n", zkio_GetErrMsg());
            std::exit(1);
        }
        for (int ch = 0; ch < 32; ++ch) rcservo_SetServoType(ch, RCSERVO_KIND_FB, readMode);
        std::vector<uint32_t> widths(32);
        const uint64_t t0 = sim_now_ns();
        const auto w0 = std::chrono::steady_clock::now();
        rcservo_ReadPositions(0xFFFFFFFF, 0, widths.data());
        const auto w1 = std::chrono::steady_clock::now();
        const uint64_t t1 = sim_now_ns();
        for (int ch = 0; ch < 32; ++ch) {
            const uint32_t expected = 600 + 57 * static_cast<uint32_t>(ch);
            if (widths[ch] + 2 < expected || widths[ch] > expected + 2) {
                std::fprintf(stderr, "channel %d read %u, expected %u\n", ch, widths[ch], expected);
                std::exit(1);
            }
        }
        int count = 0;
        r.windows_ms += static_cast<double>(measurement_windows_ns(t0, &count)) / 1e6;
        r.measurements += count;
        r.virtual_ms += static_cast<double>(t1 - t0) / 1e6;
        r.wall_ms += std::chrono::duration<double, std::milli>(w1 - w0).count();
        rcservo_Close();
    }
    r.wall_ms /= repetitions;
    r.virtual_ms /= repetitions;
    r.windows_ms /= repetitions;
    r.measurements /= repetitions;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("Reading 32 DEFAULT feedback servos once (denoised: 3 measurements each), mean of %d runs\n",
                repetitions);
    std::printf("%-8s %12s %12s %16s %14s %10s\n", "variant", "wall ms", "virtual ms", "windows ms", "measurements",
                "virt/win");
    for (const auto& [name, mode] : {std::pair{"normal", uint32_t{RCSERVO_READ_DENOISE}},
                                     std::pair{"fast", uint32_t{RCSERVO_READ_DENOISE | RCSERVO_READ_FAST}}}) {
        const Result r = read_all(mode, repetitions);
        std::printf("%-8s %12.3f %12.3f %16.3f %14d %10.2f\n", name, r.wall_ms, r.virtual_ms, r.windows_ms,
                    r.measurements, r.virtual_ms / r.windows_ms);
    }
    return 0;
}
