// kelvra-sim: the tool on the virtual board. Arguments that begin with "--sim-" belong to the
// board (and its servo models) and are removed before the tool reads its command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/servo_hooks.h"
#include "sim/sim.h"
#include "tool/kelvra.h"

namespace {

constexpr const char* SIM_HELP =
    "kelvra-sim options (removed before the tool reads its command line):\n"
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
    "  --sim-pwm-setting=HEX   south-bridge register 0xD0 at power-on (default 80FE00)\n"
    "  --sim-help              show this text\n"
    "The servo models take further --sim- options of their own.\n";

struct SimOptions {
    std::string keys;
    bool have_keys = false;
    std::string trace;
    int mode = 0;  // 0 by the terminal, 1 real time, 2 fast
    int cpu = 21;
    long cpu_strap = -1;
    long dram_strap = 4;
    long pwm_setting = -1;
};

std::string TRACE_PATH;

void write_trace() {
    if (TRACE_PATH.empty()) return;
    const std::string path = TRACE_PATH;
    TRACE_PATH.clear();
    if (!simtrace_write_vcd(path.c_str())) {
        std::fprintf(stderr, "kelvra-sim: cannot write the trace file %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
}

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

[[noreturn]] void usage_error(const char* arg, const char* why) {
    std::fprintf(stderr, "kelvra-sim: %s: %s (see --sim-help)\n", arg, why);
    std::exit(2);
}

// Takes the board's own option, or returns false when it is not one of them.
bool board_option(const char* arg, SimOptions* o) {
    const std::string_view a(arg);
    std::string v;
    long n = 0;
    if (a == "--sim-help") {
        std::fputs(SIM_HELP, stdout);
        std::exit(0);
    }
    if (a == "--sim-realtime") {
        o->mode = 1;
    } else if (a == "--sim-fast") {
        o->mode = 2;
    } else if (value_of(a, "--sim-keys=", &v)) {
        o->keys = v;
        o->have_keys = true;
    } else if (value_of(a, "--sim-trace=", &v)) {
        if (v.empty()) usage_error(arg, "a file name is needed");
        o->trace = v;
    } else if (value_of(a, "--sim-cpu=", &v)) {
        if (!parse_number(v, 10, 0, 255, &n)) usage_error(arg, "expected a CPU id");
        o->cpu = static_cast<int>(n);
    } else if (value_of(a, "--sim-cpu-strap=", &v)) {
        if (!parse_number(v, 10, 0, 31, &n)) usage_error(arg, "expected a strap 0..31");
        o->cpu_strap = n;
    } else if (value_of(a, "--sim-dram-strap=", &v)) {
        if (!parse_number(v, 10, 0, 7, &n)) usage_error(arg, "expected a strap 0..7");
        o->dram_strap = n;
    } else if (value_of(a, "--sim-pwm-setting=", &v)) {
        if (!parse_number(v, 16, 0, 0xFFFFFFFFL, &n)) usage_error(arg, "expected a hexadecimal value");
        o->pwm_setting = n;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions o;
    std::vector<char*> tool_args;
    std::vector<char*> servo_args;
    tool_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sim-", 6) != 0) {
            tool_args.push_back(argv[i]);
        } else if (!board_option(argv[i], &o)) {
            servo_args.push_back(argv[i]);
        }
    }

    const long cpu_strap = o.cpu_strap >= 0 ? o.cpu_strap : (o.cpu == 23 ? 11 : 9);
    SimChipConfig chip = sim_chip(o.cpu, static_cast<uint32_t>(cpu_strap), static_cast<uint32_t>(o.dram_strap));
    if (o.pwm_setting >= 0) chip.sb_d0 = static_cast<uint32_t>(o.pwm_setting);
    simtrace_enable(!o.trace.empty());
    sim_reset(chip);
    for (char* arg : servo_args) {
        if (!simservo_option(arg)) usage_error(arg, "unknown option");
    }
    for (int pin = 0; pin < SIM_PINS; ++pin) simboard_servo_changed(pin);

    if (o.have_keys) {
        std::string error;
        if (!simkeys_set(o.keys.c_str(), &error)) usage_error("--sim-keys", error.c_str());
    }
    const bool terminal = isatty(STDIN_FILENO) != 0;
    sim_set_realtime(o.mode == 1 || (o.mode == 0 && terminal && !o.have_keys));

    TRACE_PATH = o.trace;
    std::atexit(write_trace);
    tool_args.push_back(nullptr);
    const int status = kelvra_main(static_cast<int>(tool_args.size()) - 1, tool_args.data());
    write_trace();
    return status;
}
