// The port trap itself, preloaded into this test (see CMakeLists.txt): every IN and OUT form the
// processor has for a port reaches the virtual board, the process's own SIGSEGV handling does not
// displace the trap and still gets the faults that are its own, and the kernel is never asked.
// The GPIO direction registers 0x98-0x9B keep what is written, so a round trip shows each form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

volatile uint16_t DIR_PORT = 0x98;  // read at run time: the compiler must use the DX forms

uint32_t in_dx(int bytes, uint32_t preset) {
    const uint16_t port = static_cast<uint16_t>(DIR_PORT + (bytes == 4 ? 0 : 4 - bytes));
    uint32_t v = preset;
    if (bytes == 1) asm volatile("inb %w1, %b0" : "+a"(v) : "d"(port));
    if (bytes == 2) asm volatile("inw %w1, %w0" : "+a"(v) : "d"(port));
    if (bytes == 4) asm volatile("inl %w1, %0" : "+a"(v) : "d"(port));
    return v;
}

void out_dx(uint16_t port, int bytes, uint32_t v) {
    if (bytes == 1) asm volatile("outb %b0, %w1" : : "a"(v), "d"(port));
    if (bytes == 2) asm volatile("outw %w0, %w1" : : "a"(v), "d"(port));
    if (bytes == 4) asm volatile("outl %0, %w1" : : "a"(v), "d"(port));
}

uint32_t read_all() { return in_dx(4, 0); }

TEST(PortTrap, EveryInAndOutFormReachesTheBoard) {
    out_dx(DIR_PORT, 4, 0x44332211u);
    EXPECT_EQ(read_all(), 0x44332211u);

    // IN with an immediate port: AL and AX are replaced, the rest of EAX kept.
    uint32_t v = 0xA5A5A5A5u;
    asm volatile("inb $0x9A, %b0" : "+a"(v));
    EXPECT_EQ(v, 0xA5A5A533u);
    v = 0xA5A5A5A5u;
    asm volatile("inw $0x98, %w0" : "+a"(v));
    EXPECT_EQ(v, 0xA5A52211u);
    v = 0;
    asm volatile("inl $0x98, %0" : "+a"(v));
    EXPECT_EQ(v, 0x44332211u);

    // IN with the port in DX, each width (AL/AX only for the narrow ones; 0x9B and 0x9A..0x9B).
    EXPECT_EQ(in_dx(1, 0xA5A5A5A5u), 0xA5A5A544u);
    EXPECT_EQ(in_dx(2, 0xA5A5A5A5u), 0xA5A54433u);

    // OUT with an immediate port, each width.
    asm volatile("outl %0, $0x98" : : "a"(0x0D0C0B0Au));
    EXPECT_EQ(read_all(), 0x0D0C0B0Au);
    asm volatile("outw %w0, $0x9A" : : "a"(0xFFFFBBAAu));
    EXPECT_EQ(read_all(), 0xBBAA0B0Au);
    asm volatile("outb %b0, $0x98" : : "a"(0xFFFFFF5Au));
    EXPECT_EQ(read_all(), 0xBBAA0B5Au);

    // OUT with the port in DX: only AL or AX goes out.
    out_dx(static_cast<uint16_t>(DIR_PORT + 1), 1, 0xFFFFFFC3u);
    EXPECT_EQ(read_all(), 0xBBAAC35Au);
    out_dx(static_cast<uint16_t>(DIR_PORT + 2), 2, 0xFFFF7766u);
    EXPECT_EQ(read_all(), 0x7766C35Au);
}

#if defined(__x86_64__)
TEST(PortTrap, A32BitInClearsTheUpperHalfOfRax) {
    out_dx(DIR_PORT, 4, 0x12345678u);
    uint64_t v = ~uint64_t{0};
    asm volatile("inl $0x98, %k0" : "+a"(v));
    EXPECT_EQ(v, 0x12345678u);
}
#endif

int own_faults = 0;
void own_handler(int) { ++own_faults; }

TEST(PortTrap, TheProcessesOwnSegvHandlerDoesNotDisplaceTheTrap) {
    struct sigaction mine{};
    mine.sa_handler = own_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &mine, nullptr), 0);
    struct sigaction seen{};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &seen), 0);
    EXPECT_EQ(seen.sa_handler, own_handler);
    EXPECT_EQ(signal(SIGSEGV, SIG_DFL), own_handler);
    ASSERT_EQ(signal(SIGSEGV, own_handler), SIG_DFL);

    out_dx(DIR_PORT, 4, 0x01020304u);
    EXPECT_EQ(read_all(), 0x01020304u);
    EXPECT_EQ(own_faults, 0);
    signal(SIGSEGV, SIG_DFL);
}

// A write to a page the process may not touch.
void bad_write() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

TEST(PortTrap, FaultsThatAreNoPortInstructionStayTheProcesses) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, [](int) { _exit(7); });
            bad_write();
        },
        ::testing::ExitedWithCode(7), "");
    // A handler that resets itself and raises the signal again ends the process with it.
    EXPECT_EXIT(
        {
            struct sigaction once{};
            once.sa_handler = [](int sig) { raise(sig); };
            once.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigaction(SIGSEGV, &once, nullptr);
            bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(bad_write(), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(PortTrap, RightsAreGrantedWithoutTheKernelAndItsPciFilesAreHidden) {
    EXPECT_EQ(iopl(3), 0);
    EXPECT_EQ(ioperm(0x80, 1, 1), 0);
    errno = 0;
    EXPECT_EQ(open("/sys/bus/pci/devices/0000:00:00.0/config", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    const int fd = open("/proc/self/status", O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

}  // namespace
