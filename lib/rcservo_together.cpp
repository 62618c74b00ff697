// Reading many feedback channels at once. Every servo answers on its own wire and one read of a
// GPIO data port sees eight wires, so the servos are measured together: their command pulses go
// out from their own generators in one burst (the generators time them, so no delay of the
// program can stretch one into a width a servo would obey), every line is released by one write
// of the pin-function register, and one polling loop over the data ports times each reply's rise
// and fall against one shared time base. The budgets, failures, denoising and retries of each
// channel are those of the one-channel reading (rcservo_feedback.cpp).
#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"

#include <algorithm>
#include <bit>

using namespace kelvra::detail;

namespace {

constexpr const char* OPERATION = "rcservo_ReadPositionsAtOnce";

// The shared time base: the generator of one channel of the round counts tenths of a microsecond
// (five ticks of the 50 MHz clock) from the release of the lines. Its longest count lasts 26.8 s,
// far beyond any round.
constexpr uint32_t BASE_COUNT = PWM_CTRL_COUNT;

// The one-channel reading starts counting a reply only once it has seen the rise and restarted
// its generator (a poll, then three read-modify-writes of the control register: about 4.5 us at
// the board's port speed); the servo types' offsets take that lag into account. This reading times the reply from its rise, so it takes
// the same lag off and reads the widths the one-channel reading reads.
constexpr uint64_t COUNT_START_LAG_NS = 4500;

constexpr int32_t PORTS = 4;

uint8_t bit_in_port(int32_t channel) { return static_cast<uint8_t>(1u << (channel % GPIO_PINS_PER_PORT)); }

// The channels of a mask that sit in GPIO port `port`, as bits of that port.
uint8_t port_bits(uint32_t mask, int32_t port) {
    return static_cast<uint8_t>(mask >> (port * GPIO_PINS_PER_PORT));
}

// One round measures a set of channels once each. A channel's reply in tenths of a microsecond
// of the time base, and the budgets it is timed against.
struct Reply {
    uint32_t rise = 0;
    uint32_t risePass = 0;
    uint32_t width = RCSERVO_NOPOS;
    uint32_t startLimit = 0;
    uint32_t widthLimit = 0;
};

struct Round {
    uint32_t channels;  // being measured
    bool fast;
    uint32_t released = 0;   // the channels whose lines were released after their command pulse
    int32_t base = -1;       // the channel whose generator is the time base
    uint32_t stuck = 0;      // channels whose generator did not finish in time
    bool lost = false;       // the time base did not count: the round gave up
    uint32_t ended = 0;      // channels whose reply ended (or ran too long): their lines driven low
    std::array<uint8_t, PORTS> dir{};  // direction registers as this round keeps them
    std::array<Reply, 32> reply{};
};

uint32_t time_now(const Round& r) { return BASE_COUNT - pwmdx_ReadPulseCount(r.base); }

// Starts a one-period train of `period` on the time base's generator (stopped, enabled) and
// waits for it: the time the lines are held as they are.
void hold(Round& r, bool (*set_pulse)(int32_t, uint32_t, uint32_t), uint32_t period) {
    if (r.lost || period < 2) return;
    set_pulse(r.base, period, 1);
    pwmdx_SetPulseCount(r.base, 1);
    if (!rcservo_wait_count0(r.base, OPERATION)) r.lost = true;
}

// Writes the round's direction registers of every port with channels.
void write_dirs(const Round& r) {
    for (int32_t port = 0; port < PORTS; ++port) {
        if (port_bits(r.channels, port) != 0) io_outpb(GPIO_dirPort[port], r.dir[port]);
    }
}

// The command pulses, high for the command and low for the gap, each timed by its own generator
// and all started in one burst: every generator is stopped (capture mode leaves it so), so setting
// its count starts its period. The starts come one read-modify-write (two port accesses) apart,
// so that the replies begin at points spread over the polling of their port and none is seen late
// for the read of the time base that dated the one before it. Once every pulse has ended, the
// lines that finished are released with one write.
void send_commands(Round& r, int32_t command) {
    for (uint32_t m = r.channels; m != 0; m &= m - 1) {
        const int32_t ch = std::countr_zero(m);
        const SVPARAM_t& p = RCSERVO_svParams[ch];
        rcservo_set_pulse(ch, p.cmdPulse[command] + p.fbCmdGap, p.cmdPulse[command]);
    }
    for (uint32_t m = r.channels; m != 0; m &= m - 1) pwmdx_SetPulseCount(std::countr_zero(m), 1);
    // The same period everywhere: the last one started ends last.
    const int32_t last = 31 - std::countl_zero(r.channels);
    if (!rcservo_wait_count0(last, OPERATION)) r.stuck |= 1u << last;
    for (uint32_t m = r.channels & ~r.stuck; m != 0; m &= m - 1) {
        const int32_t ch = std::countr_zero(m);
        if (pwmdx_ReadPulseCount(ch) != 0) r.stuck |= 1u << ch;
    }
    r.released = r.channels & ~r.stuck;
    if (r.released != 0) pwmdx_DisableMultiPin(r.released);
}

// The budgets of a channel in tenths of the time base.
uint32_t start_limit(int32_t ch) {
    const SVPARAM_t& p = RCSERVO_svParams[ch];
    return rcservo_start_budget(p) * p.fbSampleUnit;
}
uint32_t width_limit(int32_t ch) {
    const SVPARAM_t& p = RCSERVO_svParams[ch];
    return rcservo_width_budget(p) * p.fbSampleUnit;
}

// A channel's reply has ended (or run too long): in the fast variant its line is driven low at
// once by its GPIO output, whose latch bit the round has set to 0.
void end_replies(Round& r, int32_t port, uint8_t bits) {
    if (bits == 0) return;
    r.ended |= uint32_t{bits} << (port * GPIO_PINS_PER_PORT);
    if (!r.fast) return;
    r.dir[port] |= bits;
    io_outpb(GPIO_dirPort[port], r.dir[port]);
}

// The polling loop: each pass reads every data port that still holds a channel waiting for its
// reply or timing it, and nothing else, so that an edge is seen within one read of its port. A
// port read that shows an edge is followed at once by a read of the time base, which dates the
// edge: the same short delay for a rise and a fall, so that it falls out of the width. Every
// CHECK_PASSES passes the time base is read for the budgets of the channels without an edge.
constexpr uint32_t CHECK_PASSES = 32;

void time_replies(Round& r) {
    std::array<uint8_t, PORTS> waiting{};
    std::array<uint8_t, PORTS> replying{};
    uint64_t longest_ns = 0;
    for (int32_t port = 0; port < PORTS; ++port) waiting[port] = port_bits(r.released, port);
    for (uint32_t m = r.released; m != 0; m &= m - 1) {
        const int32_t ch = std::countr_zero(m);
        Reply& reply = r.reply[ch];
        reply.startLimit = start_limit(ch);
        reply.widthLimit = width_limit(ch);
        longest_ns = std::max<uint64_t>(longest_ns, uint64_t{reply.startLimit + reply.widthLimit} * NS_PER_TENTH);
    }
    const rcservo_deadline_t limit = rcservo_deadline_ns(rcservo_wait_limit_ns(longest_ns));
    for (uint32_t pass = 1;; ++pass) {
        bool watching = false;
        const bool check = pass % CHECK_PASSES == 0;
        // The limit is looked at before the time base is read, so that a loop held up past it
        // (the program not running) first ends the channels whose budgets have run out.
        const bool expired = check && rcservo_expired(limit);
        const uint32_t checked = check ? time_now(r) : 0;
        for (int32_t port = 0; port < PORTS; ++port) {
            if ((waiting[port] | replying[port]) == 0) continue;
            const uint8_t level = io_inpb(GPIO_port[port]);
            const uint8_t rose = waiting[port] & level;
            const uint8_t fell = replying[port] & static_cast<uint8_t>(~level);
            const uint32_t now = (rose | fell) != 0 ? time_now(r) : checked;
            uint8_t ended = fell;
            for (uint8_t bits = rose; bits != 0; bits &= bits - 1) {
                Reply& reply = r.reply[port * GPIO_PINS_PER_PORT + std::countr_zero(bits)];
                reply.rise = now;
                reply.risePass = pass;
            }
            for (uint8_t bits = fell; bits != 0; bits &= bits - 1) {
                Reply& reply = r.reply[port * GPIO_PINS_PER_PORT + std::countr_zero(bits)];
                // A reply seen high by one poll only is too short to be an answer.
                if (pass > reply.risePass + 1) reply.width = now - reply.rise;
            }
            if (check) {
                for (uint8_t bits = waiting[port] & static_cast<uint8_t>(~rose); bits != 0; bits &= bits - 1) {
                    const int32_t ch = port * GPIO_PINS_PER_PORT + std::countr_zero(bits);
                    if (now >= r.reply[ch].startLimit)
                        waiting[port] &= static_cast<uint8_t>(~bit_in_port(ch));  // no reply
                }
                for (uint8_t bits = replying[port] & level; bits != 0; bits &= bits - 1) {
                    const int32_t ch = port * GPIO_PINS_PER_PORT + std::countr_zero(bits);
                    if (now - r.reply[ch].rise >= r.reply[ch].widthLimit) ended |= bit_in_port(ch);  // too long
                }
            }
            waiting[port] &= static_cast<uint8_t>(~rose);
            replying[port] = static_cast<uint8_t>((replying[port] & ~ended) | rose);
            end_replies(r, port, ended);
            watching = watching || (waiting[port] | replying[port]) != 0;
        }
        if (!watching) return;
        if (expired) {
            for (int32_t port = 0; port < PORTS; ++port) {
                for (uint8_t bits = waiting[port] | replying[port]; bits != 0; bits &= bits - 1)
                    rcservo_warn_timeout(OPERATION, port * GPIO_PINS_PER_PORT + std::countr_zero(bits));
            }
            r.lost = true;
            return;
        }
    }
}

// Normal variant: wait for the servos to let their lines go high again, leave them released for
// the longest idle time, then hold them low for the longest low time. A line that does not come
// back within fbMaxWidth fails its channel.
void reset_lines_normal(Round& r) {
    uint32_t idle = 0;
    uint32_t low = 0;
    uint32_t longest = 0;
    uint32_t answered = 0;
    for (uint32_t m = r.channels; m != 0; m &= m - 1) {
        const int32_t ch = std::countr_zero(m);
        const SVPARAM_t& p = RCSERVO_svParams[ch];
        idle = std::max(idle, p.lineIdleTime);
        low = std::max(low, p.lineLowTime);
        if (r.reply[ch].width == RCSERVO_NOPOS) continue;
        answered |= 1u << ch;
        longest = std::max(longest, p.fbMaxWidth);
    }
    const rcservo_deadline_t limit = rcservo_deadline_ns(uint64_t{longest} * NS_PER_US);
    uint32_t low_lines = answered;
    while (low_lines != 0) {
        for (int32_t port = 0; port < PORTS; ++port) {
            if (port_bits(low_lines, port) == 0) continue;
            low_lines &= ~(uint32_t{io_inpb(GPIO_port[port])} << (port * GPIO_PINS_PER_PORT));
        }
        if (low_lines != 0 && rcservo_expired(limit)) {
            for (uint32_t m = low_lines; m != 0; m &= m - 1) {
                const int32_t ch = std::countr_zero(m);
                rcservo_warn_timeout(OPERATION, ch);
                r.reply[ch].width = RCSERVO_NOPOS;
            }
            break;
        }
    }
    hold(r, rcservo_set_pulse, idle + LINE_WAIT_EXTRA_US);
    for (int32_t port = 0; port < PORTS; ++port) r.dir[port] |= port_bits(r.channels, port);
    write_dirs(r);
    hold(r, rcservo_set_pulse, low + LINE_WAIT_EXTRA_US);
}

// The width of a timed reply in sample periods (to the nearest) plus fbOffset.
uint32_t reply_width(const SVPARAM_t& p, uint32_t tenths) {
    const uint64_t ns = uint64_t{tenths} * NS_PER_TENTH;
    const uint64_t sample_ns = uint64_t{p.fbSampleUnit} * NS_PER_TENTH;
    const uint64_t counted = ns > COUNT_START_LAG_NS ? (ns - COUNT_START_LAG_NS + sample_ns / 2) / sample_ns : 0;
    return static_cast<uint32_t>(counted) + static_cast<uint32_t>(p.fbOffset);
}

// One measurement of every channel of the mask, all with the same command pulse and line reset.
// The widths go to `widths`, RCSERVO_NOPOS where a channel failed.
void measure_round(uint32_t channels, int32_t command, bool fast, uint32_t widths[32]) {
    Round r{channels, fast};
    io_DisableIRQ();
    // The GPIO latches of the pins low, so that making a pin an output drives its line low at once.
    for (int32_t port = 0; port < PORTS; ++port) {
        const uint8_t bits = port_bits(channels, port);
        if (bits == 0) continue;
        io_outpb(GPIO_port[port], io_inpb(GPIO_port[port]) & static_cast<uint8_t>(~bits));
        r.dir[port] = io_inpb(GPIO_dirPort[port]);
    }
    send_commands(r, command);
    if (r.released != 0) {
        r.base = std::countr_zero(r.released);
        rcservo_set_pulse_50mhz(r.base, TICKS_50MHZ_PER_TENTH, 1);
        pwmdx_SetPulseCount(r.base, BASE_COUNT);
        time_replies(r);
        // The time base stops (enabled, count 0) before it serves as the timer of the holds.
        pwmdx_DisablePWM(r.base);
        pwmdx_SetPulseCount(r.base, 0);
        pwmdx_EnablePWM(r.base);
        if (!fast) {
            reset_lines_normal(r);
        } else if (r.ended != 0) {
            uint32_t guard = 0;
            for (uint32_t m = r.ended; m != 0; m &= m - 1)
                guard = std::max(guard, RCSERVO_svParams[std::countr_zero(m)].fbGuardTime);
            hold(r, rcservo_set_pulse_10mhz, TENTHS_PER_US * guard);
        }
        if (r.lost) pwmdx_SetPulseCount(r.base, 0);
    }
    for (uint32_t m = r.stuck; m != 0; m &= m - 1) pwmdx_SetPulseCount(std::countr_zero(m), 0);
    pwmdx_EnableMultiPin(channels);
    for (int32_t port = 0; port < PORTS; ++port) r.dir[port] &= static_cast<uint8_t>(~port_bits(channels, port));
    write_dirs(r);
    io_EnableIRQ();

    for (uint32_t m = channels; m != 0; m &= m - 1) {
        const int32_t ch = std::countr_zero(m);
        const uint32_t width = r.reply[ch].width;
        const bool failed = width == RCSERVO_NOPOS || r.lost || (r.stuck & (1u << ch)) != 0;
        widths[ch] = failed ? RCSERVO_NOPOS : reply_width(RCSERVO_svParams[ch], width);
    }
}

// One channel's reading over the rounds: its samples and failures so far.
struct Reading {
    std::array<uint32_t, RCSERVO_MAX_DN_SAMPLES> samples{};
    uint32_t taken = 0;
    uint32_t failures = 0;
    bool done = false;
    uint32_t result = RCSERVO_NOPOS;
};

// Takes one measurement into a channel's reading: the robust reading ends at its first success,
// the denoised one with its dnSamples-th sample (the median); both fail at failLimit failures.
void take(Reading& reading, int32_t ch, uint32_t width) {
    const SVPARAM_t& p = RCSERVO_svParams[ch];
    if (width == RCSERVO_NOPOS) {
        reading.done = ++reading.failures >= p.failLimit;
        return;
    }
    reading.samples[reading.taken++] = rcservo_clamp_width(p, width);
    const bool denoise = (p.readMode & RCSERVO_READ_DENOISE) != 0;
    const uint32_t wanted = std::clamp<uint32_t>(p.dnSamples, 1, RCSERVO_MAX_DN_SAMPLES);
    if (denoise && reading.taken < wanted) return;
    InsertionSort(reading.samples.data(), static_cast<int32_t>(reading.taken));
    reading.result = reading.samples[reading.taken / 2];
    reading.done = true;
}

// Channels read in one round need the same command period (their lines are released together)
// and the same line reset.
bool same_round(int32_t a, int32_t b, int32_t command) {
    const SVPARAM_t& p = RCSERVO_svParams[a];
    const SVPARAM_t& q = RCSERVO_svParams[b];
    return p.cmdPulse[command] == q.cmdPulse[command] && p.fbCmdGap == q.fbCmdGap &&
           (p.readMode & RCSERVO_READ_FAST) == (q.readMode & RCSERVO_READ_FAST);
}

}  // namespace

