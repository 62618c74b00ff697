// Loads frame files of 1,000 to 1,000,000 frames as the capture mode writes them and reports, per
// size, the best of seven runs (three for the largest file) of:
//   parse  - the frame-file parser with number conversion, then the hash tables;
//   replay - the whole replay loading (frames, the replay action from a second reading, tables,
//            cross-references);
//   inih   - inih's parse of the same file with a handler that does nothing;
// with each run's CPU time (user + system; steadier than wall time on a shared machine), wall
// time and peak resident memory. Each run happens in a child process so that its peak memory is
// its own; the times cover the load alone.
//   bench_motion_load [largest-frame-count]      (default 1000000)
#include <ini.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "motion/demo.h"
#include "console/userio.h"

namespace {

void write_frames(const std::string& path, long frames) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    for (long f = 0; f < frames; f++) {
        fprintf(file, "[Frame %ld]\n", f);
        for (int c = 0; c < 32; c++)
            fprintf(file, "channel%d = %lu\n", c, c < 16 ? 900ul + static_cast<unsigned long>((f * 7 + c) % 1200) : 0ul);
        fprintf(file, "\n");
    }
    fclose(file);
}

int empty_handler(void*, const char*, const char*, const char*) { return 1; }

enum class Way { Parse, Replay, Inih };

bool load(Way way, const std::string& path) {
    DEF_t def;
    bool ok = false;
    switch (way) {
    case Way::Parse:
        ok = tool_InitDEF(&def) == 0 && tool_ParseFile_FRM(&def, path.c_str()) == 0 &&
             InsertTable(&def) == 0;
        tool_FreeDEF(&def);
        break;
    case Way::Replay:
        ok = tool_InitReplay(&def, path.c_str(), 100, 0, 0, 0xFFFFFFFFu);
        tool_FreeDEF(&def);
        break;
    case Way::Inih:
        ok = ini_parse(path.c_str(), empty_handler, nullptr) == 0;
        break;
    }
    return ok;
}

struct Run {
    double seconds;  // wall
    double cpu;      // user + system
    long peakKiB;
};

// CPU time of this process (user + system).
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One load in a child process: its time through a pipe, its peak memory from wait4.
Run run_child(Way way, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double cpu0 = cpu_now();
        auto start = std::chrono::steady_clock::now();
        bool ok = load(way, path);
        double times[2] = {
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpu_now() - cpu0};
        if (!ok) times[0] = -1;
        if (write(fds[1], times, sizeof times) != sizeof times) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Run run{-1, 0, 0};
    double times[2] = {-1, 0};
    if (read(fds[0], times, sizeof times) != sizeof times) times[0] = -1;
    run.seconds = times[0];
    run.cpu = times[1];
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

Run best_of(int runs, Way way, const std::string& path) {
    Run best{1e30, 1e30, 0};
    for (int i = 0; i < runs; i++) {
        Run run = run_child(way, path);
        if (run.seconds < 0) {
            fprintf(stderr, "load failed: %s\n", path.c_str());
            exit(1);
        }
        if (run.cpu < best.cpu) best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    long largest = argc > 1 ? atol(argv[1]) : 1000000;
    msg_SetLogFile(nullptr);
    char pattern[] = "/tmp/kelvra-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::string dir = pattern;
    printf("CPU seconds (wall seconds), best of 7 runs (3 for 1M frames); peak resident memory of that run\n");
    printf("%9s %8s | %17s %8s | %17s %8s | %17s %8s | %s\n", "frames", "file MiB", "parse s",
           "peak MiB", "replay s", "peak MiB", "inih s", "peak MiB", "parse/inih");
    double previous = 0;
    for (long frames = 1000; frames <= largest; frames *= 10) {
        std::string path = dir + "/bench.frm";
        write_frames(path, frames);
        double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
        int runs = frames < 1000000 ? 7 : 3;
        Run parse = best_of(runs, Way::Parse, path);
        Run replay = best_of(runs, Way::Replay, path);
        Run inih = best_of(runs, Way::Inih, path);
        printf("%9ld %8.1f | %7.3f (%7.3f) %8.1f | %7.3f (%7.3f) %8.1f | %7.3f (%7.3f) %8.1f | %.2f",
               frames, mib, parse.cpu, parse.seconds, parse.peakKiB / 1024.0, replay.cpu,
               replay.seconds, replay.peakKiB / 1024.0, inih.cpu, inih.seconds,
               inih.peakKiB / 1024.0, parse.cpu / inih.cpu);
        if (previous > 0) printf("   x%.1f CPU time for x10 frames", parse.cpu / previous);
        printf("\n");
        fflush(stdout);
        previous = parse.cpu;
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
