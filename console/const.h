// Name tables: servo types, board versions and command keys, with their lookups.
// The rest of the system stores row indexes; the code, name or feedback flag is read from the row.
#pragma once

#include <array>
#include <cstddef>

struct SERVO_ROW {
    const char* name;
    int code;       // servo-type code handed to the servo library
    bool feedback;  // the position can be read back through the signal wire
};

struct NAME_ROW {
    const char* name;  // null in the empty row that ends a table
    int code;
};

inline constexpr int SERVO_ROWS = 17;
inline constexpr int ZKVER_ROWS = 7;  // named rows; one empty row follows
inline constexpr int SKEY_ROWS = 17;  // named rows; one empty row follows

// The named rows of the servo library's catalogue, in its order.
extern const std::array<SERVO_ROW, SERVO_ROWS> Servo;
extern const NAME_ROW ZKVer[ZKVER_ROWS + 1];
extern const std::array<NAME_ROW, SKEY_ROWS + 1> SKey;  // the command keys of the keyboard's table

// Lookups: 0 and the row index (or key code) on success, else the error code of the caller's
// file range; the out-parameter is written only on success.
int def_GetMode(const char* name, int* index);        // 310
int tool_GetMode(const char* name, int* index);       // 310
int def_GetItemZKVer(const char* name, int* index);   // 205
int tool_GetItemZKVer(const char* name, int* index);  // 205
int cmd_GetItemCMD(const char* text, int* key);       // 505
