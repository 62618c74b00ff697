// Pulse shapes and the bounded waits of the servo library.
#include "lib/common.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"

#include <algorithm>

namespace {
constexpr uint64_t WAIT_MARGIN_NS = 1000000;  // 1 ms beyond twice the expected time

void note_period(int32_t channel, uint64_t period_ns) {
    if (channel >= 0 && channel <= 31) RCSERVO_periodNs[channel] = period_ns;
}
}  // namespace

rcservo_deadline_t rcservo_deadline_ns(uint64_t ns) {
    // Ticks of 1,193,180 per second, rounded up; limits are far below the point of overflow.
    const uint64_t us = std::min<uint64_t>(ns / 1000 + 1, uint64_t{1} << 43);
    return {uclock() + (us * UCLOCKS_PER_SEC + 999999) / 1000000};
}

bool rcservo_expired(rcservo_deadline_t deadline) { return uclock() > deadline.tick; }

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
