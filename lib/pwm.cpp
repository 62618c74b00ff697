// The PWM driver: the controller opened for the declared board, pulses set in time units, and the
// register layer's operations guarded by the board's channel count.
#include "lib/pwm.h"

#include "lib/common.h"
#include "lib/io.h"

namespace {

// The driver's state: the I/O section it holds (-1 while closed, which is what pwm_InUse tests),
// the channel count that guards every per-channel and mask operation, and the pulse scale, 10
// ticks per microsecond or 50 after a nonzero base clock.
struct PwmState {
    int32_t PWM_ioSection = -1;
    int32_t PWM_numChannels = 0;
    uint32_t us = 10;  // base-clock ticks per microsecond
};
PwmState PWM;

// Board versions 97 and 98 give 32 channels, 99 to 101 give 24, and every other version, 50 and
// 110 among them, 16.
int32_t channels_of_board(int32_t version) {
    switch (version) {
        case 97:
        case 98: return 32;
        case 99:
        case 100:
        case 101: return 24;
        default: return 16;
    }
}

// The shape every channel is given at opening (it stays disabled).
constexpr uint32_t PWM_QUIET_PERIOD_US = 20000;
constexpr uint32_t PWM_QUIET_DUTY_US = 1500;

bool channel_exists(int32_t channel) { return channel >= 0 && channel < PWM.PWM_numChannels; }

bool check_channel(int32_t channel) {
    if (channel_exists(channel)) return true;
    err_SetMsg(ERR_PWM_NOCHANNEL, "channel %d doesn't exist", channel);
    return false;
}

// Below 32 channels the mask keeps only their bits: 24 channels give 0x00FFFFFF. At 32 a shift by
// 32 would be undefined, so the mask passes as it is.
uint32_t board_mask(uint32_t mask) {
    if (PWM.PWM_numChannels >= 32) return mask;
    return mask & ((1u << PWM.PWM_numChannels) - 1);
}

// Steps 1 and 2 of every pulse setter: the channel, then the lengths.
bool check_pulse(int32_t channel, uint32_t period, uint32_t duty) {
    if (!check_channel(channel)) return false;
    // A pulse needs a high and a low part of at least one unit each: duty 0, or duty equal to or
    // above period, is refused.
    if (duty == 0 || period <= duty) {
        err_SetMsg(ERR_PWM_BADPULSE, "invalid pulse setting");
        return false;
    }
    return true;
}

void write_pulse(int32_t channel, uint32_t high, uint32_t low) {
    pwm_SetHREG(channel, high);
    pwm_SetLREG(channel, low);
}

// A missing channel reads as 0xFFFFFFFF with ERR_PWM_NOCHANNEL set, and the register is not
// touched.
uint32_t read_guarded(int32_t channel, uint32_t (*reader)(int32_t)) {
    return check_channel(channel) ? reader(channel) : 0xFFFFFFFFu;
}

}  // namespace

// ---- lifecycle -----------------------------------------------------------------------------------

bool pwm_Init2(uint32_t base, int32_t clock, int32_t irq) {
    if (pwm_InUse()) {
        err_SetMsg(ERR_PWM_ALREADYOPEN, "PWM lib was already opened");
        return false;
    }
    // The section is held before any register is written, and numChannels is set right after,
    // because every guarded operation below tests that count.
    const int32_t section = io_Init();
    if (section == -1) return false;
    PWM.PWM_ioSection = section;
    PWM.PWM_numChannels = channels_of_board(zkio_GetZKVer());
    // PWM_BASE_FROM_CHIP asks for the chip's own base; when pwm_SetDefaultBaseAddress returns 0
    // the driver falls back to PWM_DEFAULT_BASE.
    if (base != PWM_BASE_FROM_CHIP) {
        pwm_SetBaseAddress(base);
    } else if (pwm_SetDefaultBaseAddress() == 0) {
        pwm_SetBaseAddress(PWM_DEFAULT_BASE);
    }
    // The clock goes first since it sets the scale pwm_SetPulse uses in the loop below.
    pwm_SetBaseClock(clock);
    pwm_SetIRQ(static_cast<uint32_t>(irq));
    // All channels are stopped, their interrupts off and flags cleared before their shape is
    // rewritten; the loop runs to 31 but the guards skip channels the board lacks.
    pwm_DisableMultiPWM(0xFFFFFFFFu);
    pwm_DisableMultiINT(0xFFFFFFFFu);
    pwm_ClearMultiFLAG(0xFFFFFFFFu);
    for (int32_t ch = 0; ch < 32; ++ch) {
        pwm_SetCountingMode(ch, 0);
        pwm_SetWaveform(ch, 0);
        // At 10 ticks per microsecond this writes 15000 high and 185000 low ticks; at 50 it writes
        // 75000 and 925000.
        pwm_SetPulse(ch, PWM_QUIET_PERIOD_US, PWM_QUIET_DUTY_US);
        pwm_SetPulseCount(ch, 0);
    }
    pwm_UnlockMulti(0xFFFFFFFFu);
    return true;
}

void pwm_Close() {
    if (!pwm_InUse()) return;
    // The masks are applied before numChannels is zeroed: with 0 channels board_mask would give 0
    // and nothing would be stopped.
    pwm_DisableMultiPWM(0xFFFFFFFFu);
    pwm_DisableMultiINT(0xFFFFFFFFu);
    pwm_ClearMultiFLAG(0xFFFFFFFFu);
    PWM.PWM_numChannels = 0;
    io_Close(PWM.PWM_ioSection);
    PWM.PWM_ioSection = -1;
}

bool pwm_InUse() { return PWM.PWM_ioSection != -1; }
int32_t pwm_NumCh() { return PWM.PWM_numChannels; }

