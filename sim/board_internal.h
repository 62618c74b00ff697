// Inside the virtual board: the state every peripheral shares, the register map of the chip as the
// model knows it, and the hooks between the peripherals. The core (board.cpp) owns the pins, the
// event queue and the reset; clock.cpp the virtual clock; pci.cpp the configuration space;
// pwm.cpp the PWM controller; gpio.cpp the GPIO ports; ports.cpp decodes the I/O ports onto them.
// The model keeps its own names for the chip's registers: it does not share the library's, so a
// mistake in one does not hide in the other.
//
// The functions that run on every port access are inline here, so that the split into files
// costs no call on the hot paths.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "sim/servo_hooks.h"
#include "sim/sim.h"

namespace simcore {

inline constexpr uint64_t NEVER = UINT64_MAX;
inline constexpr int CHANNELS = 32;
inline constexpr int SOURCES = 2 * CHANNELS;  // events: 0..31 the generators, 32..63 the servos

// ---- I/O ports ------------------------------------------------------------------------------
inline constexpr uint16_t PORT_PCI_ADDRESS = 0xCF8;  // configuration address (32 bits)
inline constexpr uint16_t PORT_PCI_DATA = 0xCFC;     // configuration data, 0xCFC..0xCFF
inline constexpr uint16_t PORT_PCI_LAST = 0xCFF;
inline constexpr uint32_t PCI_ADDRESS_ENABLE = 0x80000000u;
inline constexpr uint16_t PORT_GPIO_DATA = 0x78;  // GPIO ports 0..4 data, one byte each
inline constexpr uint16_t PORT_GPIO_DIR = 0x98;   // GPIO ports 0..4 direction (1: output)
inline constexpr int GPIO_PORTS = 5;
inline constexpr int GPIO_LATCH_ONLY = 3;  // GPIO port 3 is a plain latch with no pins
inline constexpr int GPIO4 = 4;            // GPIO port 4 carries pins 24..31
inline constexpr int GPIO4_FIRST_PIN = 24;

// ---- PCI configuration space ----------------------------------------------------------------
// Index into Board::pci by function.
inline constexpr int PCI_NB = 0;
inline constexpr int PCI_SB = 1;
inline constexpr int PCI_IDE = 2;
inline constexpr int PCI_HEADER_END = 0x10;  // the south bridge's header below this is read-only
inline constexpr int REG_ID = 0x00;          // device << 16 | vendor
inline constexpr int REG_CLASS_REV = 0x08;   // class code << 8 | revision
inline constexpr int REG_NB_STRAPS = 0x60;
inline constexpr int REG_NB_SIGNATURE = 0x90;
inline constexpr int REG_SB_GPIO4 = 0xC0;
inline constexpr uint32_t SB_GPIO4_PWM = 1u << 1;  // pins 24..31 may carry PWM
inline constexpr int REG_SB_PWMPIN = 0xC8;          // bit n: pin n carries PWM
inline constexpr int REG_SB_PWMSETTING = 0xD0;
inline constexpr uint32_t SETTING_ENABLE = 1u << 23;
inline constexpr uint32_t SETTING_50MHZ = 1u << 24;
inline constexpr uint32_t SETTING_BASE_MASK = 0xFE00u;  // the PWM block's port base
inline constexpr uint64_t TICK_NS_10MHZ = 100;
inline constexpr uint64_t TICK_NS_50MHZ = 20;

// ---- PWM controller registers, by offset from the block's base -------------------------------
inline constexpr uint32_t PWM_INTREG = 0x00;
inline constexpr uint32_t PWM_FLAG = 0x04;
inline constexpr uint32_t PWM_SYNC = 0x08;
inline constexpr uint32_t PWM_CHANNEL_REGS = 0x0C;  // channel n's registers start 12n above
inline constexpr uint32_t PWM_CHANNEL_STRIDE = 12;
inline constexpr uint32_t PWM_CH_LOW = 0;  // within a channel: low time, high time, control
inline constexpr uint32_t PWM_CH_HIGH = 4;
inline constexpr uint32_t PWM_BLOCK_SIZE = PWM_CHANNEL_REGS + PWM_CHANNEL_STRIDE * CHANNELS;
inline constexpr uint32_t CTRL_ENABLE = 1u << 31;
inline constexpr uint32_t CTRL_CONTINUOUS = 1u << 30;
inline constexpr uint32_t CTRL_COUNT = 0x0FFFFFFF;

// ---- State ----------------------------------------------------------------------------------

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
    uint64_t tick_ns = TICK_NS_10MHZ;
    std::array<uint8_t, GPIO_PORTS> latch{};
    std::array<uint8_t, GPIO_PORTS> dir{};
    std::array<bool, SIM_PINS> level{};
    std::array<uint64_t, SOURCES> ev{};
    uint64_t next_ev = NEVER;
    uint32_t unscheduled = 0;  // running generators whose edges are not events (see sync_all)
    bool irq_masked = false;
    uint32_t irq_disables = 0;
};
// The one virtual board of the process.
extern Board board;

// ---- Core (board.cpp) -----------------------------------------------------------------------

inline uint32_t& sb(int reg) { return board.pci[PCI_SB][reg >> 2]; }

inline bool pwm_function(int pin) {
    if (((sb(REG_SB_PWMPIN) >> pin) & 1u) == 0) return false;
    return pin < GPIO4_FIRST_PIN || (sb(REG_SB_GPIO4) & SB_GPIO4_PWM) != 0;
}

inline int gpio_index(int pin) { return pin < GPIO4_FIRST_PIN ? pin / 8 : GPIO4; }

