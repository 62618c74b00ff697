// The PWM driver: opens the controller for the declared board, sets pulses in microseconds (or
// 0.1 us, or 20 ns ticks), and guards the register layer's per-channel operations with a test of
// the channel number.
//
// Channels are 0..pwm_NumCh()-1 (32 on boards 97 and 98, 24 on 99..101, 16 on the others); a
// mask has bit n for channel n. Errors are recorded with err_SetMsg (read them with
// zkio_GetErrCode / zkio_GetErrMsg) and are only meaningful after a call reported failure.
//
// When writes take effect: every register write reaches the controller at once, also in the
// middle of a period. A pulse is set by two writes, the high time first and then the low time,
// with no lock and no interrupt masking, so a running channel can emit one period that has the
// new high time and the old low time (a torn pulse). Nothing in this driver waits for a period
// boundary: a caller that must not tear a pulse first lets the channel stop (pulse count 0, or
// its flag set) and only then sets the new pulse. The servo library's stops do that.
#pragma once

#include <cstdint>

#include "lib/pwmdx.h"

// The base-address argument of pwm_Init2 that keeps the address the chip already has.
inline constexpr uint32_t PWM_BASE_FROM_CHIP = 0xFFFF;

// ---- Lifecycle -----------------------------------------------------------------------------

// Opens the controller. base: the register block's port (a multiple of 0x200 below 0x10000), or
// PWM_BASE_FROM_CHIP for the address enabled in the chip, else PWM_DEFAULT_BASE. clock: nonzero
// selects the 50 MHz base clock, 0 the 10 MHz one. irq: interrupt line 0..15.
// Claims an I/O section (io_Init), fixes the channel count from the board version, then, for
// every channel of the board, disables it and its interrupt, clears its flag, and gives it
// counted mode, waveform 0, a 20000 us period with 1500 us high, count 0, unlocked. Returns false with
// error 300 if already open, or with the error of io_Init (101, 102, 800, 801); nothing is
// written then. On a board with fewer than 32 channels a successful open leaves error 310 for
// channel 31 in the error state.
bool pwm_Init2(uint32_t base, int32_t clock, int32_t irq);
// Disables every channel, its interrupt and its flag and releases the I/O section. Pins, pulse
// shapes and the base address stay. Nothing happens on a closed driver.
void pwm_Close();
bool pwm_InUse();
// The board's channel count; 0 while closed.
int32_t pwm_NumCh();
// Selects the base clock (nonzero: 50 MHz, 50 ticks per us; 0: 10 MHz, 10 ticks per us) for the
// controller and for the conversions of the pulse setters. Kept after closing.
void pwm_SetBaseClock(int32_t clock);

// ---- Pulse setting -------------------------------------------------------------------------
// Each sets a channel's period and high time (low time = period - duty) and returns true. The
// tests run in this order and a failure writes no register: channel outside the board, error
// 310 "channel %d doesn't exist"; duty 0 or duty >= period, error 311 "invalid pulse setting";
// (50 MHz form only) the 10 MHz clock selected, error 312. The new times take effect at once,
// even mid-period (see the top of this file); neither the enable bit nor the count is touched.

// period and duty in microseconds. Ticks are computed in 32 bits: at 50 MHz, periods from
// 85,899,345 us wrap.
bool pwm_SetPulse(int32_t channel, uint32_t period, uint32_t duty);
// period and duty in 0.1 us (10 MHz ticks); multiplied by 5 when the 50 MHz clock is selected.
bool pwm_SetPulse_10MHZ(int32_t channel, uint32_t period, uint32_t duty);
// period and duty in 20 ns (50 MHz ticks); refused with error 312 under the 10 MHz clock.
bool pwm_SetPulse_50MHZ(int32_t channel, uint32_t period, uint32_t duty);

// ---- Guarded register operations -----------------------------------------------------------
// The register layer's operation (lib/pwmdx.h) on a channel inside the board.

// Readers: a channel outside the board records error 310 and gives 0xFFFFFFFF.
uint32_t pwm_ReadLREG(int32_t channel);
uint32_t pwm_ReadHREG(int32_t channel);
uint32_t pwm_ReadCtrlREG(int32_t channel);
uint32_t pwm_ReadPulseCount(int32_t channel);
uint32_t pwm_ReadCountingMode(int32_t channel);

// Setters: a channel outside the board is ignored and nothing is recorded.
void pwm_SetLREG(int32_t channel, uint32_t value);
void pwm_SetHREG(int32_t channel, uint32_t value);
void pwm_SetCtrlREG(int32_t channel, uint32_t value);
void pwm_SetPulseCount(int32_t channel, uint32_t count);
void pwm_SetWaveform(int32_t channel, uint32_t mode);
void pwm_SetCountingMode(int32_t channel, uint32_t mode);
void pwm_EnablePWM(int32_t channel);
void pwm_DisablePWM(int32_t channel);
void pwm_EnableINT(int32_t channel);
void pwm_DisableINT(int32_t channel);
void pwm_Lock(int32_t channel);
void pwm_Unlock(int32_t channel);
void pwm_EnablePin(int32_t channel);
void pwm_DisablePin(int32_t channel);

// Mask operations: the mask is cut to the board's channels.
void pwm_EnableMultiPWM(uint32_t mask);
void pwm_DisableMultiPWM(uint32_t mask);
void pwm_EnableMultiINT(uint32_t mask);
void pwm_DisableMultiINT(uint32_t mask);
void pwm_LockMulti(uint32_t mask);
void pwm_UnlockMulti(uint32_t mask);
void pwm_EnableMultiPin(uint32_t mask);
void pwm_DisableMultiPin(uint32_t mask);
uint32_t pwm_ReadMultiFLAG(uint32_t mask);
void pwm_ClearMultiFLAG(uint32_t mask);
