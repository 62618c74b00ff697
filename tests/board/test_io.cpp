// Port and PCI configuration access, interrupt masking, I/O sections, chip identification,
// clocks and the board-version check, against the virtual board.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"

namespace {

using IoTest = BoardTest;

// Address 0x80003840 is bus 0, device 7 (0x3840 >> 11), function 0, register 0x40, which is where
// SIM_DEV_SB answers; the low two address bits choose the byte lane, so 0x80003843 reads the top
// byte 0xA1 of the poked 0xA1B2C3D4.
TEST_F(IoTest, ConfigurationReadsPickTheirLane) {
    sim_pci_poke(SIM_DEV_SB, 0x40, 0xA1B2C3D4);
    EXPECT_EQ(io_inpcib(0x80003840), 0xD4);
    EXPECT_EQ(io_inpcib(0x80003843), 0xA1);
    EXPECT_EQ(io_inpciw(0x80003840), 0xC3D4);
    EXPECT_EQ(io_inpciw(0x80003842), 0xA1B2);
    EXPECT_EQ(io_inpcidw(0x80003843), 0xA1B2C3D4u);  // the 32-bit read ignores the low bits
    EXPECT_EQ(io_inpcib(0x80003808), sim_chip_config().sb_revision);
    // Register 0x0B is the base class byte of the standard PCI header, and 0x06 is the bridge
    // class.
    EXPECT_EQ(io_inpcib(0x8000380B), 0x06);  // the class code's highest byte
    EXPECT_EQ(io_inpcidw(0x80004000), 0xFFFFFFFFu);  // no device 8
}

TEST_F(IoTest, ConfigurationWritesRewriteOnlyTheirLane) {
    sim_pci_poke(SIM_DEV_SB, 0xC0, 0x11223344);
    io_outpcib(0x800038C1, 0x5A);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0x11225A44u);
    io_outpciw(0x800038C2, 0xBEEF);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0xBEEF5A44u);
    io_outpcidw(0x800038C0, 0x01020304);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0x01020304u);
    write_sb_reg(0xC8, 0x00FF00FF);
    EXPECT_EQ(read_sb_reg(0xC8), 0x00FF00FFu);
    EXPECT_EQ(read_sb_regb(0xC8), 0xFF);
    // No configuration access leaves interrupts masked once it returns.
    EXPECT_FALSE(sim_irq_masked());
}

// 0x10078 is cut to port 0x0078 and the value 0x1A5 to the byte 0xA5.
TEST_F(IoTest, PortNumbersAreCutTo16Bits) {
    io_outpb(0x10078, 0x1A5);  // port 0x0078, value 0xA5
    EXPECT_EQ(sim_gpio_latch(0), 0xA5);
    io_outpb(0x98, 0xFF);  // all outputs: the data port reads the latch
    EXPECT_EQ(io_inpb(0x10078), 0xA5);
    // A word write puts its low byte on the given port and its high byte on the next one.
    io_outpw(0x10079, 0x1234);  // ports 0x79 and 0x7A
    EXPECT_EQ(sim_gpio_latch(1), 0x34);
    EXPECT_EQ(sim_gpio_latch(2), 0x12);
    EXPECT_EQ(io_inpb(0x1234), 0xFF);  // nothing answers there
}

// Only the outermost disable reaches the hardware, so two disables add exactly one to the
// simulator's disable count.
TEST_F(IoTest, InterruptMaskingNests) {
    const uint32_t before = sim_irq_disable_count();
    io_DisableIRQ();
    io_DisableIRQ();
    io_EnableIRQ();
    EXPECT_TRUE(sim_irq_masked());
    io_inpcidw(PCI_NB_BASE);  // an inner configuration access leaves the mask
    EXPECT_TRUE(sim_irq_masked());
    io_EnableIRQ();
    EXPECT_FALSE(sim_irq_masked());
    EXPECT_EQ(io_IrqDepth(), 0);
    io_EnableIRQ();  // unmatched: unmasks again, the depth stays 0
    EXPECT_FALSE(sim_irq_masked());
    EXPECT_EQ(io_IrqDepth(), 0);
    EXPECT_EQ(sim_irq_disable_count() - before, 1u);
}

