// Position feedback: the command pulse, the timing of the servo's reply on the released line, and
// the robust and denoised readings built on single measurements.
#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"

#include <algorithm>

using namespace kelvra::detail;

namespace {

// Where a channel's pin sits in the GPIO ports.
struct GpioPin {
    uint16_t data;
    uint16_t dir;
    uint8_t bit;
};

GpioPin gpio_pin(int32_t channel) {
    const int32_t port = channel / GPIO_PINS_PER_PORT;
    return {GPIO_port[port], GPIO_dirPort[port], static_cast<uint8_t>(1u << (channel % GPIO_PINS_PER_PORT))};
}

bool line_high(const GpioPin& pin) { return (io_inpb(pin.data) & pin.bit) != 0; }

void set_bit(uint16_t port, uint8_t bit, bool on) {
    const uint8_t value = io_inpb(port);
    io_outpb(port, on ? (value | bit) : (value & static_cast<uint8_t>(~bit)));
}

// Drives the pin's GPIO output low (takes effect on the line while the pin is in its GPIO function).
void gpio_drive_low(const GpioPin& pin) {
    set_bit(pin.dir, pin.bit, true);
    set_bit(pin.data, pin.bit, false);
}

// One measurement in progress.
struct Measurement {
    int32_t channel;
    const SVPARAM_t& p;
    GpioPin pin;
    const char* operation;
    bool stuck;  // a wait ran out: the generator is stopped before the pin goes back
};

uint64_t sample_ns(const Measurement& m) { return uint64_t{m.p.fbSampleUnit} * NS_PER_TENTH; }

// Counted waits whose counter may be stuck are also bounded in time.
rcservo_deadline_t count_limit(const Measurement& m, uint32_t samples) {
    return rcservo_deadline_ns(rcservo_wait_limit_ns(samples * sample_ns(m)));
}

bool wait_count0(Measurement& m) {
    if (rcservo_wait_count0(m.channel, m.operation)) return true;
    m.stuck = true;
    return false;
}

void give_up(Measurement& m) {
    rcservo_warn_timeout(m.operation, m.channel);
    m.stuck = true;
}

// The command pulse: high for the command, then low for the gap.
bool send_command(Measurement& m, int32_t command) {
    const uint32_t cmd = m.p.cmdPulse[command];
    rcservo_set_pulse(m.channel, cmd + m.p.fbCmdGap, cmd);
    pwmdx_SetPulseCount(m.channel, 1);
    return wait_count0(m);
}

// With the line released, the generator counts sample periods until the reply begins; true when
// it began within the start budget.
bool wait_reply_start(Measurement& m, uint32_t startBudget) {
    rcservo_set_pulse_50mhz(m.channel, TICKS_50MHZ_PER_TENTH * m.p.fbSampleUnit, 1);
    pwmdx_SetPulseCount(m.channel, startBudget);
    const rcservo_deadline_t limit = count_limit(m, startBudget);
    while (!line_high(m.pin)) {
        if (pwmdx_ReadPulseCount(m.channel) == 0) return false;
        if (rcservo_expired(limit)) {
            give_up(m);
            return false;
        }
    }
    return true;
}

// Times the reply from a fresh count; its width in sample periods, or RCSERVO_NOPOS when it lasts
// longer than the width budget. A reply that ends before the first count is read is too short
// to be an answer and fails as well.
uint32_t time_reply(Measurement& m, uint32_t widthBudget) {
    pwmdx_DisablePWM(m.channel);
    pwmdx_SetPulseCount(m.channel, widthBudget);
    pwmdx_EnablePWM(m.channel);
    const rcservo_deadline_t limit = count_limit(m, widthBudget);
    uint32_t last = widthBudget;
    bool counted = false;
    while (line_high(m.pin)) {
        last = pwmdx_ReadPulseCount(m.channel);
        counted = true;
        if (last == 0) return RCSERVO_NOPOS;
        if (rcservo_expired(limit)) {
            give_up(m);
            return RCSERVO_NOPOS;
        }
    }
    return counted ? widthBudget - last : RCSERVO_NOPOS;
}

// Fast reset: drive the line low through the GPIO output at once and hold it for the guard time.
void reset_line_fast(Measurement& m) {
    pwmdx_DisablePWM(m.channel);
    pwmdx_EnablePin(m.channel);
    gpio_drive_low(m.pin);
    pwmdx_DisablePin(m.channel);
    rcservo_set_pulse_10mhz(m.channel, TENTHS_PER_US * m.p.fbGuardTime, 1);
    pwmdx_SetPulseCount(m.channel, 1);
    pwmdx_EnablePWM(m.channel);
    wait_count0(m);
}

// Normal reset: wait for the servo to let the line go high again, leave it released for the idle
// time, then hold it low. False when the line does not come back within fbMaxWidth.
bool reset_line_normal(Measurement& m) {
    const rcservo_deadline_t limit = rcservo_deadline_ns(uint64_t{m.p.fbMaxWidth} * NS_PER_US);
    while (!line_high(m.pin)) {
        if (rcservo_expired(limit)) {
            rcservo_warn_timeout(m.operation, m.channel);
            return false;
        }
    }
    pwmdx_DisablePWM(m.channel);
    rcservo_set_pulse(m.channel, m.p.lineIdleTime + LINE_WAIT_EXTRA_US, 1);
    pwmdx_SetPulseCount(m.channel, 1);
    pwmdx_EnablePWM(m.channel);
    if (!wait_count0(m)) return true;
    gpio_drive_low(m.pin);
    rcservo_set_pulse(m.channel, m.p.lineLowTime + LINE_WAIT_EXTRA_US, 1);
    pwmdx_SetPulseCount(m.channel, 1);
    wait_count0(m);
    return true;
}

// One measurement. `fast` selects how the line is reset after the reply. Failure: RCSERVO_NOPOS.
uint32_t measure(int32_t channel, int32_t command, bool fast) {
    const SVPARAM_t& p = RCSERVO_svParams[channel];
    if (p.fbSampleUnit == 0) return RCSERVO_NOPOS;  // a record never given reading parameters
    const uint32_t startBudget = rcservo_start_budget(p);
    const uint32_t widthBudget = rcservo_width_budget(p);
    Measurement m{channel, p, gpio_pin(channel),
                  fast ? "rcservo_ReadPosition_fast" : "rcservo_ReadPosition_normal", false};
    uint32_t result = RCSERVO_NOPOS;

    io_DisableIRQ();
    if (send_command(m, command)) {
        pwmdx_DisablePin(channel);
        if (wait_reply_start(m, startBudget)) {
            const uint32_t counted = time_reply(m, widthBudget);
            if (counted != RCSERVO_NOPOS) {
                result = counted + static_cast<uint32_t>(p.fbOffset);
                if (fast) {
                    reset_line_fast(m);
                } else if (!reset_line_normal(m)) {
                    result = RCSERVO_NOPOS;
                }
            }
        }
    }
    if (m.stuck) {
        pwmdx_SetPulseCount(channel, 0);
        result = RCSERVO_NOPOS;
    }
    pwmdx_EnablePin(channel);
    set_bit(m.pin.dir, m.pin.bit, false);
    io_EnableIRQ();
    return result;
}

uint32_t measure_by_mode(int32_t channel, int32_t command) {
    return (RCSERVO_svParams[channel].readMode & RCSERVO_READ_FAST) != 0
               ? rcservo_ReadPosition_fast(channel, command)
               : rcservo_ReadPosition_normal(channel, command);
}

// The checks of the public readings; true when the reading may go ahead.
bool reading_allowed(int32_t channel, int32_t command, const char* operation) {
    if (channel < 0 || channel > 31 || rcservo_feedback_channels(1u << channel) == 0) return false;
    return rcservo_reading_mode_ok(command, operation);
}

// Reads the channels of a mask with `read`; the MPOS flag is off while they are read.
void read_many(uint32_t mask, int32_t command, uint32_t widths[32], uint32_t (*read)(int32_t, int32_t)) {
    const bool mpos = RCSERVO_ReadPOS_MPOS;
    if (mpos) RCSERVO_ReadPOS_MPOS = false;
    const uint32_t wanted = rcservo_feedback_channels(mask);
    for (int32_t ch = 0; ch < 32; ++ch) widths[ch] = (wanted & (1u << ch)) != 0 ? read(ch, command) : 0;
    if (mpos) RCSERVO_ReadPOS_MPOS = true;
}
}  // namespace

