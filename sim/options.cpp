// The options of a run on the virtual board, taken by kelvra-sim and by the board itself when a
// program linked to it first touches it without a reset of its own.
#include "sim/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/servo_hooks.h"
#include "sim/sim.h"

namespace {

constexpr const char* BOARD_HELP =
    "kelvra-sim options (removed before the tool reads its command line; the same words may\n"
    "be given in the environment variable KELVRA_SIM_OPTIONS, read before the command line):\n"
    "  --sim-keys=\"MS:KEY ...\"  keys at virtual milliseconds, e.g. \"500:A 2000:SPACE 9000:ESC\";\n"
    "                          after the last key every read gives Esc\n"
    "  --sim-trace=FILE.vcd    write every pin's level and servo position as a VCD file\n"
    "  --sim-report=FILE.md    write, for every move played, each servo's commanded speed\n"
    "                          against its type's speed and its largest lag, marking the\n"
    "                          moves a servo cannot follow\n"
    "  --sim-realtime          hold virtual time to the wall clock (default on a terminal\n"
    "                          without a key script)\n"
    "  --sim-fast              run as fast as possible (default otherwise)\n"
    "  --sim-cpu=ID            the chip identifies as CPU id ID (0, 10, 21, 22, 23, 24, 30, 33;\n"
    "                          default 21)\n"
    "  --sim-cpu-strap=N       CPU clock strap 0..31 (default 9; 11 for CPU id 23)\n"
    "  --sim-dram-strap=N      DRAM clock strap 0..7 (default 4)\n"
    "  --sim-pwm-setting=HEX   south-bridge register 0xD0 at power-on (default 80FE00)\n"
    "  --sim-help              show this text\n";

struct BoardOptions {
    std::string keys;
    bool have_keys = false;
    std::string trace;
    std::string report;
    int mode = 0;  // 0 by the caller's rule, 1 real time, 2 fast
    int cpu = 21;
    long cpu_strap = -1;
    long dram_strap = 4;
    long pwm_setting = -1;
};

std::string TRACE_PATH;
std::string REPORT_PATH;

// Writes an output file asked for, once: the path is forgotten before it is written.
void write_output(std::string* asked, bool (*write)(const char*), const char* what) {
    if (asked->empty()) return;
    const std::string path = *asked;
    asked->clear();
    if (!write(path.c_str())) {
        std::fprintf(stderr, "kelvra-sim: cannot write the %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    }
}

void write_outputs() {
    write_output(&TRACE_PATH, simtrace_write_vcd, "trace file");
    write_output(&REPORT_PATH, simreport_write, "report file");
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

[[noreturn]] void usage_error(const std::string& arg, const char* why) {
    std::fprintf(stderr, "kelvra-sim: %s: %s (see --sim-help)\n", arg.c_str(), why);
    std::exit(2);
}

// Checks now that an output file can be written, not only when it is written at the end of the run.
void check_writable(const std::string& arg, const std::string& path, const char* what) {
    if (path.empty()) usage_error(arg, "a file name is needed");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const std::string why = std::string("cannot write the ") + what + ": " + std::strerror(errno);
        usage_error(arg, why.c_str());
    }
    close(fd);
}

// Takes the board's own option, or returns false when it is not one of them.
bool board_option(const std::string& arg, BoardOptions* o) {
    const std::string_view a(arg);
    std::string v;
    long n = 0;
    if (a == "--sim-help") {
        std::fputs(sim_options_help().c_str(), stdout);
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
        check_writable(arg, v, "trace file");
        o->trace = v;
    } else if (value_of(a, "--sim-report=", &v)) {
        check_writable(arg, v, "report file");
        o->report = v;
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

std::string sim_options_help() { return BOARD_HELP + simservo_options_help(); }

bool sim_split_options(const char* text, std::vector<std::string>* words) {
    words->clear();
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*p == ' ' || *p == '\t')) {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *p;
            in_word = true;
        }
    }
    if (quoted) {
        words->clear();
        return false;
    }
    if (in_word) words->push_back(word);
    return true;
}

std::vector<std::string> sim_environment_options() {
    std::vector<std::string> words;
    const char* text = std::getenv("KELVRA_SIM_OPTIONS");
    if (text != nullptr && !sim_split_options(text, &words)) {
        std::fprintf(stderr, "kelvra-sim: KELVRA_SIM_OPTIONS: a double quote is not closed: %s\n", text);
        std::exit(2);
    }
    return words;
}

void sim_start(const std::vector<std::string>& words, bool interactive) {
    BoardOptions o;
    std::vector<const std::string*> servo_words;
    for (const std::string& word : words) {
        if (word.compare(0, 6, "--sim-") != 0) usage_error(word, "not an option of the virtual board");
        if (!board_option(word, &o)) servo_words.push_back(&word);
    }

    const long cpu_strap = o.cpu_strap >= 0 ? o.cpu_strap : (o.cpu == 23 ? 11 : 9);
    SimChipConfig chip = sim_chip(o.cpu, static_cast<uint32_t>(cpu_strap), static_cast<uint32_t>(o.dram_strap));
    if (o.pwm_setting >= 0) chip.sb_d0 = static_cast<uint32_t>(o.pwm_setting);
    simtrace_enable(!o.trace.empty());
    simreport_enable(!o.report.empty());
    sim_reset(chip);
    for (const std::string* word : servo_words) {
        std::string error;
        if (!simservo_option(word->c_str(), &error))
            usage_error(*word, error.empty() ? "unknown option" : error.c_str());
    }
    for (int pin = 0; pin < SIM_PINS; ++pin) simboard_servo_changed(pin);

    if (o.have_keys) {
        std::string error;
        if (!simkeys_set(o.keys.c_str(), &error)) usage_error("--sim-keys", error.c_str());
    }
    sim_set_realtime(o.mode == 1 || (o.mode == 0 && interactive && !o.have_keys));

    static bool exit_handler = false;
    if (!exit_handler) std::atexit(write_outputs);
    exit_handler = true;
    TRACE_PATH = o.trace;
    REPORT_PATH = o.report;
}
