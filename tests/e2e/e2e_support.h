// Running the binaries under test: shell commands, quoting, files and temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The messages of an error log, without the line each run begins its part with ("==== ...").
inline std::string log_messages(const fs::path& path) {
    std::istringstream lines(read_file(path));
    std::string messages;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("==== ", 0) != 0) messages += line + (lines.eof() ? "" : "\n");
    return messages;
}

// The header lines of an error log, one a run.
inline int log_runs(const fs::path& path) {
    std::istringstream lines(read_file(path));
    int runs = 0;
    for (std::string line; std::getline(lines, line);) runs += line.rfind("==== ", 0) == 0;
    return runs;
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

// Two frames for a replay without feedback: the jump home to frame 1, then a move of 1000 us.
inline constexpr const char* TWO_FRAMES = "[Frame 1]\nchannel0 = 1000\n[Frame 2]\nchannel0 = 2000\n";

// Runs kelvra-sim with its arguments in dir, standard input from /dev/null.
inline RunResult run_sim(const fs::path& dir, const std::string& args) {
    return run_shell("cd " + quote(dir) + " && " + program(KELVRA_SIM) + " " + args + " </dev/null");
}

// kelvra-sim running in dir with its arguments (no shell), standard input from /dev/null and
// standard output read back here, so that a test can act in the middle of a run.
class SimProcess {
public:
    // keepOutput false: the reading end is closed at once, as when the reader has gone away.
    // ownGroup: the program runs in a process group of its own, as a shell's job does, so that
    // SIGTSTP stops it (a group without a parent in the session outside it ignores SIGTSTP).
    SimProcess(const fs::path& dir, const std::vector<std::string>& args, bool keepOutput = true,
               bool ownGroup = false) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (ownGroup) setpgid(0, 0);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            // Through the emulator when the build is for another processor: its command and
            // options are words separated by spaces.
            std::vector<std::string> words;
            std::istringstream emulator(KELVRA_EMULATOR);
            for (std::string word; emulator >> word;) words.push_back(word);
            words.push_back(KELVRA_SIM);
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            if (chdir(dir.c_str()) == 0) execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        if (!keepOutput) {
            close(out_);
            out_ = -1;
        }
    }
    ~SimProcess() {
        if (pid_ > 0 && status_ == NOT_ENDED) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return text_; }

    // Reads the output until it holds text (true) or ends (false); gives up after a minute.
    bool read_until(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text_.find(text) == std::string::npos) {
            if (out_ < 0 || std::chrono::steady_clock::now() > end) return false;
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Reads the rest of the output and waits for the end: the exit status, or -1 - the signal
    // that ended the process.
    int finish() {
        while (read_until(std::string(1, '\0'))) {
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return NOT_ENDED;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        return status_;
    }

private:
    static constexpr int NOT_ENDED = -1000;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = NOT_ENDED;
    std::string text_;
};

// A trace read back: each signal's value changes in order, by its name (S1..S32 for the wires,
// servo_S1..servo_S32 for the positions), and the last time stamp. A wire reads 1 when high and
// 0 otherwise; a position that is not known yet (x) is left out.
struct Trace {
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> changes;  // time (virtual ns), value
    uint64_t endNs = 0;
};

inline Trace read_trace(const fs::path& vcd) {
    Trace trace;
    std::map<std::string, std::string> names;  // VCD identifier -> signal name
    auto change = [&](const std::string& id, uint64_t value) {
        auto name = names.find(id);
        if (name != names.end()) trace.changes[name->second].emplace_back(trace.endNs, value);
    };
    std::istringstream lines(read_file(vcd));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, type, size, id, name;
        words >> first;
        if (first == "$var") {
            words >> type >> size >> id >> name;
            names[id] = name;
        } else if (first.size() < 2 || first[0] == '$') {
            continue;
        } else if (first[0] == '#') {
            trace.endNs = std::stoull(first.substr(1));
        } else if (first[0] == 'b') {
            if (first.find_first_not_of("01", 1) == std::string::npos && words >> id)
                change(id, std::stoull(first.substr(1), nullptr, 2));
        } else {
            change(first.substr(1), first[0] == '1');
        }
    }
    return trace;
}

// The high pulses of one pin's wire (S1..S32) in a trace, and the pin's level at its end.
struct PinTrace {
    std::vector<std::pair<uint64_t, uint64_t>> pulses;  // rise and fall, virtual ns
    bool highAtEnd = false;
    uint64_t endNs = 0;  // the last time stamp of the trace
};

// The whole pulses of one pin of a trace read already (rise and fall, virtual ns), and whether the
// line is high at the end.
inline std::vector<std::pair<uint64_t, uint64_t>> pin_pulses(const Trace& all, const std::string& pin,
                                                             bool* highAtEnd = nullptr) {
    std::vector<std::pair<uint64_t, uint64_t>> pulses;
    bool wasHigh = false;
    const auto changes = all.changes.find(pin);
    if (changes != all.changes.end()) {
        uint64_t rise = 0;
        for (const auto& [now, value] : changes->second) {
            const bool high = value != 0;
            if (high && !wasHigh) rise = now;
            if (!high && wasHigh) pulses.emplace_back(rise, now);
            wasHigh = high;
        }
    }
    if (highAtEnd != nullptr) *highAtEnd = wasHigh;
    return pulses;
}

inline PinTrace pin_trace(const fs::path& vcd, const std::string& pin) {
    const Trace all = read_trace(vcd);
    PinTrace trace;
    trace.endNs = all.endNs;
    trace.pulses = pin_pulses(all, pin, &trace.highAtEnd);
    return trace;
}

// An interrupted run must leave the pin as a finished run does: every pulse a whole one of the
// servo's range (minUs to maxUs), except the release command (releaseUs, 0 for none) as the very
// last, and the line low. The trace ends before untilNs.
inline void expect_ends_released(const fs::path& vcd, const std::string& pin, uint64_t minUs, uint64_t maxUs,
                                 uint64_t releaseUs, uint64_t untilNs) {
    SCOPED_TRACE(pin);
    PinTrace trace = pin_trace(vcd, pin);
    ASSERT_FALSE(trace.pulses.empty());
    EXPECT_FALSE(trace.highAtEnd);
    EXPECT_LT(trace.endNs, untilNs);
    size_t played = trace.pulses.size();
    if (releaseUs != 0) {
        const auto& [rise, fall] = trace.pulses.back();
        EXPECT_EQ((fall - rise) / 1000, releaseUs) << "no release command at the end";
        played--;
    }
    for (size_t i = 0; i < played; i++) {
        const uint64_t us = (trace.pulses[i].second - trace.pulses[i].first) / 1000;
        EXPECT_GE(us, minUs) << "pulse " << i << " of " << played << " torn";
        EXPECT_LE(us, maxUs) << "pulse " << i << " of " << played;
    }
}

}  // namespace e2e
