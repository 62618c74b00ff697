// The console reader on Linux: terminal set-up and restore, escape-sequence translation, and the
// Esc that ends every wait after an interrupt or the end of the input.
#include "platform/console_term.h"

#include "platform/pc_keys.h"
#include "platform/platform.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t BACKSPACE = 0x08;
constexpr int ESC_TIMEOUT_MS = 100;  // a sequence arrives at once; a lone Esc has nothing after it

// The key of "Esc [ n ~".
uint8_t tilde_key(int n) {
    switch (n) {
    case 1: case 7: return PC_SC_HOME;
    case 2: return PC_SC_INSERT;
    case 3: return PC_SC_DELETE;
    case 4: case 8: return PC_SC_END;
    case 5: return PC_SC_PGUP;
    case 6: return PC_SC_PGDN;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(PC_SC_F1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(PC_SC_F1 + 5 + n - 17);
    case 23: return PC_SC_F11;
    case 24: return PC_SC_F12;
    default: return PC_SC_NONE;
    }
}

// The key of "Esc [ x" or "Esc O x" for a final letter x.
uint8_t letter_key(uint8_t final) {
    switch (final) {
    case 'A': return PC_SC_UP;
    case 'B': return PC_SC_DOWN;
    case 'C': return PC_SC_RIGHT;
    case 'D': return PC_SC_LEFT;
    case 'H': return PC_SC_HOME;
    case 'F': return PC_SC_END;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(PC_SC_F1 + final - 'P');
    default: return PC_SC_NONE;
    }
}

// The numeric parameters of a sequence: "n" or "n;m" (m > 1 is a Shift, Alt or Ctrl modifier).
struct SEQ_PARAMS {
    int first;      // -1 when absent
    bool plain;     // only digits and at most one ';', and no modifier
};

SEQ_PARAMS parse_params(const uint8_t* bytes, size_t count) {
    SEQ_PARAMS params{-1, true};
    int field = 0;
    int modifier = -1;
    for (size_t i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        if (b == ';') {
            field++;
        } else if (b >= '0' && b <= '9') {
            int& value = field == 0 ? params.first : modifier;
            if (value < 0) value = 0;
            if (value < 1000) value = value * 10 + (b - '0');
        } else {
            params.plain = false;
        }
    }
    if (field > 1 || modifier > 1) params.plain = false;
    return params;
}

}  // namespace

int term_decode_escape(const uint8_t* bytes, size_t count, uint8_t* scan) {
    *scan = PC_SC_NONE;
    if (count == 0) return TERM_SEQ_MORE;
    uint8_t lead = bytes[0];
    if (lead == ESC) return 0;                // Esc Esc: the first one stands alone
    if (lead != '[' && lead != 'O') return 1;  // Alt and a key
    if (count == 1) return TERM_SEQ_MORE;
    if (lead == '[' && bytes[1] == '[') {      // Linux console: F1 to F5 as Esc [ [ A to E
        if (count == 2) return TERM_SEQ_MORE;
        if (bytes[2] >= 'A' && bytes[2] <= 'E') *scan = static_cast<uint8_t>(PC_SC_F1 + bytes[2] - 'A');
        return 3;
    }
    size_t i = 1;
    while (i < count && bytes[i] >= 0x20 && bytes[i] <= 0x3F) i++;  // parameters, intermediates
    if (i == count) return count >= TERM_SEQ_MAX ? static_cast<int>(count) : TERM_SEQ_MORE;
    uint8_t final = bytes[i];
    if (final < 0x40 || final > 0x7E) return static_cast<int>(i);  // broken off: drop what came
    SEQ_PARAMS params = parse_params(bytes + 1, i - 1);
    if (params.plain) {
        if (lead == '[' && final == '~')
            *scan = tilde_key(params.first);
        else if (params.first <= 1)
            *scan = letter_key(final);
    }
    return static_cast<int>(i + 1);
}

