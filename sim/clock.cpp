// The virtual clock: fast mode moves it only by the costs of accesses; real-time mode holds it to
// the wall clock, except while interrupts are masked. Also the two counters a program reads it
// by: the tick counter and the cycle counter.
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "sim/board_internal.h"
#include "sim/sim.h"

namespace simcore {

namespace {

constexpr uint64_t TICKS_PER_SEC = 1193180;  // the tick counter's rate

uint64_t (*CLOCK_stoppedNs)() = nullptr;

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t stopped = CLOCK_stoppedNs != nullptr ? CLOCK_stoppedNs() : 0;
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec) - stopped;
}

// The virtual time the wall clock stands for, in real-time mode.
int64_t wall_virtual_ns() { return static_cast<int64_t>(wall_ns()) + board.wall_offset; }

void sleep_ns(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
}

}  // namespace

void move_clock_slow(uint64_t t) {
    if (board.realtime) {
        const int64_t wall = wall_virtual_ns();
        if (static_cast<int64_t>(t) < wall) {
            // With interrupts masked nothing stops the board's processor: the host may stop this
            // process in the middle of a masked stretch (a timed reply), but the board's clock goes
            // on by the costs of its accesses only and catches up with the wall clock once they
            // are unmasked. A busy host makes such a stretch late, never longer.
            if (!board.irq_masked) t = static_cast<uint64_t>(wall);
        } else if (static_cast<int64_t>(t) - wall > 1000000) {
            sleep_ns(static_cast<int64_t>(t) - wall);
        }
    }
    if (t >= board.next_ev) run_events(t);
    board.now = std::max(board.now, t);
}

uint64_t pace_skippable(PollPace& pace, uint64_t lead, uint64_t lead_until, uint64_t end_until) {
    const uint64_t now = board.now;
    const uint64_t rest = pace.returned != NEVER && now >= pace.returned ? now - pace.returned : NEVER;
    const bool steady = rest != NEVER && rest == pace.rest;
    pace.rest = rest;
    const uint64_t pass = lead + rest;
    if (!steady || pass == 0 || (lead_until == NEVER && end_until == NEVER)) return 0;
    // Pass j runs from now + j * pass; its lead ends lead later, the pass itself one pass later.
    const uint64_t by_lead = lead_until == NEVER ? NEVER
                             : lead_until > now + lead ? (lead_until - now - lead - 1) / pass + 1
                                                       : 0;
    const uint64_t by_end = end_until == NEVER ? NEVER : end_until > now ? (end_until - now - 1) / pass : 0;
    return std::min(by_lead, by_end);
}

void realtime_nap(uint64_t t, uint64_t lead) {
    const int64_t ahead = static_cast<int64_t>(t) - wall_virtual_ns();
    if (ahead > static_cast<int64_t>(lead)) sleep_ns(ahead - static_cast<int64_t>(lead));
}

void realtime_wait(uint64_t t) {
    realtime_nap(t, 1000000);
    move_clock(t);
}

void pace_skip(const PollPace& pace, uint64_t lead, uint64_t passes) {
    if (passes > 0) move_clock(board.now + passes * (lead + pace.rest));
}

}  // namespace simcore

using namespace simcore;

namespace {
PollPace SLEEP_pace;
bool CLOCK_playPriority = false;
}  // namespace

uint64_t sim_poll_sleep(uint64_t t_ns) {
    ensure_ready();
    if (board.realtime) {
        if (t_ns != NEVER) realtime_wait(t_ns);
    } else {
        pace_skip(SLEEP_pace, 0, pace_skippable(SLEEP_pace, 0, NEVER, t_ns));
    }
    SLEEP_pace.returned = board.now;
    return board.now;
}

int64_t sim_realtime_ahead(uint64_t t_ns) { return static_cast<int64_t>(t_ns) - wall_virtual_ns(); }

void sim_set_play_priority(bool on) { CLOCK_playPriority = on; }
bool sim_play_priority() { return CLOCK_playPriority; }

void sim_set_realtime(bool on) {
    board.realtime = on;
    if (on) board.wall_offset = static_cast<int64_t>(board.now) - static_cast<int64_t>(wall_ns());
}

bool sim_realtime() { return board.realtime; }

void sim_set_stopped_clock(uint64_t (*stoppedNs)()) {
    // The wall clock it is read by jumps back by the time counted so far: the offset keeps the
    // virtual time where it is.
    const int64_t before = static_cast<int64_t>(wall_ns());
    CLOCK_stoppedNs = stoppedNs;
    board.wall_offset += before - static_cast<int64_t>(wall_ns());
}

uint64_t sim_now_ns() { return board.now; }

void sim_advance_to(uint64_t t_ns) {
    ensure_ready();
    move_clock(t_ns);
}

void sim_advance(uint64_t ns) {
    ensure_ready();
    cost(ns);
}

void sim_sleep_until(uint64_t t_ns) {
    ensure_ready();
    if (board.realtime) {
        const int64_t ahead = static_cast<int64_t>(t_ns) - wall_virtual_ns();
        if (ahead > 0) sleep_ns(ahead);
    }
    move_clock(t_ns);
}

uint64_t sim_uclock() {
    ensure_ready();
    cost(SIM_COST_UCLOCK);
    return sim_ticks_at(board.now);
}

uint64_t sim_ticks_at(uint64_t t_ns) {
    // Whole seconds, then the rest: neither product leaves 64 bits.
    return t_ns / 1000000000u * TICKS_PER_SEC + t_ns % 1000000000u * TICKS_PER_SEC / 1000000000u;
}

uint64_t sim_ns_for_ticks(uint64_t ticks) {
    // Whole seconds of ticks, then the rest rounded up; neither product leaves 64 bits.
    const uint64_t rest = ticks % TICKS_PER_SEC;
    return ticks / TICKS_PER_SEC * 1000000000u + (rest * 1000000000u + TICKS_PER_SEC - 1) / TICKS_PER_SEC;
}

uint32_t sim_tsc() {
    ensure_ready();
    cost(SIM_COST_TSC);
    // Cycles = ns * MHz / 1000, split at whole microseconds so the products stay in 64 bits; only
    // the low 32 bits are kept, which wrap the same way either way.
    const uint64_t mhz = board.chip.cpu_mhz;
    return static_cast<uint32_t>(board.now / 1000u * mhz + board.now % 1000u * mhz / 1000u);
}
