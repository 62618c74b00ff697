// The PWM controller's register layer: one small operation per register or field, without any
// test of its arguments; the controller's set-up in the south bridge; and the pin functions (PWM
// output or GPIO), including the hand-over of GPIO port 4 to the PWM controller.
//
// Channels 0..31 (only bit channel AND 31 is used), masks with bit n for channel n; no argument
// is tested and nothing here fails or records an error: lib/pwm.h holds the guarded forms.
// Times are in ticks of the base clock: 20 ns at 50 MHz, 100 ns at 10 MHz.
//
// The generator of a channel: while enabled and (continuous, or its count above 0) it repeats
// periods of HREG ticks high, then LREG ticks low; otherwise its output is low. In counted mode
// the count drops by one at the end of each period; at 0 the channel stops and its FLAG bit is
// set. Enabling, or writing a nonzero count to a stopped enabled channel, starts a period at
// once; writing a count to a running channel changes only how many periods remain.
//
// When writes take effect: at once, also in mid-period. A new high or low time written while the
// channel runs shapes the current period, so the pulse on the pin is torn (part old, part new).
// No operation here waits for a period boundary or locks anything; the field operations are
// plain read-modify-writes of the port without interrupt masking. To change a shape without a
// torn pulse, let the channel stop first: set its count to 1 in counted mode and wait for the
// count to read 0 (or for its flag), then write the new times. The sync register's bits are
// stored by these calls; the library relies on no effect of them.
#pragma once

#include <cstdint>

// The register block's port address at start, and where the PWM driver places it when the chip
// has no enabled address.
inline constexpr uint32_t PWM_DEFAULT_BASE = 0xFE00;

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
inline constexpr uint32_t PWM_CTRL_CONTINUOUS_SHIFT = 30;
inline constexpr uint32_t PWM_CTRL_WAVEFORM_SHIFT = 29;

// South-bridge registers.
inline constexpr uint8_t SB_REG_GPIO4 = 0xC0;       // bit 1: GPIO port 4 pins to PWM
inline constexpr uint8_t SB_REG_PWMPIN = 0xC8;      // bit n: channel n's pin carries PWM
inline constexpr uint8_t SB_REG_PWMSETTING = 0xD0;  // address 9-15, IRQ 16-19, enable 23, clock 24

// Fields of the south-bridge registers.
inline constexpr uint32_t SB_GPIO4_PWM = 1u << 1;            // in SB_REG_GPIO4
inline constexpr uint32_t PWM_GPIO4_CHANNELS = 0xFF000000u;  // channels 24..31: the pins of GPIO port 4
inline constexpr uint32_t PWMSETTING_ADDRESS = 0xFE00;       // bits 9-15 of the block's port address
inline constexpr uint32_t PWMSETTING_IRQ_SHIFT = 16;         // 4 bits of interrupt line
inline constexpr uint32_t PWMSETTING_IRQ = 0xFu << PWMSETTING_IRQ_SHIFT;
inline constexpr uint32_t PWMSETTING_ENABLE = 1u << 23;      // the block's address is enabled
inline constexpr uint32_t PWMSETTING_CLOCK_SHIFT = 24;       // 1: 50 MHz base clock, 0: 10 MHz
inline constexpr uint32_t PWMSETTING_CLOCK = 1u << PWMSETTING_CLOCK_SHIFT;

// ---- Per-channel registers -----------------------------------------------------------------
// Read: the register; the pulse count (bits 0-27); the counting mode (exactly 1 continuous, 0
// counted). Set: LREG, HREG, the whole control register; the count (count AND 0x0FFFFFFF into
// bits 0-27, bits 28-31 kept); the waveform (mode 0 or 1 into bit 29; the library uses 0); the
// counting mode (mode 0 or 1 into bit 30); enable (bit 31). The Multi forms act on each channel
// of the mask, channel 0 first, one port write each.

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
// INTREG (bit n: channel n may raise the controller's interrupt; this system installs no
// handler), FLAG (bit n: channel n's counted train has ended) and SyncREG (bit n: channel n is
// locked). Enable/Disable/Lock/Unlock set or clear the bits of a channel or a mask by
// read-modify-write. pwmdx_ReadMultiFLAG returns FLAG AND mask. Flags clear where a 1 is written:
// pwmdx_ClearMultiFLAG writes (NOT FLAG) OR mask, so only the masked flags clear.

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
// Read-modify-writes of the PWM setting register (0xD0) through PCI configuration space.
// pwm_SetPWMSettingREG writes it whole and takes the block's address from bits 9-15.
// pwm_SetBaseAddress(address): a multiple of 0x200 below 0x10000; enables that address (bit 23)
// and places the register block there; later register accesses use it.
// pwm_SetDefaultBaseAddress: adopts the address the register enables and returns it, or returns
// 0 and changes nothing when bit 23 is clear.
// pwm_SetIRQ: the interrupt line, irq AND 0xF. pwm_SelectClock: clock AND 1, 1 = 50 MHz,
// 0 = 10 MHz (the PWM driver's pwm_SetBaseClock also fixes its unit conversions; use that).

uint32_t pwm_ReadPWMSettingREG();
void pwm_SetPWMSettingREG(uint32_t value);
void pwm_SetBaseAddress(uint32_t address);
int32_t pwm_SetDefaultBaseAddress();
void pwm_SetIRQ(uint32_t irq);
void pwm_SelectClock(uint32_t clock);

// ---- Pin function --------------------------------------------------------------------------
// Enabling a pin gives it to its PWM generator (PWM pin register 0xC8); disabling makes it a GPIO
// pin again, driven by its GPIO port at once. The pins of channels 24..31 also need GPIO port 4
// handed to PWM (bit 1 of 0xC0): enabling the first of them hands it over and remembers the
// earlier setting, disabling the last of them still enabled puts that setting back.
// enable_GPIO4PWM / restore_GPIO4PWM do the hand-over and its undoing; each acts once.

void pwmdx_EnablePin(int32_t channel);
void pwmdx_EnableMultiPin(uint32_t mask);
void pwmdx_DisablePin(int32_t channel);
void pwmdx_DisableMultiPin(uint32_t mask);
void enable_GPIO4PWM();
void restore_GPIO4PWM();
