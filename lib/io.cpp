// Port and PCI configuration access, nested interrupt masking, I/O sections, chip identification
// and the chip's clocks.
#include "lib/io.h"

#include <array>

#include "lib/common.h"
#include "platform/platform.h"

namespace {

// Configuration mechanism #1: the dword-aligned address goes to the address port, then the data
// port carries the whole 32-bit register.
constexpr uint16_t PCI_ADDRESS_PORT = 0xCF8;
constexpr uint16_t PCI_DATA_PORT = 0xCFC;

// Packs four characters into one dword, the first in bits 0-7 and the last in bits 24-31, to
// compare with the dword io_CpuID reads from north-bridge register 0x90.
constexpr uint32_t signature(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// The clocks the north bridge's straps (register 0x60) select: DRAM by bits 8-10, CPU by bits
// 0-4, with one CPU table for chip 23 and another for the rest. The virtual board keeps its own
// copy of these figures on purpose, written apart from this one: were the model to read the
// library's table, a wrong figure here would show up on both sides and no test could see it.
constexpr std::array<int32_t, 8> IO_dramCLKTable = {166, 200, 233, 266, 300, 333, 366, 400};
constexpr std::array<int32_t, 28> IO_cpuCLKTable1 = {0,    0,    500,  600,  700,  800,  833,
                                                     866,  900,  933,  966,  1000, 1033, 1066,
                                                     1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                     1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr std::array<int32_t, 28> IO_cpuCLKTable2 = {0,    0,    500,  600,  700,  800,  900,
                                                     933,  966,  1000, 1033, 1066, 1066, 1066,
                                                     1100, 1133, 1166, 1200, 1233, 1266, 1300,
                                                     1333, 1366, 1400, 1433, 1466, 1500, 0};

// One known revision of the QRN2 signature: the north and south bridges' revision bytes (register
// 0x08) and the IDE function's dword at register 0x00 must all match for code to be returned.
struct CpuRow {
    uint8_t nb_revision;
    uint8_t sb_revision;
    uint32_t ide_id;
    int32_t code;
};
constexpr std::array<CpuRow, 5> QRN2_ROWS = {{
    {1, 1, 0x101017F3, 21},
    {1, 2, 0x101117F3, 22},
    {1, 2, 0x24DB8086, 22},
    {2, 2, 0x101117F3, 23},
    {2, 2, 0x24DB8086, 23},
}};

// State shared by every section holder: the mask depth, the claimed sections, the section io_init
// holds for itself (-1 when none) and the clocks, which keep 1000 and 300 until the claim that
// opens the layer detects them.
struct IoState {
    int32_t IO_edIrqCnt = 0;
    bool IO_inUse = false;
    std::array<bool, IO_NUM_SECTIONS> IO_sections{};
    int32_t IO_ioSection = -1;
    int32_t IO_cpuClk = 1000;
    int32_t IO_dramClk = 300;
};
IoState IO;

// Leaves interrupts as they are; each caller masks them around this call and its following
// data-port access, so nothing can move the address port in between.
uint32_t pci_read(uint32_t address) {
    outportl(PCI_ADDRESS_PORT, address & ~3u);
    return inportl(PCI_DATA_PORT);
}

// Rewrites the lane (mask at the address's byte offset) of a configuration register.
void pci_write_lane(uint32_t address, uint32_t value, uint32_t mask) {
    // Lane offset in bits: an address ending in 1 with a byte mask gives shift 8, so the value's
    // low byte replaces bits 8-15 and the other three bytes are written back as read.
    const uint32_t shift = (address & 3u) * 8;
    io_DisableIRQ();
    const uint32_t old = pci_read(address);
    outportl(PCI_DATA_PORT, (old & ~(mask << shift)) | ((value & mask) << shift));
    io_EnableIRQ();
}

// Strap values beyond the tables, and those whose entry is 0, leave no usable CPU clock: 0.
void detect_clocks(int32_t cpu_id) {
    // Example: strap 0x0306 gives DRAM index 3, 266 MHz, and CPU index 6, which is 833 MHz for
    // chip 23 and 900 MHz otherwise; CPU index 1 copies the DRAM clock.
    const uint32_t v = read_nb_reg(0x60);
    IO.IO_dramClk = IO_dramCLKTable[(v >> 8) & 7];
    const uint32_t c = v & 0x1F;
    if (c == 1) {
        IO.IO_cpuClk = IO.IO_dramClk;
    } else if (c >= IO_cpuCLKTable1.size()) {
        IO.IO_cpuClk = 0;
    } else {
        IO.IO_cpuClk = cpu_id == 23 ? IO_cpuCLKTable1[c] : IO_cpuCLKTable2[c];
    }
}

}  // namespace

// ---- ports --------------------------------------------------------------------------------

uint8_t io_inpb(uint32_t port) { return inportb(static_cast<uint16_t>(port)); }
void io_outpb(uint32_t port, uint32_t value) { outportb(static_cast<uint16_t>(port), static_cast<uint8_t>(value)); }
uint16_t io_inpw(uint32_t port) { return inportw(static_cast<uint16_t>(port)); }
void io_outpw(uint32_t port, uint32_t value) { outportw(static_cast<uint16_t>(port), static_cast<uint16_t>(value)); }
uint32_t io_inpdw(uint32_t port) { return inportl(static_cast<uint16_t>(port)); }
void io_outpdw(uint32_t port, uint32_t value) { outportl(static_cast<uint16_t>(port), value); }

// ---- PCI configuration space ------------------------------------------------------------------

uint8_t io_inpcib(uint32_t address) {
    io_DisableIRQ();
    const uint32_t v = pci_read(address);
    io_EnableIRQ();
    return static_cast<uint8_t>(v >> ((address & 3u) * 8));
}

uint16_t io_inpciw(uint32_t address) {
    io_DisableIRQ();
    const uint32_t v = pci_read(address);
    io_EnableIRQ();
    return static_cast<uint16_t>(v >> ((address & 3u) * 8));
}

uint32_t io_inpcidw(uint32_t address) {
    io_DisableIRQ();
    const uint32_t v = pci_read(address);
    io_EnableIRQ();
    return v;
}

void io_outpcib(uint32_t address, uint32_t value) { pci_write_lane(address, value, 0xFF); }
void io_outpciw(uint32_t address, uint32_t value) { pci_write_lane(address, value, 0xFFFF); }

void io_outpcidw(uint32_t address, uint32_t value) {
    io_DisableIRQ();
    outportl(PCI_ADDRESS_PORT, address & ~3u);
    outportl(PCI_DATA_PORT, value);
    io_EnableIRQ();
}

uint32_t read_nb_reg(uint8_t reg) { return io_inpcidw(PCI_NB_BASE + reg); }
uint8_t read_nb_regb(uint8_t reg) { return io_inpcib(PCI_NB_BASE + reg); }
uint32_t read_sb_reg(uint8_t reg) { return io_inpcidw(PCI_SB_BASE + reg); }
uint8_t read_sb_regb(uint8_t reg) { return io_inpcib(PCI_SB_BASE + reg); }
void write_sb_reg(uint8_t reg, uint32_t value) { io_outpcidw(PCI_SB_BASE + reg, value); }
uint32_t read_ide_reg(uint8_t reg) { return io_inpcidw(PCI_IDE_BASE + reg); }

// ---- interrupts ---------------------------------------------------------------------------------

void io_DisableIRQ() {
    // Only the outermost call masks; nested calls just count, so a PCI access inside a caller's
    // masked stretch does not unmask early when it finishes.
    if (IO.IO_edIrqCnt == 0) disable();
    ++IO.IO_edIrqCnt;
}

void io_EnableIRQ() {
    if (IO.IO_edIrqCnt > 0) --IO.IO_edIrqCnt;
    if (IO.IO_edIrqCnt == 0) enable();
}

int32_t io_IrqDepth() { return IO.IO_edIrqCnt; }

// ---- sections, identification, clocks -------------------------------------------------------------

int32_t io_Init() {
    // Later claims take the lowest free section without identifying the chip again; only the claim
    // that opens the layer does that.
    if (IO.IO_inUse) {
        for (int32_t s = 0; s < IO_NUM_SECTIONS; ++s) {
            if (!IO.IO_sections[s]) {
                IO.IO_sections[s] = true;
                return s;
            }
        }
        err_SetMsg(ERR_IO_NOSECTION, "no free I/O section is available");
        return -1;
    }
    // Section 0 is marked and the layer opened before the checks, so a failure can give both back
    // through io_Close(0).
    IO.IO_sections[0] = true;
    IO.IO_inUse = true;
    const int32_t id = io_CpuID();
    if (id != 21 && id != 22 && id != 23) {
        io_Close(0);
        err_SetMsg(ERR_IO_UNKNOWNCPU, "unrecognized CPU");
        return -1;
    }
    if (!zkio_CheckZKVer()) {
        io_Close(0);
        return -1;
    }
    // Clocks are read only once the chip is known, since detect_clocks picks its CPU table by the
    // id.
    detect_clocks(id);
    return 0;
}

void io_Close(int32_t section) {
    // A closed layer ignores the call, so a late close changes no state.
    if (!IO.IO_inUse || section < 0 || section >= IO_NUM_SECTIONS) return;
    IO.IO_sections[section] = false;
    // The layer closes only when every one of the 128 sections is free; one remaining holder keeps
    // it open.
    for (bool used : IO.IO_sections) {
        if (used) return;
    }
    IO.IO_inUse = false;
}

bool io_InUse() { return IO.IO_inUse; }

bool io_init() {
    // Claims at most one section for itself however often it is called; a failed claim leaves -1,
    // so the next call tries again.
    if (IO.IO_ioSection != -1) return true;
    IO.IO_ioSection = io_Init();
    return IO.IO_ioSection != -1;
}

void io_close() {
    if (IO.IO_ioSection == -1) return;
    io_Close(IO.IO_ioSection);
    IO.IO_ioSection = -1;
}

int32_t io_CpuID() {
    // Only the QRN2 signature leads to the revision lookup; the other three known signatures
    // return their code without reading any revision.
    const uint32_t sig = read_nb_reg(0x90);
    if (sig == signature('Q', 'R', 'N', '1')) return 10;
    if (sig == signature('Q', 'R', 'N', '3')) return 30;
    if (sig == signature('Q', 'R', 'N', '5')) return 33;
    if (sig != signature('Q', 'R', 'N', '2')) return 0;
    const uint8_t n = read_nb_regb(0x08);
    const uint8_t s = read_sb_regb(0x08);
    const uint32_t d = read_ide_reg(0x00);
    for (const CpuRow& row : QRN2_ROWS) {
        if (row.nb_revision == n && row.sb_revision == s && row.ide_id == d) return row.code;
    }
    // The QRN2 signature with revisions that match no row.
    return 24;
}

int32_t io_GetCPUCLK() { return IO.IO_cpuClk; }
int32_t io_GetDRAMCLK() { return IO.IO_dramClk; }

void io_SetISASpeed(int32_t mode) {
    // Changes only bit 17; the rest of the register is written back as read.
    const uint32_t v = read_sb_reg(0xC0);
    write_sb_reg(0xC0, mode != 0 ? (v | (1u << 17)) : (v & ~(1u << 17)));
}
