// The CPU share of idle waits in real time: kelvra-sim on a terminal (a pseudo-terminal as its
// standard input, no key script, so virtual time follows the wall clock) waits for a key for the
// given time; then Esc ends the wait. The share is the process's own CPU time (user + system,
// from wait4) over the wall time of the run. The help page runs on both backends (it needs no
// port rights, so kelvra shows it anywhere); a last case runs the demo wait with a key script in
// real time, and the last one the demo while it moves, with a key script in real time that gives
// it a command every 3 s (moves, with short holds between them).
//
//   bench_idle [seconds]
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/tool/run_child.h"

namespace {

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // after the program's name
    const char* first_keys;         // typed at the start ("" for none)
    int end_keys;                   // Esc presses that end the run
};

int open_terminal(int* slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        std::exit(1);
    }
    *slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (*slave < 0) {
        std::perror("pseudo-terminal");
        std::exit(1);
    }
    return master;
}

void type(int master, const char* keys) {
    if (*keys != '\0' && write(master, keys, std::strlen(keys)) < 0) std::perror("write");
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Commands of the walk demo every 3 s from 0.3 s, then Esc after `ms`.
std::string moving_keys(int ms) {
    const char* commands[] = {"A", "W", "S", "F1"};
    std::string script;
    for (int k = 0; 300 + 3000 * k < ms; ++k) script += std::to_string(300 + 3000 * k) + ":" + commands[k % 4] + " ";
    return script + std::to_string(ms) + ":ESC";
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds_idle = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char dir[] = "/tmp/kelvra-bench-idle-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        std::perror("temporary directory");
        return 1;
    }
    const std::string walk = EXAMPLES_DIR "/walk";
    const std::string idle_ms = std::to_string(seconds_idle * 1000);
    const std::string half_ms = std::to_string(seconds_idle * 500);
    const std::vector<Case> cases = {
        {"demo waiting for its first command", KELVRA_SIM, {"2", walk}, "", 1},
        {"demo after A: servos engaged, released halfway", KELVRA_SIM, {"2", walk, "-t", half_ms}, "A", 1},
        {"capture waiting at its prompt", KELVRA_SIM, {"0", "idle.frm", "-OW"}, "", 1},
        {"help page waiting for a key", KELVRA_SIM, {}, "", 3},
        {"help page waiting for a key (kelvra, real board)", KELVRA_HW, {}, "", 3},
        {"demo waiting, key script in real time", KELVRA_SIM,
         {"2", walk, "--sim-realtime", "--sim-keys=" + idle_ms + ":ESC"}, "", 0},
        {"demo moving, a command every 3 s in real time", KELVRA_SIM,
         {"2", walk, "--sim-realtime", "--sim-keys=" + moving_keys(seconds_idle * 1000)}, "", 0},
    };
    std::printf("CPU share of one core during %d s of waits in real time:\n", seconds_idle);
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int slave = -1;
        const int master = open_terminal(&slave);
        const ChildCost cost = run_child(args, slave, [&] {
            sleep_ms(300);
            type(master, c.first_keys);
            sleep_ms(seconds_idle * 1000);
            for (int k = 0; k < c.end_keys; ++k) {
                type(master, "\x1b");
                sleep_ms(300);
            }
        });
        close(slave);
        close(master);
        std::printf("  %-50s %5.1f %%  (CPU %.3f s in %.2f s)\n", c.name, 100.0 * cost.cpu_s / cost.wall_s,
                    cost.cpu_s, cost.wall_s);
    }
    unlink("idle.frm");
    unlink("zentrak.log");
    rmdir(dir);
    return 0;
}
