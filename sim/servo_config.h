// The servos of the virtual board, as tests and kelvra-sim's options set them up: the servo type
// on each pin, the position a "hand" puts a servo in, injectable faults, and a frame file whose
// frames the hand puts the robot in, one per capture.
//
// A board reset (sim_reset) puts every pin back to a DEFAULT feedback servo at 1500 us, limp,
// without faults and without hand frames; configure the servos after the reset.
#pragma once

#include <cstdint>
#include <string>

// What a servo does wrong when asked for its position.
enum class SimServoFault {
    none,
    no_reply,    // never answers a command pulse
    late_reply,  // answers only 20 ms after the command pulse, beyond every start allowance
    long_reply,  // its reply lasts 6000 us, longer than any type's longest reply
    jitter,      // each reply is off by a pseudo-random -3..+3 us
    outlier,     // every third reply is 400 us too long
    stuck_high,  // the line reads high whenever the board does not drive it
    hold_low,    // after its reply it keeps the line low instead of letting it go high
};

// The servo types the virtual board models (the codes of the library's catalogue), and the time
// from the fall of a command pulse to the start of the reply.
struct SimServoType {
    int code;
    const char* name;       // null for the family bases that have no name of their own
    bool feedback;
    uint32_t min_width_us;  // pulses whose high time lies in [min, max] command the servo
    uint32_t max_width_us;
    uint32_t turnaround_us;  // feedback types: command pulse's fall to the reply's rise
    int32_t offset_us;       // feedback types: the reply is this much shorter than the position
    uint32_t ms_per_1000us;  // speed: a powered servo moves 1000 us of width in this many ms
};
// The servo's speed in microseconds of width per second.
inline double simservo_speed_us_per_s(const SimServoType& type) { return 1e6 / type.ms_per_1000us; }
const SimServoType* simservo_type_by_code(int code);
const SimServoType* simservo_type_by_name(const char* name);  // letter case ignored

// Puts a servo of the given type on pin (0..31), limp at 1500 us; code -1 takes the servo away.
// False for an unknown code or pin.
bool simservo_set_type(int pin, int code);
// The hand: puts the servo in a position (a powered servo drives back to its target).
void simservo_set_position(int pin, uint32_t position_us);
void simservo_set_fault(int pin, SimServoFault fault);
bool simservo_fault_by_name(const char* name, SimServoFault* fault);

// The servo's position now (us of equivalent width), whether it is powered (it received a valid
// pulse within the last LIMP time), and how many command pulses it has seen and how many replies
// it has sent onto a released line.
uint32_t simservo_position(int pin);
bool simservo_powered(int pin);
uint32_t simservo_commands(int pin);
uint32_t simservo_replies(int pin);

// Hand frames: a frame file (the capture format: "[Frame n]" groups of "channelN = width" items).
// With glide_ms 0 the hand moves the robot into the next frame when a capture begins: at the first
// reply after more than 10 ms without replies (the rounds of one reading, even one that waits out
// a servo that does not answer, follow each other more closely). With a glide time the hand moves continuously: at
// the first reply it holds the first frame, and it glides from each frame to the next over
// glide_ms, at an even speed, holding the last; each limp servo is where the glide has brought it
// whenever a servo replies. Channels with width 0 are left where they are. The file must be a
// regular file; on one it cannot read or parse returns false and says why in *error.
bool simservo_set_hand(const char* path, std::string* error, uint32_t glide_ms = 0);
// How many frames the hand has used (or reached, gliding) so far.
int simservo_hand_frames_used();

// Timing of the model.
inline constexpr uint64_t SIMSERVO_LIMP_NS = 50000000;        // no valid pulse for 50 ms: limp
inline constexpr uint64_t SIMSERVO_CAPTURE_GAP_NS = 10000000;  // a quiet gap that starts a capture
