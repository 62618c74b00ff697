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
    // The words that may name the tool's files (a frame file, a demo directory): those after the
    // mode word and before the first option. The board's outputs may not replace them.
    std::vector<std::string> files;
    for (size_t i = 2; i < tool_args.size() && tool_args[i][0] != '-'; ++i) files.emplace_back(tool_args[i]);
    sim_start(sim_words, isatty(STDIN_FILENO) != 0, files);

    tool_args.push_back(nullptr);
    return kelvra_main(static_cast<int>(tool_args.size()) - 1, tool_args.data());
}
