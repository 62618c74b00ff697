// libFuzzer target for one kind of motion file (FUZZ_KIND: def, frm, act, cmd or txt). The input
// becomes that file of a small demo directory whose other files are fixed and valid; the demo is
// loaded, tabled and cross-referenced as the demo mode does, its error is shown with messages
// switched off, and the definition is released. Frame inputs are also loaded as a replay.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "motion/demo.h"
#include "motion/errcode.h"
#include "console/userio.h"

namespace {

const std::string KIND = FUZZ_KIND;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

void write_text(const std::string& path, const char* text) {
    write_file(path, reinterpret_cast<const uint8_t*>(text), std::string(text).size());
}

// The demo directory, made once per process: fz/fz.def names fz.frm, fz.act, fz.cmd and fz.txt.
const std::string& demo_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kelvra-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        std::string d = std::string(pattern) + "/fz";
        if (mkdir(d.c_str(), 0700) != 0) abort();
        write_text(d + "/fz.def",
                   "[Files]\nframe = fz.frm\nact = fz.act\ncmd = fz.cmd\noffset = fz.txt\n"
                   "[Channels]\nCH0 = S2, DEFAULT\nCH1 = S1, FUTABA_S3003\n"
                   "[Settings]\nzentrak = ZK_M1\ninitaction = 0\nhomeframe = 0, true\n");
        write_text(d + "/fz.frm", "[Frame 0]\nchannel0 = 1500\nchannel1 = 0\n[Frame 1]\nCH1 = 900\n");
        write_text(d + "/fz.act", "[Action 0]\nMoveToFrame = 0, 100ms\nPause = 50\n"
                                  "[Action 1]\nMoveToFrame = 1, 20\nplaysnd = a.wav\n");
        write_text(d + "/fz.cmd", "[command]\ncommand = A\nname = a\naction = 1\n");
        write_text(d + "/fz.txt", "CH0 = -10\nCH1 = + 5\n");
        msg_SetLogFile(nullptr);  // messages off: errcode_ShowErr still formats every row
        static std::string root = pattern;
        atexit([] { std::filesystem::remove_all(root); });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = demo_dir();
    std::string path = dir + "/fz." + KIND;
    write_file(path, data, size);
    DEF_t def;
    int32_t result = tool_LoadDemo(&def, dir.c_str());
    if (result != 0) errcode_ShowErr(result);
    tool_FreeDEF(&def);
    if (KIND == "frm") {
        tool_InitReplay(&def, path.c_str(), 100, 0, 0, 0xFFFFFFFFu);
        tool_FreeDEF(&def);
    }
    return 0;
}