inline bool gpio_output(int pin) { return ((board.dir[gpio_index(pin)] >> (pin % 8)) & 1u) != 0; }

// The level of a pin's line: the PWM generator, else the GPIO latch of an output, else the servo.
inline bool resolve(int pin) {
    if (pwm_function(pin)) return board.ch[pin].out;
    if (gpio_output(pin)) return ((board.latch[gpio_index(pin)] >> (pin % 8)) & 1u) != 0;
    return simservo_drives_high(pin);
}

inline void recompute_next() {
    uint64_t m = NEVER;
    for (uint64_t t : board.ev) m = std::min(m, t);
    board.next_ev = m;
}

inline void set_event(int source, uint64_t t) {
    board.ev[source] = t;
    if (t < board.next_ev) {
        board.next_ev = t;
    } else {
        recompute_next();
    }
}

// Brings a pin's line up to date at time t: a changed level is an edge for the trace and the
// servo on that line.
void pin_update(int pin, uint64_t t);
void update_all_pins();
// Runs every device event due by t, in time order.
void run_events(uint64_t t);

// A program that touches the board before resetting it gets the board that its environment
// asks for (KELVRA_SIM_OPTIONS), else the power-on default.
[[gnu::noinline]] void start_from_environment();

inline void ensure_ready() {
    if (!board.ready) start_from_environment();
}

// ---- Clock (clock.cpp) ----------------------------------------------------------------------

// Moves the clock to t: in real-time mode never behind the wall clock while interrupts are
// unmasked, and a caller that runs ahead of it by more than a millisecond sleeps until the wall
// clock catches up.
[[gnu::noinline]] void move_clock_slow(uint64_t t);

// The common case, kept small enough to inline into every port access: fast mode, no event due.
inline void move_clock(uint64_t t) {
    if (board.realtime || t >= board.next_ev) return move_clock_slow(t);
    board.now = std::max(board.now, t);
}

inline void cost(uint64_t ns) { move_clock(board.now + ns); }

// A polling loop's pace (see "Waits of polling loops" in sim.h): when its last wait returned and
// the rest of its last pass, from that return to the next wait.
struct PollPace {
    uint64_t returned = NEVER;
    uint64_t rest = NEVER;
};
// At a wait of a polling loop whose passes each begin with the wait's own `lead` ns (a poll it makes
// before it returns, which sees what is due by its end) and end with the rest: learns the rest, and
// gives how many whole passes from now cannot see anything, those whose lead ends before
// lead_until and which end before end_until (NEVER: no limit of that kind); 0 until the rest was the
// same twice in a row.
uint64_t pace_skippable(PollPace& pace, uint64_t lead, uint64_t lead_until, uint64_t end_until);
// Moves the clock over that many passes.
void pace_skip(const PollPace& pace, uint64_t lead, uint64_t passes);
// The real-time wait of a polling loop until t: sleeps until the wall clock is `lead` ns short of
// t. The clock follows the wall clock at the next access; the loop's polls then take it to t as
// they would have, paced at the wall clock in steps of a millisecond (see move_clock_slow), so
// that a host that wakes the process late by less than the lead does not make the loop late.
void realtime_nap(uint64_t t, uint64_t lead);
// The same with the lead that real-time mode allows the clock (a millisecond), and then moves
// the clock to t at once.
void realtime_wait(uint64_t t);


// ---- PCI configuration space (pci.cpp) --------------------------------------------------------

// A configuration write of the whole register, as the chip takes it.
void pci_write(int device, int reg, uint32_t value);
// The register that the address on 0xCF8 selects; *present false (and all ones) when none.
uint32_t pci_read_current(bool* present, int* device, int* reg);

// ---- PWM controller (pwm.cpp) ---------------------------------------------------------------

void note_schedule(int i);
[[gnu::noinline]] void chan_catch_up(int i, uint64_t t);

// Brings generator i up to time t. Kept small enough to inline into every register access.
inline void chan_sync(int i, uint64_t t) {
    Channel& c = board.ch[i];
    if (t <= c.t_sync) return;
    // A generator whose edges are events has nothing to do before its next one; so has one that
    // has stopped.
    if (t < board.ev[i] && (board.ev[i] != NEVER || !c.running)) {
        c.t_sync = t;
        return;
    }
    chan_catch_up(i, t);
}

// The time of generator i's next edge, when its pin carries PWM; NEVER otherwise.
uint64_t chan_next(int i);
void reschedule_all_channels();
// Brings every generator up to time t.
void sync_all(uint64_t t);
// The register at offset reg (a multiple of 4) of the block; lane_mask: the bits a write sets.
uint32_t pwm_read(uint32_t reg);
void pwm_write(uint32_t reg, uint32_t value, uint32_t lane_mask);

// The port where the block answers (0 while not enabled).
inline uint32_t pwm_base() {
    const uint32_t setting = sb(REG_SB_PWMSETTING);
    return (setting & SETTING_ENABLE) != 0 ? (setting & SETTING_BASE_MASK) : 0;
}

inline bool in_pwm_block(uint16_t port, uint32_t* offset) {
    const uint32_t base = pwm_base();
    if (base == 0 || port < base || port >= base + PWM_BLOCK_SIZE) return false;
    *offset = port - base;
    return true;
}

// ---- GPIO (gpio.cpp) ------------------------------------------------------------------------

// One byte of a plain (non-PCI, non-PWM) port: the GPIO data and direction ports, else all ones
// in and nothing out.
uint8_t byte_in(uint16_t port);
void byte_out(uint16_t port, uint8_t value);

}  // namespace simcore
