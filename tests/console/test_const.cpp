// Names in, table rows or key codes out; names that are in no table give the caller's error code.
#include <gtest/gtest.h>

#include "console/const.h"

namespace {

// This value is preloaded into every output, so a failed lookup can be seen to leave the output
// untouched.
constexpr int UNCHANGED = -7;

// Both lookups match the whole name, ignoring case. A leading or trailing space, a prefix or an
// empty name fails with 310 and writes no row.
TEST(NameTables, ServoTypes) {
    const struct {
        const char* name;
        int result;
        int row;
    } cases[] = {
        {"DEFAULT", 0, 0},
        {"default", 0, 0},
        {"DeFaUlT", 0, 0},
        {"DEFAULT_NOFB", 0, 1},
        {"QRN_SA", 0, 12},
        {"gws_micro", 0, 16},
        {"KONDO_KRS4024", 0, 6},
        {"NOPE", 310, UNCHANGED},
        {"", 310, UNCHANGED},
        {" DEFAULT", 310, UNCHANGED},
        {"DEFAULT ", 310, UNCHANGED},
        {"DEFAUL", 310, UNCHANGED},
    };
    for (const auto& c : cases) {
        for (auto lookup : {def_GetMode, tool_GetMode}) {
            int row = UNCHANGED;
            EXPECT_EQ(lookup(c.name, &row), c.result) << c.name;
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
    // The row found indexes Servo directly: GWS_MICRO's row carries code 0x73, and QRN_SA's row
    // has no position feedback.
    int row = UNCHANGED;
    ASSERT_EQ(tool_GetMode("GWS_MICRO", &row), 0);
    EXPECT_EQ(Servo[row].code, 0x73);
    ASSERT_EQ(tool_GetMode("QRN_SA", &row), 0);
    EXPECT_EQ(Servo[row].code, 0x61);
    EXPECT_FALSE(Servo[row].feedback);
}

// The servo-type table is read from the servo library's catalogue: every named type in the
// catalogue's order, with its code and whether its position can be read back.
TEST(NameTables, ServoTypeRows) {
    // Each row pairs a name with a code and a feedback flag. Rows whose names share a prefix share
    // the high nibble of their code.
    const SERVO_ROW expected[SERVO_ROWS] = {
        {"DEFAULT", 0x00, true},           {"DEFAULT_NOFB", 0x01, false},   {"KONDO_KRS786", 0x11, true},
        {"KONDO_KRS788", 0x12, true},      {"KONDO_KRS78X", 0x13, true},    {"KONDO_KRS4014", 0x14, true},
        {"KONDO_KRS4024", 0x15, true},     {"HITEC_HSR8498", 0x22, true},   {"FUTABA_S3003", 0x31, false},
        {"SHAYYE_SYS214050", 0x41, false}, {"TOWERPRO_MG995", 0x51, false}, {"TOWERPRO_MG996", 0x52, false},
        {"QRN_SA", 0x61, false},           {"QRN_SB", 0x62, false},         {"GWS_S777", 0x71, false},
        {"GWS_S03T", 0x72, false},         {"GWS_MICRO", 0x73, false},
    };
    // Rows are checked index by index, so the table's order matters as well as its contents.
    for (int i = 0; i < SERVO_ROWS; i++) {
        EXPECT_STREQ(Servo[i].name, expected[i].name) << i;
        EXPECT_EQ(Servo[i].code, expected[i].code) << i;
        EXPECT_EQ(Servo[i].feedback, expected[i].feedback) << i;
    }
}

// The lookup rules match the servo types, with 205 on failure. "zk_m1" gives row 3, apart from
// ZK_M1R1 at row 0, and the prefix "ZK_M1R" fails.
TEST(NameTables, BoardVersions) {
    const struct {
        const char* name;
        int result;
        int row;
    } cases[] = {
        {"ZK_M1R1", 0, 0},          {"zk_m1", 0, 3},      {"ZK_M1R3", 0, 2},         {"ZK_M0", 0, 6},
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

// A letter of either case gives its upper-case character code, so "a" and "A" both give 65.
// F1..F12 give 112..123, Enter gives 13, and the arrows give 37..40 in the order left, up, right,
// down.
TEST(NameTables, CommandKeys) {
    const struct {
        const char* text;
        int result;
        int key;
    } cases[] = {
        {"A", 0, 65},
        {"a", 0, 65},
        {"z", 0, 90},
        {"Z", 0, 90},
        {"F1", 0, 112},
        {"f1", 0, 112},
        {"F12", 0, 123},
        {"Enter", 0, 13},
        {"up", 0, 38},
        {"DOWN", 0, 40},
        {"Left", 0, 37},
        {"RIGHT", 0, 39},
        {"5", 505, UNCHANGED},
        {"+", 505, UNCHANGED},
        {" ", 505, UNCHANGED},
        {"", 505, UNCHANGED},
        {"Escape", 505, UNCHANGED},
        {"F13", 505, UNCHANGED},
        {"AB", 505, UNCHANGED},
    };
    for (const auto& c : cases) {
        int key = UNCHANGED;
        EXPECT_EQ(cmd_GetItemCMD(c.text, &key), c.result) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
    }
    // The table's rows, and the empty row that ends it.
    const char* names[SKEY_ROWS] = {"F1",  "F2",  "F3",  "F4",    "F5", "F6",   "F7",   "F8",   "F9",
                                    "F10", "F11", "F12", "ENTER", "UP", "DOWN", "LEFT", "RIGHT"};
    for (int i = 0; i < SKEY_ROWS; i++) EXPECT_STREQ(SKey[i].name, names[i]) << i;
    // The table ends with a row holding a null name and code 0, one past SKEY_ROWS. Single letters
    // have no row in it.
    EXPECT_EQ(SKey[SKEY_ROWS].name, nullptr);
    EXPECT_EQ(SKey[SKEY_ROWS].code, 0);
}

}  // namespace
