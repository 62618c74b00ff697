// Pulse shapes and the bounded waits of the servo library.
#include "lib/common.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>

using namespace kelvra::detail;

namespace {
constexpr uint64_t WAIT_MARGIN_NS = 1000000;  // 1 ms beyond twice the expected time

// The play engine's waits for the end of a period sleep until shortly before it. The channels of
// one send begin their periods when they are written, after the stop before the send ended and
// within SEND_ALLOWANCE_NS of it. The engine wakes WAKE_MARGIN_NS before the earliest end that
// allows, and earlier by what the board's PWM clock and its tick counter may drift apart (1/4096,
// about 244 ppm) since the periods began; the reads that confirm the end cover the send's own
// time. (How long after the stop the last channel began differs from channel to channel, so no
// one lag learned from the last ends can be added safely.)
constexpr uint64_t SEND_ALLOWANCE_NS = 1000000;
// A caller that begins an update at the tick rcservo_NextSend gives may wake up late by this much
// and still stop the periods in time (a loaded host, a kernel without real-time latency).
constexpr uint64_t CALLER_LATENESS_NS = 2000000;
constexpr uint64_t WAKE_MARGIN_NS = 3000;
constexpr uint64_t DRIFT_SHIFT = 12;

struct PeriodClock {
    uint64_t last = 0;        // the tick count the library read last
    bool stopped = false;     // the last wait for a period end ended, at tick `end` or later
    uint64_t end = 0;
    bool known = false;       // the running periods began at tick `from` or at most a send later
    uint64_t from = 0;
};
PeriodClock PERIOD;

void note_period(int32_t channel, uint64_t period_ns) {
    if (channel >= 0 && channel <= 31) RCSERVO_periodNs[channel] = period_ns;
}

uint64_t read_clock() { return PERIOD.last = uclock(); }

// A tick count in nanoseconds, rounded down, and back.
uint64_t ticks_ns(uint64_t ticks) {
    return ticks / UCLOCKS_PER_SEC * 1000000000u + ticks % UCLOCKS_PER_SEC * 1000000000u / UCLOCKS_PER_SEC;
}
uint64_t ns_ticks(uint64_t ns) { return uclock_ticks(ns / 1000000000u, ns % 1000000000u); }

uint64_t drift(uint64_t ns) { return ns >> DRIFT_SHIFT; }

// Where the pending channels' current periods end, seen at tick `now`: the earliest and the latest
// of their first period ends (in ns) whose window of a send is not over; 0 and 0 when the engine
// does not know.
std::pair<uint64_t, uint64_t> period_ends(uint32_t pending, uint64_t now) {
    if (!PERIOD.known) return {0, 0};
    const uint64_t from = ticks_ns(PERIOD.from);
    const uint64_t at = ticks_ns(now);
    uint64_t earliest = UINT64_MAX;
    uint64_t latest = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(pending, ch)) continue;
        // Past a thousand periods the two clocks may have drifted apart by a good part of one.
        const uint64_t period = RCSERVO_periodNs[ch];
        if (period == 0 || at - from > 1000 * period) return {0, 0};
        uint64_t j = at > from + period ? (at - from) / period - 1 : 0;
        while (j == 0 || from + j * period + SEND_ALLOWANCE_NS + drift(j * period) <= at) ++j;
        earliest = std::min(earliest, from + j * period);
        latest = std::max(latest, from + j * period);
    }
    return {latest == 0 ? 0 : earliest, latest};
}

// The tick to sleep until for periods that end at `ends` (ns) at the earliest.
uint64_t wake_tick(uint64_t ends) {
    const uint64_t from = ticks_ns(PERIOD.from);
    const uint64_t early = WAKE_MARGIN_NS + drift(ends - from);
    return ns_ticks(ends > from + early ? ends - early : from);
}
}  // namespace

