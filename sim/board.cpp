// The virtual board's core: the level of every pin, the events of all devices in time order, the
// interrupt flag and the reset. Devices keep no thread of their own: the PWM generators are
// computed from the clock when they are read, and the events that change a line (a generator's
// edge on a pin that carries PWM, a servo's reply) run in time order whenever the clock moves
// past them.
#include <algorithm>
#include <cstdint>

#include "sim/board_internal.h"
#include "sim/options.h"
#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace simcore {

Board board;

namespace {

void requery_servo(int pin) { set_event(CHANNELS + pin, simservo_next_event(pin)); }

}  // namespace

void pin_update(int pin, uint64_t t) {
    bool lvl = resolve(pin);
    if (lvl == board.level[pin]) return;
    board.level[pin] = lvl;
    simtrace_edge(pin, t, lvl);
    simservo_line(pin, t, lvl);
    requery_servo(pin);
}

void update_all_pins() {
    for (int p = 0; p < SIM_PINS; ++p) pin_update(p, board.now);
}

void run_events(uint64_t t) {
    while (board.next_ev <= t) {
        const uint64_t te = board.next_ev;
        int src = 0;
        while (board.ev[src] != te) ++src;
        if (src < CHANNELS) {
            chan_sync(src, te);
            board.ev[src] = chan_next(src);
            note_schedule(src);
        } else {
            const int pin = src - CHANNELS;
            simservo_fire(pin, te);
            // A model that asks to fire again at the same time would hold the clock for ever.
            board.ev[src] = std::max(simservo_next_event(pin), te + 1);
            pin_update(pin, te);
        }
        recompute_next();
    }
}

void start_from_environment() { sim_start(sim_environment_options(), false); }

}  // namespace simcore

using namespace simcore;

void sim_reset(const SimChipConfig& chip) {
    const uint64_t now = board.now;
    const bool realtime = board.realtime;
    const int64_t offset = board.wall_offset;
    board = Board{};
    board.ready = true;
    board.now = now;
    board.realtime = realtime;
    board.wall_offset = offset;
    board.chip = chip;
    auto& nb = board.pci[PCI_NB];
    auto& ide = board.pci[PCI_IDE];
    nb[REG_ID >> 2] = 0x601017F3;
    nb[REG_CLASS_REV >> 2] = 0x06000000u | chip.nb_revision;
    nb[REG_NB_STRAPS >> 2] = chip.straps;
    nb[REG_NB_SIGNATURE >> 2] = chip.nb_signature;
    sb(REG_ID) = 0x603117F3;
    sb(REG_CLASS_REV) = 0x06010000u | chip.sb_revision;
    sb(REG_SB_GPIO4) = chip.sb_c0;
    sb(REG_SB_PWMPIN) = chip.sb_c8;
    sb(REG_SB_PWMSETTING) = chip.sb_d0;
    ide[REG_ID >> 2] = chip.ide_id;
    ide[REG_CLASS_REV >> 2] = 0x01018A00u | chip.sb_revision;
    board.tick_ns = (chip.sb_d0 & SETTING_50MHZ) != 0 ? TICK_NS_50MHZ : TICK_NS_10MHZ;
    for (Channel& c : board.ch) c.t_sync = now;
    board.ev.fill(NEVER);
    simtrace_restart(now, board.level);
    simservo_reset();
    simreport_restart(now);
    for (int p = 0; p < SIM_PINS; ++p) board.level[p] = resolve(p);
    simtrace_restart(now, board.level);
    for (int p = 0; p < SIM_PINS; ++p) board.ev[CHANNELS + p] = simservo_next_event(p);
    recompute_next();
}

const SimChipConfig& sim_chip_config() {
    ensure_ready();
    return board.chip;
}

void sim_irq_disable() {
    ensure_ready();
    cost(SIM_COST_IRQ);
    board.irq_masked = true;
    ++board.irq_disables;
}

void sim_irq_enable() {
    ensure_ready();
    cost(SIM_COST_IRQ);
    board.irq_masked = false;
}

bool sim_irq_masked() { return board.irq_masked; }
uint32_t sim_irq_disable_count() { return board.irq_disables; }

bool sim_pin_level(int pin) {
    ensure_ready();
    return pin >= 0 && pin < SIM_PINS && board.level[pin];
}

// ---- the servo models' side -------------------------------------------------------------------

bool simboard_drives(int pin) {
    if (pin < 0 || pin >= SIM_PINS) return false;
    return pwm_function(pin) || gpio_output(pin);
}

void simboard_servo_changed(int pin) {
    if (!board.ready || pin < 0 || pin >= SIM_PINS) return;
    requery_servo(pin);
    pin_update(pin, board.now);
}
