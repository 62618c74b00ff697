// Servo models of the virtual board: one servo per pin. A servo follows the valid pulses on its
// line at a finite speed and holds; without them it is limp and stays where it is put. A feedback
// servo answers a command pulse (a pulse shorter than its width range) with one reply pulse on
// the released line whose width encodes its position. Nothing steps in time: a servo's position
// is computed from its last target when asked, and the only events are the edges of its reply.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_hooks.h"
#include "sim/sim.h"

namespace {

constexpr uint64_t NEVER = UINT64_MAX;
constexpr uint32_t REST_POSITION_US = 1500;
// A reader notices the reply's rise up to one poll late (two port reads, about 1 us) and then
// restarts its counter with three read-modify-writes of the control register (3 us): the reply
// is longer than the width it encodes by that lead, so that a reading returns the position
// (measured over the whole range: the reading is the position or 1 us above it).
constexpr uint64_t REPLY_LEAD_NS = 4500;
// After its reply the servo keeps the line low this long, then lets it go high.
constexpr uint64_t REPLY_TAIL_NS = 100000;
constexpr uint64_t LATE_REPLY_NS = 20000000;
constexpr uint64_t LONG_REPLY_NS = 6000000;
constexpr int64_t JITTER_NS = 3000;
constexpr uint64_t OUTLIER_NS = 400000;
constexpr uint32_t OUTLIER_EVERY = 3;

constexpr std::array<SimServoType, 19> TYPES{{
    {0x00, "DEFAULT", true, 350, 4000, 200, 25},
    {0x01, "DEFAULT_NOFB", false, 350, 4000, 0, 0},
    {0x10, nullptr, true, 600, 2400, 185, 25},
    {0x11, "KONDO_KRS786", true, 500, 2500, 185, 25},
    {0x12, "KONDO_KRS788", true, 500, 2500, 185, 25},
    {0x13, "KONDO_KRS78X", true, 500, 2500, 185, 25},
    {0x14, "KONDO_KRS4014", true, 450, 2500, 200, 15},
    {0x15, "KONDO_KRS4024", true, 630, 2380, 185, 25},
    {0x20, nullptr, true, 500, 2600, 175, 25},
    {0x22, "HITEC_HSR8498", true, 550, 2450, 175, 25},
    {0x31, "FUTABA_S3003", false, 450, 2350, 0, 0},
    {0x41, "SHAYYE_SYS214050", false, 600, 2350, 0, 0},
    {0x51, "TOWERPRO_MG995", false, 800, 2200, 0, 0},
    {0x52, "TOWERPRO_MG996", false, 800, 2200, 0, 0},
    {0x61, "QRN_SA", false, 700, 2280, 0, 0},
    {0x62, "QRN_SB", false, 670, 2230, 0, 0},
    {0x71, "GWS_S777", false, 600, 2350, 0, 0},
    {0x72, "GWS_S03T", false, 580, 2540, 0, 0},
    {0x73, "GWS_MICRO", false, 580, 2540, 0, 0},
}};

constexpr std::array<std::pair<const char*, SimServoFault>, 8> FAULT_NAMES{{
    {"none", SimServoFault::none},
    {"no-reply", SimServoFault::no_reply},
    {"late-reply", SimServoFault::late_reply},
    {"long-reply", SimServoFault::long_reply},
    {"jitter", SimServoFault::jitter},
    {"outlier", SimServoFault::outlier},
    {"stuck-high", SimServoFault::stuck_high},
    {"hold-low", SimServoFault::hold_low},
}};

// What the servo drives onto its line while the board releases it.
enum class Drive { none, reply, idle_high };

struct Servo {
    const SimServoType* type = &TYPES[0];
    SimServoFault fault = SimServoFault::none;
    // Motion: from pos0 at t0 toward target while powered (until last_valid + LIMP).
    uint32_t pos0 = REST_POSITION_US;
    uint64_t t0 = 0;
    uint32_t target = REST_POSITION_US;
    bool powered = false;
    uint64_t last_valid = 0;
    // The board's pulse being watched.
    bool board_rise = false;
    uint64_t rise_t = 0;
    // The reply exchange.
    Drive drive = Drive::none;
    uint64_t next = NEVER;  // when the drive changes next
    Drive next_drive = Drive::none;
    uint32_t commands = 0;
    uint32_t replies = 0;
    uint32_t rng = 1;
};

struct Hand {
    std::vector<std::array<uint32_t, SIM_PINS>> frames;
    size_t used = 0;
    bool any_reply = false;
    uint64_t last_reply = 0;
};

std::array<Servo, SIM_PINS> SERVOS;
Hand HAND;

bool valid_pin(int pin) { return pin >= 0 && pin < SIM_PINS; }

uint32_t position_at(const Servo& s, uint64_t t) {
    if (!s.powered || t <= s.t0) return s.pos0;
    const uint64_t until = std::min(t, s.last_valid + SIMSERVO_LIMP_NS);
    const uint64_t moved = until > s.t0 ? (until - s.t0) / SIMSERVO_NS_PER_US_MOVED : 0;
    if (s.target >= s.pos0) return static_cast<uint32_t>(std::min<uint64_t>(s.target, s.pos0 + moved));
    return s.pos0 - static_cast<uint32_t>(std::min<uint64_t>(s.pos0 - s.target, moved));
}

void put(int pin, uint64_t t, uint32_t position) {
    Servo& s = SERVOS[pin];
    s.pos0 = position;
    s.t0 = t;
    simtrace_position(pin, t, position);
}

void set_limp(int pin, uint64_t t) {
    Servo& s = SERVOS[pin];
    const uint32_t position = position_at(s, t);
    s.powered = false;
    put(pin, t, position);
}

uint32_t next_random(Servo& s) {
    s.rng ^= s.rng << 13;
    s.rng ^= s.rng >> 17;
    s.rng ^= s.rng << 5;
    return s.rng;
}

void schedule(Servo& s, uint64_t t, Drive drive) {
    s.next = t;
    s.next_drive = drive;
}

// A capture begins with the first reply after a quiet gap: the hand puts the robot in its next
// frame before the servos answer.
void hand_before_reply(uint64_t t) {
    const bool quiet = !HAND.any_reply || t - HAND.last_reply > SIMSERVO_CAPTURE_GAP_NS;
    HAND.any_reply = true;
    HAND.last_reply = t;
    if (!quiet || HAND.used >= HAND.frames.size()) return;
    const auto& frame = HAND.frames[HAND.used++];
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        if (frame[pin] != 0 && SERVOS[pin].type != nullptr && !simservo_powered(pin)) put(pin, t, frame[pin]);
    }
}

