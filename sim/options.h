// The virtual board's own options (all beginning with --sim-), as kelvra-sim takes them from its
// command line and the port trap from its environment, and the board set up as they ask.
#pragma once

#include <string>
#include <vector>

struct SimOptions {
    std::string keys;
    bool have_keys = false;
    std::string trace;
    int mode = 0;  // 0 by the terminal, 1 real time, 2 fast
    int cpu = 21;
    long cpu_strap = -1;
    long dram_strap = 4;
    long pwm_setting = -1;
    std::vector<std::string> servo;  // the servo models' own options
};

extern const char* const SIM_OPTIONS_HELP;

// A malformed option ends the process: one line that begins with the program's name, exit 2.
[[noreturn]] void simoptions_usage_error(const char* program, const char* arg, const char* why);

// Takes one --sim- option: the board's own into its field, any other for the servo models (they
// are checked by simoptions_apply).
void simoptions_take(const char* program, const char* arg, SimOptions* o);

// Puts the board in the power-on state of the chip the options choose, with their servo options
// and key script, and trace recording on when a trace file is asked for. Real-time mode is the
// caller's to set.
void simoptions_apply(const char* program, const SimOptions& o);

// Writes the trace to path (nothing when empty); says so on the error stream when it cannot.
void simoptions_write_trace(const char* program, const std::string& path);
