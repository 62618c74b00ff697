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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hw.h"
#include "platform/platform.h"
#include "tests/board/capabilities.h"

namespace {

// Exactly one line on the error stream.
constexpr const char* REFUSAL = "^kelvra: no access to the board's I/O ports: iopl\\(3\\) failed \\([^\n]*\\); [^\n]*\n$";

int refusal_errno = EPERM;
int refuse() { return refusal_errno; }

// A device folder with no devices in it: every PCI access is left to the ports.
const std::string NO_PCI_DIR = ::testing::TempDir() + "kelvra-no-pci-devices";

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
        {"outportw", [] { outportw(0x80, 1); }},   {"outportl", [] { outportl(0x80, 1); }},
        {"disable", [] { disable(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                hw_set_pci_root(NO_PCI_DIR.c_str());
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
        bool capability;  // the process holds CAP_SYS_RAWIO when refused
        const char* says;
    };
    const Case cases[] = {
        {EPERM, false, "\\(Operation not permitted\\); run it as root or with the CAP_SYS_RAWIO capability\n"},
        {EPERM, true, "\\(Operation not permitted\\); the kernel refuses port access even with CAP_SYS_RAWIO: "
                      "boot it without kernel lockdown \\(lockdown=none, Secure Boot off\\)\n"},
        {ENOSYS, false, "\\(Function not implemented\\); this kernel gives programs no port access: it needs "
                        "CONFIG_X86_IOPL_IOPERM=y\n"},
    };
    for (const Case& c : cases) {
        if (c.capability && !has_capability(CAP_SYS_RAWIO)) continue;  // only a privileged run can show it
        refusal_errno = c.err;
        EXPECT_EXIT(
            {
                if (!c.capability && !drop_capabilities()) std::exit(3);
                hw_set_rights_request(refuse);
                plat_claim_board();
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

// A stand-in for the kernel's device folder: one device, 0000:12:1f.3, whose configuration file
// holds bytes 0, 1, 2, ... 255.
class PciThroughKernel : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::path(::testing::TempDir()) / "kelvra-pci-devices";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "0000:12:1f.3");
        std::ofstream out(config(), std::ios::binary);
        for (int i = 0; i < 256; ++i) out.put(static_cast<char>(i));
        hw_set_pci_root(root.c_str());
        // Without rights every port access ends the run: whatever passes went through the file.
        hw_set_rights_request(refuse);
    }
    void TearDown() override {
        hw_set_pci_root(nullptr);
        hw_set_rights_request(nullptr);
        std::filesystem::remove_all(root);
    }
    std::filesystem::path config() const { return root / "0000:12:1f.3" / "config"; }
    std::vector<uint8_t> bytes() const {
        std::ifstream in(config(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static constexpr uint32_t DEVICE = 0x80000000u | 0x12u << 16 | 0x1Fu << 11 | 3u << 8;
    std::filesystem::path root;
};

TEST_F(PciThroughKernel, DataAccessesReadTheFileAtTheRegister) {
    outportl(0xCF8, DEVICE | 0x40);
    EXPECT_EQ(inportl(0xCF8), DEVICE | 0x40);
    EXPECT_EQ(inportl(0xCFC), 0x43424140u);
    EXPECT_EQ(inportw(0xCFE), 0x4342u);
    EXPECT_EQ(inportb(0xCFD), 0x41u);
    outportl(0xCF8, DEVICE | 0xFC);
    EXPECT_EQ(inportb(0xCFF), 0xFFu);
}

TEST_F(PciThroughKernel, DataWritesChangeOnlyTheirBytes) {
    struct Case {
        uint32_t reg;
        uint16_t port;
        int width;
        uint32_t value;
    };
    const Case cases[] = {
        {0xD0, 0xCFC, 4, 0x11223344u},
        {0xC8, 0xCFE, 2, 0xBEEFu},
        {0x08, 0xCFD, 1, 0x5Au},
    };
    std::vector<uint8_t> expected = bytes();
    for (const Case& c : cases) {
        outportl(0xCF8, DEVICE | c.reg);
        if (c.width == 4) outportl(c.port, c.value);
        if (c.width == 2) outportw(c.port, static_cast<uint16_t>(c.value));
        if (c.width == 1) outportb(c.port, static_cast<uint8_t>(c.value));
        for (int i = 0; i < c.width; ++i) expected[c.reg + (c.port - 0xCFCu) + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_EQ(bytes(), expected) << "register " << c.reg << " port " << c.port;
    }
}

// A device the kernel has no file for is reached through the ports, which need the rights.
TEST_F(PciThroughKernel, ADeviceWithoutAFileGoesToThePorts) {
    EXPECT_EXIT(
        {
            outportl(0xCF8, 0x80000000u | 7u << 11 | 0xD0);
            inportl(0xCFC);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), REFUSAL);
    EXPECT_EXIT(
        {
            outportl(0xCF8, DEVICE & ~0x80000000u);  // configuration accesses not enabled
            inportl(0xCFC);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), REFUSAL);
}

// The kelvra binary itself, started without any capability. A board mode is refused before it
// opens anything: an existing frame file stays byte for byte, and no error log is made. Help pages
// and command-line errors need no rights.
TEST(HwBackend, KelvraWithoutPortRightsTouchesNothing) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop capabilities";
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "kelvra-norights";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto slurp = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto run = [&](const std::string& args) {
        const std::string cmd = "cd " + dir.string() + " && /usr/bin/setpriv --inh-caps=-all --bounding-set=-all " +
                                KELVRA_EMULATOR + " " + KELVRA_BINARY + " " + args + " </dev/null >out.txt 2>err.txt";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string frames = "[Frame 0]\nchannel 0 = 1500\n";
    for (const char* args : {"0 keep.frm -OW", "0 keep.frm", "1 keep.frm", "2 demo"}) {
        {
            std::ofstream(dir / "keep.frm", std::ios::binary) << frames;
        }
        EXPECT_EQ(run(args), 1) << args;
        const std::string err = slurp(dir / "err.txt");
        EXPECT_NE(err.find("kelvra: no access to the board's I/O ports"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(slurp(dir / "out.txt"), "") << args;
        EXPECT_EQ(slurp(dir / "keep.frm"), frames) << args;
        EXPECT_FALSE(fs::exists(dir / "zentrak.log")) << args;
    }
    // The help and the refused command lines need no board; a refusal's line goes to stderr too.
    for (const char* args : {"", "2", "0 x.frm -SV NOSUCHSERVO"}) {
        EXPECT_EQ(run(args), 0) << args;
        const std::string out = slurp(dir / "out.txt");
        EXPECT_NE(out, "") << args;
        EXPECT_EQ(slurp(dir / "err.txt"), *args == '\0' ? "" : out) << args;
    }
    fs::remove_all(dir);
}

}  // namespace