uint64_t reply_length_ns(Servo& s, uint64_t t) {
    if (s.fault == SimServoFault::long_reply) return LONG_REPLY_NS;
    const int64_t encoded = int64_t{position_at(s, t)} - s.type->offset_us;
    int64_t ns = std::max<int64_t>(encoded, 1) * 1000 + static_cast<int64_t>(REPLY_LEAD_NS);
    if (s.fault == SimServoFault::jitter) {
        ns += static_cast<int64_t>(next_random(s) % (2 * JITTER_NS + 1)) - JITTER_NS;
    }
    if (s.fault == SimServoFault::outlier && s.replies % OUTLIER_EVERY == OUTLIER_EVERY - 1) {
        ns += static_cast<int64_t>(OUTLIER_NS);
    }
    return static_cast<uint64_t>(ns);
}

// A pulse of the board ended on the line at t after high_ns.
void board_pulse(int pin, uint64_t t, uint64_t high_ns) {
    Servo& s = SERVOS[pin];
    const uint64_t min_ns = uint64_t{s.type->min_width_us} * 1000;
    const uint64_t max_ns = uint64_t{s.type->max_width_us} * 1000;
    if (high_ns >= min_ns && high_ns <= max_ns) {
        const uint32_t position = position_at(s, t);
        s.powered = true;
        s.last_valid = t;
        s.target = static_cast<uint32_t>((high_ns + 500) / 1000);
        s.next = NEVER;  // a servo that is commanded gives up a pending reply
        put(pin, t, position);
    } else if (high_ns < min_ns && s.type->feedback) {
        ++s.commands;
        set_limp(pin, t);
        if (s.fault == SimServoFault::no_reply) {
            s.next = NEVER;
        } else {
            const uint64_t wait = s.fault == SimServoFault::late_reply ? LATE_REPLY_NS
                                                                       : uint64_t{s.type->turnaround_us} * 1000;
            schedule(s, t + wait, Drive::reply);
        }
    }
}

