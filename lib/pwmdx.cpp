// The PWM controller's register layer, its set-up in the south bridge and the pin functions.
#include "lib/pwmdx.h"

#include "lib/io.h"

namespace {

// The layer's only state, shared by every function here: the block's port address and the GPIO
// port 4 hand-over record.
struct PwmdxState {
    // Starts at PWM_DEFAULT_BASE and changes only through pwm_SetPWMSettingREG, pwm_SetBaseAddress
    // or pwm_SetDefaultBaseAddress; every register access is relative to it.
    uint32_t BaseAddress = PWM_DEFAULT_BASE;
    // 1 while GPIO port 4 is handed to PWM by enable_GPIO4PWM, 0 otherwise; it makes the hand-over
    // and its undoing act once each.
    int32_t GPIO4_FUNC = 0;
    // Bit 1 of SB_REG_GPIO4 as it was before the hand-over (0 or SB_GPIO4_PWM), put back by
    // restore_GPIO4PWM.
    uint32_t old_GPIO4PWM = 0;
};
PwmdxState PWMDX;

// The sum is cut to 16 bits. With base 0xFE00, channel 31's control register at offset 0x14 +
// 12*31 = 0x188 is port 0xFF88.
uint32_t port_of(uint32_t offset) { return (PWMDX.BaseAddress + offset) & 0xFFFFu; }
uint32_t read_reg(uint32_t offset) { return io_inpdw(port_of(offset)); }
void write_reg(uint32_t offset, uint32_t value) { io_outpdw(port_of(offset), value); }

// Only the low 5 bits of the channel count, so channel 33 gives bit 1, as channel 1 does.
uint32_t bit_of(int32_t channel) { return 1u << (static_cast<uint32_t>(channel) & 31u); }

// Puts `field` (already shifted) into the bits `mask` of a channel's control register.
void set_ctrl_field(int32_t channel, uint32_t mask, uint32_t field) {
    // Reads the whole register so that every bit outside the mask is written back unchanged.
    const uint32_t v = read_reg(pwm_reg_ctrl(channel));
    write_reg(pwm_reg_ctrl(channel), (v & ~mask) | (field & mask));
}

// Sets the mask's bits and keeps the others. Serves the enable bit and the INT and SYNC masks;
// andnot_reg is its counterpart.
void or_reg(uint32_t offset, uint32_t mask) { write_reg(offset, read_reg(offset) | mask); }
void andnot_reg(uint32_t offset, uint32_t mask) { write_reg(offset, read_reg(offset) & ~mask); }

// keep selects the bits of the setting register that survive; add is ORed in after them.
void update_setting(uint32_t keep, uint32_t add) {
    write_sb_reg(SB_REG_PWMSETTING, (read_sb_reg(SB_REG_PWMSETTING) & keep) | add);
}

}  // namespace

// ---- per-channel registers ---------------------------------------------------------------------

uint32_t pwmdx_ReadLREG(int32_t channel) { return read_reg(pwm_reg_low(channel)); }
uint32_t pwmdx_ReadHREG(int32_t channel) { return read_reg(pwm_reg_high(channel)); }
uint32_t pwmdx_ReadCtrlREG(int32_t channel) { return read_reg(pwm_reg_ctrl(channel)); }
uint32_t pwmdx_ReadPulseCount(int32_t channel) { return pwmdx_ReadCtrlREG(channel) & PWM_CTRL_COUNT; }
// Reduces bit 30 to exactly 1 (continuous) or 0 (counted).
uint32_t pwmdx_ReadCountingMode(int32_t channel) {
    return (pwmdx_ReadCtrlREG(channel) & PWM_CTRL_CONTINUOUS) != 0 ? 1 : 0;
}

