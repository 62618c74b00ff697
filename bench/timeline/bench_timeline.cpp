// The cost of the studio's timeline request, whole (the check of the request, the engine's
// preview of the action and the reply's text), on the virtual board: for each action of the walk
// example, and for an action long enough to be cut at the bound (a copy of the walk with a
// two-minute move added). It prints the mean time of a request and the reply's size.
//
//   bench_timeline [requests per action]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/rcservo.h"
#include "platform/platform.h"
#include "sim/sim.h"
#include "tool/modes.h"
#include "tool/studio.h"
#include "tool/studio_protocol.h"

namespace {

// Times the timeline request of each action of the demo in `directory`.
bool measure(const std::string& directory, int requests) {
    Studio st;
    st.directory = directory;
    if (!open_demo(&st.def, directory.c_str())) return false;
    st.run = DemoRun{&st.def, 1000, 0};
    for (int i = 0; i < st.def.actCount; i++) {
        const _ACT_NODE& header = st.def.actPool[i];
        if (header.type != ACT_HEADER || header.number < 0) continue;
        const std::string request = "{\"op\":\"timeline\",\"action\":" + std::to_string(header.number) + "}";
        size_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < requests; r++) bytes = studio_answer(st, request).size();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        std::printf("%s action %d: %.0f us a request, %zu bytes\n", directory.c_str(), header.number,
                    took.count() / requests, bytes);
    }
    tool_FreeDEF(&st.def);
    close_rcservo();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    sim_reset(sim_chip(21));
    sim_set_realtime(false);
    if (!measure(EXAMPLES_DIR "/walk", requests)) return 1;
    // The walk with a two-minute move: a timeline cut at its bound.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvra-bench-timeline";
    const std::filesystem::path copy = folder / "walk";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(EXAMPLES_DIR "/walk", copy, std::filesystem::copy_options::recursive);
    std::ofstream(copy / "walk.act", std::ios::app) << "\n[Action 9]\nMoveToFrame = 1, 120000ms, flow\n";
    const bool ok = measure(copy.string(), requests);
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