void reset_servo(int pin) {
    Servo fresh;
    fresh.rng = 0x9E3779B9u ^ static_cast<uint32_t>(pin + 1);
    SERVOS[pin] = fresh;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A decimal number of digits only, at most max.
bool parse_decimal(std::string_view text, uint32_t max, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// "<word><spaces><number>" with the word compared without regard to case.
bool parse_prefixed(std::string_view text, std::string_view word, uint32_t max, uint32_t* value) {
    if (text.size() < word.size() || lower(text.substr(0, word.size())) != word) return false;
    return parse_decimal(trim(text.substr(word.size())), max, value);
}

bool parse_frames(std::istream& in, std::vector<std::array<uint32_t, SIM_PINS>>* frames, std::string* error) {
    std::string raw;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        std::string_view line = raw;
        line = trim(line.substr(0, line.find(';')));
        if (line.empty()) continue;
        uint32_t number = 0;
        if (line.front() == '[' && line.back() == ']') {
            if (!parse_prefixed(trim(line.substr(1, line.size() - 2)), "frame", 0xFFFFFFFF, &number)) {
                *error = "line " + std::to_string(line_no) + ": not a frame group";
                return false;
            }
            frames->push_back({});
            continue;
        }
        const size_t eq = line.find('=');
        uint32_t channel = 0;
        uint32_t width = 0;
        const std::string_view name = trim(line.substr(0, eq == std::string_view::npos ? 0 : eq));
        const bool named = parse_prefixed(name, "channel", 31, &channel) || parse_prefixed(name, "ch", 31, &channel);
        if (eq == std::string_view::npos || frames->empty() || !named ||
            !parse_decimal(trim(line.substr(eq + 1)), 0xFFFFFFFF, &width)) {
            *error = "line " + std::to_string(line_no) + ": not a channel width of a frame";
            return false;
        }
        frames->back()[channel] = width;
    }
    return true;
}

}  // namespace

// ---- the hooks the board core calls -------------------------------------------------------------

void simservo_line(int pin, uint64_t t_ns, bool level) {
    if (!valid_pin(pin) || SERVOS[pin].type == nullptr) return;
    Servo& s = SERVOS[pin];
    if (!simboard_drives(pin)) {
        s.board_rise = false;  // the servo's own edge, or the board letting go of the line
        return;
    }
    if (s.drive == Drive::idle_high) s.drive = Drive::none;  // the board has taken the line back
    if (level) {
        s.board_rise = true;
        s.rise_t = t_ns;
    } else if (s.board_rise) {
        s.board_rise = false;
        board_pulse(pin, t_ns, t_ns - s.rise_t);
    }
}

uint64_t simservo_next_event(int pin) { return valid_pin(pin) ? SERVOS[pin].next : NEVER; }

void simservo_fire(int pin, uint64_t t_ns) {
    if (!valid_pin(pin)) return;
    Servo& s = SERVOS[pin];
    if (s.next != t_ns) return;
    s.next = NEVER;
    switch (s.next_drive) {
        case Drive::reply:
            if (simboard_drives(pin)) return;  // the board still holds the line: the reply is lost
            hand_before_reply(t_ns);
            s.drive = Drive::reply;
            schedule(s, t_ns + reply_length_ns(s, t_ns), Drive::none);
            ++s.replies;
            break;
        case Drive::none:
            s.drive = Drive::none;
            if (s.fault != SimServoFault::hold_low) schedule(s, t_ns + REPLY_TAIL_NS, Drive::idle_high);
            break;
        case Drive::idle_high:
            if (!simboard_drives(pin)) s.drive = Drive::idle_high;
            break;
    }
}

bool simservo_drives_high(int pin) {
    if (!valid_pin(pin)) return false;
    const Servo& s = SERVOS[pin];
    if (s.type == nullptr) return false;
    return s.fault == SimServoFault::stuck_high || s.drive != Drive::none;
}

void simservo_reset() {
    for (int pin = 0; pin < SIM_PINS; ++pin) reset_servo(pin);
    HAND = Hand{};
}

bool simservo_option(const char* arg) {
    const std::string_view a = arg;
    auto value_of = [&](std::string_view prefix, std::string_view* value) {
        if (a.substr(0, prefix.size()) != prefix) return false;
        *value = a.substr(prefix.size());
        return true;
    };
    // PIN:VALUE with PIN a pin number 0..31 or S1..S32.
    auto split_pin = [](std::string_view v, int* pin, std::string* rest) {
        const size_t colon = v.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view p = v.substr(0, colon);
        uint32_t n = 0;
        if (!p.empty() && (p.front() == 'S' || p.front() == 's')) {
            if (!parse_decimal(p.substr(1), 32, &n) || n == 0) return false;
            n -= 1;
        } else if (!parse_decimal(p, 31, &n)) {
            return false;
        }
        *pin = static_cast<int>(n);
        *rest = std::string(v.substr(colon + 1));
        return true;
    };
    std::string_view v;
    int pin = 0;
    std::string rest;
    if (value_of("--sim-servo=", &v)) {
        if (!split_pin(v, &pin, &rest)) return false;
        if (lower(rest) == "none") return simservo_set_type(pin, -1);
        const SimServoType* type = simservo_type_by_name(rest.c_str());
        char* end = nullptr;
        const long code = std::strtol(rest.c_str(), &end, 0);
        if (type == nullptr && !rest.empty() && *end == '\0') type = simservo_type_by_code(static_cast<int>(code));
        return type != nullptr && simservo_set_type(pin, type->code);
    }
    if (value_of("--sim-fault=", &v)) {
        SimServoFault fault{};
        if (!split_pin(v, &pin, &rest) || !simservo_fault_by_name(rest.c_str(), &fault)) return false;
        simservo_set_fault(pin, fault);
        return true;
    }
    if (value_of("--sim-hand=", &v)) {
        std::string error;
        if (simservo_set_hand(std::string(v).c_str(), &error)) return true;
        std::fprintf(stderr, "kelvra-sim: --sim-hand: %s\n", error.c_str());
        return false;
    }
    return false;
}

