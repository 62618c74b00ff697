// The PWM controller's register layer: one small operation per register or field, without any
// test of its arguments; the controller's set-up in the south bridge; and the pin functions (PWM
// output or GPIO), including the hand-over of GPIO port 4 to the PWM controller.
#pragma once

#include <cstdint>

// Register offsets in the controller's block.
inline constexpr uint32_t PWM_REG_INT = 0x00;
inline constexpr uint32_t PWM_REG_FLAG = 0x04;
inline constexpr uint32_t PWM_REG_SYNC = 0x08;
inline constexpr uint32_t pwm_reg_low(int32_t channel) { return 0x0C + 12u * (uint32_t(channel) & 31u); }
inline constexpr uint32_t pwm_reg_high(int32_t channel) { return 0x10 + 12u * (uint32_t(channel) & 31u); }
inline constexpr uint32_t pwm_reg_ctrl(int32_t channel) { return 0x14 + 12u * (uint32_t(channel) & 31u); }

// Control register fields.
inline constexpr uint32_t PWM_CTRL_ENABLE = 1u << 31;
inline constexpr uint32_t PWM_CTRL_CONTINUOUS = 1u << 30;
inline constexpr uint32_t PWM_CTRL_WAVEFORM = 1u << 29;
inline constexpr uint32_t PWM_CTRL_COUNT = 0x0FFFFFFF;

// South-bridge registers.
inline constexpr uint8_t SB_REG_GPIO4 = 0xC0;       // bit 1: GPIO port 4 pins to PWM
inline constexpr uint8_t SB_REG_PWMPIN = 0xC8;      // bit n: channel n's pin carries PWM
inline constexpr uint8_t SB_REG_PWMSETTING = 0xD0;  // address 9-15, IRQ 16-19, enable 23, clock 24

// ---- Per-channel registers -----------------------------------------------------------------

uint32_t pwmdx_ReadLREG(int32_t channel);
uint32_t pwmdx_ReadHREG(int32_t channel);
uint32_t pwmdx_ReadCtrlREG(int32_t channel);
uint32_t pwmdx_ReadPulseCount(int32_t channel);
uint32_t pwmdx_ReadCountingMode(int32_t channel);
void pwmdx_SetLREG(int32_t channel, uint32_t value);
void pwmdx_SetHREG(int32_t channel, uint32_t value);
void pwmdx_SetCtrlREG(int32_t channel, uint32_t value);
void pwmdx_SetPulseCount(int32_t channel, uint32_t count);
void pwmdx_SetWaveform(int32_t channel, uint32_t mode);
void pwmdx_SetCountingMode(int32_t channel, uint32_t mode);
void pwmdx_EnablePWM(int32_t channel);
void pwmdx_DisablePWM(int32_t channel);
void pwmdx_EnableMultiPWM(uint32_t mask);
void pwmdx_DisableMultiPWM(uint32_t mask);

// ---- Shared registers ----------------------------------------------------------------------

uint32_t pwm_ReadINTREG();
void pwm_SetINTREG(uint32_t value);
void pwmdx_EnableINT(int32_t channel);
void pwmdx_DisableINT(int32_t channel);
void pwmdx_EnableMultiINT(uint32_t mask);
void pwmdx_DisableMultiINT(uint32_t mask);
uint32_t pwmdx_ReadMultiFLAG(uint32_t mask);
void pwmdx_ClearMultiFLAG(uint32_t mask);
uint32_t pwm_ReadSyncREG();
void pwm_SetSyncREG(uint32_t value);
void pwmdx_Lock(int32_t channel);
void pwmdx_Unlock(int32_t channel);
void pwmdx_LockMulti(uint32_t mask);
void pwmdx_UnlockMulti(uint32_t mask);

// ---- Set-up in the south bridge ------------------------------------------------------------

uint32_t pwm_ReadPWMSettingREG();
void pwm_SetPWMSettingREG(uint32_t value);
void pwm_SetBaseAddress(uint32_t address);
int32_t pwm_SetDefaultBaseAddress();
void pwm_SetIRQ(uint32_t irq);
void pwm_SelectClock(uint32_t clock);

// ---- Pin function --------------------------------------------------------------------------

void pwmdx_EnablePin(int32_t channel);
void pwmdx_EnableMultiPin(uint32_t mask);
void pwmdx_DisablePin(int32_t channel);
void pwmdx_DisableMultiPin(uint32_t mask);
void enable_GPIO4PWM();
void restore_GPIO4PWM();
