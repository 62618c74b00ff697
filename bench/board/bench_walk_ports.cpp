// The virtual board's share of time in port accesses: the example walk demo, run in-process as
// kelvra-sim runs it (fast mode, the keys of its usual script), and the board's count of its port
// accesses and of the virtual time they cost, beside the run's virtual time.
//
//   bench_walk_ports
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/sim.h"
#include "tool/kelvra.h"

int main() {
    char dir[] = "/tmp/kelvra-bench-walk-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        std::perror("temporary directory");
        return 1;
    }
    const char* keys = "500:A 2500:A 5000:W 9000:S 12500:F1 16000:ESC";
    sim_start({"--sim-fast", std::string("--sim-keys=") + keys}, false);
    std::vector<std::string> words = {"kelvra-sim", "2", EXAMPLES_DIR "/walk"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The demo's console text is not the figure.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    const uint64_t t0 = sim_now_ns();
    const SimPortStats p0 = sim_port_stats();
    kelvra_main(static_cast<int>(words.size()), argv.data());
    const SimPortStats p1 = sim_port_stats();
    const uint64_t t1 = sim_now_ns();
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);

    const double run_s = double(t1 - t0) / 1e9;
    std::printf("walk demo (%s), %.2f virtual s: %llu port accesses, %.3f s of them: %.2f %% of the run\n", keys,
                run_s, static_cast<unsigned long long>(p1.accesses - p0.accesses), double(p1.ns - p0.ns) / 1e9,
                100.0 * double(p1.ns - p0.ns) / double(t1 - t0));
    unlink("zentrak.log");
    if (chdir("/") == 0) rmdir(dir);
    return 0;
}
