// The servo types the virtual board models, by the codes of the library's catalogue, and the
// faults a servo can be given. The last column is the type's speed: milliseconds to move 1000 us
// of width.
#include <array>
#include <span>
#include <string>
#include <utility>

#include "sim/servo_config.h"
#include "sim/servo_internal.h"

namespace {

// The columns follow SimServoType's field order. Every type takes 300 ms per 1000 us, so
// simservo_speed_us_per_s gives about 3333 us/s for each. Types without feedback carry 0
// turnaround and 0 offset. The two rows with a null name are family bases that lookup by name
// skips.
constexpr std::array<SimServoType, 19> TYPES{{
    {0x00, "DEFAULT", true, 350, 4000, 200, 25, 300},
    {0x01, "DEFAULT_NOFB", false, 350, 4000, 0, 0, 300},
    {0x10, nullptr, true, 600, 2400, 185, 25, 300},
    {0x11, "KONDO_KRS786", true, 500, 2500, 185, 25, 300},
    {0x12, "KONDO_KRS788", true, 500, 2500, 185, 25, 300},
    {0x13, "KONDO_KRS78X", true, 500, 2500, 185, 25, 300},
    {0x14, "KONDO_KRS4014", true, 450, 2500, 200, 15, 300},
    {0x15, "KONDO_KRS4024", true, 630, 2380, 185, 25, 300},
    {0x20, nullptr, true, 500, 2600, 175, 25, 300},
    {0x22, "HITEC_HSR8498", true, 550, 2450, 175, 25, 300},
    {0x31, "FUTABA_S3003", false, 450, 2350, 0, 0, 300},
    {0x41, "SHAYYE_SYS214050", false, 600, 2350, 0, 0, 300},
    {0x51, "TOWERPRO_MG995", false, 800, 2200, 0, 0, 300},
    {0x52, "TOWERPRO_MG996", false, 800, 2200, 0, 0, 300},
    {0x61, "QRN_SA", false, 700, 2280, 0, 0, 300},
    {0x62, "QRN_SB", false, 670, 2230, 0, 0, 300},
    {0x71, "GWS_S777", false, 600, 2350, 0, 0, 300},
    {0x72, "GWS_S03T", false, 580, 2540, 0, 0, 300},
    {0x73, "GWS_MICRO", false, 580, 2540, 0, 0, 300},
}};

// The names are lowercase with hyphens. Since lookup lowers only its input, "No-Reply" matches,
// but the enum's spelling "no_reply" does not.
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

}  // namespace

// Both spans view namespace-scope constexpr arrays, so they stay valid for the whole run.
std::span<const SimServoType> servomodel::types() { return TYPES; }
std::span<const std::pair<const char*, SimServoFault>> servomodel::fault_names() { return FAULT_NAMES; }

// This is a linear scan. Codes in TYPES are unique, so the first match is the only one, and an
// unknown code gives null.
const SimServoType* simservo_type_by_code(int code) {
    for (const SimServoType& t : TYPES) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

// Both sides are lowered, making the comparison ignore case. Rows without a name are skipped, so a
// family base is never returned here.
const SimServoType* simservo_type_by_name(const char* name) {
    const std::string wanted = servomodel::lower(name);
    for (const SimServoType& t : TYPES) {
        if (t.name != nullptr && servomodel::lower(t.name) == wanted) return &t;
    }
    return nullptr;
}

// Only the input is lowered, which works because every table name is already lowercase. On no
// match, *fault is left unchanged.
bool simservo_fault_by_name(const char* name, SimServoFault* fault) {
    const std::string wanted = servomodel::lower(name);
    for (const auto& [text, value] : FAULT_NAMES) {
        if (wanted == text) {
            *fault = value;
            return true;
        }
    }
    return false;
}