void pwmdx_SetLREG(int32_t channel, uint32_t value) { write_reg(pwm_reg_low(channel), value); }
void pwmdx_SetHREG(int32_t channel, uint32_t value) { write_reg(pwm_reg_high(channel), value); }
void pwmdx_SetCtrlREG(int32_t channel, uint32_t value) { write_reg(pwm_reg_ctrl(channel), value); }
// Only bits 0-27 of count are stored: 0x10000005 writes 5 and keeps the enable, mode and waveform
// bits.
void pwmdx_SetPulseCount(int32_t channel, uint32_t count) { set_ctrl_field(channel, PWM_CTRL_COUNT, count); }
void pwmdx_SetWaveform(int32_t channel, uint32_t mode) {
    set_ctrl_field(channel, PWM_CTRL_WAVEFORM, mode << PWM_CTRL_WAVEFORM_SHIFT);
}
void pwmdx_SetCountingMode(int32_t channel, uint32_t mode) {
    set_ctrl_field(channel, PWM_CTRL_CONTINUOUS, mode << PWM_CTRL_CONTINUOUS_SHIFT);
}
void pwmdx_EnablePWM(int32_t channel) { or_reg(pwm_reg_ctrl(channel), PWM_CTRL_ENABLE); }
void pwmdx_DisablePWM(int32_t channel) { andnot_reg(pwm_reg_ctrl(channel), PWM_CTRL_ENABLE); }

// Goes through all 32 bits whatever the board, channel 0 first, with one read-modify-write per set
// bit.
void pwmdx_EnableMultiPWM(uint32_t mask) {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if ((mask & bit_of(ch)) != 0) pwmdx_EnablePWM(ch);
    }
}

void pwmdx_DisableMultiPWM(uint32_t mask) {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if ((mask & bit_of(ch)) != 0) pwmdx_DisablePWM(ch);
    }
}

// ---- shared registers ----------------------------------------------------------------------------

uint32_t pwm_ReadINTREG() { return read_reg(PWM_REG_INT); }
void pwm_SetINTREG(uint32_t value) { write_reg(PWM_REG_INT, value); }
void pwmdx_EnableINT(int32_t channel) { or_reg(PWM_REG_INT, bit_of(channel)); }
void pwmdx_DisableINT(int32_t channel) { andnot_reg(PWM_REG_INT, bit_of(channel)); }
void pwmdx_EnableMultiINT(uint32_t mask) { or_reg(PWM_REG_INT, mask); }
void pwmdx_DisableMultiINT(uint32_t mask) { andnot_reg(PWM_REG_INT, mask); }

// No write, so reading flags never clears them.
uint32_t pwmdx_ReadMultiFLAG(uint32_t mask) { return read_reg(PWM_REG_FLAG) & mask; }

// Flags clear where a 1 is written: ones for the masked channels and for every flag already
// clear, zeros for the other flags that are set, so that those stay.
void pwmdx_ClearMultiFLAG(uint32_t mask) { write_reg(PWM_REG_FLAG, ~read_reg(PWM_REG_FLAG) | mask); }

uint32_t pwm_ReadSyncREG() { return read_reg(PWM_REG_SYNC); }
void pwm_SetSyncREG(uint32_t value) { write_reg(PWM_REG_SYNC, value); }
void pwmdx_Lock(int32_t channel) { or_reg(PWM_REG_SYNC, bit_of(channel)); }
void pwmdx_Unlock(int32_t channel) { andnot_reg(PWM_REG_SYNC, bit_of(channel)); }
void pwmdx_LockMulti(uint32_t mask) { or_reg(PWM_REG_SYNC, mask); }
void pwmdx_UnlockMulti(uint32_t mask) { andnot_reg(PWM_REG_SYNC, mask); }

// ---- set-up in the south bridge ------------------------------------------------------------------

uint32_t pwm_ReadPWMSettingREG() { return read_sb_reg(SB_REG_PWMSETTING); }

// The address is taken from the value even when its enable bit 23 is clear, so later accesses go
// there regardless.
void pwm_SetPWMSettingREG(uint32_t value) {
    write_sb_reg(SB_REG_PWMSETTING, value);
    PWMDX.BaseAddress = value & PWMSETTING_ADDRESS;
}

