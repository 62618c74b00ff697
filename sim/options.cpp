// The options of a run on the virtual board, taken by kelvra-sim and by the board itself when a
// program linked to it first touches it without a reset of its own.
#include "sim/options.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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
    "                          moves a servo cannot follow; and the sounds played\n"
    "  --sim-audio=FILE.wav    give the board a speaker and write what it plays from the\n"
    "                          run's start, silence where nothing plays; the trace then\n"
    "                          marks each sound heard (sound) and each move started (move)\n"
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
    std::string audio;
    int mode = 0;  // 0 by the caller's rule, 1 real time, 2 fast
    int cpu = 21;
    long cpu_strap = -1;
    long dram_strap = 4;
    long pwm_setting = -1;
};

// An output file of the run: where it goes, and what a previous one begins with (a line of text,
// or the first bytes of a binary file).
struct Output {
    const char* option;
    const char* what;
    const char* first_line;
    bool (*write)(const char*);
    std::string path;
    bool binary = false;
};
Output TRACE{"--sim-trace=", "trace file", "$version kelvra-sim $end", simtrace_write_vcd, {}};
Output REPORT{"--sim-report=", "report file", "# Servo report", simreport_write, {}};
Output AUDIO{"--sim-audio=", "sound recording", "RIFF", simspeaker_write_wav, {}, true};
Output* const OUTPUTS[] = {&TRACE, &REPORT, &AUDIO};
// The files the run reads or makes besides its outputs: the tool's file arguments, the hand's
// poses.
std::vector<std::string> RUN_FILES;

// The path as an absolute one, through its directory's real path, so that two spellings of one
// file compare equal even before it exists.
std::string absolute(const std::string& path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) return real;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (realpath(dir.c_str(), real) == nullptr) return path;
    return std::string(real) + "/" + name;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return absolute(a) == absolute(b);
}

// Why an output may not go to its path, or an empty text when it may: a file the run reads or
// makes, another output, anything but a regular file or a FIFO, or a regular file with
// something in it that is no previous output of the same kind.
std::string refusal(const Output& out) {
    for (const std::string& file : RUN_FILES)
        if (same_file(out.path, file)) return "it is a file of the run (" + file + ")";
    for (const Output* other : OUTPUTS)
        if (other != &out && !other->path.empty() && same_file(out.path, other->path))
            return std::string("it is also the ") + other->what;
    struct stat status {};
    if (stat(out.path.c_str(), &status) != 0) return {};
    if (S_ISFIFO(status.st_mode)) return {};
    if (!S_ISREG(status.st_mode)) return "it is no regular file or FIFO";
    const int fd = open(out.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
    const std::string expected = std::string(out.first_line) + (out.binary ? "" : "\n");
    std::string start(expected.size(), '\0');
    const ssize_t got = read(fd, start.data(), start.size());
    close(fd);
    if (got == 0) return {};  // empty: nothing to lose
    if (got != static_cast<ssize_t>(expected.size()) || start != expected)
        return std::string("it exists and is no previous ") + out.what +
               (out.binary ? " (it does not begin with \"" : " (its first line is not \"") + out.first_line + "\")";
    return {};
}

// Writes an output file asked for, once: the path is forgotten before it is written. What was
// no output before the run (a file the run made meanwhile) is not replaced either.
void write_output(Output* out) {
    if (out->path.empty()) return;
    const std::string why = refusal(*out);
    const std::string path = out->path;
    out->path.clear();
    if (!why.empty()) {
        std::fprintf(stderr, "kelvra-sim: not writing the %s %s: %s\n", out->what, path.c_str(), why.c_str());
    } else if (!out->write(path.c_str())) {
        std::fprintf(stderr, "kelvra-sim: cannot write the %s %s: %s\n", out->what, path.c_str(), std::strerror(errno));
    }
}

void write_outputs() {
    for (Output* out : OUTPUTS) write_output(out);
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

// Checks now that an output file may and can be written, not only when it is written at the end
// of the run. A FIFO is left alone: its reader sees it opened once, at the end.
void check_output(const Output& out) {
    if (out.path.empty()) return;
    const std::string arg = out.option + out.path;
    const std::string why = refusal(out);
    if (!why.empty()) usage_error(arg, why.c_str());
    struct stat status {};
    if (stat(out.path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) return;
    const bool existed = stat(out.path.c_str(), &status) == 0;
    const int fd = open(out.path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const std::string message = std::string("cannot write the ") + out.what + ": " + std::strerror(errno);
        usage_error(arg, message.c_str());
    }
    close(fd);
    // Made only to try: the run's own files may take the name until the end.
    if (!existed) unlink(out.path.c_str());
}

// The frame file of a --sim-hand value: FILE, or FILE,MS.
std::string hand_file(const std::string& value) {
    const size_t comma = value.rfind(',');
    if (comma == std::string::npos || comma + 1 == value.size()) return value;
    const bool digits = value.find_first_not_of("0123456789", comma + 1) == std::string::npos;
    return digits ? value.substr(0, comma) : value;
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
        if (v.empty()) usage_error(arg, "a file name is needed");
        o->trace = v;
    } else if (value_of(a, "--sim-report=", &v)) {
        if (v.empty()) usage_error(arg, "a file name is needed");
        o->report = v;
    } else if (value_of(a, "--sim-audio=", &v)) {
        if (v.empty()) usage_error(arg, "a file name is needed");
        o->audio = v;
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

void sim_start(const std::vector<std::string>& words, bool interactive, const std::vector<std::string>& files) {
    BoardOptions o;
    std::vector<const std::string*> servo_words;
    RUN_FILES = files;
    for (const std::string& word : words) {
        if (word.compare(0, 6, "--sim-") != 0) usage_error(word, "not an option of the virtual board");
        std::string hand;
        if (value_of(word, "--sim-hand=", &hand)) RUN_FILES.push_back(hand_file(hand));
        if (!board_option(word, &o)) servo_words.push_back(&word);
    }
    TRACE.path = o.trace;
    REPORT.path = o.report;
    AUDIO.path = o.audio;
    for (const Output* out : OUTPUTS) check_output(*out);

    const long cpu_strap = o.cpu_strap >= 0 ? o.cpu_strap : (o.cpu == 23 ? 11 : 9);
    SimChipConfig chip = sim_chip(o.cpu, static_cast<uint32_t>(cpu_strap), static_cast<uint32_t>(o.dram_strap));
    if (o.pwm_setting >= 0) chip.sb_d0 = static_cast<uint32_t>(o.pwm_setting);
    simtrace_enable(!o.trace.empty());
    simreport_enable(!o.report.empty());
    simspeaker_enable(!o.audio.empty());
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
}