namespace kelvra::detail {

uint32_t rcservo_start_budget(const SVPARAM_t& p) {
    return (p.fbCmdGap + p.fbGuardTime + p.fbMaxWidth) * TENTHS_PER_US / p.fbSampleUnit;
}

uint32_t rcservo_width_budget(const SVPARAM_t& p) { return p.fbMaxWidth * TENTHS_PER_US / p.fbSampleUnit + 1; }

uint32_t rcservo_clamp_width(const SVPARAM_t& p, uint32_t width) {
    if (width < p.minWidth) return p.minWidth;
    if (width > p.maxWidth) return p.maxWidth;
    return width;
}

bool rcservo_reading_mode_ok(int32_t command, const char* operation) {
    if (RCSERVO_operationMode != RCSERVO_MODE_CAPTURE) {
        errmsg("WARNING: %s() can't work in PLAY or PWM mode!\n", operation);
        return false;
    }
    if (command < 0 || command > 7) {
        errmsg("WARNING: %s() receives an unknown command for reading feedback!\n", operation);
        return false;
    }
    return true;
}

uint32_t rcservo_feedback_channels(uint32_t mask) {
    uint32_t channels = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        const uint32_t bit = 1u << ch;
        if ((mask & RCSERVO_usedChannels & bit) != 0 && RCSERVO_svParams[ch].kind == RCSERVO_KIND_FB) channels |= bit;
    }
    return channels;
}

