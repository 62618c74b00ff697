// Scripted keys: each key of the script arrives at its virtual time as the console bytes the real
// keyboard would give; after the last key every read gives Esc.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim.h"

namespace {

struct Key {
    uint64_t t_ns;
    std::array<uint8_t, 2> bytes;
    int len;
};

struct NamedKey {
    std::string_view name;
    uint8_t prefix;
    uint8_t code;
};

// Keys without a character: a prefix byte (0 or 0xE0) and the PC scan code.
constexpr std::array<NamedKey, 22> NAMED_KEYS = {{
    {"UP", 0xE0, 0x48},     {"DOWN", 0xE0, 0x50},  {"LEFT", 0xE0, 0x4B},   {"RIGHT", 0xE0, 0x4D},
    {"HOME", 0xE0, 0x47},   {"END", 0xE0, 0x4F},   {"PGUP", 0xE0, 0x49},   {"PGDN", 0xE0, 0x51},
    {"INSERT", 0xE0, 0x52}, {"DELETE", 0xE0, 0x53}, {"F1", 0x00, 0x3B},    {"F2", 0x00, 0x3C},
    {"F3", 0x00, 0x3D},     {"F4", 0x00, 0x3E},    {"F5", 0x00, 0x3F},     {"F6", 0x00, 0x40},
    {"F7", 0x00, 0x41},     {"F8", 0x00, 0x42},    {"F9", 0x00, 0x43},     {"F10", 0x00, 0x44},
    {"F11", 0x00, 0x85},    {"F12", 0x00, 0x86},
}};

// Keys with a character: the byte itself.
constexpr std::array<NamedKey, 5> CHAR_KEYS = {{
    {"SPACE", 0, 0x20}, {"ENTER", 0, 0x0D}, {"ESC", 0, 0x1B}, {"TAB", 0, 0x09}, {"BACKSPACE", 0, 0x08},
}};

struct KeyState {
    bool active = false;
    std::vector<Key> keys;
    size_t next = 0;
    std::array<uint8_t, 2> pending{};
    int pending_len = 0;
    int pending_pos = 0;
};
KeyState KEYS;

bool key_bytes(std::string name, Key* key) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        key->bytes = {static_cast<uint8_t>(name[0]), 0};
        key->len = 1;
        return true;
    }
    for (const NamedKey& k : CHAR_KEYS) {
        if (k.name == name) {
            key->bytes = {k.code, 0};
            key->len = 1;
            return true;
        }
    }
    for (const NamedKey& k : NAMED_KEYS) {
        if (k.name == name) {
            key->bytes = {k.prefix, k.code};
            key->len = 2;
            return true;
        }
    }
    return false;
}

bool due() { return KEYS.next < KEYS.keys.size() && KEYS.keys[KEYS.next].t_ns <= sim_now_ns(); }

void take_next() {
    const Key& k = KEYS.keys[KEYS.next++];
    KEYS.pending = k.bytes;
    KEYS.pending_len = k.len;
    KEYS.pending_pos = 0;
}

}  // namespace

bool simkeys_set(const char* script, std::string* error) {
    std::vector<Key> keys;
    std::istringstream in(script);
    std::string entry;
    const uint64_t base = sim_now_ns();
    while (in >> entry) {
        const size_t colon = entry.find(':');
        char* end = nullptr;
        const std::string ms_text = entry.substr(0, colon == std::string::npos ? 0 : colon);
        const unsigned long long ms = std::strtoull(ms_text.c_str(), &end, 10);
        if (colon == std::string::npos || ms_text.empty() || *end != '\0' ||
            !std::isdigit(static_cast<unsigned char>(ms_text[0])) || ms > 1000000000ull) {
            *error = "bad key entry '" + entry + "' (expected milliseconds:KEY, as in 500:A)";
            return false;
        }
        Key key{base + ms * 1000000ull, {0, 0}, 0};
        if (!key_bytes(entry.substr(colon + 1), &key)) {
            *error = "unknown key name '" + entry.substr(colon + 1) + "' in '" + entry + "'";
            return false;
        }
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t_ns < b.t_ns; });
    KEYS = KeyState{};
    KEYS.active = true;
    KEYS.keys = std::move(keys);
    return true;
}

bool simkeys_active() { return KEYS.active; }

void simkeys_clear() { KEYS = KeyState{}; }

bool simkeys_kbhit() {
    sim_advance(SIM_COST_KEYPOLL);
    return KEYS.pending_pos < KEYS.pending_len || due() || KEYS.next >= KEYS.keys.size();
}

bool simkeys_kbhit_wait(uint64_t ns) {
    if (simkeys_kbhit()) return true;
    if (!sim_realtime()) return false;
    sim_sleep_until(std::min(sim_now_ns() + ns, KEYS.keys[KEYS.next].t_ns));
    return due();
}

int simkeys_getch() {
    sim_advance(SIM_COST_KEYPOLL);
    if (KEYS.pending_pos >= KEYS.pending_len) {
        if (KEYS.next >= KEYS.keys.size()) return 0x1B;
        sim_advance_to(KEYS.keys[KEYS.next].t_ns);
        take_next();
    }
    return KEYS.pending[KEYS.pending_pos++];
}
