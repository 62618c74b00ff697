// The real-board backend without port rights: one clear line and a non-zero exit, before any port
// is touched. Nothing here may ever reach a real port: every run that could is made without rights.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/hw.h"
#include "platform/platform.h"

namespace {

// Exactly one line on the error stream.
constexpr const char* REFUSAL = "^kelvra: no access to the board's I/O ports: iopl\\(3\\) failed \\([^\n]*\\); [^\n]*\n$";

int refusal_errno = EPERM;
int refuse() { return refusal_errno; }

int calls = 0;
int count_and_refuse() {
    ++calls;
    return EPERM;
}

// Gives up every capability of this process; false when the kernel would not.
bool drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(HwBackend, RefusedRightsEndTheRunBeforeAnyPort) {
    struct Case {
        const char* what;
        void (*access)();
    };
    const Case cases[] = {
        {"inportb", [] { inportb(0x80); }},        {"inportw", [] { inportw(0x80); }},
        {"inportl", [] { inportl(0xCFC); }},       {"outportb", [] { outportb(0x80, 1); }},
        {"outportw", [] { outportw(0x80, 1); }},   {"outportl", [] { outportl(0xCF8, 0x80000000u); }},
        {"disable", [] { disable(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                hw_set_rights_request(refuse);
                c.access();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), REFUSAL)
            << c.what;
    }
}

TEST(HwBackend, TheRefusalSaysWhatIsMissing) {
    struct Case {
        int err;
        const char* says;
    };
    const Case cases[] = {
        {EPERM, "\\(Operation not permitted\\); run it as root or with the CAP_SYS_RAWIO capability"},
        {ENOSYS, "\\(Function not implemented\\); this kernel does not grant port access to programs"},
    };
    for (const Case& c : cases) {
        refusal_errno = c.err;
        EXPECT_EXIT(
            {
                hw_set_rights_request(refuse);
                inportb(0x80);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.says);
    }
    refusal_errno = EPERM;
}

TEST(HwBackend, RightsAreAskedOnlyAtTheFirstPortAccess) {
    calls = 0;
    hw_set_rights_request(count_and_refuse);
    // Clocks and the cycle counter need no port rights.
    const uint64_t a = uclock();
    const uint64_t b = uclock();
    EXPECT_LE(a, b);
    plat_tsc();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(hw_port_rights());
    hw_set_rights_request(nullptr);
}

TEST(HwBackend, WithoutCapabilitiesTheKernelRefusesAndTheRunEnds) {
    EXPECT_EXIT(
        {
            if (!drop_capabilities()) std::exit(3);
            inportb(0x80);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), REFUSAL);
}

// The kelvra binary itself, started without any capability, in a mode that needs the board.
TEST(HwBackend, KelvraWithoutPortRightsSaysSoAndFails) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop capabilities";
    const std::string dir = ::testing::TempDir();
    const std::string out = dir + "kelvra_norights.out";
    const std::string err = dir + "kelvra_norights.err";
    const std::string cmd = "cd " + dir + " && /usr/bin/setpriv --inh-caps=-all --bounding-set=-all " +
                            KELVRA_EMULATOR + " " + KELVRA_BINARY + " CAPTURE norights.frm -OW </dev/null >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    auto slurp = [](const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            int ch;
            while ((ch = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(ch));
            std::fclose(f);
        }
        return text;
    };
    const std::string stderr_text = slurp(err);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(stderr_text.find("kelvra: no access to the board's I/O ports"), std::string::npos) << stderr_text;
    EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
}

}  // namespace
