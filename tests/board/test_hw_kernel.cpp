// The real-board backend's calls reach the kernel with the C library it is linked with (the
// static board build links musl, the others glibc): port rights, real-time priority, locked
// memory and the monotonic clock, each as the kernel itself reports it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/hw.h"
#include "platform/platform.h"
#include "tests/board/capabilities.h"

namespace {

int grant() { return 0; }

struct KernelSchedule {
    long policy;
    int priority;
};

// The kernel's answer, not the C library's.
KernelSchedule kernel_schedule() {
    sched_param param{};
    const long policy = syscall(SYS_sched_getscheduler, 0);
    syscall(SYS_sched_getparam, 0, &param);
    return {policy, param.sched_priority};
}

long locked_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Each way up gives real-time priority with memory locked, and its way down puts the old scheduling
// back; a masked stretch inside play puts play's priority back, not the one from before play.
TEST(HwKernel, MaskedStretchesAndPlayRunAtRealTimePriorityWithMemoryLocked) {
    if (!has_capability(CAP_SYS_NICE) || !has_capability(CAP_IPC_LOCK))
        GTEST_SKIP() << "needs CAP_SYS_NICE and CAP_IPC_LOCK (run as root)";
    hw_set_rights_request(grant);
    struct Case {
        const char* what;
        void (*up)();
        void (*down)();
    };
    const Case cases[] = {
        {"masked stretch", disable, enable},
        {"play", [] { plat_play_priority(true); }, [] { plat_play_priority(false); }},
        {"masked stretch inside play",
         [] {
             plat_play_priority(true);
             disable();
             enable();
         },
         [] { plat_play_priority(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KernelSchedule before = kernel_schedule();
        ASSERT_EQ(before.policy, SCHED_OTHER);

        testing::internal::CaptureStderr();
        c.up();
        const KernelSchedule raised = kernel_schedule();
        const long locked = locked_kib();
        c.down();
        const KernelSchedule after = kernel_schedule();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        EXPECT_EQ(raised.policy, SCHED_FIFO);
        EXPECT_EQ(raised.priority, 80);
#if defined(__SANITIZE_ADDRESS__)
        (void)locked;  // AddressSanitizer answers mlockall itself and locks nothing
#else
        EXPECT_GT(locked, 0);
#endif
        EXPECT_EQ(after.policy, before.policy);
        EXPECT_EQ(after.priority, before.priority);
    }
}

// A C library that answered these itself (as a stub does) would differ from the kernel here.
TEST(HwKernel, PortRightCallsAreTheKernels) {
    struct Case {
        const char* what;
        long (*library)();
        long (*kernel)();
    };
    const Case cases[] = {
        {"iopl(0)", [] { return static_cast<long>(iopl(0)); }, [] { return syscall(SYS_iopl, 0); }},
        {"ioperm(0x80, 1, 0)", [] { return static_cast<long>(ioperm(0x80, 1, 0)); },
         [] { return syscall(SYS_ioperm, 0x80, 1, 0); }},
    };
    for (const Case& c : cases) {
        errno = 0;
        const long library = c.library();
        const int library_errno = library == 0 ? 0 : errno;
        errno = 0;
        const long kernel = c.kernel();
        const int kernel_errno = kernel == 0 ? 0 : errno;
        EXPECT_EQ(library, kernel) << c.what;
        EXPECT_EQ(library_errno, kernel_errno) << c.what;
    }
}

// The sleep wakes early in the kernel and waits out the rest: never before its tick.
TEST(HwKernel, SleepUntilATickWakesThenAndGivesTheTick) {
    for (const uint64_t ahead_ns : {uint64_t{0}, uint64_t{50000}, uint64_t{20000000}}) {
        const uint64_t target = uclock() + uclock_ticks(0, ahead_ns);
        const uint64_t woke = plat_sleep_until(target);
        EXPECT_GE(woke, target) << ahead_ns << " ns ahead";
        EXPECT_LE(woke, uclock()) << ahead_ns << " ns ahead";
    }
}

TEST(HwKernel, ClockFollowsTheKernelsMonotonicClock) {
    const uint64_t start = uclock();
    const timespec pause{0, 20000000};
    nanosleep(&pause, nullptr);
    const uint64_t end = uclock();
    EXPECT_GE(end - start, uclock_ticks(0, 20000000));
    EXPECT_LT(end - start, uclock_ticks(60, 0));
}

}  // namespace
