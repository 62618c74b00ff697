// The PWM register layer and driver against the virtual board: register places and fields, the
// south-bridge set-up, pin functions with the GPIO port 4 hand-over, pulse setting and guards.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"

namespace {

using PwmTest = BoardTest;

// South-bridge PCI configuration offsets: bit 1 of C0 hands GPIO port 4 to PWM, C8 has one
// pin-function bit per channel, and D0 is the setting register, with the base in bits 0..15, the
// IRQ in 16..19, the enable in bit 23 and a clock bit in bit 24.
constexpr uint32_t SB_C0 = 0xC0;
constexpr uint32_t SB_C8 = 0xC8;
constexpr uint32_t SB_D0 = 0xD0;

// Channels are 12 bytes apart from offset 0x0C. Low, high and control sit at 0x0C, 0x10 and 0x14
// plus 12 * ch, so channel 31's control is 0xFE00 + 0x188 = 0xFF88.
TEST_F(PwmTest, RegisterPlaces) {
    struct Case {
        void (*set)(int32_t, uint32_t);
        int32_t channel;
        uint32_t port;
    };
    const Case cases[] = {
        {pwmdx_SetLREG, 5, 0xFE48},    {pwmdx_SetHREG, 5, 0xFE4C},    {pwmdx_SetCtrlREG, 5, 0xFE50},
        {pwmdx_SetLREG, 0, 0xFE0C},    {pwmdx_SetCtrlREG, 31, 0xFF88}, {pwmdx_SetHREG, 31, 0xFF84},
    };
    pwm_SetBaseAddress(0xFE00);
    for (const Case& c : cases) {
        c.set(c.channel, 0x00ABCDEF);
        EXPECT_EQ(sim_pwm_peek(c.port - 0xFE00), 0x00ABCDEFu) << std::hex << c.port;
        EXPECT_EQ(io_inpdw(c.port), 0x00ABCDEFu) << std::hex << c.port;
    }
    // Elsewhere in I/O space the same layer follows the block.
    pwm_SetBaseAddress(0xC000);
    EXPECT_EQ(sim_pwm_base(), 0xC000u);
    pwmdx_SetHREG(2, 77);
    EXPECT_EQ(io_inpdw(0xC000 + 0x10 + 24), 77u);
}

// The values show the control fields: bit 31 enables the output, bit 30 is the counting mode, bit
// 29 the waveform and bits 0..27 the count. Each setter rewrites only its own field, so bit 28
// survives every step.
TEST_F(PwmTest, ControlFieldOperationsKeepTheOtherBits) {
    pwmdx_SetCtrlREG(3, 0x50000000);  // counting mode and the unused bit 28
    // Only 28 bits of the count are kept and the top nibble 0x5 stays, giving 0x52345678.
    pwmdx_SetPulseCount(3, 0x12345678);
    EXPECT_EQ(pwmdx_ReadCtrlREG(3), 0x52345678u);
    EXPECT_EQ(pwmdx_ReadPulseCount(3), 0x02345678u);
    EXPECT_EQ(pwmdx_ReadCountingMode(3), 1u);
    pwmdx_SetCountingMode(3, 0);
    EXPECT_EQ(pwmdx_ReadCountingMode(3), 0u);
    pwmdx_SetWaveform(3, 1);
    EXPECT_EQ(pwmdx_ReadCtrlREG(3), 0x32345678u);
    pwmdx_SetWaveform(3, 0);
    pwmdx_SetPulseCount(3, 0);
    EXPECT_EQ(pwmdx_ReadCtrlREG(3), 0x10000000u);
    // The mask has one bit per channel: 0x9 sets bit 31 on channels 0 and 3 only.
    pwmdx_EnableMultiPWM(0x9);
    EXPECT_EQ(pwmdx_ReadCtrlREG(0) >> 31, 1u);
    EXPECT_EQ(pwmdx_ReadCtrlREG(3), 0x90000000u);
    pwmdx_DisableMultiPWM(0x8);
    EXPECT_EQ(pwmdx_ReadCtrlREG(3), 0x10000000u);
}

// Both registers hold one bit per channel. The interrupt mask goes 0x0F, 0x8000000F, 0x8000000D,
// 0x8000030D, then 0x8000020D, and the sync register goes 0x10, 0x13, 0x12, then 0x02.
TEST_F(PwmTest, SharedRegisters) {
    pwm_SetINTREG(0x0F);
    pwmdx_EnableINT(31);
    pwmdx_DisableINT(1);
    pwmdx_EnableMultiINT(0x300);
    pwmdx_DisableMultiINT(0x100);
    EXPECT_EQ(pwm_ReadINTREG(), 0x8000020Du);
    pwm_SetSyncREG(0);
    pwmdx_Lock(4);
    pwmdx_LockMulti(0x3);
    pwmdx_Unlock(0);
    pwmdx_UnlockMulti(0x10);
    EXPECT_EQ(pwm_ReadSyncREG(), 0x2u);
}

TEST_F(PwmTest, ClearMultiFlagClearsOnlyTheMask) {
    // Three one-period trains set three flags.
    open_pwm32();
    for (int32_t ch = 0; ch < 3; ++ch) {
        pwm_SetPulse(ch, 100, 10);
        pwmdx_SetPulseCount(ch, 1);
        pwmdx_EnablePWM(ch);
    }
    sim_advance(200000);
    ASSERT_EQ(pwmdx_ReadMultiFLAG(0xFFFFFFFF), 0x7u);
    // Clearing flags must be done in the PWM block alone, so the PCI write count taken here must
    // not grow.
    const size_t writes = sim_pci_writes().size();
    pwmdx_ClearMultiFLAG(0x5);
    EXPECT_EQ(pwmdx_ReadMultiFLAG(0xFFFFFFFF), 0x2u);
    EXPECT_EQ(pwmdx_ReadMultiFLAG(0x5), 0u);
    EXPECT_EQ(sim_pci_writes().size(), writes);
}

TEST_F(PwmTest, SettingRegister) {
    sim_pci_poke(SIM_DEV_SB, SB_D0, 0x00050ABC);
    pwm_SetBaseAddress(0xFE00);
    // The base fills bits 0..15 and sets enable bit 23, while the IRQ value 5 in bits 16..19 is
    // kept.
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x0085FE00u);
    // Only 0xF reaches bits 16..19. Clock 3 then sets bit 24 and clock 2 clears it again.
    pwm_SetIRQ(0x1F);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x008FFE00u);
    pwm_SelectClock(3);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x018FFE00u);
    pwm_SelectClock(2);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x008FFE00u);
    EXPECT_EQ(pwm_ReadPWMSettingREG(), 0x008FFE00u);
    // A whole-register write moves the block too: with 0xC123 in the address field, the controller
    // answers at 0xC000.
    pwm_SetPWMSettingREG(0x0080C123);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x0080C123u);
    pwmdx_SetLREG(0, 9);
    EXPECT_EQ(sim_pwm_base(), 0xC000u);
    EXPECT_EQ(sim_pwm_peek(0x0C), 9u);
}

