// Runs kelvra-sim as a user would and reads what the run cost: its wall time and the CPU time
// the process itself used (from wait4), for the benchmarks of the whole tool.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

struct ChildCost {
    double wall_s;
    double cpu_s;  // user + system
};

inline double seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// Runs the program with the given arguments, its output thrown away. stdin_fd is its standard
// input (-1: /dev/null). after_start, when given, runs in the parent once the child has started
// (it may write keys to the child's terminal); the child is then waited for.
template <typename AfterStart>
ChildCost run_child(const std::vector<std::string>& args, int stdin_fd, AfterStart after_start) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto w0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    after_start();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not end normally\n", argv[0]);
        std::exit(1);
    }
    const auto w1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(w1 - w0).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}
