// Reading the positions of 8 and of 32 feedback servos once, on the virtual board, one servo after
// another (rcservo_ReadPositions) and all at once (rcservo_ReadPositionsAtOnce): the wall time the
// reading takes, the virtual time it takes, and the time the servos themselves need: the union of
// the measurement windows (from the rise of each command pulse to the fall of the servo's reply),
// which no reading can beat. For the normal and the fast measurement, each denoised (three
// samples per servo), DEFAULT servos at 600 + 57 * channel us.
//
//   bench_servo_read [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "sim/servo_config.h"
#include "sim/sim.h"

namespace {

uint32_t position_of(int ch) { return 600 + 57 * static_cast<uint32_t>(ch); }

// The measurement windows in the trace since from_ns: a command pulse (shorter than any servo
// width) followed by the reply. Their union, and how many there were.
uint64_t measurement_windows_ns(uint64_t from_ns, int* count) {
    std::vector<std::pair<uint64_t, uint64_t>> windows;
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
                windows.emplace_back(command_rise, e.t_ns);
                after_command = false;
            } else if (e.t_ns - rise < 350000) {
                command_rise = rise;
                after_command = true;
            }
        }
    }
    *count += static_cast<int>(windows.size());
    std::sort(windows.begin(), windows.end());
    uint64_t sum = 0;
    uint64_t covered = 0;  // the end of the union so far
    for (const auto& [begin, end] : windows) {
        const uint64_t from = std::max(begin, covered);
        if (end > from) sum += end - from;
        covered = std::max(covered, end);
    }
    return sum;
}

struct Result {
    double wall_ms;
    double virtual_ms;
    double windows_ms;
    int measurements;
};

using Reader = void (*)(uint32_t, int32_t, uint32_t*);

Result read_all(uint32_t mask, uint32_t readMode, Reader reader, int repetitions) {
    Result r{};
    for (int rep = 0; rep < repetitions; ++rep) {
        sim_reset(sim_chip(21));
        zkio_SetZKVer(98);
        for (int ch = 0; ch < 32; ++ch) {
            rcservo_SetServo(ch, 0x00);
            simservo_set_position(ch, position_of(ch));
        }
        if (!rcservo_Initialize(mask)) {
            std::fprintf(stderr, "cannot open the servo library: %s\n", zkio_GetErrMsg());
            std::exit(1);
        }
        for (int ch = 0; ch < 32; ++ch) rcservo_SetServoType(ch, RCSERVO_KIND_FB, readMode);
        std::vector<uint32_t> widths(32);
        const uint64_t t0 = sim_now_ns();
        const auto w0 = std::chrono::steady_clock::now();
        reader(mask, 0, widths.data());
        const auto w1 = std::chrono::steady_clock::now();
        const uint64_t t1 = sim_now_ns();
        for (int ch = 0; ch < 32; ++ch) {
            if ((mask & (1u << ch)) == 0) continue;
            if (widths[ch] + 2 < position_of(ch) || widths[ch] > position_of(ch) + 2) {
                std::fprintf(stderr, "channel %d read %u, expected %u\n", ch, widths[ch], position_of(ch));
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
    std::printf("Reading DEFAULT feedback servos once (denoised: 3 measurements each), mean of %d runs\n", repetitions);
    std::printf("%-8s %-7s %-10s %10s %12s %12s %14s %10s\n", "servos", "variant", "reading", "wall ms", "virtual ms",
                "windows ms", "measurements", "virt/win");
    for (const auto& [servos, mask] : {std::pair{8, 0x000000FFu}, std::pair{32, 0xFFFFFFFFu}}) {
        for (const auto& [variant, mode] : {std::pair{"normal", uint32_t{RCSERVO_READ_DENOISE}},
                                            std::pair{"fast", uint32_t{RCSERVO_READ_DENOISE | RCSERVO_READ_FAST}}}) {
            for (const auto& [reading, reader] : {std::pair{"one-by-one", Reader{rcservo_ReadPositions}},
                                                  std::pair{"at once", Reader{rcservo_ReadPositionsAtOnce}}}) {
                const Result r = read_all(mask, mode, reader, repetitions);
                std::printf("%-8d %-7s %-10s %10.3f %12.3f %12.3f %14d %10.2f\n", servos, variant, reading, r.wall_ms,
                            r.virtual_ms, r.windows_ms, r.measurements, r.virtual_ms / r.windows_ms);
            }
        }
    }
    return 0;
}
