// The Linux console reader behind the platform's kbhit()/getch(), shared by both backends.
//
// On a terminal: raw, non-echoing input; the escape sequences of the cursor, editing and function
// keys come out in the PC two-byte form (prefix 0 or 0xE0, then the scan code), a lone Esc is told
// from a sequence by a short timeout, DEL (what terminals send for Backspace) comes out as 0x08,
// and keys with no meaning for the tool come out as the two-byte key 0 0 (scan code 0 is
// translated to nothing). Any other input is passed on byte by
// byte, and its end reads as Esc. SIGTSTP stops the program with the terminal restored, and the
// time it stays stopped is counted, as is the time of a SIGSTOP. After SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE every read
// gives Esc, so the program ends through its own shut-down; SIGXFSZ is ignored, so a write past
// the file-size limit fails instead. The terminal's settings are restored on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Opens /dev/null on each of standard input, output and error that is closed, so that no file
// the program opens later takes its number: console text would go into it, and a key read would
// take its bytes. Called first thing in a run.
void term_fill_std_fds();

// Takes the console over: the signal handlers and, on a terminal, its raw mode. Called again, it
// does nothing. The readers below start it themselves when needed.
void term_start();
// Nanoseconds the program has spent stopped since the console started: by SIGTSTP (Ctrl+Z, until
// it was continued), and by stops no handler sees (SIGSTOP), which the first call after their
// SIGCONT finds as a jump of the clock since the call before beyond one update of the play engine
// (10 ms). The clocks a run keeps time by call it at each reading and leave the time out, so that
// a motion resumes where it stopped, as after a pause. A system suspend stops the monotonic clock
// itself.
uint64_t term_stopped_ns();
// A time of the clock in nanoseconds.
inline uint64_t timespec_ns(const timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A byte is waiting (or the input has ended, or the run was interrupted); with nothing waiting
// it waits up to ms for a byte (or the end of the input, or an interrupt) before it answers.
bool term_kbhit_wait(int ms);
// The same with the limit in nanoseconds (-1: none); input on wakeFd (unless -1) ends the wait too,
// unread.
bool term_kbhit_wait_ns(int64_t ns, int wakeFd = -1);
// The next byte, waiting for one.
int term_getch();
// The input has ended and that end has been read (as Esc).
bool term_ended();

// Decoding of the bytes that followed an Esc on a terminal.
inline constexpr int TERM_SEQ_MORE = -1;  // the bytes begin a longer sequence
inline constexpr size_t TERM_SEQ_MAX = 16;  // a longer sequence is dropped as one ignored key

// Returns TERM_SEQ_MORE, or the number of bytes that belong to the key: 0 when the Esc stands
// alone (the bytes are the next keys), otherwise *scan is the PC scan code (0: a key the tool
// ignores, such as a shifted function key or an Alt combination).
int term_decode_escape(const uint8_t* bytes, size_t count, uint8_t* scan);
