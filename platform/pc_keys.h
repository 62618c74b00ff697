// The PC console's two-byte keys. A key without a character reaches a program as two bytes: a
// prefix (0 for the function keys, 0xE0 for the cursor and editing block) and the key's scan code.
// The terminal reader produces these bytes, the virtual board's scripted keys produce them, and
// the tool's keyboard layer reads them back.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr uint8_t PC_KEY_PREFIX_FN = 0x00;   // before a function key's scan code
inline constexpr uint8_t PC_KEY_PREFIX_EXT = 0xE0;  // before a cursor or editing key's scan code

// Scan codes (the second byte).
enum : uint8_t {
    PC_SC_NONE = 0x00,  // a key the tool ignores
    PC_SC_F1 = 0x3B,    // F1 to F10 are 0x3B to 0x44
    PC_SC_HOME = 0x47,  // the cursor and editing block runs from Home to Delete
    PC_SC_UP = 0x48,
    PC_SC_PGUP = 0x49,
    PC_SC_LEFT = 0x4B,
    PC_SC_RIGHT = 0x4D,
    PC_SC_END = 0x4F,
    PC_SC_DOWN = 0x50,
    PC_SC_PGDN = 0x51,
    PC_SC_INSERT = 0x52,
    PC_SC_DELETE = 0x53,
    PC_SC_F11 = 0x85,
    PC_SC_F12 = 0x86,
};
inline constexpr int PC_FN_KEYS_LOW = 10;  // F1 to F10 have consecutive scan codes

// The prefix a key with this scan code comes with.
constexpr uint8_t pc_key_prefix(uint8_t scan) {
    return scan >= PC_SC_HOME && scan <= PC_SC_DELETE ? PC_KEY_PREFIX_EXT : PC_KEY_PREFIX_FN;
}

// Whether a byte from the console begins a two-byte key.
constexpr bool pc_key_is_prefix(int byte) { return byte == PC_KEY_PREFIX_FN || byte == PC_KEY_PREFIX_EXT; }

// Every two-byte key by name.
struct PcKey {
    std::string_view name;
    uint8_t scan;
};
inline constexpr std::array<PcKey, 22> PC_KEYS = {{
    {"UP", PC_SC_UP},         {"DOWN", PC_SC_DOWN},     {"LEFT", PC_SC_LEFT},
    {"RIGHT", PC_SC_RIGHT},   {"HOME", PC_SC_HOME},     {"END", PC_SC_END},
    {"PGUP", PC_SC_PGUP},     {"PGDN", PC_SC_PGDN},     {"INSERT", PC_SC_INSERT},
    {"DELETE", PC_SC_DELETE}, {"F1", PC_SC_F1},         {"F2", PC_SC_F1 + 1},
    {"F3", PC_SC_F1 + 2},     {"F4", PC_SC_F1 + 3},     {"F5", PC_SC_F1 + 4},
    {"F6", PC_SC_F1 + 5},     {"F7", PC_SC_F1 + 6},     {"F8", PC_SC_F1 + 7},
    {"F9", PC_SC_F1 + 8},     {"F10", PC_SC_F1 + 9},    {"F11", PC_SC_F11},
    {"F12", PC_SC_F12},
}};
