// The hand: it reads a frame file (the capture format: "[Frame n]" groups of "channelN = width"
// items) and puts the limp robot in the next frame whenever a capture begins.
#include <array>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_internal.h"
#include "sim/sim.h"

using namespace servomodel;

namespace {

struct Hand {
    std::vector<std::array<uint32_t, SIM_PINS>> frames;
    size_t used = 0;
    bool any_reply = false;
    uint64_t last_reply = 0;
};
Hand HAND;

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

void servomodel::hand_before_reply(uint64_t t) {
    const bool quiet = !HAND.any_reply || t - HAND.last_reply > SIMSERVO_CAPTURE_GAP_NS;
    HAND.any_reply = true;
    HAND.last_reply = t;
    if (!quiet || HAND.used >= HAND.frames.size()) return;
    const auto& frame = HAND.frames[HAND.used++];
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        if (frame[pin] != 0 && present(pin) && !simservo_powered(pin)) put(pin, t, frame[pin]);
    }
}

void servomodel::hand_reset() { HAND = Hand{}; }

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
