// The board's lowest layer: I/O ports, PCI configuration space, nested interrupt masking, the I/O
// sections through which users start the layer, chip identification and the chip's clocks.
#pragma once

#include <cstdint>

// ---- Ports (the port number is cut to 16 bits, the value to the access width) -------------
// One IN or OUT of 8, 16 or 32 bits; the write reaches the device at once. No masking, no
// error: the process must hold port rights (the board modes obtain them before any access).

uint8_t io_inpb(uint32_t port);
void io_outpb(uint32_t port, uint32_t value);
uint16_t io_inpw(uint32_t port);
void io_outpw(uint32_t port, uint32_t value);
uint32_t io_inpdw(uint32_t port);
void io_outpdw(uint32_t port, uint32_t value);

// ---- PCI configuration space, mechanism #1 ------------------------------------------------
// address: bit 31 enable, 16-23 bus, 11-15 device, 8-10 function, 0-7 register; the two low bits
// select the byte or word lane of the addressed 32-bit register.
// Each call masks interrupts (io_DisableIRQ) around its own address and data accesses, so one
// access is never split; a read-modify-write made of two calls is not atomic. Byte and word
// writes read the 32-bit register and write it back with only their lane changed. A function
// that is not there reads all ones.

inline constexpr uint32_t PCI_NB_BASE = 0x80000000;   // north bridge, device 0
inline constexpr uint32_t PCI_SB_BASE = 0x80003800;   // south bridge, device 7
inline constexpr uint32_t PCI_IDE_BASE = 0x80006000;  // IDE controller, device 12

uint8_t io_inpcib(uint32_t address);
uint16_t io_inpciw(uint32_t address);
uint32_t io_inpcidw(uint32_t address);
void io_outpcib(uint32_t address, uint32_t value);
void io_outpciw(uint32_t address, uint32_t value);
void io_outpcidw(uint32_t address, uint32_t value);

// 32-bit (or byte) registers of the north bridge, the south bridge and the IDE function.
uint32_t read_nb_reg(uint8_t reg);
uint8_t read_nb_regb(uint8_t reg);
uint32_t read_sb_reg(uint8_t reg);
uint8_t read_sb_regb(uint8_t reg);
void write_sb_reg(uint8_t reg, uint32_t value);
uint32_t read_ide_reg(uint8_t reg);

// ---- Interrupt masking, nestable -----------------------------------------------------------
// The first io_DisableIRQ masks interrupts, the matching last io_EnableIRQ unmasks them; an
// io_EnableIRQ at depth 0 unmasks and stays at 0. (On Linux the hardware backend cannot mask
// interrupts from user space; it raises the process to real-time priority for the stretch.)

void io_DisableIRQ();
void io_EnableIRQ();
// The nesting depth of io_DisableIRQ.
int32_t io_IrqDepth();

// ---- I/O sections, CPU identification, clocks ---------------------------------------------

inline constexpr int32_t IO_NUM_SECTIONS = 128;

// Claims an I/O section and returns its number (0..127), or -1. The first claim also identifies
// the chip and checks the declared board version; it fails with error 102 "unrecognized CPU"
// (CPU id other than 21, 22, 23) or with the board version's error (800, 801), and then holds
// nothing. When all sections are taken: error 101 "no free I/O section is available".
int32_t io_Init();
// Frees a section; the layer is closed once no section is held. Unknown sections are ignored.
void io_Close(int32_t section);
bool io_InUse();
// The layer's own section for simple users: io_init claims it once (true while held), io_close
// frees it.
bool io_init();
void io_close();

// The chip's CPU id from the north bridge's signature: 10, 30, 33 for the other chip families,
// 21, 22, 23 for the known revisions of this one, 24 for an unknown revision, 0 for no known
// signature. Reads PCI configuration space; needs no section.
int32_t io_CpuID();
// The CPU and DRAM clocks in MHz, read from the north bridge's straps when io_Init opens the layer.
// Before that 1000 and 300; a strap without a CPU clock gives 0.
int32_t io_GetCPUCLK();
int32_t io_GetDRAMCLK();
// mode nonzero sets bit 17 of south-bridge register 0xC0, 0 clears it.
void io_SetISASpeed(int32_t mode);
