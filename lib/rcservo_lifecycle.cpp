// Opening and closing the servo library, its operating modes and the pulse trains of PWM mode.
#include "lib/common.h"
#include "lib/io.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"

#include <algorithm>

using namespace kelvra::detail;

namespace {
constexpr uint32_t MAX_PULSE_COUNT = 0x0FFFFFFF;


bool is_used(int32_t channel) {
    return channel >= 0 && channel <= 31 && bit(RCSERVO_usedChannels, channel);
}

bool is_feedback(int32_t channel) { return RCSERVO_svParams[channel].kind == RCSERVO_KIND_FB; }

// Cuts a running train to its current period: a continuous train becomes a count of 1, a longer
// counted one is shortened to 1.
void cut_to_current_period(int32_t channel) {
    if (pwmdx_ReadCountingMode(channel) == 1) {
        pwmdx_SetPulseCount(channel, 1);
        pwmdx_SetCountingMode(channel, 0);
    }
    if (pwmdx_ReadPulseCount(channel) > 1) pwmdx_SetPulseCount(channel, 1);
}
}  // namespace

uint32_t kelvra::detail::rcservo_board_mask() {
    const int32_t channels = pwm_NumCh();
    return channels > 31 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

bool rcservo_Init2(uint32_t mask, int32_t defaultType) {
    if (pwm_InUse()) {
        err_SetMsg(ERR_RCSERVO_PWMCONFLICT, "can't use RCSERVO & PWM lib at the same time");
        return false;
    }
    if (RCSERVO_inUse) {
        err_SetMsg(ERR_RCSERVO_ALREADYOPEN, "RCSERVO lib was already opened");
        return false;
    }
    if (!pwm_Init2(0xFFFF, 1, 0)) return false;
    RCSERVO_periodNs.fill(20000000);  // the shape the driver gives every channel at opening

    const uint32_t used = mask & rcservo_board_mask();
    RCSERVO_usedChannels = used;
    uint32_t idleTime = 1;
    uint32_t lowTime = 1;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(used, ch)) continue;
        if (RCSERVO_svParams[ch].kind == RCSERVO_KIND_NONE) rcservo_SetServo(ch, defaultType);
        idleTime = std::max(idleTime, RCSERVO_svParams[ch].lineIdleTime);
        lowTime = std::max(lowTime, RCSERVO_svParams[ch].lineLowTime);
    }

    delay_us(idleTime);
    pwmdx_DisableMultiPWM(used);
    pwmdx_EnableMultiPin(used);
    delay_us(lowTime);

    // Every feedback servo receives one command-0 pulse in a doubled period; others nothing.
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(used, ch)) continue;
        const SVPARAM_t& p = RCSERVO_svParams[ch];
        pwmdx_SetCountingMode(ch, 0);
        pwmdx_SetWaveform(ch, 0);
        if (p.kind == RCSERVO_KIND_FB) {
            rcservo_set_pulse(ch, 2 * p.period, p.cmdPulse[0]);
            pwmdx_SetPulseCount(ch, 1);
        } else {
            rcservo_set_pulse(ch, p.period, p.minWidth);
            pwmdx_SetPulseCount(ch, 0);
        }
        pwmdx_EnablePWM(ch);
    }
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (bit(used, ch)) rcservo_wait_count0(ch, "rcservo_Init2");
    }
    pwmdx_ClearMultiFLAG(used);

    // Save the GPIO side of the used pins and make it an input.
    for (int i = 0; i < 4; ++i) {
        const uint8_t u = static_cast<uint8_t>(used >> (GPIO_PINS_PER_PORT * i));
        const uint8_t dir = io_inpb(GPIO_dirPort[i]);
        RCSERVO_oldGPIO[i] = io_inpb(GPIO_port[i]) & u;
        RCSERVO_oldGPIODIR[i] = dir & u;
        io_outpb(GPIO_dirPort[i], dir & static_cast<uint8_t>(~u));
    }

    RCSERVO_operationMode = RCSERVO_MODE_CAPTURE;
    RCSERVO_inUse = true;
    return true;
}

bool rcservo_Initialize(uint32_t mask) { return rcservo_Init2(mask, 0x00); }

bool rcservo_Init(uint32_t mask) { return rcservo_Init2(mask, 0x01); }

bool rcservo_InUse() { return RCSERVO_inUse; }