namespace kelvra::detail {

rcservo_deadline_t rcservo_deadline_ns(uint64_t ns) {
    // Ticks of 1,193,180 per second, rounded up; limits are far below the point of overflow.
    const uint64_t us = std::min<uint64_t>(ns / 1000 + 1, uint64_t{1} << 43);
    return {read_clock() + (us * UCLOCKS_PER_SEC + 999999) / 1000000};
}

bool rcservo_expired(rcservo_deadline_t deadline) { return read_clock() > deadline.tick; }

uint64_t rcservo_stop_tick(uint64_t due) {
    // Channels of shorter periods end theirs first: the stop must reach each before its end.
    const uint64_t ends = period_ends(RCSERVO_validChannels, due).first;
    if (ends == 0) return due;
    // The stop's writes take well under a send's allowance, the caller may wake up late, and the
    // clocks drift as they may.
    const uint64_t early = SEND_ALLOWANCE_NS + CALLER_LATENESS_NS + drift(ends - ticks_ns(PERIOD.from));
    return std::max(due, ns_ticks(ends > early ? ends - early : 0));
}

void rcservo_periods_started(bool after_stop) {
    PERIOD.known = after_stop && PERIOD.stopped;
    PERIOD.from = PERIOD.end;
    PERIOD.stopped = false;
}

// Each pass reads the flags and the clock, as a spinning wait does; a pass that finds the periods
// still running sleeps until shortly before they can end, when the engine knows when they began.
bool rcservo_wait_periods_end(uint32_t running, uint64_t limit_ns, const char* operation) {
    PERIOD.stopped = false;
    const rcservo_deadline_t deadline = rcservo_deadline_ns(limit_ns);
    uint32_t flags = 0;
    while ((flags = pwmdx_ReadMultiFLAG(running)) != running) {
        if (rcservo_expired(deadline)) {
            const uint32_t late = running & ~pwmdx_ReadMultiFLAG(running);
            for (int32_t ch = 0; ch < 32; ++ch) {
                if (bit(late, ch)) rcservo_warn_timeout(operation, ch);
            }
            return false;
        }
        const uint64_t ends = period_ends(running & ~flags, PERIOD.last).second;
        if (ends == 0) continue;
        const uint64_t wake = wake_tick(ends);
        if (wake > PERIOD.last) PERIOD.last = plat_sleep_until(wake);
    }
    // The last clock reading came before the flags were seen set: the periods ended after it.
    PERIOD.end = PERIOD.last;
    PERIOD.stopped = true;
    return true;
}

void rcservo_warn_timeout(const char* operation, int32_t channel) {
    errmsg("WARNING: %s() gives up waiting for channel %d!\n", operation, channel);
}

bool rcservo_set_pulse(int32_t channel, uint32_t period, uint32_t duty) {
    if (!pwm_SetPulse(channel, period, duty)) return false;
    note_period(channel, uint64_t{period} * NS_PER_US);
    return true;
}

bool rcservo_set_pulse_50mhz(int32_t channel, uint32_t period, uint32_t duty) {
    if (!pwm_SetPulse_50MHZ(channel, period, duty)) return false;
    note_period(channel, uint64_t{period} * NS_PER_TICK_50MHZ);
    return true;
}

bool rcservo_set_pulse_10mhz(int32_t channel, uint32_t period, uint32_t duty) {
    if (!pwm_SetPulse_10MHZ(channel, period, duty)) return false;
    note_period(channel, uint64_t{period} * NS_PER_TENTH);
    return true;
}

uint64_t rcservo_wait_limit_ns(uint64_t expected_ns) { return 2 * expected_ns + WAIT_MARGIN_NS; }

uint64_t rcservo_period_limit_ns(int32_t channel) {
    return rcservo_wait_limit_ns(RCSERVO_periodNs[static_cast<uint32_t>(channel) & 31]);
}

bool rcservo_wait_count0(int32_t channel, const char* operation) {
    const rcservo_deadline_t deadline = rcservo_deadline_ns(rcservo_period_limit_ns(channel));
    while (pwmdx_ReadPulseCount(channel) != 0) {
        // A wait held up past its limit (the program not running) looks once more before it
        // gives up.
        if (rcservo_expired(deadline) && pwmdx_ReadPulseCount(channel) != 0) {
            rcservo_warn_timeout(operation, channel);
            return false;
        }
    }
    return true;
}

}  // namespace kelvra::detail