// The default base is taken only when enable bit 23 is set. Otherwise the call returns 0 and the
// earlier base stays, where nothing answers.
TEST_F(PwmTest, DefaultBaseAddress) {
    pwm_SetBaseAddress(0xFE00);
    sim_pci_poke(SIM_DEV_SB, SB_D0, 0x0000A000);  // an address, but not enabled
    EXPECT_EQ(pwm_SetDefaultBaseAddress(), 0);
    pwmdx_SetLREG(1, 5);  // still at 0xFE00: the controller does not answer there now
    sim_pci_poke(SIM_DEV_SB, SB_D0, 0x0080A000);
    EXPECT_EQ(sim_pwm_peek(0x18), 0u);
    EXPECT_EQ(pwm_SetDefaultBaseAddress(), 0xA000);
    pwmdx_SetLREG(1, 6);
    EXPECT_EQ(sim_pwm_peek(0x18), 6u);
}

// Enabling a pin in 24..31 also turns the port 4 switch on, and the other C0 bits are kept.
TEST_F(PwmTest, Gpio4HandOver) {
    sim_pci_poke(SIM_DEV_SB, SB_C0, 0x00020000);  // the switch off, another bit on
    pwmdx_EnablePin(24);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x00020002u);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C8), 0x01000000u);
    pwmdx_EnablePin(25);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C8), 0x03000000u);
    // The switch is given back only once no pin of 24..31 holds PWM, and it goes back to the state
    // it had before the hand-over, off here.
    pwmdx_DisablePin(24);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x00020002u) << "pin 25 still holds the switch";
    pwmdx_DisablePin(7);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x00020002u);
    pwmdx_DisablePin(25);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x00020000u);
    // A switch that was already on is given back on.
    sim_pci_poke(SIM_DEV_SB, SB_C0, 0x2);
    pwmdx_EnableMultiPin(0x80000001);
    pwmdx_DisableMultiPin(0x80000000);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x2u);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C8), 0x1u);
    // Disabling low pins never touches the switch, even with none of 24..31 left.
    sim_pci_poke(SIM_DEV_SB, SB_C0, 0);
    pwmdx_EnableMultiPin(0x01000000);
    sim_pci_poke(SIM_DEV_SB, SB_C8, 0);
    // C8 no longer holds pin 24, yet a mask without bits in 24..31 leaves the switch alone. Only
    // the later mask naming pin 24 gives it back.
    pwmdx_DisableMultiPin(0x00FFFFFF);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x2u);
    pwmdx_DisableMultiPin(0x01000000);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0), 0x0u);
}

