// How many virtual seconds of 32 continuously running channels the virtual board simulates per
// wall-clock second while a caller polls their pulse counts.
//
//   bench_board [virtual-seconds [poll-interval-us]]
//
// Every pin carries PWM, so each edge of each channel is an event that reaches the trace and the
// servo model on that pin. The caller reads the 32 counts, then lets the clock run for the poll
// interval (0: it polls back to back, as a busy loop does).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/common.h"
#include "lib/pwm.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
    const double virtual_seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint64_t interval_ns = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000) * 1000;
    sim_reset(sim_chip(21));
    if (!zkio_SetZKVer(98) || !pwm_Init2(0xFFFF, 1, 0)) {
        std::fprintf(stderr, "bench_board: the PWM driver does not open: %s\n", zkio_GetErrMsg());
        return 1;
    }
    for (int32_t ch = 0; ch < 32; ++ch) {
        pwm_SetPulse(ch, 20000, 1000 + 30 * static_cast<uint32_t>(ch));
        pwmdx_SetCountingMode(ch, 1);
    }
    pwmdx_EnableMultiPin(0xFFFFFFFFu);
    pwmdx_EnableMultiPWM(0xFFFFFFFFu);

    const uint64_t start = sim_now_ns();
    const uint64_t end = start + static_cast<uint64_t>(virtual_seconds * 1e9);
    uint64_t polls = 0;
    uint32_t sum = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    while (sim_now_ns() < end) {
        for (int32_t ch = 0; ch < 32; ++ch) sum += pwmdx_ReadPulseCount(ch);
        ++polls;
        if (interval_ns != 0) sim_advance(interval_ns);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double simulated = static_cast<double>(sim_now_ns() - start) / 1e9;
    size_t edges = 0;
    for (int pin = 0; pin < 32; ++pin) edges += simtrace_edges(pin).size();
    std::printf("32 continuous channels, counts polled every %llu us (%llu polls of 32 counts):\n",
                static_cast<unsigned long long>(interval_ns / 1000), static_cast<unsigned long long>(polls));
    std::printf("  %.1f virtual s in %.3f wall s: %.0f virtual s per wall s (%zu edges traced)%s\n", simulated,
                wall, simulated / wall, edges, sum == 0 ? "" : " ");
    return 0;
}
