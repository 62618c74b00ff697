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

// The prefix a key with this scan code comes with.
constexpr uint8_t pc_key_prefix(uint8_t scan) {
    return scan >= PC_SC_HOME && scan <= PC_SC_DELETE ? PC_KEY_PREFIX_EXT : PC_KEY_PREFIX_FN;
}

// Whether a byte from the console begins a two-byte key.
constexpr bool pc_key_is_prefix(int byte) { return byte == PC_KEY_PREFIX_FN || byte == PC_KEY_PREFIX_EXT; }

// Every key with a name: the name (key scripts, command files and the demo's list of commands
// name keys by it), the key code the tool's keyboard layer gives for it, and what the console
// sends: one byte, or for a key without a character its scan code after the prefix
// (pc_key_prefix). The command keys a command file may name come first, in their table's order.
struct PcKey {
    std::string_view name;
    int code;      // the keyboard layer's key code
    uint8_t byte;  // the byte of a one-byte key
    uint8_t scan;  // the scan code of a two-byte key; PC_SC_NONE for a one-byte key
};
inline constexpr int PC_COMMAND_KEYS = 17;  // the first rows: the keys a command file may name
// Three keys a line, in columns.
// clang-format off
inline constexpr std::array<PcKey, 27> PC_KEYS = {{
    {"F1", 0x70, 0, PC_SC_F1},          {"F2", 0x71, 0, PC_SC_F1 + 1},      {"F3", 0x72, 0, PC_SC_F1 + 2},
    {"F4", 0x73, 0, PC_SC_F1 + 3},      {"F5", 0x74, 0, PC_SC_F1 + 4},      {"F6", 0x75, 0, PC_SC_F1 + 5},
    {"F7", 0x76, 0, PC_SC_F1 + 6},      {"F8", 0x77, 0, PC_SC_F1 + 7},      {"F9", 0x78, 0, PC_SC_F1 + 8},
    {"F10", 0x79, 0, PC_SC_F1 + 9},     {"F11", 0x7A, 0, PC_SC_F11},        {"F12", 0x7B, 0, PC_SC_F12},
    {"ENTER", 0x0D, 0x0D, PC_SC_NONE},  {"UP", 0x26, 0, PC_SC_UP},          {"DOWN", 0x28, 0, PC_SC_DOWN},
    {"LEFT", 0x25, 0, PC_SC_LEFT},      {"RIGHT", 0x27, 0, PC_SC_RIGHT},    {"HOME", 0x24, 0, PC_SC_HOME},
    {"END", 0x23, 0, PC_SC_END},        {"PGUP", 0x21, 0, PC_SC_PGUP},      {"PGDN", 0x22, 0, PC_SC_PGDN},
    {"INSERT", 0x2D, 0, PC_SC_INSERT},  {"DELETE", 0x2E, 0, PC_SC_DELETE},  {"ESC", 0x1B, 0x1B, PC_SC_NONE},
    {"SPACE", 0x20, 0x20, PC_SC_NONE},  {"TAB", 0x09, 0x09, PC_SC_NONE},    {"BACKSPACE", 0x08, 0x08, PC_SC_NONE},
}};
// clang-format on