uint32_t rcservo_ReadPosition_fast(int32_t channel, int32_t command) { return measure(channel, command, true); }

uint32_t rcservo_ReadPosition_normal(int32_t channel, int32_t command) {
    return measure(channel, command, false);
}

void InsertionSort(uint32_t* values, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const uint32_t value = values[i];
        int32_t j = i;
        for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
        values[j] = value;
    }
}

}  // namespace kelvra::detail

namespace {
// Up to failLimit measurements until one succeeds, clamped to the channel's range.
uint32_t rcservo_ReadPOS_Robust(int32_t channel, int32_t command) {
    const SVPARAM_t& p = RCSERVO_svParams[channel];
    for (uint32_t attempt = 0; attempt < p.failLimit; ++attempt) {
        const uint32_t width = measure_by_mode(channel, command);
        if (width != RCSERVO_NOPOS) return rcservo_clamp_width(p, width);
    }
    return RCSERVO_NOPOS;
}

// The median of dnSamples clamped measurements; RCSERVO_NOPOS after failLimit failures.
uint32_t rcservo_ReadPOS_Denoise(int32_t channel, int32_t command) {
    const SVPARAM_t& p = RCSERVO_svParams[channel];
    std::array<uint32_t, RCSERVO_MAX_DN_SAMPLES> samples{};
    const int32_t count = static_cast<int32_t>(std::min<uint32_t>(p.dnSamples, samples.size()));
    uint32_t failures = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t width = measure_by_mode(channel, command);
        while (width == RCSERVO_NOPOS) {
            if (++failures >= p.failLimit) return RCSERVO_NOPOS;
            width = measure_by_mode(channel, command);
        }
        samples[i] = rcservo_clamp_width(p, width);
    }
    InsertionSort(samples.data(), count);
    return samples[count / 2];
}
}  // namespace

uint32_t rcservo_ReadPosition(int32_t channel, int32_t command) {
    if (!reading_allowed(channel, command, "rcservo_ReadPosition")) return RCSERVO_NOPOS;
    return (RCSERVO_svParams[channel].readMode & RCSERVO_READ_DENOISE) != 0
               ? rcservo_ReadPOS_Denoise(channel, command)
               : rcservo_ReadPOS_Robust(channel, command);
}

uint32_t rcservo_ReadPositionDN(int32_t channel, int32_t command) {
    if (!reading_allowed(channel, command, "rcservo_ReadPositionDN")) return RCSERVO_NOPOS;
    return rcservo_ReadPOS_Denoise(channel, command);
}

void rcservo_ReadPositions(uint32_t mask, int32_t command, uint32_t widths[32]) {
    read_many(mask, command, widths, rcservo_ReadPosition);
}

void rcservo_ReadPositionsDN(uint32_t mask, int32_t command, uint32_t widths[32]) {
    read_many(mask, command, widths, rcservo_ReadPositionDN);
}

uint32_t rcservo_CapOne(int32_t channel) { return rcservo_ReadPosition(channel, 0); }

bool rcservo_CapAll(uint32_t widths[32]) {
    rcservo_ReadPositions(RCSERVO_usedChannels, 0, widths);
    for (int32_t ch = 0; ch < 32; ++ch) {
        if ((RCSERVO_usedChannels & (1u << ch)) != 0 && widths[ch] == RCSERVO_NOPOS) return false;
    }
    return true;
}

namespace kelvra::detail {

void rcservo_ReadPositions_PlayMode(uint32_t widths[32]) {
    RCSERVO_validChannels = RCSERVO_usedChannels;
    for (int32_t ch = 0; ch < 32; ++ch) {
        const bool feedback = (RCSERVO_usedChannels & (1u << ch)) != 0 &&
                              RCSERVO_svParams[ch].kind == RCSERVO_KIND_FB;
        widths[ch] = feedback ? rcservo_ReadPositionDN(ch, static_cast<int32_t>(RCSERVO_svParams[ch].playModeCmd)) : 0;
        if (widths[ch] == RCSERVO_NOPOS) {
            widths[ch] = 0;
            RCSERVO_validChannels &= ~(1u << ch);
            errmsg("WARNING: %s() fails to read channel %d!\n", "rcservo_ReadPositions_PlayMode", ch);
        }
    }
}

}  // namespace kelvra::detail

void rcservo_EnableMPOS() { RCSERVO_ReadPOS_MPOS = true; }

void rcservo_DisableMPOS() { RCSERVO_ReadPOS_MPOS = false; }
