// The virtual board's core: the clock, the chip's PCI configuration space, the PWM controller,
// the GPIO ports and the level of every pin. Devices keep no thread of their own: the PWM
// generators are computed from the clock when they are read, and the events that change a line
// (a generator's edge on a pin that carries PWM, a servo's reply) run in time order whenever the
// clock moves past them.
#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "sim/options.h"
#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace {

constexpr uint64_t NEVER = UINT64_MAX;
constexpr uint64_t TICKS_PER_SEC = 1193180;  // the tick counter's rate
constexpr int CHANNELS = 32;
constexpr int SOURCES = 2 * CHANNELS;  // events: 0..31 the generators, 32..63 the servos

constexpr uint32_t CTRL_ENABLE = 1u << 31;
constexpr uint32_t CTRL_CONTINUOUS = 1u << 30;
constexpr uint32_t CTRL_COUNT = 0x0FFFFFFF;
constexpr uint32_t PWM_BLOCK_SIZE = 0x0C + 12 * CHANNELS;

constexpr int REG_SB_GPIO4 = 0xC0;
constexpr int REG_SB_PWMPIN = 0xC8;
constexpr int REG_SB_PWMSETTING = 0xD0;
constexpr uint32_t SETTING_ENABLE = 1u << 23;
constexpr uint32_t SETTING_50MHZ = 1u << 24;

