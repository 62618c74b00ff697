// The chip's PCI configuration space: the north bridge, the south bridge (whose registers switch
// the pins to PWM and place the PWM controller) and the IDE function, on bus 0.
#include <cstdint>
#include <vector>

#include "sim/board_internal.h"
#include "sim/sim.h"

namespace simcore {

namespace {

// Index into Board::pci of a device on bus 0, or -1 when there is none.
int pci_index(int device) {
    switch (device) {
        case SIM_DEV_NB: return PCI_NB;
        case SIM_DEV_SB: return PCI_SB;
        case SIM_DEV_IDE: return PCI_IDE;
        default: return -1;
    }
}

}  // namespace

void pci_write(int device, int reg, uint32_t value) {
    const int idx = pci_index(device);
    board.pci_writes.push_back({PCI_ADDRESS_ENABLE | uint32_t(device) << 11 | uint32_t(reg), value});
    // The north bridge and IDE function and the south bridge's header are read-only here.
    if (idx != PCI_SB || reg < PCI_HEADER_END) return;
    if (reg != REG_SB_GPIO4 && reg != REG_SB_PWMPIN && reg != REG_SB_PWMSETTING) {
        sb(reg) = value;
        return;
    }
    sync_all(board.now);
    const uint32_t old = sb(reg);
    sb(reg) = value;
    if (reg == REG_SB_PWMSETTING && ((old ^ value) & SETTING_50MHZ) != 0) {
        // The generators keep their place in the period, counted in ticks of the new clock.
        const uint64_t tick = (value & SETTING_50MHZ) != 0 ? TICK_NS_50MHZ : TICK_NS_10MHZ;
        for (Channel& c : board.ch) {
            if (c.running) c.t_ps = board.now - (board.now - c.t_ps) / board.tick_ns * tick;
        }
        board.tick_ns = tick;
    }
    update_all_pins();
    reschedule_all_channels();
}

uint32_t pci_read_current(bool* present, int* device, int* reg) {
    *present = false;
    const uint32_t address = board.cf8;
    if ((address & PCI_ADDRESS_ENABLE) == 0) return 0xFFFFFFFFu;
    const uint32_t bus = (address >> 16) & 0xFF;
    const uint32_t fn = (address >> 8) & 7;
    *device = static_cast<int>((address >> 11) & 31);
    *reg = static_cast<int>(address & 0xFC);
    const int idx = pci_index(*device);
    if (bus != 0 || fn != 0 || idx < 0) return 0xFFFFFFFFu;
    *present = true;
    return board.pci[idx][*reg >> 2];
}

}  // namespace simcore

using namespace simcore;

uint32_t sim_pci_peek(int device, int reg) {
    ensure_ready();
    const int idx = pci_index(device);
    return idx < 0 ? 0xFFFFFFFFu : board.pci[idx][(reg & 0xFC) >> 2];
}

void sim_pci_poke(int device, int reg, uint32_t value) {
    ensure_ready();
    if (pci_index(device) >= 0) pci_write(device, reg & 0xFC, value);
}

const std::vector<SimPciWrite>& sim_pci_writes() { return board.pci_writes; }