namespace {

// Appends words to text in lines of at most 80 columns, each indented to the help's column.
void append_wrapped(std::string* text, const std::vector<std::string>& words) {
    const std::string indent(25, ' ');
    std::string line = indent;
    for (const std::string& word : words) {
        if (line.size() + 1 + word.size() > 80) {
            *text += line + "\n";
            line = indent;
        }
        line += " " + word;
    }
    *text += line + "\n";
}

}  // namespace

std::string simservo_options_help() {
    std::vector<std::string> types;
    for (const SimServoType& t : TYPES) {
        if (t.name != nullptr) types.push_back(std::string(t.name) + (t.feedback ? "" : "*"));
    }
    std::vector<std::string> faults;
    for (const auto& entry : FAULT_NAMES) faults.emplace_back(entry.first);
    std::string text =
        "Servo options (PIN is 0..31 or S1..S32):\n"
        "  --sim-servo=PIN:TYPE    the servo type on a pin, or NONE for no servo (default: a\n"
        "                          DEFAULT feedback servo on every pin); TYPE is a name or a\n"
        "                          code of the catalogue (* without feedback):\n";
    append_wrapped(&text, types);
    text += "  --sim-fault=PIN:FAULT   a fault of the servo on a pin, one of:\n";
    append_wrapped(&text, faults);
    text +=
        "  --sim-hand=FILE.frm     the hand puts the limp robot in the frames of this frame file,\n"
        "                          one per capture\n";
    return text;
}

// ---- configuration and inspection -----------------------------------------------------------------

const SimServoType* simservo_type_by_code(int code) {
    for (const SimServoType& t : TYPES) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

const SimServoType* simservo_type_by_name(const char* name) {
    const std::string wanted = lower(name);
    for (const SimServoType& t : TYPES) {
        if (t.name != nullptr && lower(t.name) == wanted) return &t;
    }
    return nullptr;
}

bool simservo_set_type(int pin, int code) {
    if (!valid_pin(pin)) return false;
    const SimServoType* type = code == -1 ? nullptr : simservo_type_by_code(code);
    if (code != -1 && type == nullptr) return false;
    reset_servo(pin);
    SERVOS[pin].type = type;
    simboard_servo_changed(pin);
    return true;
}

void simservo_set_position(int pin, uint32_t position_us) {
    if (valid_pin(pin) && SERVOS[pin].type != nullptr) put(pin, sim_now_ns(), position_us);
}

void simservo_set_fault(int pin, SimServoFault fault) {
    if (!valid_pin(pin)) return;
    SERVOS[pin].fault = fault;
    SERVOS[pin].replies = 0;
    simboard_servo_changed(pin);
}

bool simservo_fault_by_name(const char* name, SimServoFault* fault) {
    const std::string wanted = lower(name);
    for (const auto& [text, value] : FAULT_NAMES) {
        if (wanted == text) {
            *fault = value;
            return true;
        }
    }
    return false;
}

uint32_t simservo_position(int pin) { return valid_pin(pin) ? position_at(SERVOS[pin], sim_now_ns()) : 0; }

bool simservo_powered(int pin) {
    if (!valid_pin(pin)) return false;
    const Servo& s = SERVOS[pin];
    return s.powered && sim_now_ns() < s.last_valid + SIMSERVO_LIMP_NS;
}

uint32_t simservo_commands(int pin) { return valid_pin(pin) ? SERVOS[pin].commands : 0; }

uint32_t simservo_replies(int pin) { return valid_pin(pin) ? SERVOS[pin].replies : 0; }

bool simservo_set_hand(const char* path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::vector<std::array<uint32_t, SIM_PINS>> frames;
    if (!parse_frames(in, &frames, error)) return false;
    HAND.frames = std::move(frames);
    HAND.used = 0;
    return true;
}

int simservo_hand_frames_used() { return static_cast<int>(HAND.used); }
