// The primitives the board library and the tool stand on. One header, two backends:
//   hw  (hw.cpp)          - the real board: Linux on x86, port rights granted by the kernel.
//   sim (sim/sim_backend.cpp) - every primitive is answered by the virtual board (sim/).
// The console reader (console_term.cpp) is shared by both.
#pragma once

#include <cstddef>
#include <cstdint>

// Asks for the rights a run that drives the board needs (the real board: port access), once,
// before that run opens, creates or empties anything. A refusal ends the process with one line on
// the error stream and exit status 1.
void plat_claim_board();

// I/O ports: the processor's IN and OUT on a 16-bit port number.
uint8_t inportb(uint16_t port);
uint16_t inportw(uint16_t port);
uint32_t inportl(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void outportw(uint16_t port, uint16_t value);
void outportl(uint16_t port, uint32_t value);

// The processor's interrupt flag: disable() masks maskable interrupts, enable() unmasks them.
void disable();
void enable();

// Monotonic 64-bit tick count at 1,193,180 ticks per second.
inline constexpr uint64_t UCLOCKS_PER_SEC = 1193180;
uint64_t uclock();

// Whole ticks in a time of `sec` seconds and `nsec` (< 1e9) nanoseconds. The two terms are
// formed apart so that no product leaves 64 bits, whatever the seconds.
constexpr uint64_t uclock_ticks(uint64_t sec, uint64_t nsec) {
    return sec * UCLOCKS_PER_SEC + nsec * UCLOCKS_PER_SEC / 1000000000u;
}

// Low 32 bits of the processor's time-stamp counter (CPU clock cycles).
uint32_t plat_tsc();

// Sleeps until shortly before the tick count reaches `tick` (not at all when it has) and gives the
// tick count on waking, which is never past `tick` by more than the sleep's own lateness. For a
// loop that polls the board for something not due before `tick`, called once per pass: the loop
// then confirms with a few polls. The real board sleeps in the kernel and wakes a little early;
// the virtual board moves its clock over the passes of the loop that could not have seen it.
uint64_t plat_sleep_until(uint64_t tick);

// Play runs at real-time priority, so that a sleeping engine wakes in time for the period it
// waits for: on raises the process (the real board: SCHED_FIFO at the readings' priority, memory
// locked), off puts back the scheduling it had.
void plat_play_priority(bool on);

// The play engine starts a move that lasts time_ms from now. The real board has nothing to do;
// the virtual board begins a step of its servo report there.
void plat_move_started(uint32_t time_ms);
// The program's name of the channel on a pin (e.g. "CH0 (left hip)"). The real board has nothing
// to do; the virtual board shows it beside the pin in its servo report.
void plat_pin_named(int32_t pin, const char* name);

// The speaker. It plays one sound at a time, 16-bit samples of two interleaved channels at the
// rate it was opened with, from a thread of its own (the real board) or on the virtual timeline:
// no call waits for the device. Opens it at `rate` frames a second; false when there is none (a
// build without sound, no device, or on the virtual board no --sim-audio file).
bool plat_speaker_open(uint32_t rate);
// Stops what plays and closes the speaker (nothing when it is not open).
void plat_speaker_close();
// Starts `frames` frames of `samples` in place of what played; `name` says which sound it is to the
// virtual board's report. The samples stay the caller's, and must stay, until the next start, stop
// or close.
void plat_speaker_start(const int16_t* samples, size_t frames, const char* name);
// Holds the sound where it is, or lets it go on.
void plat_speaker_pause(bool paused);
// Stops the sound at once.
void plat_speaker_stop();
// Whether a sound is started and not yet all heard (a paused one is); *frame is the frame of it
// coming out of the speaker now: the frames sent less the output's delay, negative while the
// first is still on its way.
bool plat_speaker_heard(int64_t* frame);

// Starts the console: keys are read without echo from now on, and Ctrl+C, SIGTERM, SIGHUP,
// SIGQUIT or a broken output pipe no longer end the process but make every later key read give
// Esc, so a run ends through its own shut-down. A write past the file-size limit fails instead of
// ending the process.
void console_start();
// One of those signals has come since the console started.
bool console_interrupted();
// The keys have run out (the end of standard input, or of a key script) and a read has given the
// Esc that stands for their end; every read gives Esc from now on. An Esc read while this is false
// was a key.
bool console_ended();

// Console keys without echo. kbhit(): a byte is waiting. getch(): the next byte, waiting for one;
// keys without a character arrive as a prefix byte 0 or 0xE0 followed by the PC scan code.
bool kbhit();
int getch();
// kbhit() for a caller with nothing else to do: when no byte is waiting it waits up to ms for
// one in real time (the real board, the virtual board held to the wall clock) instead of
// returning at once, so that an idle wait does not spin. In fast mode it never waits.
bool kbhit_wait(uint32_t ms);
// kbhit() for a loop with nothing due before the tick count reaches `tick` (UINT64_MAX: nothing
// due), called once per pass: waits for a key until then instead of returning at once, in real
// time and on scripted keys, whose times are known. Keys of a terminal in fast mode are polled once.
// A loop with events of its own gives the descriptor that signals them as wakeFd: input there
// ends the wait too (false when no key is waiting); the descriptor is not read.
bool kbhit_until(uint64_t tick, int wakeFd = -1);