TEST_F(IoTest, CpuIdentificationTable) {
    struct Case {
        const char* sig;
        uint8_t nb, sb;
        uint32_t ide;
        int32_t id;
    };
    // QRN2 is 21 only with revisions 1/1 and the first IDE id, 22 with south-bridge revision 2,
    // and 23 with both revisions 2 (22 and 23 take either of two IDE ids); any other QRN2 mix is
    // 24, and QRN4 gives 0.
    const Case cases[] = {
        {"QRN1", 1, 1, 0x101017F3, 10}, {"QRN3", 1, 1, 0x101017F3, 30},
        {"QRN5", 1, 1, 0x101017F3, 33}, {"QRN4", 1, 1, 0x101017F3, 0},
        {"QRN2", 1, 1, 0x101017F3, 21}, {"QRN2", 1, 2, 0x101117F3, 22},
        {"QRN2", 1, 2, 0x24DB8086, 22}, {"QRN2", 2, 2, 0x101117F3, 23},
        {"QRN2", 2, 2, 0x24DB8086, 23}, {"QRN2", 1, 1, 0x24DB8086, 24},
        {"QRN2", 1, 1, 0x101117F3, 24}, {"QRN2", 2, 1, 0x101017F3, 24},
        {"QRN2", 3, 2, 0x101117F3, 24},
    };
    for (const Case& c : cases) {
        SimChipConfig chip;
        // The signature is packed little-endian: the first character is the lowest byte.
        chip.nb_signature = uint32_t(uint8_t(c.sig[0])) | uint32_t(uint8_t(c.sig[1])) << 8 |
                            uint32_t(uint8_t(c.sig[2])) << 16 | uint32_t(uint8_t(c.sig[3])) << 24;
        chip.nb_revision = c.nb;
        chip.sb_revision = c.sb;
        chip.ide_id = c.ide;
        sim_reset(chip);
        EXPECT_EQ(io_CpuID(), c.id) << c.sig << " " << int(c.nb) << "/" << int(c.sb) << " " << std::hex << c.ide;
    }
}

// Each preset that sim_chip builds must read back as the id it was built for.
TEST_F(IoTest, EveryPresetChipIdentifiesAsItsId) {
    for (int32_t id : {0, 10, 21, 22, 23, 24, 30, 33}) {
        sim_reset(sim_chip(id));
        EXPECT_EQ(io_CpuID(), id);
    }
}

TEST_F(IoTest, SectionsAreHandedOutLowestFirst) {
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(io_Init(), 0);
    EXPECT_EQ(io_Init(), 1);
    io_Close(0);
    // Section 1 is still held here, so giving out section 0 again must cost no time and no
    // configuration writes.
    const size_t writes = sim_pci_writes().size();
    const uint64_t t = sim_now_ns();
    EXPECT_EQ(io_Init(), 0);
    EXPECT_EQ(sim_now_ns(), t) << "a later section touches no hardware";
    EXPECT_EQ(sim_pci_writes().size(), writes);
    for (int32_t s = 2; s < IO_NUM_SECTIONS; ++s) EXPECT_EQ(io_Init(), s);
    // With every one of the IO_NUM_SECTIONS sections held, a further start fails rather than
    // sharing one.
    EXPECT_EQ(io_Init(), -1);
    EXPECT_EQ(zkio_GetErrCode(), ERR_IO_NOSECTION);
    EXPECT_STREQ(zkio_GetErrMsg(), "no free I/O section is available");
    for (int32_t s = 0; s < IO_NUM_SECTIONS; ++s) io_Close(s);
    EXPECT_FALSE(io_InUse());
    // The next start identifies the chip again: a chip that is refused now fails.
    sim_reset(sim_chip(10));
    EXPECT_EQ(io_Init(), -1);
    EXPECT_EQ(zkio_GetErrCode(), ERR_IO_UNKNOWNCPU);
}

// Closing while idle and closing -1 or 128 must all be ignored; the held section 0 stays, so the
// next start gets 1.
TEST_F(IoTest, CloseOutsideTheRangeOrWhileIdleChangesNothing) {
    io_Close(0);
    EXPECT_FALSE(io_InUse());
    ASSERT_EQ(io_Init(), 0);
    io_Close(-1);
    io_Close(128);
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(io_Init(), 1);
}

// io_init holds a single section however often it is called, and io_close releases it; a second
// io_close while idle does nothing.
TEST_F(IoTest, SingleSectionInterface) {
    EXPECT_TRUE(io_init());
    EXPECT_TRUE(io_init());
    EXPECT_EQ(io_Init(), 1) << "io_init holds exactly one section";
    io_Close(1);
    io_close();
    EXPECT_FALSE(io_InUse());
    io_close();
    EXPECT_FALSE(io_InUse());
}

