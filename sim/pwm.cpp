// The PWM controller: 32 generators, each a low time, a high time (in ticks of 100 ns, or 20 ns
// with the 50 MHz clock) and a control register that runs it continuously or for a count of
// periods; a counted train that ends sets its bit in the flag register.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "sim/board_internal.h"
#include "sim/sim.h"

namespace simcore {

namespace {

uint64_t period_ns(const Channel& c) {
    uint64_t ticks = uint64_t(c.high) + c.low;
    return std::max<uint64_t>(ticks, 1) * board.tick_ns;
}

void set_out(int i, bool out, uint64_t t, bool connected) {
    Channel& c = board.ch[i];
    if (c.out == out) return;
    c.out = out;
    if (connected) pin_update(i, t);
}

void stop(int i, uint64_t t, bool connected) {
    board.ch[i].running = false;
    set_out(i, false, t, connected);
}

// The end of a period at time b: a counted train counts down and, at 0, stops and flags.
void period_end(int i, uint64_t b, bool connected) {
    Channel& c = board.ch[i];
    c.t_ps = b;
    if ((c.ctrl & CTRL_CONTINUOUS) == 0) {
        uint32_t count = c.ctrl & CTRL_COUNT;
        count = count > 0 ? count - 1 : 0;
        c.ctrl = (c.ctrl & ~CTRL_COUNT) | count;
        if (count == 0) {
            board.flag |= 1u << i;
            stop(i, b, connected);
            return;
        }
    }
    set_out(i, c.high > 0, b, connected);
}

// After a change of a running generator's high or low time at time `now`: the new lengths apply
// at once, to the period in progress.
void chan_retime(int i) {
    Channel& c = board.ch[i];
    if (!c.running) return;
    const bool connected = pwm_function(i);
    if (c.t_ps + period_ns(c) <= board.now) {
        period_end(i, board.now, connected);
        return;
    }
    set_out(i, (board.now - c.t_ps) < uint64_t(c.high) * board.tick_ns, board.now, connected);
}

void chan_write_ctrl(int i, uint32_t value) {
    Channel& c = board.ch[i];
    const bool connected = pwm_function(i);
    c.ctrl = value;
    const bool enabled = (value & CTRL_ENABLE) != 0;
    const bool should_run = enabled && ((value & CTRL_CONTINUOUS) != 0 || (value & CTRL_COUNT) != 0);
    if (!should_run) {
        stop(i, board.now, connected);
    } else if (!c.running) {
        c.running = true;
        c.t_ps = board.now;
        set_out(i, c.high > 0, board.now, connected);
    }
}

// Channel i and the register within its block of three of a channel register's offset.
int channel_of(uint32_t reg) { return static_cast<int>((reg - PWM_CHANNEL_REGS) / PWM_CHANNEL_STRIDE); }
uint32_t channel_reg(uint32_t reg) { return (reg - PWM_CHANNEL_REGS) % PWM_CHANNEL_STRIDE; }

}  // namespace

// Keeps generator i's bit in board.unscheduled after its event or its running state changed. A
// bit left set for a generator that has stopped since costs a look, never a wrong state.
void note_schedule(int i) {
    const uint32_t bit = 1u << i;
    if (board.ch[i].running && board.ev[i] == NEVER) {
        board.unscheduled |= bit;
    } else {
        board.unscheduled &= ~bit;
    }
}

// Brings generator i up to time t. A generator whose pin carries PWM is always at most one edge
// behind (its edges are events); any other one may skip many periods at once.
void chan_catch_up(int i, uint64_t t) {
    Channel& c = board.ch[i];
    const bool connected = pwm_function(i);
    while (c.running) {
        const uint64_t period = period_ns(c);
        const uint64_t end = c.t_ps + period;
        if (c.out) {
            const uint64_t fall = c.t_ps + uint64_t(c.high) * board.tick_ns;
            if (fall < end) {
                if (fall > t) break;
                set_out(i, false, fall, connected);
            }
        }
        if (end > t) break;
        if (!connected) {
            uint64_t k = (t - c.t_ps) / period;
            if ((c.ctrl & CTRL_CONTINUOUS) == 0) k = std::min<uint64_t>(k, c.ctrl & CTRL_COUNT);
            if (k > 1) {
                c.t_ps += (k - 1) * period;
                if ((c.ctrl & CTRL_CONTINUOUS) == 0) c.ctrl -= static_cast<uint32_t>(k - 1);
            }
        }
        period_end(i, c.t_ps + period, connected);
    }
    if (!connected && c.running) c.out = (t - c.t_ps) < uint64_t(c.high) * board.tick_ns;
    c.t_sync = t;
}

uint64_t chan_next(int i) {
    const Channel& c = board.ch[i];
    if (!c.running || !pwm_function(i)) return NEVER;
    const uint64_t end = c.t_ps + period_ns(c);
    if (c.out) {
        const uint64_t fall = c.t_ps + uint64_t(c.high) * board.tick_ns;
        if (fall < end) return fall;
    }
    return end;
}

// With no event due by t, only the generators whose edges are not events have anything to do:
// the others are exact up to their next event. The flags are polled in tight loops, so this is
// the common case.
void sync_all(uint64_t t) {
    if (board.next_ev <= t) {
        for (int i = 0; i < CHANNELS; ++i) chan_sync(i, t);
        return;
    }
    for (uint32_t m = board.unscheduled; m != 0; m &= m - 1) chan_sync(std::countr_zero(m), t);
}

void reschedule_all_channels() {
    for (int i = 0; i < CHANNELS; ++i) {
        board.ev[i] = chan_next(i);
        note_schedule(i);
    }
    recompute_next();
}

uint32_t pwm_read(uint32_t reg) {
    switch (reg) {
        case PWM_INTREG: return board.intreg;
        case PWM_FLAG: sync_all(board.now); return board.flag;
        case PWM_SYNC: return board.syncreg;
        default: break;
    }
    const int i = channel_of(reg);
    switch (channel_reg(reg)) {
        case PWM_CH_LOW: return board.ch[i].low;
        case PWM_CH_HIGH: return board.ch[i].high;
        default: chan_sync(i, board.now); return board.ch[i].ctrl;
    }
}

void pwm_write(uint32_t reg, uint32_t value, uint32_t lane_mask) {
    switch (reg) {
        case PWM_INTREG: board.intreg = (board.intreg & ~lane_mask) | (value & lane_mask); return;
        case PWM_FLAG: sync_all(board.now); board.flag &= ~(value & lane_mask); return;
        case PWM_SYNC: board.syncreg = (board.syncreg & ~lane_mask) | (value & lane_mask); return;
        default: break;
    }
    const int i = channel_of(reg);
    Channel& c = board.ch[i];
    chan_sync(i, board.now);
    switch (channel_reg(reg)) {
        case PWM_CH_LOW: c.low = (c.low & ~lane_mask) | (value & lane_mask); chan_retime(i); break;
        case PWM_CH_HIGH: c.high = (c.high & ~lane_mask) | (value & lane_mask); chan_retime(i); break;
        default: chan_write_ctrl(i, (c.ctrl & ~lane_mask) | (value & lane_mask)); break;
    }
    set_event(i, chan_next(i));
    note_schedule(i);
}

}  // namespace simcore

using namespace simcore;

uint32_t sim_pwm_peek(uint32_t offset) {
    ensure_ready();
    if ((offset & ~3u) >= PWM_BLOCK_SIZE) return 0xFFFFFFFFu;
    return pwm_read(offset & ~3u);
}

uint32_t sim_pwm_base() {
    ensure_ready();
    return pwm_base();
}

bool sim_pwm_output(int channel) {
    ensure_ready();
    if (channel < 0 || channel >= CHANNELS) return false;
    chan_sync(channel, board.now);
    return board.ch[channel].out;
}
