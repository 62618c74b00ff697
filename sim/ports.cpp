// The I/O port decoding: the PCI configuration ports, the PWM controller's block wherever the
// south bridge places it, and byte by byte the GPIO ports; every access costs its share of time.
#include <cstdint>

#include "sim/board_internal.h"
#include "sim/sim.h"

using namespace simcore;

namespace {

// Totals of every port access and the time charged for it, as sim_port_stats returns them.
SimPortStats PORT_stats{0, 0};

// Every access pays its cost here, and is counted.
void port_cost(uint64_t ns) {
    ++PORT_stats.accesses;
    PORT_stats.ns += ns;
    cost(ns);
}

bool is_pci_port(uint16_t port) { return port >= PORT_PCI_ADDRESS && port <= PORT_PCI_LAST; }

// Byte count to value mask: 1 gives 0xFF, 2 gives 0xFFFF, 4 or more gives all ones without
// shifting by 32.
uint32_t width_mask(int bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

}  // namespace

SimPortStats sim_port_stats() { return PORT_stats; }

uint32_t sim_port_in(uint16_t port, int bytes) {
    ensure_ready();
    const uint32_t mask = width_mask(bytes);
    if (is_pci_port(port)) {
        port_cost(SIM_COST_PCI_PORT);
        // Only a full 4-byte read sees the address latch; narrower reads below the data port
        // return all ones of their width.
        if (port == PORT_PCI_ADDRESS && bytes == 4) return board.cf8;
        if (port < PORT_PCI_DATA) return mask;
        bool present = false;
        int device = 0;
        int reg = 0;
        const uint32_t v = pci_read_current(&present, &device, &reg);
        // The byte lane of the data port picks the bytes: a 2-byte read at data+2 returns the
        // upper half. An absent device reads as all ones.
        return (v >> (8 * (port - PORT_PCI_DATA))) & mask;
    }
    port_cost(SIM_COST_PORT);
    uint32_t offset = 0;
    if (in_pwm_block(port, &offset)) {
        const uint32_t lane = offset & 3;
        // PWM registers are 32 bits wide; the low two offset bits choose the lane within one.
        return (pwm_read(offset & ~3u) >> (8 * lane)) & mask;
    }
    uint32_t v = 0;
    // Other ports are assembled little-endian, one byte port at a time.
    for (int k = 0; k < bytes; ++k) v |= uint32_t(byte_in(static_cast<uint16_t>(port + k))) << (8 * k);
    return v;
}

void sim_port_out(uint16_t port, uint32_t value, int bytes) {
    ensure_ready();
    const uint32_t mask = width_mask(bytes);
    value &= mask;
    if (is_pci_port(port)) {
        port_cost(SIM_COST_PCI_PORT);
        if (port == PORT_PCI_ADDRESS && bytes == 4) {
            board.cf8 = value;
            return;
        }
        if (port < PORT_PCI_DATA) return;
        bool present = false;
        int device = 0;
        int reg = 0;
        const uint32_t old = pci_read_current(&present, &device, &reg);
        if (!present) return;
        const uint32_t shift = 8 * (port - PORT_PCI_DATA);
        const uint32_t lanes = mask << shift;
        // Read-modify-write keeps the lanes not written: one byte at data+1 replaces only bits 8
        // to 15.
        pci_write(device, reg, (old & ~lanes) | ((value << shift) & lanes));
        return;
    }
    port_cost(SIM_COST_PORT);
    uint32_t offset = 0;
    if (in_pwm_block(port, &offset)) {
        const uint32_t shift = 8 * (offset & 3);
        // The lane mask lets pwm_write keep the register's other bytes.
        pwm_write(offset & ~3u, value << shift, mask << shift);
        return;
    }
    for (int k = 0; k < bytes; ++k) byte_out(static_cast<uint16_t>(port + k), static_cast<uint8_t>(value >> (8 * k)));
}
