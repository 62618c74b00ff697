// The trace of the virtual board: every edge of every pin's line and every servo position, kept
// in memory for tests and written as a VCD file that waveform viewers open.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace {

// Pin edges and servo positions are kept per pin; the sound and move marks are kept only while
// marks is set, which the speaker turns on.
struct TraceState {
    bool enabled = true;
    uint64_t start_ns = 0;
    // Each pin's level at start_ns, written as its first value in the VCD.
    std::array<bool, SIM_PINS> initial{};
    std::array<std::vector<SimEdge>, SIM_PINS> edges;
    std::array<std::vector<SimPosition>, SIM_PINS> positions;
    bool marks = false;
    std::vector<SimMark> sound;
    std::vector<SimMark> moves;
};
TraceState TRACE;

// Returned for an out-of-range pin, so callers always get a valid empty vector rather than an
// index past the arrays.
const std::vector<SimEdge> NO_EDGES;
const std::vector<SimPosition> NO_POSITIONS;

bool valid_pin(int pin) { return pin >= 0 && pin < SIM_PINS; }

// VCD identifiers: one printable character per signal, the pins first, then the positions.
char wire_id(int pin) { return static_cast<char>('!' + pin); }
char position_id(int pin) { return static_cast<char>('!' + SIM_PINS + pin); }
constexpr char SOUND_ID = static_cast<char>('!' + 2 * SIM_PINS);
constexpr char MOVE_ID = static_cast<char>('!' + 2 * SIM_PINS + 1);

// Collects the bits least significant first, then prints them in reverse: 5 gives "b101" and the
// id. The do-while writes "b0" for 0, and 33 bytes hold all 32 bits.
void write_binary(FILE* f, uint32_t value, char id) {
    char bits[33];
    int n = 0;
    do {
        bits[n++] = static_cast<char>('0' + (value & 1u));
        value >>= 1;
    } while (value != 0);
    std::fputc('b', f);
    while (n > 0) std::fputc(bits[--n], f);
    std::fprintf(f, " %c\n", id);
}

}  // namespace

// Empties every recording and sets new start levels; enabled and marks keep their values.
void simtrace_restart(uint64_t t_ns, const std::array<bool, SIM_PINS>& levels) {
    TRACE.start_ns = t_ns;
    TRACE.initial = levels;
    for (auto& e : TRACE.edges) e.clear();
    for (auto& p : TRACE.positions) p.clear();
    TRACE.sound.clear();
    TRACE.moves.clear();
}

void simtrace_marks(bool on) { TRACE.marks = on; }

void simtrace_sound(uint64_t t_ns, bool on) {
    // A sound mark's value is 1 when a stretch is heard from t_ns on, and 0 when it ends.
    if (TRACE.marks) TRACE.sound.push_back({t_ns, on ? 1u : 0u});
}

void simtrace_move(uint64_t t_ns) {
    // Moves are numbered from 1 in the order they are recorded since the last restart.
    if (TRACE.marks) TRACE.moves.push_back({t_ns, static_cast<uint32_t>(TRACE.moves.size() + 1)});
}

const std::vector<SimMark>& simtrace_sound_marks() { return TRACE.sound; }
const std::vector<SimMark>& simtrace_move_marks() { return TRACE.moves; }

void simtrace_edge(int pin, uint64_t t_ns, bool level) {
    // Edges for invalid pins, and all edges while tracing is off, are dropped without notice.
    if (TRACE.enabled && valid_pin(pin)) TRACE.edges[pin].push_back({t_ns, level});
}

void simtrace_position(int pin, uint64_t t_ns, uint32_t position_us) {
    if (TRACE.enabled && valid_pin(pin)) TRACE.positions[pin].push_back({t_ns, position_us});
}

void simtrace_enable(bool on) { TRACE.enabled = on; }
bool simtrace_initial(int pin) { return valid_pin(pin) && TRACE.initial[pin]; }
uint64_t simtrace_start_ns() { return TRACE.start_ns; }

