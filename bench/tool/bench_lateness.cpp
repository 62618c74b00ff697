// The play engine's timeliness on the virtual board in real-time mode: eight servos move back and
// forth, driven by the demo's loop during a motion (one key poll, then one play step), and every
// update is timed against its due time, in virtual time (the time the board sees).
//
//   bench_lateness [seconds]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/engine_timer.h"
#include "lib/common.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"
#include "sim/sim.h"
#include "console/userio.h"

namespace {

constexpr uint32_t CHANNELS = 0xFF;
constexpr uint32_t MOVE_MS = 1000;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    sim_reset(sim_chip(21));
    std::string error;
    simkeys_set("100000000:ESC", &error);  // keys cost their poll; none comes during the run
    sim_set_realtime(true);
    const uint64_t t0 = bench_start_engine_timer();

    zkio_SetZKVer(98);
    if (!rcservo_Initialize(CHANNELS)) {
        std::fprintf(stderr, "cannot open the servo library: %s\n", zkio_GetErrMsg());
        return 1;
    }
    keyboard_init(1);
    std::array<uint32_t, 32> low{};
    std::array<uint32_t, 32> high{};
    for (int ch = 0; ch < 8; ++ch) {
        low[ch] = 1000;
        high[ch] = 2000;
    }
    rcservo_EnterPlayMode_HOME(low.data());

    std::vector<double> late_us;
    for (int move = 0; move < seconds * 1000 / int(MOVE_MS); ++move) {
        rcservo_SetAction(move % 2 == 0 ? high.data() : low.data(), MOVE_MS);
        for (;;) {
            keyboard_getkey();
            const uint32_t due = RCSERVO_curaction_nexttime;
            const uint64_t before = sim_now_ns();
            const int32_t state = rcservo_PlayAction();
            if (RCSERVO_curaction_nexttime != due || state == RCSERVO_ACTION_FINISHED) {
                const uint64_t d = bench_due_ns(t0, std::min(due, RCSERVO_curaction_endtime));
                late_us.push_back(before > d ? double(before - d) / 1000.0 : 0.0);
            }
            if (state == RCSERVO_ACTION_FINISHED) break;
        }
    }
    keyboard_close();
    rcservo_Close();

    std::sort(late_us.begin(), late_us.end());
    auto at = [&](double q) { return late_us[std::min(late_us.size() - 1, size_t(q * double(late_us.size())))]; };
    std::printf("update lateness in real-time mode, %zu updates over %d s (virtual us):\n", late_us.size(), seconds);
    std::printf("  median %.1f  p90 %.1f  p99 %.1f  max %.1f\n", at(0.5), at(0.9), at(0.99), late_us.back());
    return 0;
}