// Ids 10, 0, 24, 30 and 33 fail as unknown whatever the board version; 22 fails on every version
// tried; 21 starts only with 100 and 23 only with 101.
TEST_F(IoTest, StartRefusesUnknownCpusAndUnsuitedBoards) {
    struct Case {
        int32_t cpu;
        int ver;
        int32_t section;
        int err;
        const char* msg;
    };
    const Case cases[] = {
        {10, 100, -1, ERR_IO_UNKNOWNCPU, "unrecognized CPU"},
        {0, 100, -1, ERR_IO_UNKNOWNCPU, "unrecognized CPU"},
        {24, 100, -1, ERR_IO_UNKNOWNCPU, "unrecognized CPU"},
        {30, 100, -1, ERR_IO_UNKNOWNCPU, "unrecognized CPU"},
        {33, 100, -1, ERR_IO_UNKNOWNCPU, "unrecognized CPU"},
        {22, 100, -1, ERR_ZK_MISMATCH, "unmatched Zentrak version"},
        {22, 110, -1, ERR_ZK_MISMATCH, "unmatched Zentrak version"},
        {23, 100, -1, ERR_ZK_MISMATCH, "unmatched Zentrak version"},
        {21, 110, -1, ERR_ZK_MISMATCH, "unmatched Zentrak version"},
        {21, 100, 0, 0, ""},
        {23, 101, 0, 0, ""},
    };
    for (const Case& c : cases) {
        sim_reset(sim_chip(c.cpu));
        // Presetting an unrelated error means the checked code can only come from this start, not
        // from the case before it.
        err_SetMsg(1, "none");
        ASSERT_TRUE(zkio_SetZKVer(c.ver));
        EXPECT_EQ(io_Init(), c.section) << "cpu " << c.cpu << " board " << c.ver;
        if (c.section == -1) {
            EXPECT_EQ(zkio_GetErrCode(), c.err);
            EXPECT_STREQ(zkio_GetErrMsg(), c.msg);
            EXPECT_FALSE(io_InUse());
        }
        // Closing section 0 after a failed start relies on a close while idle doing nothing.
        io_Close(0);
    }
}

// The same straps can give different clocks per chip (0x0006 is 900 MHz on 21 but 833 MHz on 23),
// and some straps give a CPU clock of 0.
TEST_F(IoTest, ClockStraps) {
    struct Case {
        int32_t cpu;
        uint32_t straps;  // north-bridge register 0x60
        int32_t cpu_mhz, dram_mhz;
    };
    const Case cases[] = {
        {21, 0x0401, 300, 300},  {21, 0x0006, 900, 166},
        {23, 0x0006, 833, 166},  {21, 0x0F09, 1000, 400}, {23, 0x070B, 1000, 400},
        {21, 0x0502, 500, 333},  {23, 0x011A, 1500, 200}, {21, 0x030C, 1066, 266},
        {23, 0x030C, 1033, 266}, {21, 0x0200, 0, 233},    {21, 0x001B, 0, 166},
        {23, 0x001F, 0, 166},    {21, 0x0101, 200, 200},
    };
    for (const Case& c : cases) {
        SimChipConfig chip = sim_chip(c.cpu);
        chip.straps = c.straps;
        sim_reset(chip);
        // Each chip needs its matching board version for the start to succeed: 101 for 23, 100 for
        // 21.
        ASSERT_TRUE(zkio_SetZKVer(c.cpu == 23 ? 101 : 100));
        ASSERT_EQ(io_Init(), 0) << std::hex << c.straps;
        EXPECT_EQ(io_GetCPUCLK(), c.cpu_mhz) << "cpu " << c.cpu << " straps " << std::hex << c.straps;
        EXPECT_EQ(io_GetDRAMCLK(), c.dram_mhz) << "straps " << std::hex << c.straps;
        io_Close(0);
        // The clocks stay when the layer goes idle.
        EXPECT_EQ(io_GetCPUCLK(), c.cpu_mhz);
    }
}

// Any non-zero speed (5 or 1) sets bit 17 (0x00020000) and 0 clears it; bit 1 is kept throughout.
TEST_F(IoTest, IsaSpeedTouchesOnlyBit17) {
    sim_pci_poke(SIM_DEV_SB, 0xC0, 0x00000002);
    io_SetISASpeed(5);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0x00020002u);
    io_SetISASpeed(1);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0x00020002u);
    io_SetISASpeed(0);
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC0), 0x00000002u);
}

TEST_F(IoTest, BoardVersions) {
    EXPECT_TRUE(zkio_SetZKVer(99));
    // 102 is refused as unknown and leaves the stored version at 99.
    EXPECT_FALSE(zkio_SetZKVer(102));
    EXPECT_EQ(zkio_GetErrCode(), ERR_ZK_UNKNOWN);
    EXPECT_STREQ(zkio_GetErrMsg(), "unknown Zentrak version");
    EXPECT_EQ(zkio_GetZKVer(), 99);
    struct Case {
        int ver;
        int32_t cpu;
    };
    // Every version here is accepted, and each matches exactly one chip: 97 to 100 match 21, while
    // 50, 101 and 110 match 23; 22 and 24 match none of them.
    const Case cases[] = {{50, 23}, {97, 21}, {98, 21}, {99, 21}, {100, 21}, {101, 23}, {110, 23}};
    for (const Case& c : cases) {
        ASSERT_TRUE(zkio_SetZKVer(c.ver));
        for (int32_t cpu : {21, 22, 23, 24}) {
            sim_reset(sim_chip(cpu));
            EXPECT_EQ(zkio_CheckZKVer(), cpu == c.cpu) << "board " << c.ver << " cpu " << cpu;
            if (cpu != c.cpu) {
                EXPECT_EQ(zkio_GetErrCode(), ERR_ZK_MISMATCH);
            }
        }
    }
}

}  // namespace
