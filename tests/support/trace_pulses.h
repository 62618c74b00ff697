// The high pulses on a pin's line, read back from the virtual board's trace.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim.h"

struct Pulse {
    uint64_t rise;
    uint64_t fall;  // UINT64_MAX while the line is still high
    uint64_t width() const { return fall - rise; }
};

// The pulses that rose in [from_ns, to_ns), in time order; a pulse still high now comes last,
// with fall UINT64_MAX.
inline std::vector<Pulse> trace_pulses(int pin, uint64_t from_ns = 0, uint64_t to_ns = UINT64_MAX) {
    std::vector<Pulse> pulses;
    bool high = simtrace_initial(pin);
    uint64_t rise = simtrace_start_ns();
    for (const SimEdge& e : simtrace_edges(pin)) {
        if (e.level == high) continue;  // not a change
        high = e.level;
        if (high) {
            rise = e.t_ns;
        } else if (rise >= from_ns && rise < to_ns) {
            pulses.push_back({rise, e.t_ns});
        }
    }
    if (high && rise >= from_ns && rise < to_ns) pulses.push_back({rise, UINT64_MAX});
    return pulses;
}

// The whole pulses only: those that have ended.
inline std::vector<Pulse> pulses_on(int pin, uint64_t from_ns = 0, uint64_t to_ns = UINT64_MAX) {
    std::vector<Pulse> pulses = trace_pulses(pin, from_ns, to_ns);
    if (!pulses.empty() && pulses.back().fall == UINT64_MAX) pulses.pop_back();
    return pulses;
}
