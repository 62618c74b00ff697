// The chips a run can carry: their identification and the CPU clock their straps give.
#include <array>
#include <cstdint>

#include "sim/sim.h"

namespace {

// The chip's clock tables by 5-bit CPU strap (the CPU id 23 generation and the earlier one). The
// board I/O library keeps its own copy (lib/io.cpp); the two stay apart on purpose, so that the
// model cannot mirror a mistake of the library's.
constexpr std::array<uint32_t, 28> CPU_CLK_NEW = {0,    0,    500,  600,  700,  800,  833,
                                                  866,  900,  933,  966,  1000, 1033, 1066,
                                                  1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                  1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr std::array<uint32_t, 28> CPU_CLK_OLD = {0,    0,    500,  600,  700,  800,  900,
                                                  933,  966,  1000, 1033, 1066, 1066, 1066,
                                                  1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                  1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr std::array<uint32_t, 8> DRAM_CLK = {166, 200, 233, 266, 300, 333, 366, 400};
constexpr uint32_t CPU_STRAP_DRAM = 1;  // the CPU runs at the DRAM clock
constexpr uint32_t DEFAULT_MHZ = 1000;  // when the straps give no clock

constexpr uint32_t sig(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

}  // namespace

uint32_t sim_cpu_mhz_for_strap(int cpu_id, uint32_t cpu_strap, uint32_t dram_strap) {
    cpu_strap &= 31;
    if (cpu_strap == CPU_STRAP_DRAM) return DRAM_CLK[dram_strap & 7];
    if (cpu_strap >= CPU_CLK_NEW.size()) return 0;
    return cpu_id == 23 ? CPU_CLK_NEW[cpu_strap] : CPU_CLK_OLD[cpu_strap];
}

SimChipConfig sim_chip(int cpu_id, uint32_t cpu_strap, uint32_t dram_strap) {
    SimChipConfig c;
    c.nb_signature = sig('Q', 'R', 'N', '2');
    switch (cpu_id) {
        case 10: c.nb_signature = sig('Q', 'R', 'N', '1'); break;
        case 30: c.nb_signature = sig('Q', 'R', 'N', '3'); break;
        case 33: c.nb_signature = sig('Q', 'R', 'N', '5'); break;
        case 21: c.nb_revision = 1; c.sb_revision = 1; c.ide_id = 0x101017F3; break;
        case 22: c.nb_revision = 1; c.sb_revision = 2; c.ide_id = 0x101117F3; break;
        case 23: c.nb_revision = 2; c.sb_revision = 2; c.ide_id = 0x101117F3; break;
        case 24: c.nb_revision = 2; c.sb_revision = 1; c.ide_id = 0x101017F3; break;
        default: c.nb_signature = sig('V', 'B', 'R', 'D'); break;
    }
    c.straps = (dram_strap & 7) << 8 | (cpu_strap & 31);
    const uint32_t mhz = sim_cpu_mhz_for_strap(cpu_id, cpu_strap, dram_strap);
    c.cpu_mhz = mhz != 0 ? mhz : DEFAULT_MHZ;
    return c;
}
