// kelvra-sim: the tool on the virtual board. Arguments that begin with "--sim-" belong to the
// board (and its servo models) and are removed before the tool reads its command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/sim.h"
#include "tool/kelvra.h"

namespace {

constexpr const char* PROGRAM = "kelvra-sim";

std::string TRACE_PATH;

void write_trace() {
    const std::string path = TRACE_PATH;
    TRACE_PATH.clear();
    simoptions_write_trace(PROGRAM, path);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions o;
    std::vector<char*> tool_args;
    tool_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sim-", 6) != 0) {
            tool_args.push_back(argv[i]);
        } else if (std::strcmp(argv[i], "--sim-help") == 0) {
            std::fputs("kelvra-sim options (removed before the tool reads its command line):\n", stdout);
            std::fputs(SIM_OPTIONS_HELP, stdout);
            std::fputs("  --sim-help              show this text\n"
                       "The servo models take further --sim- options of their own.\n",
                       stdout);
            return 0;
        } else {
            simoptions_take(PROGRAM, argv[i], &o);
        }
    }
    simoptions_apply(PROGRAM, o);
    const bool terminal = isatty(STDIN_FILENO) != 0;
    sim_set_realtime(o.mode == 1 || (o.mode == 0 && terminal && !o.have_keys));

    TRACE_PATH = o.trace;
    std::atexit(write_trace);
    tool_args.push_back(nullptr);
    const int status = kelvra_main(static_cast<int>(tool_args.size()) - 1, tool_args.data());
    write_trace();
    return status;
}
