// The play engine's millisecond timer on the virtual board, for the benchmarks that time its
// updates against their due times.
#pragma once

#include <cstdint>

#include "lib/common.h"
#include "platform/platform.h"
#include "sim/sim.h"

// Starts the millisecond timer now and gives the tick it started at.
inline uint64_t bench_start_engine_timer() {
    timer_nowtime();
    const uint64_t now = sim_now_ns();
    return uclock_ticks(now / 1000000000, now % 1000000000);
}

// The smallest virtual time at which timer_nowtime() reads ms, for a timer started at tick t0.
inline uint64_t bench_due_ns(uint64_t t0, uint32_t ms) {
    return sim_ns_for_ticks(t0 + (uint64_t{ms} * UCLOCKS_PER_SEC + 999) / 1000);
}
