// The virtual board's own options and the board set up from them.
#include "sim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/servo_hooks.h"
#include "sim/sim.h"

const char* const SIM_OPTIONS_HELP =
    "  --sim-keys=\"MS:KEY ...\"  keys at virtual milliseconds, e.g. \"500:A 2000:SPACE 9000:ESC\";\n"
    "                          after the last key every read gives Esc\n"
    "  --sim-trace=FILE.vcd    write every pin's level and servo position as a VCD file\n"
    "  --sim-realtime          hold virtual time to the wall clock (default on a terminal\n"
    "                          without a key script)\n"
    "  --sim-fast              run as fast as possible (default otherwise)\n"
    "  --sim-cpu=ID            the chip identifies as CPU id ID (0, 10, 21, 22, 23, 24, 30, 33;\n"
    "                          default 21)\n"
    "  --sim-cpu-strap=N       CPU clock strap 0..31 (default 9; 11 for CPU id 23)\n"
    "  --sim-dram-strap=N      DRAM clock strap 0..7 (default 4)\n"
    "  --sim-pwm-setting=HEX   south-bridge register 0xD0 at power-on (default 80FE00)\n";

namespace {

bool value_of(std::string_view arg, std::string_view name, std::string* value) {
    if (arg.substr(0, name.size()) != name) return false;
    *value = std::string(arg.substr(name.size()));
    return true;
}

bool parse_number(const std::string& text, int base, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

void simoptions_usage_error(const char* program, const char* arg, const char* why) {
    std::fprintf(stderr, "%s: %s: %s (see --sim-help)\n", program, arg, why);
    std::exit(2);
}

void simoptions_take(const char* program, const char* arg, SimOptions* o) {
    const std::string_view a(arg);
    std::string v;
    long n = 0;
    if (a == "--sim-realtime") {
        o->mode = 1;
    } else if (a == "--sim-fast") {
        o->mode = 2;
    } else if (value_of(a, "--sim-keys=", &v)) {
        o->keys = v;
        o->have_keys = true;
    } else if (value_of(a, "--sim-trace=", &v)) {
        if (v.empty()) simoptions_usage_error(program, arg, "a file name is needed");
        o->trace = v;
    } else if (value_of(a, "--sim-cpu=", &v)) {
        if (!parse_number(v, 10, 0, 255, &n)) simoptions_usage_error(program, arg, "expected a CPU id");
        o->cpu = static_cast<int>(n);
    } else if (value_of(a, "--sim-cpu-strap=", &v)) {
        if (!parse_number(v, 10, 0, 31, &n)) simoptions_usage_error(program, arg, "expected a strap 0..31");
        o->cpu_strap = n;
    } else if (value_of(a, "--sim-dram-strap=", &v)) {
        if (!parse_number(v, 10, 0, 7, &n)) simoptions_usage_error(program, arg, "expected a strap 0..7");
        o->dram_strap = n;
    } else if (value_of(a, "--sim-pwm-setting=", &v)) {
        if (!parse_number(v, 16, 0, 0xFFFFFFFFL, &n))
            simoptions_usage_error(program, arg, "expected a hexadecimal value");
        o->pwm_setting = n;
    } else {
        o->servo.emplace_back(arg);
    }
}

void simoptions_apply(const char* program, const SimOptions& o) {
    const long cpu_strap = o.cpu_strap >= 0 ? o.cpu_strap : (o.cpu == 23 ? 11 : 9);
    SimChipConfig chip = sim_chip(o.cpu, static_cast<uint32_t>(cpu_strap), static_cast<uint32_t>(o.dram_strap));
    if (o.pwm_setting >= 0) chip.sb_d0 = static_cast<uint32_t>(o.pwm_setting);
    simtrace_enable(!o.trace.empty());
    sim_reset(chip);
    for (const std::string& arg : o.servo) {
        if (!simservo_option(arg.c_str())) simoptions_usage_error(program, arg.c_str(), "unknown option");
    }
    for (int pin = 0; pin < SIM_PINS; ++pin) simboard_servo_changed(pin);

    if (o.have_keys) {
        std::string error;
        if (!simkeys_set(o.keys.c_str(), &error)) simoptions_usage_error(program, "--sim-keys", error.c_str());
    }
}

void simoptions_write_trace(const char* program, const std::string& path) {
    if (path.empty()) return;
    if (!simtrace_write_vcd(path.c_str())) {
        std::fprintf(stderr, "%s: cannot write the trace file %s: %s\n", program, path.c_str(), std::strerror(errno));
    }
}