void pwm_SetBaseClock(int32_t clock) {
    // Any nonzero clock code counts as 50 ticks per microsecond; the code itself goes to
    // pwm_SelectClock unchanged.
    PWM.us = clock != 0 ? 50 : 10;
    pwm_SelectClock(static_cast<uint32_t>(clock));
}

// ---- pulse setting ---------------------------------------------------------------------------------

bool pwm_SetPulse(int32_t channel, uint32_t period, uint32_t duty) {
    if (!check_pulse(channel, period, duty)) return false;
    // Period and duty are in microseconds: period 1000, duty 250 at 50 ticks give 12500 high and
    // 37500 low ticks.
    write_pulse(channel, duty * PWM.us, (period - duty) * PWM.us);
    return true;
}

bool pwm_SetPulse_10MHZ(int32_t channel, uint32_t period, uint32_t duty) {
    if (!check_pulse(channel, period, duty)) return false;
    // Lengths are in 10 MHz ticks; under the 50 MHz base clock each is multiplied by 5, so period
    // 200, duty 50 become 1000 and 250 ticks.
    if (PWM.us == 50) {
        period *= 5;
        duty *= 5;
    }
    write_pulse(channel, duty, period - duty);
    return true;
}

bool pwm_SetPulse_50MHZ(int32_t channel, uint32_t period, uint32_t duty) {
    if (!check_pulse(channel, period, duty)) return false;
    // Lengths are taken as 50 MHz ticks unchanged, so the 10 MHz base clock is refused rather than
    // rescaled.
    if (PWM.us == 10) {
        err_SetMsg(ERR_PWM_CLOCKMODE, "PWM clock mode doesn't match (require 50MHZ)");
        return false;
    }
    write_pulse(channel, duty, period - duty);
    return true;
}

// ---- guarded register operations ----------------------------------------------------------------------

uint32_t pwm_ReadLREG(int32_t channel) { return read_guarded(channel, pwmdx_ReadLREG); }
uint32_t pwm_ReadHREG(int32_t channel) { return read_guarded(channel, pwmdx_ReadHREG); }
uint32_t pwm_ReadCtrlREG(int32_t channel) { return read_guarded(channel, pwmdx_ReadCtrlREG); }
uint32_t pwm_ReadPulseCount(int32_t channel) { return read_guarded(channel, pwmdx_ReadPulseCount); }
uint32_t pwm_ReadCountingMode(int32_t channel) { return read_guarded(channel, pwmdx_ReadCountingMode); }

// Unlike the reads, the setters skip a missing channel silently and set no error.
void pwm_SetLREG(int32_t channel, uint32_t value) {
    if (channel_exists(channel)) pwmdx_SetLREG(channel, value);
}
void pwm_SetHREG(int32_t channel, uint32_t value) {
    if (channel_exists(channel)) pwmdx_SetHREG(channel, value);
}
void pwm_SetCtrlREG(int32_t channel, uint32_t value) {
    if (channel_exists(channel)) pwmdx_SetCtrlREG(channel, value);
}
void pwm_SetPulseCount(int32_t channel, uint32_t count) {
    if (channel_exists(channel)) pwmdx_SetPulseCount(channel, count);
}
void pwm_SetWaveform(int32_t channel, uint32_t mode) {
    if (channel_exists(channel)) pwmdx_SetWaveform(channel, mode);
}
void pwm_SetCountingMode(int32_t channel, uint32_t mode) {
    if (channel_exists(channel)) pwmdx_SetCountingMode(channel, mode);
}
void pwm_EnablePWM(int32_t channel) {
    if (channel_exists(channel)) pwmdx_EnablePWM(channel);
}
void pwm_DisablePWM(int32_t channel) {
    if (channel_exists(channel)) pwmdx_DisablePWM(channel);
}
void pwm_EnableINT(int32_t channel) {
    if (channel_exists(channel)) pwmdx_EnableINT(channel);
}
void pwm_DisableINT(int32_t channel) {
    if (channel_exists(channel)) pwmdx_DisableINT(channel);
}
void pwm_Lock(int32_t channel) {
    if (channel_exists(channel)) pwmdx_Lock(channel);
}
void pwm_Unlock(int32_t channel) {
    if (channel_exists(channel)) pwmdx_Unlock(channel);
}
void pwm_EnablePin(int32_t channel) {
    if (channel_exists(channel)) pwmdx_EnablePin(channel);
}
void pwm_DisablePin(int32_t channel) {
    if (channel_exists(channel)) pwmdx_DisablePin(channel);
}

// Mask bits beyond the board's channels are dropped before they reach the register layer.
void pwm_EnableMultiPWM(uint32_t mask) { pwmdx_EnableMultiPWM(board_mask(mask)); }
void pwm_DisableMultiPWM(uint32_t mask) { pwmdx_DisableMultiPWM(board_mask(mask)); }
void pwm_EnableMultiINT(uint32_t mask) { pwmdx_EnableMultiINT(board_mask(mask)); }
void pwm_DisableMultiINT(uint32_t mask) { pwmdx_DisableMultiINT(board_mask(mask)); }
void pwm_LockMulti(uint32_t mask) { pwmdx_LockMulti(board_mask(mask)); }
void pwm_UnlockMulti(uint32_t mask) { pwmdx_UnlockMulti(board_mask(mask)); }
void pwm_EnableMultiPin(uint32_t mask) { pwmdx_EnableMultiPin(board_mask(mask)); }
void pwm_DisableMultiPin(uint32_t mask) { pwmdx_DisableMultiPin(board_mask(mask)); }
uint32_t pwm_ReadMultiFLAG(uint32_t mask) { return pwmdx_ReadMultiFLAG(board_mask(mask)); }
void pwm_ClearMultiFLAG(uint32_t mask) { pwmdx_ClearMultiFLAG(board_mask(mask)); }