TEST_F(PwmTest, ChannelCountsByBoardVersion) {
    struct Case {
        int ver;
        int32_t cpu;
        int32_t channels;
    };
    // Versions 97 and 98 give 32 channels, 99 to 101 give 24, and 50 and 110 give 16.
    const Case cases[] = {{97, 21, 32}, {98, 21, 32}, {99, 21, 24}, {100, 21, 24},
                          {101, 23, 24}, {50, 23, 16}, {110, 23, 16}};
    for (const Case& c : cases) {
        sim_reset(sim_chip(c.cpu, c.cpu == 23 ? 11 : 9));
        ASSERT_TRUE(zkio_SetZKVer(c.ver));
        ASSERT_TRUE(pwm_Init2(0xFFFF, 1, 0)) << c.ver;
        EXPECT_EQ(pwm_NumCh(), c.channels);
        // The 32-channel case is written out because shifting a 32-bit 1 by 32 is undefined. For
        // 24 channels the mask is 0x00FFFFFF.
        const uint32_t board = c.channels == 32 ? 0xFFFFFFFFu : (1u << c.channels) - 1;
        pwm_EnableMultiPWM(0xFFFFFFFFu);
        for (int32_t ch = 0; ch < 32; ++ch) {
            EXPECT_EQ(sim_pwm_peek(0x14 + 12 * ch) >> 31, (board >> ch) & 1u) << c.ver << " ch " << ch;
        }
        // A board with fewer than 32 channels leaves channel 31 in the error record.
        if (c.channels < 32) {
            EXPECT_EQ(zkio_GetErrCode(), ERR_PWM_NOCHANNEL) << "set-up of channel 31 was refused";
            EXPECT_STREQ(zkio_GetErrMsg(), "channel 31 doesn't exist");
        }
        pwm_Close();
        EXPECT_FALSE(pwm_InUse());
        EXPECT_EQ(pwm_NumCh(), 0);
        EXPECT_FALSE(io_InUse());
    }
}

