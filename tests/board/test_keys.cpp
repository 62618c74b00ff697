// Scripted keys of the virtual board, as the console primitives deliver them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "platform/platform.h"

namespace {

class KeysTest : public BoardTest {
protected:
    void TearDown() override {
        simkeys_clear();
        BoardTest::TearDown();
    }
};

TEST_F(KeysTest, KeysArriveAtTheirTimesThenEscForEver) {
    std::string error;
    const uint64_t t0 = sim_now_ns();
    ASSERT_TRUE(simkeys_set("500:A 2000:SPACE 2000:f1 9000:UP", &error)) << error;
    EXPECT_FALSE(kbhit());
    sim_advance_to(t0 + 500000000 - SIM_COST_KEYPOLL - 1);  // the poll itself takes its time
    EXPECT_FALSE(kbhit());
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'A');
    EXPECT_FALSE(kbhit());
    // getch waits, in virtual time, for the next key.
    EXPECT_EQ(getch(), ' ');
    EXPECT_GE(sim_now_ns(), t0 + 2000000000);
    EXPECT_LT(sim_now_ns(), t0 + 2001000000);
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 0x00);
    EXPECT_TRUE(kbhit()) << "the second byte of a two-byte key waits";
    EXPECT_EQ(getch(), 0x3B);
    EXPECT_EQ(getch(), 0xE0);
    EXPECT_EQ(getch(), 0x48);
    EXPECT_GE(sim_now_ns(), t0 + 9000000000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(kbhit());
        EXPECT_EQ(getch(), 0x1B);
    }
}

TEST_F(KeysTest, EveryKeyName) {
    struct Case {
        const char* name;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"z", {'Z'}},          {"7", {'7'}},          {"ENTER", {0x0D}},      {"esc", {0x1B}},
        {"TAB", {0x09}},       {"BACKSPACE", {0x08}}, {"DOWN", {0xE0, 0x50}}, {"LEFT", {0xE0, 0x4B}},
        {"RIGHT", {0xE0, 0x4D}}, {"HOME", {0xE0, 0x47}}, {"END", {0xE0, 0x4F}}, {"PGUP", {0xE0, 0x49}},
        {"PGDN", {0xE0, 0x51}}, {"INSERT", {0xE0, 0x52}}, {"DELETE", {0xE0, 0x53}}, {"F10", {0x00, 0x44}},
        {"F11", {0x00, 0x85}}, {"F12", {0x00, 0x86}},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(simkeys_set((std::string("0:") + c.name).c_str(), &error)) << error;
        for (int b : c.bytes) EXPECT_EQ(simkeys_getch(), b) << c.name;
        EXPECT_EQ(simkeys_getch(), 0x1B) << c.name;
    }
}

TEST_F(KeysTest, MalformedScriptsAreRefused) {
    for (const char* script : {"500", "A", "x:A", "-5:A", "500:", "500:F13", "500:AB", "1:A 2:SPACEBAR"}) {
        std::string error;
        EXPECT_FALSE(simkeys_set(script, &error)) << script;
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_TRUE(simkeys_set("", &error));
    EXPECT_EQ(simkeys_getch(), 0x1B) << "an empty script ends at once";
}

// In fast mode a poll that may wait for a key costs what any poll costs, and waits for nothing.
TEST_F(KeysTest, APollCostsTime) {
    std::string error;
    ASSERT_TRUE(simkeys_set("100000:A", &error));
    uint64_t t0 = sim_now_ns();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(kbhit());
    EXPECT_EQ(sim_now_ns() - t0, 100 * SIM_COST_KEYPOLL);
    t0 = sim_now_ns();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(kbhit_wait(1));
    EXPECT_EQ(sim_now_ns() - t0, 100 * SIM_COST_KEYPOLL);
}

// In real-time mode a poll that finds no key waits for the next one, at most the time it is given.
TEST_F(KeysTest, AnIdlePollInRealTimeWaitsForTheNextKey) {
    std::string error;
    ASSERT_TRUE(simkeys_set("3:A 1000:B", &error));
    const uint64_t t0 = sim_now_ns();
    sim_set_realtime(true);
    EXPECT_TRUE(kbhit_wait(20)) << "A comes 3 ms in, within the wait";
    EXPECT_GE(sim_now_ns(), t0 + 3000000);
    EXPECT_EQ(getch(), 'A');
    const uint64_t t1 = sim_now_ns();
    const bool b_came = kbhit_wait(2);
    sim_set_realtime(false);
    if (t1 < t0 + 990000000) {  // unless the machine stood still for a second
        EXPECT_FALSE(b_came) << "B is not due within 2 ms";
        EXPECT_GE(sim_now_ns(), t1 + 2000000);
    }
}

}  // namespace
