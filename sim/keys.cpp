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

#include "platform/pc_keys.h"
#include "sim/board_internal.h"
#include "sim/sim.h"

namespace {

// One scripted key: its virtual arrival time and the one or two console bytes it gives, of which
// len are used.
struct Key {
    uint64_t t_ns;
    std::array<uint8_t, 2> bytes;
    int len;
};

constexpr uint8_t KEY_ESC = 0x1B;  // what every read gives after the last key

// The bytes of the key last taken sit in pending and are read one per call from pending_pos up to
// pending_len; next indexes the first key not yet taken.
struct KeyState {
    bool active = false;
    std::vector<Key> keys;
    size_t next = 0;
    std::array<uint8_t, 2> pending{};
    int pending_len = 0;
    int pending_pos = 0;
    bool ended = false;  // a read has given the Esc after the last key
};
KeyState KEYS;

// The name is upper-cased first, so names match in any case. A lone letter or digit gives its own
// byte. A table key without a scan code gives one byte; any other gives a prefix byte, then its
// scan code.
bool key_bytes(std::string name, Key* key) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        key->bytes = {static_cast<uint8_t>(name[0]), 0};
        key->len = 1;
        return true;
    }
    for (const PcKey& k : PC_KEYS) {
        if (k.name != name) continue;
        if (k.scan == PC_SC_NONE) {
            key->bytes = {k.byte, 0};
            key->len = 1;
        } else {
            key->bytes = {pc_key_prefix(k.scan), k.scan};
            key->len = 2;
        }
        return true;
    }
    return false;
}

// True when the next key's time has come on the virtual clock.
bool due() { return KEYS.next < KEYS.keys.size() && KEYS.keys[KEYS.next].t_ns <= sim_now_ns(); }

// Needs a key left (next below the key count); every caller checks that first.
void take_next() {
    const Key& k = KEYS.keys[KEYS.next++];
    KEYS.pending = k.bytes;
    KEYS.pending_len = k.len;
    KEYS.pending_pos = 0;
}

}  // namespace

// Times count from the virtual clock at this call: at 2 s, "500:A" arrives at 2.5 s. The limit of
// 1000000000 ms keeps ms * 1000000 within 64 bits. On any error the previous script stays in
// place.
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
    // Keys given out of order are put in time order; keys at equal times keep their script order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t_ns < b.t_ns; });
    KEYS = KeyState{};
    KEYS.active = true;
    KEYS.keys = std::move(keys);
    return true;
}

bool simkeys_active() { return KEYS.active; }

bool simkeys_ended() { return KEYS.ended; }

void simkeys_clear() { KEYS = KeyState{}; }

// Each poll costs virtual time. After the last key this is true too, because a read then gives
// Esc.
bool simkeys_kbhit() {
    sim_advance(SIM_COST_KEYPOLL);
    return KEYS.pending_pos < KEYS.pending_len || due() || KEYS.next >= KEYS.keys.size();
}

// Reaching the sleep means kbhit was false, so a key remains to be indexed. The sleep ends at the
// earlier of the timeout and that key.
bool simkeys_kbhit_wait(uint64_t ns) {
    if (simkeys_kbhit()) return true;
    if (!sim_realtime()) return false;
    sim_sleep_until(std::min(sim_now_ns() + ns, KEYS.keys[KEYS.next].t_ns));
    return due();
}

// Real time: the wait leaves the last few milliseconds to the polls.
constexpr uint64_t REALTIME_LEAD_NS = 4000000;

// 0 when a read would not have to wait.
uint64_t simkeys_next_ns() {
    if (KEYS.pending_pos < KEYS.pending_len || due() || KEYS.next >= KEYS.keys.size()) return 0;
    return KEYS.keys[KEYS.next].t_ns;
}

// Fast mode moves the clock past whole poll passes that would find nothing, but only once the gap
// between returns is steady. Real time naps until 4 ms before the key or t_ns.
bool simkeys_kbhit_until(uint64_t t_ns) {
    static simcore::PollPace pace;
    if (KEYS.pending_pos >= KEYS.pending_len && !due() && KEYS.next < KEYS.keys.size()) {
        const uint64_t key_t = KEYS.keys[KEYS.next].t_ns;
        if (sim_realtime()) {
            simcore::realtime_nap(std::min(key_t, t_ns), REALTIME_LEAD_NS);
        } else {
            simcore::pace_skip(pace, SIM_COST_KEYPOLL,
                               simcore::pace_skippable(pace, SIM_COST_KEYPOLL, key_t, t_ns));
        }
    }
    const bool hit = simkeys_kbhit();
    pace.returned = sim_now_ns();
    return hit;
}

// Never waits on the wall clock: with no bytes pending, it moves virtual time to the next key's
// arrival and returns its first byte.
int simkeys_getch() {
    sim_advance(SIM_COST_KEYPOLL);
    if (KEYS.pending_pos >= KEYS.pending_len) {
        if (KEYS.next >= KEYS.keys.size()) {
            KEYS.ended = true;
            return KEY_ESC;
        }
        sim_advance_to(KEYS.keys[KEYS.next].t_ns);
        take_next();
    }
    return KEYS.pending[KEYS.pending_pos++];
}