TEST_F(PwmTest, InitPutsEveryChannelInAQuietDefault) {
    // D0 lacks enable bit 23, so init uses 0xFE00. It then writes the base, the enable bit, 3 in
    // the IRQ field and clock bit 24.
    sim_pci_poke(SIM_DEV_SB, SB_D0, 0x0000FE00);  // no enabled address: 0xFE00 is used
    ASSERT_TRUE(zkio_SetZKVer(98));
    ASSERT_TRUE(pwm_Init2(0xFFFF, 1, 3));
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_D0), 0x0183FE00u);
    for (int32_t ch = 0; ch < 32; ++ch) {
        // 75000 + 925000 ticks of 20 ns make a 20 ms period with 1.5 ms high, and the zero control
        // register leaves the output off.
        EXPECT_EQ(sim_pwm_peek(0x10 + 12 * ch), 75000u);
        EXPECT_EQ(sim_pwm_peek(0x0C + 12 * ch), 925000u);
        EXPECT_EQ(sim_pwm_peek(0x14 + 12 * ch), 0u);
    }
    EXPECT_FALSE(pwm_Init2(0xFFFF, 1, 0));
    EXPECT_EQ(zkio_GetErrCode(), ERR_PWM_ALREADYOPEN);
    EXPECT_STREQ(zkio_GetErrMsg(), "PWM lib was already opened");
    pwm_Close();
    pwm_Close();
    EXPECT_FALSE(pwm_InUse());
}

TEST_F(PwmTest, FailedInitTouchesNothing) {
    // Version 100 goes with CPU 21 above, so this pairing is a mismatch. It is refused before any
    // PCI write and before the I/O layer opens.
    sim_reset(sim_chip(23, 11));
    ASSERT_TRUE(zkio_SetZKVer(100));
    EXPECT_FALSE(pwm_Init2(0xFFFF, 1, 0));
    EXPECT_EQ(zkio_GetErrCode(), ERR_ZK_MISMATCH);
    EXPECT_TRUE(sim_pci_writes().empty());
    EXPECT_FALSE(pwm_InUse());
    EXPECT_FALSE(io_InUse());
}

// The three forms take microseconds, tenths of a microsecond or raw 20 ns ticks. The registers get
// the duty and the period minus the duty, in ticks of the current clock: 10 per microsecond at
// clock 0 and 50 at clock 1. At clock 0, 20000/1500 us gives 15000 high and 185000 low.
TEST_F(PwmTest, PulseTicksAtBothClocks) {
    open_pwm32();
    struct Case {
        int32_t clock;
        int which;  // 0 us, 1 tenths, 2 ticks of 20 ns
        uint32_t period, duty;
        uint32_t high, low;
    };
    const Case cases[] = {
        {0, 0, 20000, 1500, 15000, 185000},  {1, 0, 20000, 1500, 75000, 925000},
        {1, 1, 200000, 15000, 75000, 925000}, {0, 1, 200000, 15000, 15000, 185000},
        {1, 2, 1000000, 75000, 75000, 925000},
    };
    for (const Case& c : cases) {
        pwm_SetBaseClock(c.clock);
        const bool ok = c.which == 0   ? pwm_SetPulse(7, c.period, c.duty)
                        : c.which == 1 ? pwm_SetPulse_10MHZ(7, c.period, c.duty)
                                       : pwm_SetPulse_50MHZ(7, c.period, c.duty);
        ASSERT_TRUE(ok);
        EXPECT_EQ(pwm_ReadHREG(7), c.high);
        EXPECT_EQ(pwm_ReadLREG(7), c.low);
    }
}

