// kelvra-sim: the tool on the virtual board. Arguments that begin with "--sim-" belong to the
// board (and its servo models) and are removed before the tool reads its command line; the words
// of KELVRA_SIM_OPTIONS come before them.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console_term.h"
#include "sim/options.h"
#include "tool/kelvra.h"

int main(int argc, char** argv) {
    // Before the board opens any file of its own (the hand's poses, the trace).
    term_fill_std_fds();
    std::vector<std::string> sim_words = sim_environment_options();
    std::vector<char*> tool_args;
    tool_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sim-", 6) == 0) {
            sim_words.emplace_back(argv[i]);
        } else {
            tool_args.push_back(argv[i]);
        }
    }
    sim_start(sim_words, isatty(STDIN_FILENO) != 0);

    tool_args.push_back(nullptr);
    return kelvra_main(static_cast<int>(tool_args.size()) - 1, tool_args.data());
}
