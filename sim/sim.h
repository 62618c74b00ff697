// The virtual board's core: its clock, the chip's PCI configuration space, the PWM controller, the
// GPIO ports, the level of every pin and the trace of those levels. The platform's sim backend
// forwards every primitive here; tests drive and inspect the board through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Costs of the virtual clock ------------------------------------------------------------
// Every access advances the clock by a fixed cost (nanoseconds), so that busy waits make progress
// and every run is repeatable. The figures are those of a 1 GHz x86 board of the target's kind.
inline constexpr uint64_t SIM_COST_PCI_PORT = 1000;  // an access to 0xCF8..0xCFF
inline constexpr uint64_t SIM_COST_PORT = 500;       // any other I/O port access
inline constexpr uint64_t SIM_COST_UCLOCK = 30;      // a tick-counter read
inline constexpr uint64_t SIM_COST_TSC = 20;         // a cycle-counter read
inline constexpr uint64_t SIM_COST_IRQ = 10;         // clearing or setting the interrupt flag
inline constexpr uint64_t SIM_COST_KEYPOLL = 10000;  // a key poll (like a BIOS keyboard call)
// An idle key poll (kbhit_wait) costs a key poll too; in real-time mode, finding no key, it then
// waits for one in wall time, and the clock follows the wall clock.

inline constexpr int SIM_PINS = 32;

// ---- The chip a run carries ----------------------------------------------------------------

struct SimChipConfig {
    uint32_t nb_signature = 0x324E5251;  // north bridge 0x90: "QRN2", first character lowest
    uint8_t nb_revision = 1;             // north bridge 0x08
    uint8_t sb_revision = 1;             // south bridge 0x08
    uint32_t ide_id = 0x101017F3;        // IDE 0x00: device << 16 | vendor
    uint32_t straps = 0x0409;            // north bridge 0x60: DRAM strap 8-10, CPU strap 0-4
    uint32_t cpu_mhz = 1000;             // the rate of the cycle counter
    uint32_t sb_c0 = 0;                  // south bridge 0xC0 at reset
    uint32_t sb_c8 = 0;                  // south bridge 0xC8 (PWM pin function) at reset
    uint32_t sb_d0 = 0x0080FE00;         // south bridge 0xD0 (PWM setting) at reset
};

// A chip that identifies as the given CPU id (0, 10, 21, 22, 23, 24, 30 or 33; any other value
// gives an unknown signature, id 0) with the given straps. The cycle counter runs at the CPU clock
// the straps give, or at 1000 MHz when they give none.
SimChipConfig sim_chip(int cpu_id, uint32_t cpu_strap = 9, uint32_t dram_strap = 4);
// The CPU clock in MHz that a chip of this id draws from a 5-bit CPU strap (0 when none).
uint32_t sim_cpu_mhz_for_strap(int cpu_id, uint32_t cpu_strap, uint32_t dram_strap);

// ---- Board and clock -----------------------------------------------------------------------

// Puts the board in its power-on state with the given chip: PCI registers, PWM controller, GPIO
// latches, servos (simservo_reset), interrupt flag; the trace starts afresh at the current time.
// The clock keeps running: a board reset never turns time back.
void sim_reset(const SimChipConfig& chip = SimChipConfig{});
const SimChipConfig& sim_chip_config();

// Real-time mode holds virtual time to the wall clock (never behind it; a caller that runs ahead
// sleeps), except while interrupts are masked: then the clock moves by the costs of accesses
// only, as nothing stops the board's processor there, and catches up once they are unmasked.
// Fast mode (the default) moves the clock only by the costs of accesses.
void sim_set_realtime(bool on);
// The process's own count of the nanoseconds it has spent stopped (Ctrl+Z until fg). Real-time
// mode leaves that time out of the wall clock it follows, so the board stands still while the
// program that runs it is stopped; null counts nothing.
void sim_set_stopped_clock(uint64_t (*stoppedNs)());
bool sim_realtime();

uint64_t sim_now_ns();
// Moves the clock forward to t (or by ns), running every device event on the way in time order.
void sim_advance_to(uint64_t t_ns);
void sim_advance(uint64_t ns);
// A wait of the running program until virtual time t: in real-time mode the process sleeps until
// the wall clock reaches t; then the clock moves to t. In fast mode it only moves the clock.
void sim_sleep_until(uint64_t t_ns);