void pwm_SetBaseAddress(uint32_t address) {
    // Clears bits 0-15 and the enable bit, then sets enable and address bits 9-15. With 0xFE00 the
    // field becomes 0x80FE00; the IRQ and clock fields stay.
    update_setting(~(0xFFFFu | PWMSETTING_ENABLE), PWMSETTING_ENABLE | (address & PWMSETTING_ADDRESS));
    PWMDX.BaseAddress = address;
}

int32_t pwm_SetDefaultBaseAddress() {
    const uint32_t v = read_sb_reg(SB_REG_PWMSETTING);
    // With the address disabled, BaseAddress is left as it was.
    if ((v & PWMSETTING_ENABLE) == 0) return 0;
    PWMDX.BaseAddress = v & PWMSETTING_ADDRESS;
    return static_cast<int32_t>(PWMDX.BaseAddress);
}

void pwm_SetIRQ(uint32_t irq) { update_setting(~PWMSETTING_IRQ, (irq << PWMSETTING_IRQ_SHIFT) & PWMSETTING_IRQ); }
// Only bit 0 counts: clock 2 selects 10 MHz, 3 selects 50 MHz.
void pwm_SelectClock(uint32_t clock) { update_setting(~PWMSETTING_CLOCK, (clock & 1u) << PWMSETTING_CLOCK_SHIFT); }

// ---- pin function ----------------------------------------------------------------------------------

void enable_GPIO4PWM() {
    if (PWMDX.GPIO4_FUNC != 0) return;
    const uint32_t v = read_sb_reg(SB_REG_GPIO4);
    write_sb_reg(SB_REG_GPIO4, v | SB_GPIO4_PWM);
    // Written after the hand-over, from the value read before it, so the earlier setting is what
    // gets restored.
    PWMDX.old_GPIO4PWM = v & SB_GPIO4_PWM;
    PWMDX.GPIO4_FUNC = 1;
}

void restore_GPIO4PWM() {
    if (PWMDX.GPIO4_FUNC != 1) return;
    const uint32_t v = read_sb_reg(SB_REG_GPIO4);
    // Only bit 1 goes back to its saved state; the register's other bits stay as they read now.
    write_sb_reg(SB_REG_GPIO4, (v & ~SB_GPIO4_PWM) | PWMDX.old_GPIO4PWM);
    PWMDX.GPIO4_FUNC = 0;
}

void pwmdx_EnablePin(int32_t channel) {
    // Channels 24..31 sit on GPIO port 4, which must be handed over before their pin bit is set.
    if (channel > 23) enable_GPIO4PWM();
    write_sb_reg(SB_REG_PWMPIN, read_sb_reg(SB_REG_PWMPIN) | bit_of(channel));
}

void pwmdx_EnableMultiPin(uint32_t mask) {
    if ((mask & PWM_GPIO4_CHANNELS) != 0) enable_GPIO4PWM();
    write_sb_reg(SB_REG_PWMPIN, read_sb_reg(SB_REG_PWMPIN) | mask);
}

void pwmdx_DisablePin(int32_t channel) {
    const uint32_t v = read_sb_reg(SB_REG_PWMPIN) & ~bit_of(channel);
    write_sb_reg(SB_REG_PWMPIN, v);
    // Undoes the hand-over only when this write leaves none of channels 24..31 on PWM.
    if (channel > 23 && (v & PWM_GPIO4_CHANNELS) == 0) restore_GPIO4PWM();
}

void pwmdx_DisableMultiPin(uint32_t mask) {
    const uint32_t v = read_sb_reg(SB_REG_PWMPIN) & ~mask;
    write_sb_reg(SB_REG_PWMPIN, v);
    // Restores port 4 only if the mask touched one of channels 24..31 and none of them remains
    // enabled.
    if ((mask & PWM_GPIO4_CHANNELS) != 0 && (v & PWM_GPIO4_CHANNELS) == 0) restore_GPIO4PWM();
}