// Chip clock tables by 5-bit CPU strap (the CPU id 23 generation and the earlier one).
constexpr std::array<uint32_t, 28> CPU_CLK_NEW = {0,    0,    500,  600,  700,  800,  833,
                                                  866,  900,  933,  966,  1000, 1033, 1066,
                                                  1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                  1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr std::array<uint32_t, 28> CPU_CLK_OLD = {0,    0,    500,  600,  700,  800,  900,
                                                  933,  966,  1000, 1033, 1066, 1066, 1066,
                                                  1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                  1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr std::array<uint32_t, 8> DRAM_CLK = {166, 200, 233, 266, 300, 333, 366, 400};

constexpr uint32_t sig(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

struct Channel {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t ctrl = 0;
    bool running = false;
    bool out = false;     // the generator's output
    uint64_t t_ps = 0;    // start of the current period
    uint64_t t_sync = 0;  // the state is exact up to this time
};

struct Board {
    bool ready = false;
    SimChipConfig chip;
    uint64_t now = 0;
    bool realtime = false;
    int64_t wall_offset = 0;  // virtual time = wall time + offset, in real-time mode
    std::array<std::array<uint32_t, 64>, 3> pci{};  // north bridge, south bridge, IDE
    uint32_t cf8 = 0;
    std::vector<SimPciWrite> pci_writes;
    std::array<Channel, CHANNELS> ch{};
    uint32_t intreg = 0;
    uint32_t flag = 0;
    uint32_t syncreg = 0;
    uint64_t tick_ns = 100;
    std::array<uint8_t, 5> latch{};
    std::array<uint8_t, 5> dir{};
    std::array<bool, SIM_PINS> level{};
    std::array<uint64_t, SOURCES> ev{};
    uint64_t next_ev = NEVER;
    uint32_t unscheduled = 0;  // running generators whose edges are not events (see sync_all)
    bool irq_masked = false;
    uint32_t irq_disables = 0;
};
Board B;

// ---- helpers ------------------------------------------------------------------------------

int pci_index(int device) {
    switch (device) {
        case SIM_DEV_NB: return 0;
        case SIM_DEV_SB: return 1;
        case SIM_DEV_IDE: return 2;
        default: return -1;
    }
}

uint32_t& sb(int reg) { return B.pci[1][reg >> 2]; }

bool pwm_function(int pin) {
    if (((sb(REG_SB_PWMPIN) >> pin) & 1u) == 0) return false;
    return pin < 24 || (sb(REG_SB_GPIO4) & 2u) != 0;
}

int gpio_index(int pin) { return pin < 24 ? pin / 8 : 4; }

bool gpio_output(int pin) { return ((B.dir[gpio_index(pin)] >> (pin % 8)) & 1u) != 0; }

bool resolve(int pin) {
    if (pwm_function(pin)) return B.ch[pin].out;
    if (gpio_output(pin)) return ((B.latch[gpio_index(pin)] >> (pin % 8)) & 1u) != 0;
    return simservo_drives_high(pin);
}

void recompute_next() {
    uint64_t m = NEVER;
    for (uint64_t t : B.ev) m = std::min(m, t);
    B.next_ev = m;
}

void set_event(int source, uint64_t t) {
    B.ev[source] = t;
    if (t < B.next_ev) {
        B.next_ev = t;
    } else {
        recompute_next();
    }
}

// Keeps generator i's bit in B.unscheduled after its event or its running state changed. A bit
// left set for a generator that has stopped since costs a look, never a wrong state.
void note_schedule(int i) {
    const uint32_t bit = 1u << i;
    if (B.ch[i].running && B.ev[i] == NEVER) {
        B.unscheduled |= bit;
    } else {
        B.unscheduled &= ~bit;
    }
}

void requery_servo(int pin) { set_event(CHANNELS + pin, simservo_next_event(pin)); }

// Brings a pin's line up to date at time t: a changed level is an edge for the trace and the
// servo on that line.
void pin_update(int pin, uint64_t t) {
    bool lvl = resolve(pin);
    if (lvl == B.level[pin]) return;
    B.level[pin] = lvl;
    simtrace_edge(pin, t, lvl);
    simservo_line(pin, t, lvl);
    requery_servo(pin);
}

// ---- PWM generators -------------------------------------------------------------------------

uint64_t period_ns(const Channel& c) {
    uint64_t ticks = uint64_t(c.high) + c.low;
    return std::max<uint64_t>(ticks, 1) * B.tick_ns;
}

void set_out(int i, bool out, uint64_t t, bool connected) {
    Channel& c = B.ch[i];
    if (c.out == out) return;
    c.out = out;
    if (connected) pin_update(i, t);
}

void stop(int i, uint64_t t, bool connected) {
    B.ch[i].running = false;
    set_out(i, false, t, connected);
}

// The end of a period at time b: a counted train counts down and, at 0, stops and flags.
void period_end(int i, uint64_t b, bool connected) {
    Channel& c = B.ch[i];
    c.t_ps = b;
    if ((c.ctrl & CTRL_CONTINUOUS) == 0) {
        uint32_t count = c.ctrl & CTRL_COUNT;
        count = count > 0 ? count - 1 : 0;
        c.ctrl = (c.ctrl & ~CTRL_COUNT) | count;
        if (count == 0) {
            B.flag |= 1u << i;
            stop(i, b, connected);
            return;
        }
    }
    set_out(i, c.high > 0, b, connected);
}

// Brings generator i up to time t. A generator whose pin carries PWM is always at most one edge
// behind (its edges are events); any other one may skip many periods at once.
[[gnu::noinline]] void chan_catch_up(int i, uint64_t t) {
    Channel& c = B.ch[i];
    const bool connected = pwm_function(i);
    while (c.running) {
        const uint64_t period = period_ns(c);
        const uint64_t end = c.t_ps + period;
        if (c.out) {
            const uint64_t fall = c.t_ps + uint64_t(c.high) * B.tick_ns;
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
    if (!connected && c.running) c.out = (t - c.t_ps) < uint64_t(c.high) * B.tick_ns;
    c.t_sync = t;
}

// Brings generator i up to time t. Kept small enough to inline into every register access.
inline void chan_sync(int i, uint64_t t) {
    Channel& c = B.ch[i];
    if (t <= c.t_sync) return;
    // A generator whose edges are events has nothing to do before its next one; so has one that
    // has stopped.
    if (t < B.ev[i] && (B.ev[i] != NEVER || !c.running)) {
        c.t_sync = t;
        return;
    }
    chan_catch_up(i, t);
}

uint64_t chan_next(int i) {
    const Channel& c = B.ch[i];
    if (!c.running || !pwm_function(i)) return NEVER;
    const uint64_t end = c.t_ps + period_ns(c);
    if (c.out) {
        const uint64_t fall = c.t_ps + uint64_t(c.high) * B.tick_ns;
        if (fall < end) return fall;
    }
    return end;
}

// Brings every generator up to time t. With no event due by t, only the generators whose edges
// are not events have anything to do: the others are exact up to their next event. The flags are
// polled in tight loops, so this is the common case.
void sync_all(uint64_t t) {
    if (B.next_ev <= t) {
        for (int i = 0; i < CHANNELS; ++i) chan_sync(i, t);
        return;
    }
    for (uint32_t m = B.unscheduled; m != 0; m &= m - 1) chan_sync(std::countr_zero(m), t);
}

void reschedule_all_channels() {
    for (int i = 0; i < CHANNELS; ++i) {
        B.ev[i] = chan_next(i);
        note_schedule(i);
    }
    recompute_next();
}

// After a change of a running generator's high or low time at time `now`: the new lengths apply
// at once, to the period in progress.
void chan_retime(int i) {
    Channel& c = B.ch[i];
    if (!c.running) return;
    const bool connected = pwm_function(i);
    if (c.t_ps + period_ns(c) <= B.now) {
        period_end(i, B.now, connected);
        return;
    }
    set_out(i, (B.now - c.t_ps) < uint64_t(c.high) * B.tick_ns, B.now, connected);
}

void chan_write_ctrl(int i, uint32_t value) {
    Channel& c = B.ch[i];
    const bool connected = pwm_function(i);
    c.ctrl = value;
    const bool enabled = (value & CTRL_ENABLE) != 0;
    const bool should_run = enabled && ((value & CTRL_CONTINUOUS) != 0 || (value & CTRL_COUNT) != 0);
    if (!should_run) {
        stop(i, B.now, connected);
    } else if (!c.running) {
        c.running = true;
        c.t_ps = B.now;
        set_out(i, c.high > 0, B.now, connected);
    }
}

uint32_t pwm_read(uint32_t reg) {
    switch (reg) {
        case 0x00: return B.intreg;
        case 0x04: sync_all(B.now); return B.flag;
        case 0x08: return B.syncreg;
        default: break;
    }
    const int i = static_cast<int>((reg - 0x0C) / 12);
    switch ((reg - 0x0C) % 12) {
        case 0: return B.ch[i].low;
        case 4: return B.ch[i].high;
        default: chan_sync(i, B.now); return B.ch[i].ctrl;
    }
}

// lane_mask: the bits of the register that the access wrote.
void pwm_write(uint32_t reg, uint32_t value, uint32_t lane_mask) {
    switch (reg) {
        case 0x00: B.intreg = (B.intreg & ~lane_mask) | (value & lane_mask); return;
        case 0x04: sync_all(B.now); B.flag &= ~(value & lane_mask); return;
        case 0x08: B.syncreg = (B.syncreg & ~lane_mask) | (value & lane_mask); return;
        default: break;
    }
    const int i = static_cast<int>((reg - 0x0C) / 12);
    Channel& c = B.ch[i];
    chan_sync(i, B.now);
    switch ((reg - 0x0C) % 12) {
        case 0: c.low = (c.low & ~lane_mask) | (value & lane_mask); chan_retime(i); break;
        case 4: c.high = (c.high & ~lane_mask) | (value & lane_mask); chan_retime(i); break;
        default: chan_write_ctrl(i, (c.ctrl & ~lane_mask) | (value & lane_mask)); break;
    }
    set_event(i, chan_next(i));
    note_schedule(i);
}

uint32_t pwm_base() {
    const uint32_t setting = sb(REG_SB_PWMSETTING);
    return (setting & SETTING_ENABLE) != 0 ? (setting & 0xFE00u) : 0;
}

bool in_pwm_block(uint16_t port, uint32_t* offset) {
    const uint32_t base = pwm_base();
    if (base == 0 || port < base || port >= base + PWM_BLOCK_SIZE) return false;
    *offset = port - base;
    return true;
}

// ---- PCI configuration space ----------------------------------------------------------------

void update_all_pins() {
    for (int p = 0; p < SIM_PINS; ++p) pin_update(p, B.now);
}

void pci_write(int device, int reg, uint32_t value) {
    const int idx = pci_index(device);
    B.pci_writes.push_back({0x80000000u | uint32_t(device) << 11 | uint32_t(reg), value});
    // The north bridge and IDE function and the south bridge's header are read-only here.
    if (idx != 1 || reg < 0x10) return;
    if (reg != REG_SB_GPIO4 && reg != REG_SB_PWMPIN && reg != REG_SB_PWMSETTING) {
        sb(reg) = value;
        return;
    }
    sync_all(B.now);
    const uint32_t old = sb(reg);
    sb(reg) = value;
    if (reg == REG_SB_PWMSETTING && ((old ^ value) & SETTING_50MHZ) != 0) {
        // The generators keep their place in the period, counted in ticks of the new clock.
        const uint64_t tick = (value & SETTING_50MHZ) != 0 ? 20 : 100;
        for (Channel& c : B.ch) {
            if (c.running) c.t_ps = B.now - (B.now - c.t_ps) / B.tick_ns * tick;
        }
        B.tick_ns = tick;
    }
    update_all_pins();
    reschedule_all_channels();
}

uint32_t pci_read_current(bool* present, int* device, int* reg) {
    *present = false;
    if ((B.cf8 & 0x80000000u) == 0) return 0xFFFFFFFFu;
    const uint32_t bus = (B.cf8 >> 16) & 0xFF;
    const uint32_t fn = (B.cf8 >> 8) & 7;
    *device = static_cast<int>((B.cf8 >> 11) & 31);
    *reg = static_cast<int>(B.cf8 & 0xFC);
    const int idx = pci_index(*device);
    if (bus != 0 || fn != 0 || idx < 0) return 0xFFFFFFFFu;
    *present = true;
    return B.pci[idx][*reg >> 2];
}

// ---- GPIO -------------------------------------------------------------------------------------

int gpio_data_index(uint16_t port) { return port >= 0x78 && port <= 0x7C ? port - 0x78 : -1; }
int gpio_dir_index(uint16_t port) { return port >= 0x98 && port <= 0x9C ? port - 0x98 : -1; }

void gpio_pins_update(int index) {
    if (index == 3) return;  // a plain latch with no pins
    const int first = index == 4 ? 24 : index * 8;
    for (int p = first; p < first + 8; ++p) pin_update(p, B.now);
}

uint8_t gpio_read_data(int index) {
    if (index == 3) return B.latch[3];
    uint8_t v = 0;
    const int first = index == 4 ? 24 : index * 8;
    for (int b = 0; b < 8; ++b) {
        const bool bit = gpio_output(first + b) ? ((B.latch[index] >> b) & 1u) != 0 : B.level[first + b];
        v = static_cast<uint8_t>(v | (bit ? 1u << b : 0u));
    }
    return v;
}

// One byte of a plain (non-PCI, non-PWM) port.
uint8_t byte_in(uint16_t port) {
    int idx = gpio_data_index(port);
    if (idx >= 0) return gpio_read_data(idx);
    idx = gpio_dir_index(port);
    if (idx >= 0) return B.dir[idx];
    return 0xFF;
}

void byte_out(uint16_t port, uint8_t value) {
    int idx = gpio_data_index(port);
    if (idx >= 0) {
        B.latch[idx] = value;
        gpio_pins_update(idx);
        return;
    }
    idx = gpio_dir_index(port);
    if (idx >= 0) {
        B.dir[idx] = value;
        gpio_pins_update(idx);
    }
}

// ---- clock ------------------------------------------------------------------------------------

uint64_t wall_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void run_events(uint64_t t) {
    while (B.next_ev <= t) {
        const uint64_t te = B.next_ev;
        int src = 0;
        while (B.ev[src] != te) ++src;
        if (src < CHANNELS) {
            chan_sync(src, te);
            B.ev[src] = chan_next(src);
            note_schedule(src);
        } else {
            const int pin = src - CHANNELS;
            simservo_fire(pin, te);
            // A model that asks to fire again at the same time would hold the clock for ever.
            B.ev[src] = std::max(simservo_next_event(pin), te + 1);
            pin_update(pin, te);
        }
        recompute_next();
    }
}

// A program that touches the board before resetting it gets the board that its environment
// asks for (KELVRA_SIM_OPTIONS), else the power-on default.
[[gnu::noinline]] void start_from_environment() { sim_start(sim_environment_options(), false); }

void ensure_ready() {
    if (!B.ready) start_from_environment();
}

void sleep_ns(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&ts, nullptr);
}

// Moves the clock to t: in real-time mode never behind the wall clock, and a caller that runs
// ahead of it by more than a millisecond sleeps until the wall clock catches up.
[[gnu::noinline]] void move_clock_slow(uint64_t t) {
    if (B.realtime) {
        const int64_t wall = static_cast<int64_t>(wall_ns()) + B.wall_offset;
        if (static_cast<int64_t>(t) < wall) {
            t = static_cast<uint64_t>(wall);
        } else if (static_cast<int64_t>(t) - wall > 1000000) {
            sleep_ns(static_cast<int64_t>(t) - wall);
        }
    }
    if (t >= B.next_ev) run_events(t);
    B.now = std::max(B.now, t);
}

// The common case, kept small enough to inline into every port access: fast mode, no event due.
inline void move_clock(uint64_t t) {
    if (B.realtime || t >= B.next_ev) return move_clock_slow(t);
    B.now = std::max(B.now, t);
}

void cost(uint64_t ns) { move_clock(B.now + ns); }

bool is_pci_port(uint16_t port) { return port >= 0xCF8 && port <= 0xCFF; }

}  // namespace

// ---- chip presets ---------------------------------------------------------------------------

uint32_t sim_cpu_mhz_for_strap(int cpu_id, uint32_t cpu_strap, uint32_t dram_strap) {
    cpu_strap &= 31;
    if (cpu_strap == 1) return DRAM_CLK[dram_strap & 7];
    if (cpu_strap >= CPU_CLK_NEW.size()) return 0;
    return cpu_id == 23 ? CPU_CLK_NEW[cpu_strap] : CPU_CLK_OLD[cpu_strap];
}

SimChipConfig sim_chip(int cpu_id, uint32_t cpu_strap, uint32_t dram_strap) {
    SimChipConfig c;
    c.nb_signature = sig('Q', 'R', 'N', '2');
    switch (cpu_id) {
        case 10: c.nb_signature = sig('Q', 'R', 'N', '1'); break;
        case 30: c.nb_signature = sig('Q', 'R', 'N', '3'); break;
        case 33: c.nb_signature = sig('Q', 'R', 'N', '5'); break;
        case 21: c.nb_revision = 1; c.sb_revision = 1; c.ide_id = 0x101017F3; break;
        case 22: c.nb_revision = 1; c.sb_revision = 2; c.ide_id = 0x101117F3; break;
        case 23: c.nb_revision = 2; c.sb_revision = 2; c.ide_id = 0x101117F3; break;
        case 24: c.nb_revision = 2; c.sb_revision = 1; c.ide_id = 0x101017F3; break;
        default: c.nb_signature = sig('V', 'B', 'R', 'D'); break;
    }
    c.straps = (dram_strap & 7) << 8 | (cpu_strap & 31);
    const uint32_t mhz = sim_cpu_mhz_for_strap(cpu_id, cpu_strap, dram_strap);
    c.cpu_mhz = mhz != 0 ? mhz : 1000;
    return c;
}

// ---- board and clock ------------------------------------------------------------------------

void sim_reset(const SimChipConfig& chip) {
    const uint64_t now = B.now;
    const bool realtime = B.realtime;
    const int64_t offset = B.wall_offset;
    B = Board{};
    B.ready = true;
    B.now = now;
    B.realtime = realtime;
    B.wall_offset = offset;
    B.chip = chip;
    auto& nb = B.pci[0];
    auto& ide = B.pci[2];
    nb[0x00 >> 2] = 0x601017F3;
    nb[0x08 >> 2] = 0x06000000u | chip.nb_revision;
    nb[0x60 >> 2] = chip.straps;
    nb[0x90 >> 2] = chip.nb_signature;
    sb(0x00) = 0x603117F3;
    sb(0x08) = 0x06010000u | chip.sb_revision;
    sb(REG_SB_GPIO4) = chip.sb_c0;
    sb(REG_SB_PWMPIN) = chip.sb_c8;
    sb(REG_SB_PWMSETTING) = chip.sb_d0;
    ide[0x00 >> 2] = chip.ide_id;
    ide[0x08 >> 2] = 0x01018A00u | chip.sb_revision;
    B.tick_ns = (chip.sb_d0 & SETTING_50MHZ) != 0 ? 20 : 100;
    for (Channel& c : B.ch) c.t_sync = now;
    B.ev.fill(NEVER);
    simtrace_restart(now, B.level);
    simservo_reset();
    for (int p = 0; p < SIM_PINS; ++p) B.level[p] = resolve(p);
    simtrace_restart(now, B.level);
    for (int p = 0; p < SIM_PINS; ++p) B.ev[CHANNELS + p] = simservo_next_event(p);
    recompute_next();
}

const SimChipConfig& sim_chip_config() {
    ensure_ready();
    return B.chip;
}

void sim_set_realtime(bool on) {
    B.realtime = on;
    if (on) B.wall_offset = static_cast<int64_t>(B.now) - static_cast<int64_t>(wall_ns());
}

bool sim_realtime() { return B.realtime; }

uint64_t sim_now_ns() { return B.now; }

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
    if (B.realtime) {
        const int64_t ahead = static_cast<int64_t>(t_ns) - (static_cast<int64_t>(wall_ns()) + B.wall_offset);
        if (ahead > 0) sleep_ns(ahead);
    }
    move_clock(t_ns);
}

uint32_t sim_port_in(uint16_t port, int bytes) {
    ensure_ready();
    const uint32_t width_mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    if (is_pci_port(port)) {
        cost(SIM_COST_PCI_PORT);
        if (port == 0xCF8 && bytes == 4) return B.cf8;
        if (port < 0xCFC) return width_mask;
        bool present = false;
        int device = 0;
        int reg = 0;
        const uint32_t v = pci_read_current(&present, &device, &reg);
        return (v >> (8 * (port - 0xCFC))) & width_mask;
    }
    cost(SIM_COST_PORT);
    uint32_t offset = 0;
    if (in_pwm_block(port, &offset)) {
        const uint32_t lane = offset & 3;
        return (pwm_read(offset & ~3u) >> (8 * lane)) & width_mask;
    }
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= uint32_t(byte_in(static_cast<uint16_t>(port + k))) << (8 * k);
    return v;
}

void sim_port_out(uint16_t port, uint32_t value, int bytes) {
    ensure_ready();
    const uint32_t width_mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    value &= width_mask;
    if (is_pci_port(port)) {
        cost(SIM_COST_PCI_PORT);
        if (port == 0xCF8 && bytes == 4) {
            B.cf8 = value;
            return;
        }
        if (port < 0xCFC) return;
        bool present = false;
        int device = 0;
        int reg = 0;
        const uint32_t old = pci_read_current(&present, &device, &reg);
        if (!present) return;
        const uint32_t shift = 8 * (port - 0xCFC);
        const uint32_t lanes = width_mask << shift;
        pci_write(device, reg, (old & ~lanes) | ((value << shift) & lanes));
        return;
    }
    cost(SIM_COST_PORT);
    uint32_t offset = 0;
    if (in_pwm_block(port, &offset)) {
        const uint32_t shift = 8 * (offset & 3);
        pwm_write(offset & ~3u, value << shift, width_mask << shift);
        return;
    }
    for (int k = 0; k < bytes; ++k) byte_out(static_cast<uint16_t>(port + k), static_cast<uint8_t>(value >> (8 * k)));
}

uint64_t sim_uclock() {
    ensure_ready();
    cost(SIM_COST_UCLOCK);
    // Whole seconds, then the rest: neither product leaves 64 bits.
    return B.now / 1000000000u * TICKS_PER_SEC + B.now % 1000000000u * TICKS_PER_SEC / 1000000000u;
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
    const uint64_t mhz = B.chip.cpu_mhz;
    return static_cast<uint32_t>(B.now / 1000u * mhz + B.now % 1000u * mhz / 1000u);
}

void sim_irq_disable() {
    ensure_ready();
    cost(SIM_COST_IRQ);
    B.irq_masked = true;
    ++B.irq_disables;
}

void sim_irq_enable() {
    ensure_ready();
    cost(SIM_COST_IRQ);
    B.irq_masked = false;
}

bool sim_irq_masked() { return B.irq_masked; }
uint32_t sim_irq_disable_count() { return B.irq_disables; }

// ---- inspection -------------------------------------------------------------------------------

uint32_t sim_pci_peek(int device, int reg) {
    ensure_ready();
    const int idx = pci_index(device);
    return idx < 0 ? 0xFFFFFFFFu : B.pci[idx][(reg & 0xFC) >> 2];
}

void sim_pci_poke(int device, int reg, uint32_t value) {
    ensure_ready();
    if (pci_index(device) >= 0) pci_write(device, reg & 0xFC, value);
}

const std::vector<SimPciWrite>& sim_pci_writes() { return B.pci_writes; }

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
    chan_sync(channel, B.now);
    return B.ch[channel].out;
}

uint8_t sim_gpio_latch(int index) { return index >= 0 && index < 5 ? B.latch[index] : 0; }
uint8_t sim_gpio_dir(int index) { return index >= 0 && index < 5 ? B.dir[index] : 0; }

bool sim_pin_level(int pin) {
    ensure_ready();
    return pin >= 0 && pin < SIM_PINS && B.level[pin];
}

// ---- the servo models' side -------------------------------------------------------------------

bool simboard_drives(int pin) {
    if (pin < 0 || pin >= SIM_PINS) return false;
    return pwm_function(pin) || gpio_output(pin);
}

void simboard_servo_changed(int pin) {
    if (!B.ready || pin < 0 || pin >= SIM_PINS) return;
    requery_servo(pin);
    pin_update(pin, B.now);
}
