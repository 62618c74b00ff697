// Inside the servo models: what the model (servo.cpp), the type and fault tables
// (servo_types.cpp), the command-line options (servo_options.cpp) and the hand's frame reader
// (hand.cpp) share.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "sim/servo_config.h"

namespace servomodel {

// ---- Tables (servo_types.cpp) ------------------------------------------------------------------

// Every servo type the model knows; the first is the DEFAULT a reset puts on every pin.
std::span<const SimServoType> types();
std::span<const std::pair<const char*, SimServoFault>> fault_names();

// ---- The model (servo.cpp) ---------------------------------------------------------------------

// Whether a servo sits on pin.
bool present(int pin);
// Puts the servo on pin in a position at time t (the hand's move), recorded in the trace.
void put(int pin, uint64_t t, uint32_t position);

// ---- The hand (hand.cpp) -----------------------------------------------------------------------

// A servo is about to reply at t: the first reply after a quiet gap begins a capture, and the hand
// puts the robot in its next frame first.
void hand_before_reply(uint64_t t);
void hand_reset();

// ---- Text ----------------------------------------------------------------------------------------

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A decimal number of digits only, at most max.
inline bool parse_decimal(std::string_view text, uint32_t max, uint32_t* value) {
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
inline bool parse_prefixed(std::string_view text, std::string_view word, uint32_t max, uint32_t* value) {
    if (text.size() < word.size() || lower(text.substr(0, word.size())) != word) return false;
    return parse_decimal(trim(text.substr(word.size())), max, value);
}

}  // namespace servomodel
