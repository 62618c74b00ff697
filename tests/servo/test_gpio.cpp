// The servo header's spare pins as plain inputs and outputs on the virtual board: only pins that
// exist and that the library does not drive.
#include "tests/servo/servo_fixture.h"

namespace {

class SparePins : public ServoBoard {
protected:
    // A 24-channel board: every pin a GPIO output driving low, servos on pins 9, 17, 23 and 25
    // that hold their line high once released, and the library driving channels 0..7.
    void SetUp() override {
        fresh_board(100);
        for (uint16_t dir : {0x98, 0x99, 0x9A, 0x9C}) io_outpb(dir, 0xFF);
        for (uint16_t data : {0x78, 0x79, 0x7A, 0x7C}) io_outpb(data, 0x00);
        for (int pin : {3, 9, 17, 23, 25}) simservo_set_fault(pin, SimServoFault::stuck_high);
    }

    static void open_library() { ASSERT_TRUE(rcservo_Init(0xFF)); }

    struct Ports {
        std::array<uint8_t, 5> dir, latch;
        bool operator==(const Ports&) const = default;
    };
    static Ports ports() {
        Ports p{};
        for (int i = 0; i < 5; ++i) {
            p.dir[i] = sim_gpio_dir(i);
            p.latch[i] = sim_gpio_latch(i);
        }
        return p;
    }
};

TEST_F(SparePins, InPortReadsTheSparePinsOnly) {
    open_library();
    const Ports before = ports();
    EXPECT_EQ(rcservo_InPort(0xFFFFFFFF), (1u << 9) | (1u << 17) | (1u << 23));
    const Ports after = ports();
    EXPECT_EQ(after.dir[0], before.dir[0]);  // the library's pins
    EXPECT_EQ(after.dir[1], 0x00);          // pins 8..15 released
    EXPECT_EQ(after.dir[2], 0x00);          // pins 16..23
    EXPECT_EQ(after.dir[4], 0xFF);          // pins 24..31 do not exist on this board
    EXPECT_EQ(after.latch, before.latch);
    EXPECT_EQ(rcservo_InPort(1u << 17 | 1u << 3 | 1u << 25), 1u << 17);
}

TEST_F(SparePins, OutPortDrivesTheSparePinsOnly) {
    open_library();
    rcservo_InPort(0xFFFFFFFF);  // all spare pins inputs first
    const uint64_t t = sim_now_ns();
    const Ports before = ports();
    rcservo_OutPort(0xFFFFFFFF, 0xA5A5A5A5);
    const Ports after = ports();
    EXPECT_EQ(after.dir[1], 0xFF);
    EXPECT_EQ(after.dir[2], 0xFF);
    EXPECT_EQ(after.dir[4], before.dir[4]);
    EXPECT_EQ(after.latch[4], before.latch[4]);
    EXPECT_EQ(after.dir[0], before.dir[0]);
    for (int pin = 0; pin < 32; ++pin) {
        const bool spare = pin >= 8 && pin < 24;
        if (spare) {
            EXPECT_EQ(sim_pin_level(pin), ((0xA5A5A5A5u >> pin) & 1u) != 0) << pin;
        } else {
            EXPECT_TRUE(simtrace_edges(pin).empty() || simtrace_edges(pin).back().t_ns < t) << pin;
        }
    }
    // A partial mask leaves the other spare pins as they are.
    rcservo_OutPort(1u << 9 | 1u << 2 | 1u << 30, 0);
    EXPECT_FALSE(sim_pin_level(9));
    EXPECT_TRUE(sim_pin_level(8));  // 0xA5: bit 0 of port 1
}

TEST_F(SparePins, SinglePinsActOnlyOnSparePins) {
    open_library();
    const Ports before = ports();
    rcservo_OutPin(3, 1);   // the library's pin
    rcservo_OutPin(24, 1);  // no such pin on this board
    rcservo_OutPin(-1, 1);
    rcservo_OutPin(40, 1);
    EXPECT_FALSE(rcservo_InPin(40));
    EXPECT_FALSE(rcservo_InPin(-1));
    EXPECT_FALSE(rcservo_InPin(3));   // its line is a servo pin, never read here
    EXPECT_FALSE(rcservo_InPin(25));
    EXPECT_EQ(ports(), before);

    rcservo_OutPin(12, 1);
    EXPECT_TRUE(sim_pin_level(12));
    EXPECT_NE(sim_gpio_dir(1) & (1u << 4), 0u);
    rcservo_OutPin(12, 0);
    EXPECT_FALSE(sim_pin_level(12));
    EXPECT_TRUE(rcservo_InPin(17));   // released, its servo holds it high
    EXPECT_EQ(sim_gpio_dir(2) & (1u << 1), 0u);
    EXPECT_FALSE(rcservo_InPin(12));
}

TEST_F(SparePins, WithTheLibraryClosedNothingHappens) {
    const Ports before = ports();
    const uint64_t t = sim_now_ns();
    EXPECT_EQ(rcservo_InPort(0xFFFFFFFF), 0u);
    rcservo_OutPort(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_FALSE(rcservo_InPin(9));
    rcservo_OutPin(12, 1);
    EXPECT_EQ(ports(), before);
    for (int pin = 0; pin < 32; ++pin) EXPECT_TRUE(pulses_on(pin, t).empty()) << pin;
    EXPECT_LT(sim_now_ns() - t, 10 * US);  // not even a port was read
}

}  // namespace
