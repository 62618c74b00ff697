// The servo header's spare pins as plain digital inputs and outputs: only pins that exist on the
// board and that the library does not drive; requests for other pins are ignored.
#include "lib/io.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"

using namespace kelvra::detail;

namespace {
constexpr uint32_t LOW_PORTS = 0x00FFFFFF;  // pins 0..23: GPIO ports 0..2, reached in one 32-bit access

// Keeps the pins that were asked for, exist on the board and belong to no opened channel. For
// example, mask 0x3 with channel 0 opened leaves 0x2.
uint32_t spare_pins(uint32_t mask) { return mask & rcservo_board_mask() & ~RCSERVO_usedChannels; }

bool spare_pin(int32_t pin) {
    // The range test runs before the shift, so a negative or out-of-range pin is never used as a
    // shift count.
    return pin >= 0 && pin < pwm_NumCh() && (RCSERVO_usedChannels & (1u << pin)) == 0;
}

// Pins 24..31 sit in their own port, GPIO_HIGH_PORT, so they are handled one byte at a time,
// outside the 32-bit access.
uint8_t high_byte(uint32_t mask) { return static_cast<uint8_t>(mask >> 24); }

void update_byte(uint16_t port, uint8_t clear, uint8_t set) {
    // Read-modify-write of one port byte: the bits in clear are cleared and those in set are set,
    // so the port's other pins keep their values.
    io_outpb(port, (io_inpb(port) & static_cast<uint8_t>(~clear)) | set);
}
}  // namespace

uint32_t rcservo_InPort(uint32_t mask) {
    const uint32_t pins = spare_pins(mask);
    uint32_t levels = 0;
    if ((pins & LOW_PORTS) != 0) {
        // Clearing the direction bits makes the requested pins inputs before their levels are
        // read. Other pins keep their direction.
        io_outpdw(GPIO_dirPort[0], io_inpdw(GPIO_dirPort[0]) & ~(pins & LOW_PORTS));
        levels |= io_inpdw(GPIO_port[0]) & pins & LOW_PORTS;
    }
    if (high_byte(pins) != 0) {
        update_byte(GPIO_dirPort[GPIO_HIGH_PORT], high_byte(pins), 0);
        // The high port's byte is shifted back to bits 24..31, so the result uses the same bit
        // numbering as the mask.
        levels |= (uint32_t{io_inpb(GPIO_port[GPIO_HIGH_PORT])} << 24) & pins;
    }
    return levels;
}

void rcservo_OutPort(uint32_t mask, uint32_t levels) {
    const uint32_t pins = spare_pins(mask);
    const uint32_t low = pins & LOW_PORTS;
    if (low != 0) {
        // Direction bits of 1 make the chosen pins outputs. The data write after it changes only
        // their bits, taking the levels from the same positions.
        io_outpdw(GPIO_dirPort[0], io_inpdw(GPIO_dirPort[0]) | low);
        io_outpdw(GPIO_port[0], (io_inpdw(GPIO_port[0]) & ~low) | (levels & low));
    }
    const uint8_t high = high_byte(pins);
    if (high != 0) {
        update_byte(GPIO_dirPort[GPIO_HIGH_PORT], 0, high);
        update_byte(GPIO_port[GPIO_HIGH_PORT], high, high_byte(levels) & high);
    }
}

bool rcservo_InPin(int32_t pin) {
    if (!spare_pin(pin)) return false;
    const int32_t port = pin / GPIO_PINS_PER_PORT;
    // For example, pin 13 gives port 1 and bit 0x20.
    const uint8_t bit = static_cast<uint8_t>(1u << (pin % GPIO_PINS_PER_PORT));
    update_byte(GPIO_dirPort[port], bit, 0);
    return (io_inpb(GPIO_port[port]) & bit) != 0;
}

void rcservo_OutPin(int32_t pin, int32_t level) {
    if (!spare_pin(pin)) return;
    const int32_t port = pin / GPIO_PINS_PER_PORT;
    const uint8_t bit = static_cast<uint8_t>(1u << (pin % GPIO_PINS_PER_PORT));
    update_byte(GPIO_dirPort[port], 0, bit);
    // Any nonzero level drives the pin high.
    update_byte(GPIO_port[port], bit, level != 0 ? bit : 0);
}
