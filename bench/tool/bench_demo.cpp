// The example walk demo in fast mode, driven by a key script for 60 virtual seconds (20 commands,
// one every 3 s, then Esc), run as a user would run kelvra-sim: wall time, the process's CPU time
// and virtual seconds per wall second, median of the runs.
//
//   bench_demo [runs]
#include <algorithm>
#include <string>
#include <vector>

#include "bench/tool/run_child.h"

namespace {

constexpr double VIRTUAL_S = 60.0;

std::string key_script() {
    const char* commands[] = {"A", "W", "S", "F1"};
    std::string script;
    for (int k = 0; k < 20; ++k) script += std::to_string(1000 + 3000 * k) + ":" + commands[k % 4] + " ";
    return script + "60000:ESC";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<std::string> args = {KELVRA_SIM, "2", EXAMPLES_DIR "/walk", "--sim-fast",
                                           "--sim-keys=" + key_script()};
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const ChildCost c = run_child(args, -1, [] {});
        wall.push_back(c.wall_s);
        cpu.push_back(c.cpu_s);
    }
    const double w = median(wall);
    const double c = median(cpu);
    std::printf("walk demo, %.0f virtual s in fast mode, median of %d runs:\n", VIRTUAL_S, runs);
    std::printf("  wall %.3f s  (%.0f times real time)\n", w, VIRTUAL_S / w);
    std::printf("  CPU  %.3f s  (%.0f virtual s per CPU s)\n", c, VIRTUAL_S / c);
    return 0;
}