// The primitives, as the platform's sim backend calls them (each costs its share of time).
uint32_t sim_port_in(uint16_t port, int bytes);
void sim_port_out(uint16_t port, uint32_t value, int bytes);
uint64_t sim_uclock();
uint32_t sim_tsc();
void sim_irq_disable();
void sim_irq_enable();
bool sim_irq_masked();
// How often the interrupt flag was cleared since the last reset.
uint32_t sim_irq_disable_count();

// The smallest virtual time at which the tick counter reads `ticks`; what it reads at t_ns.
uint64_t sim_ns_for_ticks(uint64_t ticks);
uint64_t sim_ticks_at(uint64_t t_ns);

// The play engine's real-time priority: the platform's request, for tests (the virtual board
// itself has no scheduler).
void sim_set_play_priority(bool on);
bool sim_play_priority();

// ---- Waits of polling loops ----------------------------------------------------------------
// A program's loop that polls (the board's flags, the keys) calls its wait once per pass, at the
// same point of each pass. In fast mode the wait moves the clock over the whole passes that could
// not have seen what the loop waits for, so that the loop sees it at the very nanosecond at which
// it would have by polling without rest: a run's timing, and its trace, do not depend on whether
// its program sleeps or spins. The length of a pass is learned from the loop itself (from one
// wait's return to the next wait); until two passes in a row were alike, nothing is skipped. In
// real-time mode the process sleeps instead.

// The wait of a loop that cannot see a change before t_ns: moves the clock over the passes that
// end before it (real time: sleeps until t_ns). Gives the time after.
uint64_t sim_poll_sleep(uint64_t t_ns);
// In real-time mode: how far t_ns lies ahead of the wall clock (negative: behind).
int64_t sim_realtime_ahead(uint64_t t_ns);

// ---- Port accesses ---------------------------------------------------------------------------

// Every I/O port access since the process began, and the virtual time they cost.
struct SimPortStats {
    uint64_t accesses;
    uint64_t ns;
};
SimPortStats sim_port_stats();

// ---- Inspection without cost ----------------------------------------------------------------

// PCI configuration register (32 bits) of bus 0, the given device, function 0; all ones for an
// absent function. sim_pci_poke writes it as the chip would take a configuration write.
uint32_t sim_pci_peek(int device, int reg);
void sim_pci_poke(int device, int reg, uint32_t value);
inline constexpr int SIM_DEV_NB = 0;
inline constexpr int SIM_DEV_SB = 7;
inline constexpr int SIM_DEV_IDE = 12;
// Every configuration write since the reset: the register address (as on 0xCF8) and the value.
struct SimPciWrite {
    uint32_t address;
    uint32_t value;
};
const std::vector<SimPciWrite>& sim_pci_writes();

// PWM controller registers by offset (0x00 INTREG ... 0x14 + 12n CtrlREG), brought up to the
// current time; and the port where the register block answers (0 while not enabled).
uint32_t sim_pwm_peek(uint32_t offset);
uint32_t sim_pwm_base();
// Whether channel's generator drives its output high now.
bool sim_pwm_output(int channel);

// GPIO latches and direction registers of port index 0..4 (0x78+i / 0x98+i).
uint8_t sim_gpio_latch(int index);
uint8_t sim_gpio_dir(int index);

// The resolved level of a pin's line (pin 0..31 = S1..S32) now.
bool sim_pin_level(int pin);

// ---- Trace ----------------------------------------------------------------------------------

struct SimEdge {
    uint64_t t_ns;
    bool level;
};
struct SimPosition {
    uint64_t t_ns;
    uint32_t position_us;
};
// Recording is on by default; kelvra-sim switches it off unless a trace file is asked for.
void simtrace_enable(bool on);
// The level of each pin when the trace started, and the time it started.
bool simtrace_initial(int pin);
uint64_t simtrace_start_ns();
const std::vector<SimEdge>& simtrace_edges(int pin);
const std::vector<SimPosition>& simtrace_positions(int pin);
// Writes the trace as a VCD file (one wire per pin S1..S32, one integer per servo position, in
// nanoseconds). Returns false when the file cannot be written.
bool simtrace_write_vcd(const char* path);

