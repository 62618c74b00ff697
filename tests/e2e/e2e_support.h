// Running the binaries under test: shell commands, quoting, files and temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

namespace fs = std::filesystem;

struct RunResult {
    std::string out;
    int status;  // exit status, or -1 when the process did not exit normally
};

inline RunResult run_shell(const std::string& command) {
    RunResult result{"", -1};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The shell command that starts one of the built programs: through the emulator when the build
// is for another processor.
inline std::string program(const std::string& path) {
    const std::string emulator = KELVRA_EMULATOR;
    return emulator.empty() ? quote(path) : emulator + " " + quote(path);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "kelvra-e2e-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made != nullptr) path = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs kelvra-sim with its arguments in dir, standard input from /dev/null.
inline RunResult run_sim(const fs::path& dir, const std::string& args) {
    return run_shell("cd " + quote(dir) + " && " + program(KELVRA_SIM) + " " + args + " </dev/null");
}

}  // namespace e2e
