// The GPIO ports: five data latches with their direction registers. Ports 0..2 carry pins 0..23,
// port 4 pins 24..31; port 3 is a plain latch. Reading a data port gives the latch for outputs
// and the line's level for inputs.
#include <cstdint>

#include "sim/board_internal.h"
#include "sim/sim.h"

namespace simcore {

namespace {

int gpio_data_index(uint16_t port) {
    return port >= PORT_GPIO_DATA && port < PORT_GPIO_DATA + GPIO_PORTS ? port - PORT_GPIO_DATA : -1;
}
int gpio_dir_index(uint16_t port) {
    return port >= PORT_GPIO_DIR && port < PORT_GPIO_DIR + GPIO_PORTS ? port - PORT_GPIO_DIR : -1;
}

int first_pin(int index) { return index == GPIO4 ? GPIO4_FIRST_PIN : index * 8; }

void gpio_pins_update(int index) {
    if (index == GPIO_LATCH_ONLY) return;
    const int first = first_pin(index);
    for (int p = first; p < first + 8; ++p) pin_update(p, board.now);
}

uint8_t gpio_read_data(int index) {
    if (index == GPIO_LATCH_ONLY) return board.latch[GPIO_LATCH_ONLY];
    uint8_t v = 0;
    const int first = first_pin(index);
    for (int b = 0; b < 8; ++b) {
        const bool bit =
            gpio_output(first + b) ? ((board.latch[index] >> b) & 1u) != 0 : board.level[first + b];
        v = static_cast<uint8_t>(v | (bit ? 1u << b : 0u));
    }
    return v;
}

}  // namespace

uint8_t byte_in(uint16_t port) {
    int idx = gpio_data_index(port);
    if (idx >= 0) return gpio_read_data(idx);
    idx = gpio_dir_index(port);
    if (idx >= 0) return board.dir[idx];
    return 0xFF;
}

void byte_out(uint16_t port, uint8_t value) {
    int idx = gpio_data_index(port);
    if (idx >= 0) {
        board.latch[idx] = value;
        gpio_pins_update(idx);
        return;
    }
    idx = gpio_dir_index(port);
    if (idx >= 0) {
        board.dir[idx] = value;
        gpio_pins_update(idx);
    }
}

}  // namespace simcore

using namespace simcore;

uint8_t sim_gpio_latch(int index) { return index >= 0 && index < GPIO_PORTS ? board.latch[index] : 0; }
uint8_t sim_gpio_dir(int index) { return index >= 0 && index < GPIO_PORTS ? board.dir[index] : 0; }
