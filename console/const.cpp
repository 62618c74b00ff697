// The name tables (servo types, board versions, command keys) and the lookups that search them.
#include "console/const.h"

#include <strings.h>

const SERVO_ROW Servo[SERVO_ROWS] = {
    {"DEFAULT", 0x00, true},          {"DEFAULT_NOFB", 0x01, false},
    {"KONDO_KRS786", 0x11, true},     {"KONDO_KRS788", 0x12, true},
    {"KONDO_KRS78X", 0x13, true},     {"KONDO_KRS4014", 0x14, true},
    {"KONDO_KRS4024", 0x15, true},    {"HITEC_HSR8498", 0x22, true},
    {"FUTABA_S3003", 0x31, false},    {"SHAYYE_SYS214050", 0x41, false},
    {"TOWERPRO_MG995", 0x51, false},  {"TOWERPRO_MG996", 0x52, false},
    {"QRN_SA", 0x61, false},          {"QRN_SB", 0x62, false},
    {"GWS_S777", 0x71, false},        {"GWS_S03T", 0x72, false},
    {"GWS_MICRO", 0x73, false},
};

const NAME_ROW ZKVer[ZKVER_ROWS + 1] = {
    {"ZK_M1R1", 98}, {"ZK_M1R2", 99}, {"ZK_M1R3", 97}, {"ZK_M1", 100},
    {"ZK_M1X", 101}, {"ZK_M2", 110},  {"ZK_M0", 50},   {nullptr, 0},
};

const NAME_ROW SKey[SKEY_ROWS + 1] = {
    {"F1", 112},  {"F2", 113},    {"F3", 114}, {"F4", 115},   {"F5", 116},     {"F6", 117},
    {"F7", 118},  {"F8", 119},    {"F9", 120}, {"F10", 121},  {"F11", 122},    {"F12", 123},
    {"ENTER", 13}, {"UP", 38},    {"DOWN", 40}, {"LEFT", 37}, {"RIGHT", 39},   {nullptr, 0},
};

namespace {
constexpr int ERR_DEF_MODE = 310;
constexpr int ERR_DEF_SETTINGS_VALUE = 205;
constexpr int ERR_CMD_VALUE = 505;

template <typename Row>
int find_row(const Row* rows, int count, const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < count; i++)
        if (strcasecmp(rows[i].name, name) == 0) return i;
    return -1;
}
}  // namespace

int def_GetMode(const char* name, int* index) {
    int row = find_row(Servo, SERVO_ROWS, name);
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
    if (text[0] != '\0' && text[1] == '\0') {
        char c = text[0];
        if (c >= 'A' && c <= 'Z') { *key = c; return 0; }
        if (c >= 'a' && c <= 'z') { *key = c - 32; return 0; }
        return ERR_CMD_VALUE;
    }
    int row = find_row(SKey, SKEY_ROWS, text);
    if (row < 0) return ERR_CMD_VALUE;
    *key = SKey[row].code;
    return 0;
}
