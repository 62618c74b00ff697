// The real board: Linux on x86. Port rights are asked of the kernel at the first port access, so
// that runs which never touch the board (help pages, bad command lines) need none. The interrupt
// flag cannot be cleared from user space on current kernels (iopl emulation), so a masked stretch
// raises the process to the top real-time priority with its memory locked instead.
#include <sched.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <x86intrin.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console_term.h"
#include "platform/hw.h"
#include "platform/platform.h"

namespace {

int kernel_rights_request() { return iopl(3) == 0 ? 0 : errno; }

struct HwState {
    hw_rights_request_fn request = kernel_rights_request;
    bool rights = false;
    bool raised = false;         // the process runs at real-time priority for a masked stretch
    bool warned = false;         // the one warning about masking has been given
    bool memory_locked = false;  // locked at the first masked stretch and kept so
    int old_policy = SCHED_OTHER;
    sched_param old_param{};
};
HwState HW;

void need_ports() {
    if (HW.rights) return;
    const int err = HW.request();
    if (err != 0) {
        std::fprintf(stderr, "kelvra: no access to the board's I/O ports: iopl(3) failed (%s); %s\n",
                     std::strerror(err),
                     err == EPERM ? "run it as root or with the CAP_SYS_RAWIO capability"
                                  : "this kernel does not grant port access to programs");
        std::exit(1);
    }
    HW.rights = true;
}

}  // namespace

void hw_set_rights_request(hw_rights_request_fn request) {
    HW.request = request != nullptr ? request : kernel_rights_request;
    HW.rights = false;
}

bool hw_port_rights() { return HW.rights; }

uint8_t inportb(uint16_t port) {
    need_ports();
    return inb(port);
}
uint16_t inportw(uint16_t port) {
    need_ports();
    return inw(port);
}
uint32_t inportl(uint16_t port) {
    need_ports();
    return inl(port);
}
void outportb(uint16_t port, uint8_t value) {
    need_ports();
    outb(value, port);
}
void outportw(uint16_t port, uint16_t value) {
    need_ports();
    outw(value, port);
}
void outportl(uint16_t port, uint32_t value) {
    need_ports();
    outl(value, port);
}

// Masking belongs to the board's privileges too: without port rights the run ends here, before
// anything else is said or touched.
void disable() {
    need_ports();
    if (HW.raised) return;
    bool ok = true;
    if (!HW.memory_locked) {
        HW.memory_locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
        ok = HW.memory_locked;
    }
    HW.old_policy = sched_getscheduler(0);
    sched_getparam(0, &HW.old_param);
    sched_param top{};
    top.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &top) == 0) {
        HW.raised = true;
    } else {
        ok = false;
    }
    if (!ok && !HW.warned) {
        HW.warned = true;
        std::fprintf(stderr,
                     "kelvra: warning: cannot raise to real-time priority with memory locked "
                     "(%s); timed readings may be disturbed\n",
                     std::strerror(errno));
    }
}

void enable() {
    if (!HW.raised) return;
    sched_setscheduler(0, HW.old_policy, &HW.old_param);
    HW.raised = false;
}

uint64_t uclock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
    return static_cast<uint64_t>(ns * UCLOCKS_PER_SEC / 1000000000u);
}

uint32_t plat_tsc() { return static_cast<uint32_t>(__rdtsc()); }

void console_start() { term_start(); }
bool kbhit() { return term_kbhit(); }
bool kbhit_wait(uint32_t ms) { return term_kbhit_wait(static_cast<int>(ms)); }
int getch() { return term_getch(); }
