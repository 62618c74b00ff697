// The hand: it reads a frame file (the capture format: "[Frame n]" groups of "channelN = width"
// items) and puts the limp robot in the next frame whenever a capture begins, or moves it
// continuously from frame to frame, one frame every glide time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_internal.h"
#include "sim/sim.h"

using namespace servomodel;

namespace {

using Frame = std::array<uint32_t, SIM_PINS>;

struct Hand {
    std::vector<Frame> frames;
    size_t used = 0;
    bool any_reply = false;
    uint64_t last_reply = 0;
    uint64_t glide_ns = 0;     // 0: one frame per capture; else the time from one frame to the next
    uint64_t glide_start = 0;  // the first reply: the hand holds the first frame then
};
Hand HAND;

// Where the hand holds a pin `elapsed` into its glide: between two frames that both give the pin a
// width it moves at an even speed, to the microsecond; a width of 0 leaves the pin alone until a
// frame gives it one. 0 when the hand does not hold the pin.
uint32_t glide_width(int pin, uint64_t elapsed) {
    const uint64_t leg = elapsed / HAND.glide_ns;
    if (leg + 1 >= HAND.frames.size()) return HAND.frames.back()[pin];
    const int64_t from = HAND.frames[leg][pin];
    const int64_t to = HAND.frames[leg + 1][pin];
    if (from == 0 || to == 0) return static_cast<uint32_t>(from);
    const auto into = static_cast<int64_t>(elapsed % HAND.glide_ns);
    const auto span = static_cast<int64_t>(HAND.glide_ns);
    const int64_t moved = (to - from) * into;
    return static_cast<uint32_t>(from + (moved >= 0 ? moved + span / 2 : moved - span / 2) / span);
}

// The gliding hand at a servo's reply: every limp servo it holds is where the glide has brought it.
void glide_to(uint64_t t) {
    if (!HAND.any_reply) HAND.glide_start = t;
    HAND.any_reply = true;
    const uint64_t elapsed = t - HAND.glide_start;
    HAND.used = std::min<size_t>(HAND.frames.size(), elapsed / HAND.glide_ns + 1);
    for (int pin = 0; pin < SIM_PINS; ++pin) {
        const uint32_t width = glide_width(pin, elapsed);
        if (width != 0 && present(pin) && !simservo_powered(pin) && simservo_position(pin) != width)
            put(pin, t, width);
    }
}

// The whole of a regular file; false (with the reason) for anything else. The open does not wait
// for a FIFO's writer, and the check is made on what was opened.
bool read_regular_file(const char* path, std::string* text, std::string* error) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = std::string("cannot read ") + path + ": not a regular file";
        close(fd);
        return false;
    }
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// The lines of a frame file as the tool's reader takes them: past a UTF-8 byte-order mark, each
// ended by LF, CR LF or a lone CR.
std::vector<std::string_view> lines_of(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return lines;
}

bool parse_frames(std::string_view text, std::vector<Frame>* frames, std::string* error) {
    int line_no = 0;
    for (const std::string_view raw : lines_of(text)) {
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
    if (HAND.glide_ns != 0 && !HAND.frames.empty()) return glide_to(t);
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

bool simservo_set_hand(const char* path, std::string* error, uint32_t glide_ms) {
    std::string text;
    if (!read_regular_file(path, &text, error)) return false;
    std::vector<Frame> frames;
    if (!parse_frames(text, &frames, error)) {
        *error = std::string(path) + ", " + *error;
        return false;
    }
    HAND = Hand{};
    HAND.frames = std::move(frames);
    HAND.glide_ns = uint64_t{glide_ms} * 1000000;
    return true;
}

int simservo_hand_frames_used() { return static_cast<int>(HAND.used); }