void rcservo_ReadPositionsAtOnce(uint32_t mask, int32_t command, uint32_t widths[32]) {
    uint32_t wanted = rcservo_feedback_channels(mask);
    for (int32_t ch = 0; ch < 32; ++ch) widths[ch] = (wanted & (1u << ch)) != 0 ? RCSERVO_NOPOS : 0;
    if (wanted == 0 || !rcservo_reading_mode_ok(command, OPERATION)) return;
    for (uint32_t m = wanted; m != 0; m &= m - 1) {
        if (RCSERVO_svParams[std::countr_zero(m)].fbSampleUnit == 0) wanted &= ~(m & -m);  // never given reading parameters
    }
    std::array<Reading, 32> readings{};
    while (wanted != 0) {
        const int32_t first = std::countr_zero(wanted);
        uint32_t group = 0;
        for (uint32_t m = wanted; m != 0; m &= m - 1) {
            if (same_round(first, std::countr_zero(m), command)) group |= m & -m;
        }
        const bool fast = (RCSERVO_svParams[first].readMode & RCSERVO_READ_FAST) != 0;
        // The channels that have not failed are measured together; one that has failed is then
        // measured on its own, once the others are done, so its retries hold none of them back.
        uint32_t failed = 0;
        for (uint32_t pending = group; pending != 0;) {
            const uint32_t together = pending & ~failed;
            const uint32_t measured = together != 0 ? together : pending & -pending;
            uint32_t round[32];
            measure_round(measured, command, fast, round);
            for (uint32_t m = measured; m != 0; m &= m - 1) {
                const int32_t ch = std::countr_zero(m);
                if (round[ch] == RCSERVO_NOPOS) failed |= 1u << ch;
                take(readings[ch], ch, round[ch]);
                if (readings[ch].done) {
                    pending &= ~(1u << ch);
                    widths[ch] = readings[ch].result;
                }
            }
        }
        wanted &= ~group;
    }
}
