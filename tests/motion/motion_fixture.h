// Shared helpers of the motion tests: a temporary directory to write motion files into, and a
// loaded definition that is always released.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "motion/demo.h"

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvra-motion-XXXXXX");
        dir_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(dir_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::filesystem::path file = dir_ / name;
        std::filesystem::create_directories(file.parent_path());
        FILE* f = fopen(file.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return file.string();
    }

private:
    std::filesystem::path dir_;
};

struct Def {
    DEF_t def{};
    Def() = default;
    ~Def() { tool_FreeDEF(&def); }
    Def(const Def&) = delete;
    Def& operator=(const Def&) = delete;
    DEF_t* operator->() { return &def; }
    DEF_t* get() { return &def; }
};

// Number of open file descriptors of this process.
inline int open_fds() {
    int n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
}
