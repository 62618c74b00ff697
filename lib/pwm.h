// The PWM driver: opens the controller for the declared board, sets pulses in microseconds (or
// 0.1 us, or 20 ns ticks), and guards the register layer's per-channel operations with a test of
// the channel number.
#pragma once

#include <cstdint>

#include "lib/pwmdx.h"

// ---- Lifecycle -----------------------------------------------------------------------------

bool pwm_Init2(uint32_t base, int32_t clock, int32_t irq);
void pwm_Close();
bool pwm_InUse();
int32_t pwm_NumCh();
void pwm_SetBaseClock(int32_t clock);

// ---- Pulse setting (period and high time; channel tested, then lengths, then clock) ------

bool pwm_SetPulse(int32_t channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_10MHZ(int32_t channel, uint32_t period, uint32_t duty);
bool pwm_SetPulse_50MHZ(int32_t channel, uint32_t period, uint32_t duty);

// ---- Guarded register operations -------------------------------------------------------------
// Readers: a channel outside the board records error 310 and gives 0xFFFFFFFF.
uint32_t pwm_ReadLREG(int32_t channel);
uint32_t pwm_ReadHREG(int32_t channel);
uint32_t pwm_ReadCtrlREG(int32_t channel);
uint32_t pwm_ReadPulseCount(int32_t channel);
uint32_t pwm_ReadCountingMode(int32_t channel);

// Setters: a channel outside the board is ignored.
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
