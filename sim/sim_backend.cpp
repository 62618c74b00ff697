// The virtual board's backend: every primitive is answered by the board model in sim/. Keys come
// from the key script when one was given, else from the terminal; either way a poll costs time.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/console_term.h"
#include "platform/platform.h"
#include "sim/sim.h"

// The virtual board grants everything.
void plat_claim_board() {}

uint8_t inportb(uint16_t port) { return static_cast<uint8_t>(sim_port_in(port, 1)); }
uint16_t inportw(uint16_t port) { return static_cast<uint16_t>(sim_port_in(port, 2)); }
uint32_t inportl(uint16_t port) { return sim_port_in(port, 4); }
void outportb(uint16_t port, uint8_t value) { sim_port_out(port, value, 1); }
void outportw(uint16_t port, uint16_t value) { sim_port_out(port, value, 2); }
void outportl(uint16_t port, uint32_t value) { sim_port_out(port, value, 4); }

void disable() { sim_irq_disable(); }
void enable() { sim_irq_enable(); }

uint64_t uclock() { return sim_uclock(); }
uint32_t plat_tsc() { return sim_tsc(); }

namespace {
uint64_t ns_of_tick(uint64_t tick) { return tick == UINT64_MAX ? UINT64_MAX : sim_ns_for_ticks(tick); }

// Waits in real time until virtual time t_ns (UINT64_MAX: no limit) for input on fd, unread;
// true when it came.
bool wait_for_input(int fd, uint64_t t_ns) {
    pollfd watched{fd, POLLIN, 0};
    const int64_t ahead = t_ns == UINT64_MAX ? -1 : std::max<int64_t>(0, sim_realtime_ahead(t_ns));
    const timespec limit{static_cast<time_t>(ahead / 1000000000), static_cast<long>(ahead % 1000000000)};
    int ready = 0;
    while ((ready = ppoll(&watched, 1, ahead < 0 ? nullptr : &limit, nullptr)) < 0 && errno == EINTR) {}
    return ready > 0;
}
}  // namespace

// The time it wakes at is the clock's own, read at no cost.
uint64_t plat_sleep_until(uint64_t tick) { return sim_ticks_at(sim_poll_sleep(ns_of_tick(tick))); }

void plat_play_priority(bool on) { sim_set_play_priority(on); }

void plat_move_started(uint32_t time_ms) {
    simreport_step(sim_now_ns(), time_ms);
    simtrace_move(sim_now_ns());
}

void plat_pin_named(int32_t pin, const char* name) { simreport_name(pin, name); }

// The board stands still while the program is stopped, as the tool's clock does on the real board.
void console_start() {
    sim_set_stopped_clock(term_stopped_ns);
    term_start();
}

bool console_ended() { return simkeys_active() ? simkeys_ended() : term_ended(); }

// An interrupt ends a key script the way it ends the terminal's keys: as Esc.
bool kbhit() {
    if (simkeys_active()) return console_interrupted() || simkeys_kbhit();
    sim_advance(SIM_COST_KEYPOLL);
    return term_kbhit_wait(0);
}

// In real-time mode a poll that finds no key waits for one; the clock follows the wall clock at
// the next access. In fast mode this is kbhit(), at the same cost.
bool kbhit_wait(uint32_t ms) {
    if (simkeys_active()) return console_interrupted() || simkeys_kbhit_wait(uint64_t{ms} * 1000000);
    sim_advance(SIM_COST_KEYPOLL);
    return term_kbhit_wait(sim_realtime() ? static_cast<int>(ms) : 0);
}

// Terminal keys come at wall times: real-time mode waits for one until the time (the clock follows
// the wall clock at the next access); fast mode, whose clock the wall does not move, polls once.
bool kbhit_until(uint64_t tick, int wakeFd) {
    if (simkeys_active()) {
        // In real time the loop's own events end the wait for the next scripted key as well.
        if (wakeFd >= 0 && sim_realtime() && !console_interrupted() &&
            wait_for_input(wakeFd, std::min(ns_of_tick(tick), simkeys_next_ns())))
            return false;
        return console_interrupted() || simkeys_kbhit_until(ns_of_tick(tick));
    }
    sim_advance(SIM_COST_KEYPOLL);
    if (!sim_realtime()) return term_kbhit_wait(0);
    const int64_t ahead = tick == UINT64_MAX ? -1 : std::max<int64_t>(0, sim_realtime_ahead(ns_of_tick(tick)));
    return term_kbhit_wait_ns(ahead, wakeFd);
}

int getch() {
    if (simkeys_active()) return console_interrupted() ? 0x1B : simkeys_getch();
    sim_advance(SIM_COST_KEYPOLL);
    return term_getch();
}
