// Names in, table rows or key codes out; names that are in no table give the caller's error code.
#include <gtest/gtest.h>

#include "console/const.h"

namespace {

// A sentinel that no lookup writes: a row or key still equal to it after a call shows the
// out-parameter was left alone, as the failing rows expect.
constexpr int UNCHANGED = -7;

TEST(NameTables, ServoTypes) {
    const struct {
        const char* name;
        int result;
        int row;
    } cases[] = {
        {"DEFAULT", 0, 0},        {"default", 0, 0},        {"DeFaUlT", 0, 0},
        {"DEFAULT_NOFB", 0, 1},   {"QRN_SA", 0, 12},        {"gws_micro", 0, 16},
        {"KONDO_KRS4024", 0, 6},  {"NOPE", 310, UNCHANGED}, {"", 310, UNCHANGED},
        {" DEFAULT", 310, UNCHANGED}, {"DEFAULT ", 310, UNCHANGED}, {"DEFAUL", 310, UNCHANGED},
    };
    for (const auto& c : cases) {
        // Both lookups get the same rows, so def_GetMode and tool_GetMode must agree on each name,
        // on letter case, and on error 310 for extra spaces or missing letters.
        for (auto lookup : {def_GetMode, tool_GetMode}) {
            // Reset for each lookup, so the second is judged only on its own writes.
            int row = UNCHANGED;
            EXPECT_EQ(lookup(c.name, &row), c.result) << c.name;
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
    int row = UNCHANGED;
    ASSERT_EQ(tool_GetMode("GWS_MICRO", &row), 0);
    // The row found is an index into Servo; the codes read there tie each name to that row's data.
    EXPECT_EQ(Servo[row].code, 0x73);
    ASSERT_EQ(tool_GetMode("QRN_SA", &row), 0);
    EXPECT_EQ(Servo[row].code, 0x61);
    EXPECT_FALSE(Servo[row].feedback);
}

TEST(NameTables, BoardVersions) {
    const struct {
        const char* name;
        int result;
        int row;
    } cases[] = {
        {"ZK_M1R1", 0, 0}, {"zk_m1", 0, 3}, {"ZK_M1R3", 0, 2}, {"ZK_M0", 0, 6},
        {"ZK_M1R", 205, UNCHANGED}, {"", 205, UNCHANGED}, {"ZK_M3", 205, UNCHANGED},
    };
    for (const auto& c : cases) {
        for (auto lookup : {def_GetItemZKVer, tool_GetItemZKVer}) {
            int row = UNCHANGED;
            EXPECT_EQ(lookup(c.name, &row), c.result) << c.name;
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
    EXPECT_EQ(ZKVer[2].code, 97);  // the default board row
}

TEST(NameTables, CommandKeys) {
    const struct {
        const char* text;
        int result;
        int key;
    } cases[] = {
        {"A", 0, 65},     {"a", 0, 65},      {"z", 0, 90},       {"Z", 0, 90},
        {"F1", 0, 112},   {"f1", 0, 112},    {"F12", 0, 123},    {"Enter", 0, 13},
        {"up", 0, 38},    {"DOWN", 0, 40},   {"Left", 0, 37},    {"RIGHT", 0, 39},
        {"5", 505, UNCHANGED},  {"+", 505, UNCHANGED},  {" ", 505, UNCHANGED},
        {"", 505, UNCHANGED},   {"Escape", 505, UNCHANGED}, {"F13", 505, UNCHANGED},
        {"AB", 505, UNCHANGED},
    };
    // Unlike the other lookups, this gives a key code, not a row. A letter of either case gives
    // the upper-case code, so both a and A give 65.
    for (const auto& c : cases) {
        int key = UNCHANGED;
        EXPECT_EQ(cmd_GetItemCMD(c.text, &key), c.result) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
    }
}

}  // namespace