void rcservo_Close() {
    if (!RCSERVO_inUse) return;
    rcservo_EnterPWMMode();
    const uint32_t used = RCSERVO_usedChannels;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (bit(used, ch) && is_feedback(ch)) {
            const SVPARAM_t& p = RCSERVO_svParams[ch];
            rcservo_SendPWMPulses(ch, 2 * p.period, p.cmdPulse[0], 1);
        }
    }
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(used, ch) || !is_feedback(ch)) continue;
        const rcservo_deadline_t deadline = rcservo_deadline_ns(rcservo_period_limit_ns(ch));
        while (!rcservo_IsPWMCompleted(ch)) {
            if (rcservo_expired(deadline)) {
                rcservo_warn_timeout("rcservo_Close", ch);
                break;
            }
        }
    }

    // Give the used pins their saved GPIO state back; other pins are not touched.
    for (int i = 0; i < 4; ++i) {
        const uint8_t keep = static_cast<uint8_t>(~(used >> (GPIO_PINS_PER_PORT * i)));
        io_outpb(GPIO_dirPort[i], (io_inpb(GPIO_dirPort[i]) & keep) | RCSERVO_oldGPIODIR[i]);
        io_outpb(GPIO_port[i], (io_inpb(GPIO_port[i]) & keep) | RCSERVO_oldGPIO[i]);
    }
    pwmdx_DisableMultiPin(used);
    pwm_Close();
    RCSERVO_usedChannels = 0;
    RCSERVO_validChannels = 0;
    RCSERVO_inUse = false;
}

// Ends every running play pulse on a period boundary: each running valid channel finishes its
// current period and stops. A valid channel left without pulses (its width was refused) stays
// stopped; restarting it here would send it one more pulse of its old width.
void kelvra::detail::stop_playmode_pulses() {
    uint32_t running = 0;
    uint64_t limit = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (bit(RCSERVO_validChannels, ch) && pwmdx_ReadCountingMode(ch) == 1) {
            running |= 1u << ch;
            limit = std::max(limit, rcservo_period_limit_ns(ch));
        }
    }
    if (running == 0) return;
    pwmdx_ClearMultiFLAG(running);
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(running, ch)) continue;
        pwmdx_SetPulseCount(ch, 1);
        pwmdx_SetCountingMode(ch, 0);
    }
    rcservo_wait_periods_end(running, limit, "stop_playmode_pulses");
}

namespace {
// Cuts every used channel's train to its current period and waits until each has stopped.
void stop_pwmmode_pulses() {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (bit(RCSERVO_usedChannels, ch)) cut_to_current_period(ch);
    }
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (bit(RCSERVO_usedChannels, ch)) rcservo_wait_count0(ch, "stop_pwmmode_pulses");
    }
}
}  // namespace

void rcservo_EnterCaptureMode() {
    if (RCSERVO_operationMode == RCSERVO_MODE_PLAY) {
        stop_playmode_pulses();
        plat_play_priority(false);
    } else if (RCSERVO_operationMode == RCSERVO_MODE_PWM) {
        stop_pwmmode_pulses();
    }
    RCSERVO_operationMode = RCSERVO_MODE_CAPTURE;
}

void rcservo_EnterPWMMode() {
    rcservo_EnterCaptureMode();
    RCSERVO_operationMode = RCSERVO_MODE_PWM;
}

void rcservo_StopPWM(int32_t channel) {
    if (!is_used(channel)) return;
    cut_to_current_period(channel);
    rcservo_wait_count0(channel, "rcservo_StopPWM");
}

// A shape the generator refuses (high time not below the period) sends nothing: the train would
// otherwise run with the generator's previous shape.
bool rcservo_SendPWM(int32_t channel, uint32_t period, uint32_t duty, uint32_t count) {
    if (period == 0 || duty == 0 || count == 0) {
        err_SetMsg(ERR_RCSERVO_BADPWM, "zero period or duty or count");
        return false;
    }
    if (count > MAX_PULSE_COUNT) {
        err_SetMsg(ERR_RCSERVO_BADPWM, "too large pulse count");
        return false;
    }
    if (!is_used(channel)) return true;
    rcservo_StopPWM(channel);
    if (!rcservo_set_pulse(channel, period, duty)) return false;
    pwmdx_SetPulseCount(channel, count);
    return true;
}

bool rcservo_SendPWMPulses(int32_t channel, uint32_t period, uint32_t duty, uint32_t count) {
    return rcservo_SendPWM(channel, period, duty, count);
}

bool rcservo_SendCPWM(int32_t channel, uint32_t period, uint32_t duty) {
    if (period == 0 || duty == 0) {
        err_SetMsg(ERR_RCSERVO_BADPWM, "zero period or duty");
        return false;
    }
    if (!is_used(channel)) return true;
    rcservo_StopPWM(channel);
    if (!rcservo_set_pulse(channel, period, duty)) return false;
    pwmdx_SetCountingMode(channel, 1);
    return true;
}

uint32_t rcservo_CheckPWM(int32_t channel) {
    if (!is_used(channel)) return 0;
    if (pwmdx_ReadCountingMode(channel) == 1) return 0xFFFFFFFF;
    return pwmdx_ReadPulseCount(channel);
}

bool rcservo_IsPWMCompleted(int32_t channel) { return rcservo_CheckPWM(channel) == 0; }