// Marks of the sound: where each stretch of sound is heard (a wire "sound"), and where each move
// the play engine starts begins (an integer "move" counting them). They are recorded and written
// only on a run with a speaker (--sim-audio), so other traces keep their signals.
void simtrace_move(uint64_t t_ns);
struct SimMark {
    uint64_t t_ns;
    uint32_t value;
};
const std::vector<SimMark>& simtrace_sound_marks();
const std::vector<SimMark>& simtrace_move_marks();

// ---- Speaker ----------------------------------------------------------------------------------
// The platform's speaker on the virtual timeline (see platform.h): a sound started at t is heard
// from t + SIMSPEAKER_DELAY_NS, frame after frame at the speaker's rate. Without a recording file
// asked for (simspeaker_enable(false), the default) there is no speaker: opening it fails.
inline constexpr uint64_t SIMSPEAKER_DELAY_NS = 25000000;
void simspeaker_enable(bool on);
bool simspeaker_open(uint32_t rate);
void simspeaker_close(uint64_t t_ns);
void simspeaker_start(uint64_t t_ns, const int16_t* samples, size_t frames, const char* name);
void simspeaker_pause(uint64_t t_ns, bool paused);
void simspeaker_stop(uint64_t t_ns);
bool simspeaker_heard(uint64_t t_ns, int64_t* frame);
// Writes what the speaker played from time 0 to the end of the run as a WAV file (16-bit, two
// channels, the speaker's rate), silence where nothing played. False when it cannot be written.
bool simspeaker_write_wav(const char* path);

// ---- Servo report -------------------------------------------------------------------------

// What the servos could not follow. Each move the play engine starts is a step; in a step each
// servo's valid pulses give the commanded speed (width change over time between pulses) and the
// lag (the width the previous pulse gave minus the servo's position when the next pulse ends).
// A servo lags when its lag is more than SIMREPORT_LAG_ALLOWANCE_US; it misses the step's frame
// when, as the step ends, it is further from its last width than a frame and the allowance.
// Recording is off until enabled; a board reset forgets every step.
inline constexpr int32_t SIMREPORT_LAG_ALLOWANCE_US = 20;
void simreport_enable(bool on);
// The channel a pin stands for in the program, shown beside the pin (e.g. "CH0 (left hip)"); an
// empty text shows the pin alone. Kept across board resets.
void simreport_name(int pin, const char* text);
// A move starts at t_ns and lasts time_ms: a new step begins.
void simreport_step(uint64_t t_ns, uint32_t time_ms);
// Writes the report (every step that has ended, and the step in progress) as a Markdown file;
// false when it cannot be written.
bool simreport_write(const char* path);

// ---- Scripted keys --------------------------------------------------------------------------

// A key script: "ms:KEY ms:KEY ...", virtual milliseconds since the script was set and key names
// (letters, digits, SPACE, ENTER, ESC, TAB, BACKSPACE, UP, DOWN, LEFT, RIGHT, HOME, END, PGUP,
// PGDN, INSERT, DELETE, F1..F12). On a malformed script returns false and says why in *error.
bool simkeys_set(const char* script, std::string* error);
bool simkeys_active();
// Console bytes of the script: keys without a character come as 0 or 0xE0 and the scan code.
// After the last key every read gives Esc. simkeys_getch waits (in virtual time) for the next key.
bool simkeys_kbhit();
// simkeys_kbhit(), but in real-time mode, with no key due, it sleeps until the next key is due or
// ns have passed, whichever comes first, and then looks again (without a second cost).
bool simkeys_kbhit_wait(uint64_t ns);
int simkeys_getch();
// simkeys_kbhit() as the wait of a loop that polls the keys once per pass (see "Waits of polling
// loops") and has nothing else due before t_ns: skips the passes that could not see the next key
// nor reach t_ns (real time: sleeps until the first of the two), then polls.
bool simkeys_kbhit_until(uint64_t t_ns);
// The virtual time at which the next scripted key is ready: 0 when one is now (or the script has
// ended, which reads as Esc).
uint64_t simkeys_next_ns();
// The script has run out and a read has given the Esc that follows its last key.
bool simkeys_ended();
void simkeys_clear();