const std::vector<SimEdge>& simtrace_edges(int pin) {
    return valid_pin(pin) ? TRACE.edges[pin] : NO_EDGES;
}

const std::vector<SimPosition>& simtrace_positions(int pin) {
    return valid_pin(pin) ? TRACE.positions[pin] : NO_POSITIONS;
}

bool simtrace_write_vcd(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    std::fprintf(f, "$version kelvra-sim $end\n$timescale 1ns $end\n$scope module board $end\n");
    for (int p = 0; p < SIM_PINS; ++p) std::fprintf(f, "$var wire 1 %c S%d $end\n", wire_id(p), p + 1);
    for (int p = 0; p < SIM_PINS; ++p) {
        std::fprintf(f, "$var integer 32 %c servo_S%d $end\n", position_id(p), p + 1);
    }
    // The sound and move signals are declared only while marks are on, matching the values written
    // for them below.
    if (TRACE.marks) std::fprintf(f, "$var wire 1 %c sound $end\n$var integer 32 %c move $end\n", SOUND_ID, MOVE_ID);
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n",
                 static_cast<unsigned long long>(TRACE.start_ns));
    for (int p = 0; p < SIM_PINS; ++p) std::fprintf(f, "%d%c\n", TRACE.initial[p] ? 1 : 0, wire_id(p));
    // A servo position is unknown ("x") until its first reported value.
    for (int p = 0; p < SIM_PINS; ++p) std::fprintf(f, "bx %c\n", position_id(p));
    if (TRACE.marks) std::fprintf(f, "0%c\nb0 %c\n", SOUND_ID, MOVE_ID);
    std::fprintf(f, "$end\n");

    // Every change of every signal, merged in time order (pins before positions at equal times).
    struct Change {
        uint64_t t;
        int signal;  // 0..31 pin, 32..63 position, 64 sound, 65 move
        uint32_t value;
    };
    std::vector<Change> changes;
    size_t total = 0;
    // Counts only the pin signals; any marks appended after this may make the vector grow.
    for (int p = 0; p < SIM_PINS; ++p) total += TRACE.edges[p].size() + TRACE.positions[p].size();
    changes.reserve(total);
    for (int p = 0; p < SIM_PINS; ++p) {
        for (const SimEdge& e : TRACE.edges[p]) changes.push_back({e.t_ns, p, e.level ? 1u : 0u});
        for (const SimPosition& s : TRACE.positions[p]) changes.push_back({s.t_ns, SIM_PINS + p, s.position_us});
    }
    for (const SimMark& m : TRACE.sound) changes.push_back({m.t_ns, 2 * SIM_PINS, m.value});
    for (const SimMark& m : TRACE.moves) changes.push_back({m.t_ns, 2 * SIM_PINS + 1, m.value});
    // Stable sorting keeps the order of appending for equal times: pins in ascending order, each
    // pin's edges before its positions, then sound marks, then move marks.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
    // Starts at start_ns, so changes at the start time follow the dump block without repeating its
    // timestamp.
    uint64_t last = TRACE.start_ns;
    for (const Change& c : changes) {
        if (c.t != last) {
            std::fprintf(f, "#%llu\n", static_cast<unsigned long long>(c.t));
            last = c.t;
        }
        // Decodes the signal number: pins are written as single bits, the sound as a bit, and the
        // move number and positions as binary vectors.
        if (c.signal < SIM_PINS) {
            std::fprintf(f, "%u%c\n", c.value, wire_id(c.signal));
        } else if (c.signal == 2 * SIM_PINS) {
            std::fprintf(f, "%u%c\n", c.value, SOUND_ID);
        } else if (c.signal == 2 * SIM_PINS + 1) {
            write_binary(f, c.value, MOVE_ID);
        } else {
            write_binary(f, c.value, position_id(c.signal - SIM_PINS));
        }
    }
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}
