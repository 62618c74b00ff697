// The board's lowest layer: I/O ports, PCI configuration space, nested interrupt masking, the I/O
// sections through which users start the layer, chip identification and the chip's clocks.
#pragma once

#include <cstdint>

// ---- Ports (the port number is cut to 16 bits, the value to the access width) -------------

uint8_t io_inpb(uint32_t port);
void io_outpb(uint32_t port, uint32_t value);
uint16_t io_inpw(uint32_t port);
void io_outpw(uint32_t port, uint32_t value);
uint32_t io_inpdw(uint32_t port);
void io_outpdw(uint32_t port, uint32_t value);

// ---- PCI configuration space, mechanism #1 ------------------------------------------------
// address: bit 31 enable, 16-23 bus, 11-15 device, 8-10 function, 0-7 register; the two low bits
// select the byte or word lane of the addressed 32-bit register.

inline constexpr uint32_t PCI_NB_BASE = 0x80000000;   // north bridge, device 0
inline constexpr uint32_t PCI_SB_BASE = 0x80003800;   // south bridge, device 7
inline constexpr uint32_t PCI_IDE_BASE = 0x80006000;  // IDE controller, device 12

uint8_t io_inpcib(uint32_t address);
uint16_t io_inpciw(uint32_t address);
uint32_t io_inpcidw(uint32_t address);
void io_outpcib(uint32_t address, uint32_t value);
void io_outpciw(uint32_t address, uint32_t value);
void io_outpcidw(uint32_t address, uint32_t value);

uint32_t read_nb_reg(uint8_t reg);
uint8_t read_nb_regb(uint8_t reg);
uint32_t read_sb_reg(uint8_t reg);
uint8_t read_sb_regb(uint8_t reg);
void write_sb_reg(uint8_t reg, uint32_t value);
uint32_t read_ide_reg(uint8_t reg);

// ---- Interrupt masking, nestable -----------------------------------------------------------

void io_DisableIRQ();
void io_EnableIRQ();
// The nesting depth of io_DisableIRQ.
int32_t io_IrqDepth();

// ---- I/O sections, CPU identification, clocks ---------------------------------------------

inline constexpr int32_t IO_NUM_SECTIONS = 128;

int32_t io_Init();
void io_Close(int32_t section);
bool io_InUse();
bool io_init();
void io_close();

int32_t io_CpuID();
int32_t io_GetCPUCLK();
int32_t io_GetDRAMCLK();
void io_SetISASpeed(int32_t mode);