namespace {

enum : int { RAW_TIMEOUT = -1, RAW_END = -2, RAW_QUIT = -3 };

// Module state. The flags that signal handlers touch are sig_atomic_t.
volatile sig_atomic_t TERM_quit = 0;  // an ending signal came: every read gives Esc
volatile sig_atomic_t TERM_raw = 0;   // the terminal is in the reader's mode
int TERM_wakeFd[2] = {-1, -1};        // written by the interrupt handler to end a wait at once
// Time spent stopped (Ctrl+Z until fg), written by the stop handler; the count is odd while the
// handler changes the total, and changes with it, so that a reader can tell a torn read.
volatile sig_atomic_t TERM_stopChanges = 0;
volatile uint64_t TERM_stoppedNs = 0;
volatile sig_atomic_t TERM_continues = 0;  // SIGCONTs come so far
// Stops that no handler saw (SIGSTOP, a debugger, a supervisor) are found at the first look at the
// clock after the SIGCONT that ended them: as the running time's jump since the look before, when
// it is beyond one update's budget of the play engine (a motion in progress looks far more often).
constexpr uint64_t UPDATE_BUDGET_NS = 10'000'000;
uint64_t TERM_unseenStopsNs = 0;
uint64_t TERM_lastRunningNs = 0;  // the running time at the last look; 0 before the first
sig_atomic_t TERM_continuesSeen = 0;
bool TERM_started = false;
bool TERM_isTty = false;
bool TERM_ended = false;              // the input has ended
termios TERM_saved{};
termios TERM_rawMode{};
std::array<uint8_t, TERM_SEQ_MAX> TERM_pending{};  // bytes read but not yet translated
size_t TERM_pendingCount = 0;
std::array<uint8_t, 2> TERM_out{};                 // the translated bytes of one key
size_t TERM_outHead = 0;
size_t TERM_outCount = 0;

void restore_terminal() {
    if (TERM_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &TERM_saved);
        TERM_raw = 0;
    }
}

void on_interrupt(int) {
    int savedErrno = errno;
    TERM_quit = 1;
    if (TERM_wakeFd[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t written = write(TERM_wakeFd[1], &byte, 1);
    }
    errno = savedErrno;
}

void on_fatal(int sig) {
    restore_terminal();
    raise(sig);  // installed with SA_RESETHAND | SA_NODEFER: the default action now
}

bool install(int sig, void (*handler)(int), int flags, bool onlyOverDefault) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0) return false;
    if (old.sa_handler == SIG_IGN) return false;
    if (onlyOverDefault && ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)) return false;
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return sigaction(sig, &action, nullptr) == 0;
}

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return timespec_ns(ts);
}

// Ctrl+Z: give the shell its terminal back while stopped, take it again when continued, and
// count the time in between.
void on_stop(int) {
    int savedErrno = errno;
    bool wasRaw = TERM_raw != 0;
    const uint64_t stoppedAt = monotonic_ns();
    restore_terminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    TERM_stopChanges = TERM_stopChanges + 1;
    TERM_stoppedNs = TERM_stoppedNs + (monotonic_ns() - stoppedAt);
    TERM_stopChanges = TERM_stopChanges + 1;
    install(SIGTSTP, on_stop, SA_RESTART, false);
    if (wasRaw && tcsetattr(STDIN_FILENO, TCSANOW, &TERM_rawMode) == 0) TERM_raw = 1;
    errno = savedErrno;
}

void on_continue(int) { TERM_continues = TERM_continues + 1; }

}  // namespace

void term_start() {
    if (TERM_started) return;
    TERM_started = true;
    if (pipe2(TERM_wakeFd, O_NONBLOCK | O_CLOEXEC) != 0) TERM_wakeFd[0] = TERM_wakeFd[1] = -1;
    // A dropped session (SIGHUP), SIGQUIT and an output pipe whose reader has gone (SIGPIPE: the
    // write fails too) end the run like Ctrl+C. A file grown past the size limit fails its write
    // (EFBIG) instead of killing the process, so the writer can report it and shut down.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) install(sig, on_interrupt, 0, false);
    install(SIGXFSZ, SIG_IGN, 0, true);
    install(SIGTSTP, on_stop, SA_RESTART, true);
    install(SIGCONT, on_continue, SA_RESTART, true);

    TERM_isTty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &TERM_saved) == 0;
    if (!TERM_isTty) return;
    TERM_rawMode = TERM_saved;
    TERM_rawMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    TERM_rawMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    TERM_rawMode.c_cc[VMIN] = 1;
    TERM_rawMode.c_cc[VTIME] = 0;
    atexit(restore_terminal);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU})
        install(sig, on_fatal, SA_RESETHAND | SA_NODEFER, true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &TERM_rawMode) == 0) TERM_raw = 1;
}

namespace {

// Empties the wake pipe, which has done its work once the interrupt flag is seen, so that it can
// never stay readable and turn a wait into a spin.
void drain_wake_pipe() {
    char bytes[64];
    while (TERM_wakeFd[0] >= 0 && read(TERM_wakeFd[0], bytes, sizeof bytes) > 0) {
    }
}

// The next input byte, waiting at most timeoutMs (-1: no limit).
int next_raw(int timeoutMs) {
    if (TERM_pendingCount > 0) {
        int byte = TERM_pending[0];
        TERM_pendingCount--;
        memmove(TERM_pending.data(), TERM_pending.data() + 1, TERM_pendingCount);
        return byte;
    }
    for (;;) {
        if (TERM_ended) return RAW_END;
        if (TERM_quit) return RAW_QUIT;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {TERM_wakeFd[0], POLLIN, 0}};
        int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            TERM_ended = true;
            continue;
        }
        if (ready == 0) return RAW_TIMEOUT;
        if (fds[1].revents != 0) {  // the interrupt flag is set: the next pass returns
            drain_wake_pipe();
            continue;
        }
        uint8_t byte = 0;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        TERM_ended = true;
    }
}

