// Servo models of the virtual board: one servo per pin. A servo follows the valid pulses on its
// line at a finite speed and holds; without them it is limp and stays where it is put. A feedback
// servo answers a command pulse (a pulse shorter than its width range) with one reply pulse on
// the released line whose width encodes its position. Nothing steps in time: a servo's position
// is computed from its last target when asked, and the only events are the edges of its reply.
// The type table is in servo_types.cpp, the options in servo_options.cpp, the hand in hand.cpp.
#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/servo_config.h"
#include "sim/servo_hooks.h"
#include "sim/servo_internal.h"
#include "sim/sim.h"

using namespace servomodel;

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

// What the servo drives onto its line while the board releases it.
enum class Drive { none, reply, idle_high };

struct Servo {
    const SimServoType* type = &servomodel::types().front();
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

std::array<Servo, SIM_PINS> SERVOS;

bool valid_pin(int pin) { return pin >= 0 && pin < SIM_PINS; }

uint32_t position_at(const Servo& s, uint64_t t) {
    if (!s.powered || t <= s.t0) return s.pos0;
    const uint64_t until = std::min(t, s.last_valid + SIMSERVO_LIMP_NS);
    const uint64_t moved = until > s.t0 ? (until - s.t0) / (uint64_t{s.type->ms_per_1000us} * 1000) : 0;
    if (s.target >= s.pos0) return static_cast<uint32_t>(std::min<uint64_t>(s.target, s.pos0 + moved));
    return s.pos0 - static_cast<uint32_t>(std::min<uint64_t>(s.pos0 - s.target, moved));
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
        simreport_pulse(pin, t - high_ns, s.target, position, *s.type);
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

}  // namespace

bool servomodel::present(int pin) { return valid_pin(pin) && SERVOS[pin].type != nullptr; }

void servomodel::put(int pin, uint64_t t, uint32_t position) {
    Servo& s = SERVOS[pin];
    s.pos0 = position;
    s.t0 = t;
    simtrace_position(pin, t, position);
}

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
    hand_reset();
}

// ---- configuration and inspection -----------------------------------------------------------------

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

uint32_t simservo_position(int pin) { return valid_pin(pin) ? position_at(SERVOS[pin], sim_now_ns()) : 0; }

bool simservo_powered(int pin) {
    if (!valid_pin(pin)) return false;
    const Servo& s = SERVOS[pin];
    return s.powered && sim_now_ns() < s.last_valid + SIMSERVO_LIMP_NS;
}

uint32_t simservo_commands(int pin) { return valid_pin(pin) ? SERVOS[pin].commands : 0; }

uint32_t simservo_replies(int pin) { return valid_pin(pin) ? SERVOS[pin].replies : 0; }