TEST_F(PwmTest, PulseSettingErrors) {
    sim_reset(sim_chip(23, 11));
    ASSERT_TRUE(zkio_SetZKVer(110));  // 16 channels
    // Clock 0 here, so the _50MHZ form fails its clock check. The registers are preset to 1 and 2
    // to show that failed calls write nothing.
    ASSERT_TRUE(pwm_Init2(0xFFFF, 0, 0));
    pwmdx_SetHREG(0, 1);
    pwmdx_SetLREG(0, 2);
    struct Case {
        int which;
        int32_t channel;
        uint32_t period, duty;
        int err;
        const char* msg;
    };
    // The checks run channel first, then pulse, then clock. Channel -1 with a zero pulse reports
    // the channel, and a zero duty at clock 0 reports the pulse. A duty equal to the period, above
    // it, or zero is a bad pulse.
    const Case cases[] = {
        {0, 0, 1500, 1500, ERR_PWM_BADPULSE, "invalid pulse setting"},
        {0, 0, 20000, 0, ERR_PWM_BADPULSE, "invalid pulse setting"},
        {1, 0, 100, 200, ERR_PWM_BADPULSE, "invalid pulse setting"},
        {2, 0, 1000, 100, ERR_PWM_CLOCKMODE, "PWM clock mode doesn't match (require 50MHZ)"},
        {2, 0, 1000, 0, ERR_PWM_BADPULSE, "invalid pulse setting"},
        {0, 16, 20000, 1500, ERR_PWM_NOCHANNEL, "channel 16 doesn't exist"},
        {2, -1, 0, 0, ERR_PWM_NOCHANNEL, "channel -1 doesn't exist"},
    };
    for (const Case& c : cases) {
        const bool ok = c.which == 0   ? pwm_SetPulse(c.channel, c.period, c.duty)
                        : c.which == 1 ? pwm_SetPulse_10MHZ(c.channel, c.period, c.duty)
                                       : pwm_SetPulse_50MHZ(c.channel, c.period, c.duty);
        EXPECT_FALSE(ok);
        EXPECT_EQ(zkio_GetErrCode(), c.err);
        EXPECT_STREQ(zkio_GetErrMsg(), c.msg);
        EXPECT_EQ(sim_pwm_peek(0x10), 1u) << "registers untouched";
        EXPECT_EQ(sim_pwm_peek(0x0C), 2u);
    }
}

TEST_F(PwmTest, GuardsTestTheChannel) {
    sim_reset(sim_chip(23, 11));
    ASSERT_TRUE(zkio_SetZKVer(50));  // 16 channels
    ASSERT_TRUE(pwm_Init2(0xFFFF, 1, 0));
    // Code 1 is a marker: if it survives, the refused setter recorded nothing.
    err_SetMsg(1, "none");
    pwm_SetLREG(16, 100);
    EXPECT_EQ(sim_pwm_peek(0x0C + 12 * 16), 0u) << "no write beyond the board";
    EXPECT_EQ(zkio_GetErrCode(), 1) << "setters record nothing";
    // A refused read returns 0xFFFFFFFF and, unlike the setters, records the error.
    EXPECT_EQ(pwm_ReadLREG(-1), 0xFFFFFFFFu);
    EXPECT_EQ(zkio_GetErrCode(), ERR_PWM_NOCHANNEL);
    EXPECT_STREQ(zkio_GetErrMsg(), "channel -1 doesn't exist");
    EXPECT_EQ(pwm_ReadCountingMode(16), 0xFFFFFFFFu);
    EXPECT_EQ(pwm_ReadPulseCount(15), 0u);
    pwm_SetLREG(15, 100);
    EXPECT_EQ(pwm_ReadLREG(15), 100u);
    // All-ones masks are cut to the 16 channels, so no pin of 24..31 turns the switch on. The sync
    // register is cut the same way.
    pwm_EnableMultiPin(0xFFFFFFFFu);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C8), 0x0000FFFFu);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, SB_C0) & 2u, 0u);
    pwm_LockMulti(0xFFFFFFFFu);
    EXPECT_EQ(pwm_ReadSyncREG(), 0x0000FFFFu);
}

}  // namespace
