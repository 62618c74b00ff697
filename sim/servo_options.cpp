// The command-line options of kelvra-sim that set up the servos, and their help text.
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/servo_config.h"
#include "sim/servo_hooks.h"
#include "sim/servo_internal.h"

using namespace servomodel;

// Recognises three options by prefix. On a match, value_of writes that option's usage into *error
// before any parsing, so each later false return carries the usage unless a more specific reason
// replaces it. A word matching no prefix returns false with *error left as it was.
bool simservo_option(const char* arg, std::string* error) {
    const std::string_view a = arg;
    // Whether arg begins with prefix; if so, its value goes to *value and what the option takes to
    // *error, the message of a refusal with nothing more to say.
    auto value_of = [&](std::string_view prefix, const char* takes, std::string_view* value) {
        // substr clamps to the argument's length, so an argument shorter than the prefix just
        // compares unequal.
        if (a.substr(0, prefix.size()) != prefix) return false;
        *value = a.substr(prefix.size());
        *error = takes;
        return true;
    };
    // PIN:VALUE with PIN a pin number 0..31 or S1..S32.
    auto split_pin = [](std::string_view v, int* pin, std::string* rest) {
        const size_t colon = v.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view p = v.substr(0, colon);
        uint32_t n = 0;
        if (!p.empty() && (p.front() == 'S' || p.front() == 's')) {
            // S numbers count from one: "S5:KRS" gives n 5 and pin 4. "S0", "S33" and a bare "S"
            // are refused.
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
    if (value_of("--sim-servo=",
                 "expected PIN:TYPE, PIN 0..31 or S1..S32, TYPE NONE or a servo type's name or code", &v)) {
        if (!split_pin(v, &pin, &rest)) return false;
        // NONE in any letter case takes the servo away.
        if (lower(rest) == "none") return simservo_set_type(pin, -1);
        const SimServoType* type = simservo_type_by_name(rest.c_str());
        char* end = nullptr;
        errno = 0;
        // The text is read as a number only when no name matched. Base 0 takes decimal, 0x hex and
        // leading-zero octal: "20", "0x14" and "024" all give code 20 (KONDO_KRS4014).
        const long code = std::strtol(rest.c_str(), &end, 0);
        // *end must reach the end of the text, so "20abc" is refused. errno catches overflow, and
        // the range check keeps the value inside int.
        if (type == nullptr && !rest.empty() && *end == '\0' && errno == 0 && code >= 0 && code <= INT32_MAX)
            type = simservo_type_by_code(static_cast<int>(code));
        // Nameless family bases such as 0x10 can be chosen only this way, by their code.
        return type != nullptr && simservo_set_type(pin, type->code);
    }
    if (value_of("--sim-fault=", "expected PIN:FAULT, PIN 0..31 or S1..S32, FAULT a fault name", &v)) {
        SimServoFault fault{};
        // Fault names are the hyphenated ones of the table, matched in any letter case.
        if (!split_pin(v, &pin, &rest) || !simservo_fault_by_name(rest.c_str(), &fault)) return false;
        simservo_set_fault(pin, fault);
        return true;
    }
    if (value_of("--sim-hand=", "expected a frame file, or FILE,MS with MS 1 or more", &v)) {
        // FILE or FILE,MS: a last comma followed by digits only gives the glide time.
        const size_t comma = v.rfind(',');
        uint32_t glide_ms = 0;
        std::string path(v);
        if (comma != std::string_view::npos && parse_decimal(v.substr(comma + 1), 0xFFFFFFFF, &glide_ms)) {
            // An explicit ",0" is refused, because a glide of 0 means one frame per capture, the
            // form without MS.
            if (glide_ms == 0) {
                *error = "the glide time must be 1 ms or more";
                return false;
            }
            path = std::string(v.substr(0, comma));
        }
        // On failure simservo_set_hand writes its own reason, such as an unreadable file, over the
        // usage text.
        return simservo_set_hand(path.c_str(), error, glide_ms);
    }
    return false;
}

namespace {

// Appends words to text in lines of at most 80 columns, each indented to the help's column.
void append_wrapped(std::string* text, const std::vector<std::string>& words) {
    // The 25 spaces plus the space put before each word start every word at the column where the
    // other help descriptions begin.
    const std::string indent(25, ' ');
    std::string line = indent;
    for (const std::string& word : words) {
        // For example, with the line at 75 characters, "late-reply" would reach 86, so the line is
        // emitted and the word starts a new one.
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
    std::string text =
        "Servo options (PIN is 0..31 or S1..S32):\n"
        "  --sim-servo=PIN:TYPE    the servo type on a pin, or NONE for no servo (default: a\n"
        "                          DEFAULT feedback servo on every pin); TYPE is a name or a\n"
        "                          code of the catalogue (* without feedback), with the time\n"
        "                          its servo takes to move 1000 us of width:\n";
    char line[96];
    for (const SimServoType& t : types()) {
        // Family bases without a name are left out of the list.
        if (t.name == nullptr) continue;
        const std::string name = std::string(t.name) + (t.feedback ? "" : "*");
        // "%26s" of an empty string prints 26 spaces to reach the description column. The name is
        // padded to 20 and the milliseconds right-aligned in 4.
        std::snprintf(line, sizeof line, "%26s%-20s%4u ms\n", "", name.c_str(), static_cast<unsigned>(t.ms_per_1000us));
        text += line;
    }
    std::vector<std::string> faults;
    // Fault names are listed in table order and wrapped to the help's width.
    for (const auto& entry : fault_names()) faults.emplace_back(entry.first);
    text += "  --sim-fault=PIN:FAULT   a fault of the servo on a pin, one of:\n";
    append_wrapped(&text, faults);
    text +=
        "  --sim-hand=FILE.frm     the hand puts the limp robot in the frames of this frame file,\n"
        "                          one per capture\n"
        "  --sim-hand=FILE.frm,MS  the hand moves the limp robot from each frame to the next over\n"
        "                          MS milliseconds, from the first capture on\n";
    return text;
}
