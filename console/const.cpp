// The name tables (servo types, board versions, command keys) and the lookups that search them.
#include "console/const.h"

#include <strings.h>

#include "lib/rcservo_catalogue.h"
#include "platform/pc_keys.h"

namespace {
// Counts the catalogue rows that have a name; the static_assert below compares it with SERVO_ROWS,
// so adding or removing a named type in the catalogue stops the build until SERVO_ROWS matches.
constexpr size_t named_servo_types() {
    size_t count = 0;
    for (const rcservo_catalogue::CatalogueRow& type : rcservo_catalogue::CATALOGUE) count += type.name != nullptr;
    return count;
}
static_assert(named_servo_types() == SERVO_ROWS, "the table holds every named type of the catalogue");

// Keeps the named catalogue rows in catalogue order and skips unnamed ones, so a row index here
// differs from the catalogue index wherever an unnamed row comes earlier. The feedback flag is
// true only for rows of kind RCSERVO_KIND_FB.
constexpr std::array<SERVO_ROW, SERVO_ROWS> servo_rows() {
    std::array<SERVO_ROW, SERVO_ROWS> rows{};
    size_t count = 0;
    for (const rcservo_catalogue::CatalogueRow& type : rcservo_catalogue::CATALOGUE)
        if (type.name != nullptr) rows[count++] = {type.name, type.code, type.kind == RCSERVO_KIND_FB};
    return rows;
}
}  // namespace

constexpr std::array<SERVO_ROW, SERVO_ROWS> Servo = servo_rows();

// The codes are not in row order, and the lookups return the row index rather than the code:
// "ZK_M1" gives index 3, not 100.
const NAME_ROW ZKVer[ZKVER_ROWS + 1] = {
    {"ZK_M1R1", 98}, {"ZK_M1R2", 99}, {"ZK_M1R3", 97}, {"ZK_M1", 100},
    {"ZK_M1X", 101}, {"ZK_M2", 110},  {"ZK_M0", 50},   {nullptr, 0},
};

namespace {
// Takes the first SKEY_ROWS entries of PC_KEYS; the static_assert below ties that count to
// PC_COMMAND_KEYS.
constexpr std::array<NAME_ROW, SKEY_ROWS + 1> command_keys() {
    std::array<NAME_ROW, SKEY_ROWS + 1> rows{};  // the last row stays empty
    for (int i = 0; i < SKEY_ROWS; i++) rows[i] = {PC_KEYS[i].name.data(), PC_KEYS[i].code};
    return rows;
}
static_assert(SKEY_ROWS == PC_COMMAND_KEYS);
}  // namespace

constexpr std::array<NAME_ROW, SKEY_ROWS + 1> SKey = command_keys();

namespace {
constexpr int ERR_DEF_MODE = 310;
constexpr int ERR_DEF_SETTINGS_VALUE = 205;
constexpr int ERR_CMD_VALUE = 505;

// Case-insensitive linear search of the first count rows. The first match wins, so a duplicate
// name resolves to its earliest row; a null name gives -1.
template <typename Row>
int find_row(const Row* rows, int count, const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < count; i++)
        if (strcasecmp(rows[i].name, name) == 0) return i;
    return -1;
}
}  // namespace

int def_GetMode(const char* name, int* index) {
    int row = find_row(Servo.data(), SERVO_ROWS, name);
    if (row < 0) return ERR_DEF_MODE;
    *index = row;
    return 0;
}

int tool_GetMode(const char* name, int* index) { return def_GetMode(name, index); }

int def_GetItemZKVer(const char* name, int* index) {
    int row = find_row(ZKVer, ZKVER_ROWS, name);
    if (row < 0) return ERR_DEF_SETTINGS_VALUE;
    *index = row;
    return 0;
}

int tool_GetItemZKVer(const char* name, int* index) { return def_GetItemZKVer(name, index); }

int cmd_GetItemCMD(const char* text, int* key) {
    if (text == nullptr) return ERR_CMD_VALUE;
    // A single letter is its own key code, upper-cased: "q" gives 113 - 32 = 81 ('Q'). Any other
    // single character fails without searching SKey.
    if (text[0] != '\0' && text[1] == '\0') {
        char c = text[0];
        if (c >= 'A' && c <= 'Z') { *key = c; return 0; }
        if (c >= 'a' && c <= 'z') { *key = c - 32; return 0; }
        return ERR_CMD_VALUE;
    }
    int row = find_row(SKey.data(), SKEY_ROWS, text);
    if (row < 0) return ERR_CMD_VALUE;
    *key = SKey[row].code;
    return 0;
}