// Puts bytes taken by next_raw back in front. They never overflow the buffer: a sequence reads
// from the input only once the buffer is empty, and gives back at most what it took.
void unread(const uint8_t* bytes, size_t count) {
    memmove(TERM_pending.data() + count, TERM_pending.data(), TERM_pendingCount);
    memcpy(TERM_pending.data(), bytes, count);
    TERM_pendingCount += count;
}

void put_key(uint8_t first, uint8_t second) {
    TERM_out = {first, second};
    TERM_outHead = 0;
    TERM_outCount = 2;
}

void put_byte(uint8_t byte) {
    TERM_out[0] = byte;
    TERM_outHead = 0;
    TERM_outCount = 1;
}

void put_scan(uint8_t scan) {
    put_key(pc_key_prefix(scan), scan);
}

// The bytes after an Esc on a terminal: a sequence, another key, or nothing (a lone Esc).
void translate_escape() {
    std::array<uint8_t, TERM_SEQ_MAX> seq{};
    size_t count = 0;
    for (;;) {
        int byte = next_raw(ESC_TIMEOUT_MS);
        if (byte < 0) {
            if (count == 0)
                put_byte(ESC);
            else
                put_scan(PC_SC_NONE);  // a sequence cut short
            return;
        }
        seq[count++] = static_cast<uint8_t>(byte);
        uint8_t scan = PC_SC_NONE;
        int used = term_decode_escape(seq.data(), count, &scan);
        if (used == TERM_SEQ_MORE) {
            if (count < seq.size()) continue;
            used = static_cast<int>(count);
        }
        if (used == 0)
            put_byte(ESC);
        else
            put_scan(scan);
        unread(seq.data() + used, count - static_cast<size_t>(used));
        return;
    }
}

void translate_next() {
    int byte = next_raw(-1);
    if (byte < 0) {
        put_byte(ESC);
    } else if (!TERM_isTty) {
        put_byte(static_cast<uint8_t>(byte));
    } else if (byte == ESC) {
        translate_escape();
    } else if (pc_key_is_prefix(byte)) {
        put_scan(PC_SC_NONE);  // a terminal byte that would read as a two-byte prefix
    } else if (byte == DEL) {
        put_byte(BACKSPACE);  // terminals send DEL for Backspace
    } else {
        put_byte(static_cast<uint8_t>(byte));
    }
}

}  // namespace

void term_fill_std_fds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the closed one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

bool term_ended() { return TERM_ended; }

uint64_t term_stopped_ns() {
    for (;;) {
        const sig_atomic_t continues = TERM_continues;
        const sig_atomic_t before = TERM_stopChanges;
        const uint64_t counted = TERM_stoppedNs;
        uint64_t running = monotonic_ns() - counted - TERM_unseenStopsNs;
        // A stop or a continue in between: look again.
        if (before != TERM_stopChanges || before % 2 != 0 || continues != TERM_continues) continue;
        if (continues != TERM_continuesSeen) {
            TERM_continuesSeen = continues;
            const uint64_t jump = running - TERM_lastRunningNs;
            if (TERM_lastRunningNs != 0 && static_cast<int64_t>(jump) > static_cast<int64_t>(UPDATE_BUDGET_NS)) {
                TERM_unseenStopsNs += jump;
                running -= jump;
            }
        }
        TERM_lastRunningNs = running;
        return counted + TERM_unseenStopsNs;
    }
}

bool console_interrupted() { return TERM_quit != 0; }

bool term_kbhit_wait(int ms) { return term_kbhit_wait_ns(ms < 0 ? -1 : int64_t{ms} * 1000000); }

bool term_kbhit_wait_ns(int64_t ns, int wakeFd) {
    term_start();
    if (TERM_quit || TERM_ended || TERM_outCount > 0 || TERM_pendingCount > 0) return true;
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {TERM_wakeFd[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    int ready = 0;
    while ((ready = ppoll(fds, wakeFd < 0 ? 2 : 3, ns < 0 ? nullptr : &limit, nullptr)) < 0 && errno == EINTR) {}
    if (ready > 0 && fds[1].revents != 0) drain_wake_pipe();
    return TERM_quit || (ready > 0 && fds[0].revents != 0);
}

int term_getch() {
    term_start();
    if (TERM_quit) return ESC;
    if (TERM_outCount == 0) translate_next();
    if (TERM_quit) return ESC;
    int byte = TERM_out[TERM_outHead++];
    TERM_outCount--;
    return byte;
}
