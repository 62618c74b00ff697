// The play engine's cost per update: 32 servos move back and forth between two poses on the
// virtual board in fast mode. Before each call of rcservo_PlayAction the virtual clock is moved to
// the update's due time, so that every call sends a new pose: the wall time over the run, divided
// by the updates, is the cost of one update with the board's port accesses that it makes (the
// wait for the period boundary is virtual). Run it under callgrind for instruction counts. It also
// counts the board's port accesses: per update, per 20-ms servo period of the moves, and per period
// while the pose is held afterwards (the engine called as a demo's loop calls it, once per
// period).
//
//   bench_engine_update [moves]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/engine_timer.h"
#include "lib/common.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"
#include "sim/sim.h"

using kelvra::detail::RCSERVO_curaction_endtime;
using kelvra::detail::RCSERVO_curaction_nexttime;

namespace {

constexpr uint32_t CHANNELS = 0xFFFFFFFF;
constexpr uint32_t MOVE_MS = 1000;
constexpr uint64_t PERIOD_NS = 20000000;  // the servos' period

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    sim_reset(sim_chip(21));
    sim_set_realtime(false);
    const uint64_t t0 = bench_start_engine_timer();
    zkio_SetZKVer(98);
    if (!rcservo_Initialize(CHANNELS)) {
        std::fprintf(stderr, "cannot open the servo library: %s\n", zkio_GetErrMsg());
        return 1;
    }
    std::array<uint32_t, 32> low{};
    std::array<uint32_t, 32> high{};
    for (int ch = 0; ch < 32; ++ch) {
        low[ch] = 1000 + 10 * static_cast<uint32_t>(ch);
        high[ch] = 2000 - 10 * static_cast<uint32_t>(ch);
    }
    rcservo_EnterPlayMode_HOME(low.data());

    uint64_t updates = 0;
    uint64_t calls = 0;
    const SimPortStats ports0 = sim_port_stats();
    const uint64_t virtual0 = sim_now_ns();
    const auto start = std::chrono::steady_clock::now();
    for (int move = 0; move < moves; ++move) {
        rcservo_SetAction(move % 2 == 0 ? high.data() : low.data(), MOVE_MS);
        for (;;) {
            const uint32_t due = RCSERVO_curaction_nexttime;
            const uint64_t due_at = bench_due_ns(t0, std::min(due, RCSERVO_curaction_endtime));
            if (sim_now_ns() < due_at) sim_advance_to(due_at);
            const int32_t state = rcservo_PlayAction();
            ++calls;
            if (RCSERVO_curaction_nexttime != due || state == RCSERVO_ACTION_FINISHED) ++updates;
            if (state == RCSERVO_ACTION_FINISHED) break;
        }
    }
    const double wall_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const SimPortStats ports1 = sim_port_stats();
    const double periods = double(sim_now_ns() - virtual0) / double(PERIOD_NS);
    constexpr int HOLD_PERIODS = 100;
    for (int k = 0; k < HOLD_PERIODS; ++k) {
        sim_advance(PERIOD_NS);
        rcservo_PlayAction();
    }
    const SimPortStats ports2 = sim_port_stats();
    rcservo_Close();
    const double accesses = double(ports1.accesses - ports0.accesses);
    std::printf("%d moves of 32 servos, %llu updates in %llu calls: %.1f us wall per update, %.3f us per call\n",
                moves, static_cast<unsigned long long>(updates), static_cast<unsigned long long>(calls),
                wall_us / static_cast<double>(updates), wall_us / static_cast<double>(calls));
    std::printf("port accesses: %.0f per update, %.0f per 20-ms period of the moves, %.1f per period held\n",
                accesses / double(updates), accesses / periods,
                double(ports2.accesses - ports1.accesses) / HOLD_PERIODS);
    return 0;
}
