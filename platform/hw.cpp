// The real board: Linux on x86. The tool asks for port rights once, right after its command line
// is read (plat_claim_board), before a board mode opens anything; every port primitive checks them
// again. The interrupt flag cannot be cleared from user space on current kernels (iopl
// emulation), so a masked stretch raises the process to a high real-time priority with its
// memory locked instead; play runs at that priority too, so that the engine, sleeping between
// periods, wakes in time. The priority is set through the thread's scheduling calls: they reach the
// kernel with every C library, where musl's process-wide ones only fail. PCI configuration data
// goes through the kernel's configuration file of the addressed device, so the kernel's own lock
// covers it; the ports serve where there is none.
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console_term.h"
#include "platform/hw.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t PCI_ADDRESS_PORT = 0xCF8;
constexpr uint16_t PCI_DATA_PORT = 0xCFC;
constexpr uint32_t PCI_ENABLE = 0x80000000u;

// Well below the kernel's own watchdog and migration threads, which run at 99.
constexpr int MASKED_PRIORITY = 80;

// How early a sleep of the board's loops wakes before its time, to cover the kernel's wake-up
// latency; the rest is waited for on the clock.
constexpr uint64_t WAKE_EARLY_NS = 100000;

// The data register's four bytes, each a port of its own.
constexpr bool is_pci_data_port(uint16_t port) { return port >= PCI_DATA_PORT && port <= PCI_DATA_PORT + 3; }

int kernel_rights_request() { return iopl(3) == 0 ? 0 : errno; }

struct PciFile {
    uint32_t device;  // bus, device and function as in the address register, bits 8-23
    int fd;           // -1: the device has no configuration file
};

// A scheduling to raise to and put back: the policy and parameters the thread had before.
struct Raise {
    bool raised = false;
    int old_policy = SCHED_OTHER;
    sched_param old_param{};
};

struct HwState {
    hw_rights_request_fn request = kernel_rights_request;
    bool rights = false;
    bool masked = false;         // inside a masked stretch
    Raise masking;               // the process runs at real-time priority for the stretch
    Raise play;                  // ... for play
    bool lock_tried = false;     // memory was locked (or that failed) at the first stretch or play
    bool warned = false;         // the one warning about masking has been given
    std::string pci_root = "/sys/bus/pci/devices";
    bool pci_latched = false;    // an address was written to the address register
    uint32_t pci_address = 0;
    std::vector<PciFile> pci_files;
};
HwState HW;

bool has_raw_io_capability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

// What the user can do about a refusal: become root, or (when even the capability is refused, or
// the kernel has no port access at all) change how the kernel is built or booted.
const char* refusal_advice(int err) {
    if (err != EPERM) return "this kernel gives programs no port access: it needs CONFIG_X86_IOPL_IOPERM=y";
    if (!has_raw_io_capability()) return "run it as root or with the CAP_SYS_RAWIO capability";
    return "the kernel refuses port access even with CAP_SYS_RAWIO: boot it without kernel lockdown "
           "(lockdown=none, Secure Boot off)";
}

void need_ports() {
    if (HW.rights) return;
    const int err = HW.request();
    if (err != 0) {
        std::fprintf(stderr, "kelvra: no access to the board's I/O ports: iopl(3) failed (%s); %s\n",
                     std::strerror(err), refusal_advice(err));
        std::exit(1);
    }
    HW.rights = true;
}

// The configuration file of the device the latched address names; -1 when it has none.
int pci_file() {
    const uint32_t device = HW.pci_address & 0x00FFFF00u;
    for (const PciFile& f : HW.pci_files)
        if (f.device == device) return f.fd;
    char name[32];
    std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x/config", static_cast<unsigned>(device >> 16),
                  static_cast<unsigned>((device >> 11) & 0x1F), static_cast<unsigned>((device >> 8) & 7));
    const int fd = open((HW.pci_root + name).c_str(), O_RDWR | O_CLOEXEC);
    HW.pci_files.push_back({device, fd});
    return fd;
}

// A data access through the kernel: the file serves it when the latched address names a device
// that has one (true); else it is left to the ports (false). A failed read gives all ones, as an
// absent register does; a failed write is dropped, as the bus drops it.
bool pci_through_kernel(uint16_t port, uint32_t* value, int bytes, bool write) {
    if (!is_pci_data_port(port) || !HW.pci_latched || (HW.pci_address & PCI_ENABLE) == 0) return false;
    const int fd = pci_file();
    if (fd < 0) return false;
    const off_t offset = static_cast<off_t>((HW.pci_address & 0xFCu) + (port - PCI_DATA_PORT));
    uint8_t raw[4];
    if (write) {
        for (int i = 0; i < bytes; ++i) raw[i] = static_cast<uint8_t>(*value >> (8 * i));
        [[maybe_unused]] const ssize_t n = pwrite(fd, raw, static_cast<size_t>(bytes), offset);
        return true;
    }
    if (pread(fd, raw, static_cast<size_t>(bytes), offset) != bytes) {
        *value = 0xFFFFFFFFu;
        return true;
    }
    *value = 0;
    for (int i = 0; i < bytes; ++i) *value |= uint32_t{raw[i]} << (8 * i);
    return true;
}

// The address register is the processor's only when the ports serve the data access that follows.
void pci_to_ports() {
    if (!HW.pci_latched) return;
    need_ports();
    outl(HW.pci_address, PCI_ADDRESS_PORT);
    HW.pci_latched = false;
}

uint32_t port_in(uint16_t port, int bytes) {
    uint32_t value = 0;
    if (pci_through_kernel(port, &value, bytes, false)) return value;
    if (port == PCI_ADDRESS_PORT && bytes == 4 && HW.pci_latched) return HW.pci_address;
    need_ports();
    if (is_pci_data_port(port)) pci_to_ports();
    return bytes == 1 ? inb(port) : bytes == 2 ? inw(port) : inl(port);
}

void port_out(uint16_t port, uint32_t value, int bytes) {
    if (pci_through_kernel(port, &value, bytes, true)) return;
    if (port == PCI_ADDRESS_PORT && bytes == 4) {
        HW.pci_address = value;
        HW.pci_latched = true;
        return;
    }
    need_ports();
    if (is_pci_data_port(port)) pci_to_ports();
    if (bytes == 1) {
        outb(static_cast<uint8_t>(value), port);
    } else if (bytes == 2) {
        outw(static_cast<uint16_t>(value), port);
    } else {
        outl(value, port);
    }
}

void warn_masking(const char* what, int err) {
    if (HW.warned) return;
    HW.warned = true;
    std::fprintf(stderr, "kelvra: warning: cannot %s (%s); timed readings may be disturbed\n", what,
                 std::strerror(err));
}

void lock_memory_once() {
    if (HW.lock_tried) return;
    HW.lock_tried = true;
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) warn_masking("lock memory", errno);
}

void raise_priority(Raise& r) {
    sched_param high{};
    high.sched_priority = MASKED_PRIORITY;
    int err = pthread_getschedparam(pthread_self(), &r.old_policy, &r.old_param);
    if (err == 0) err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &high);
    r.raised = err == 0;
    if (!r.raised) warn_masking("raise to real-time priority", err);
}

void restore_priority(Raise& r) {
    if (r.raised) pthread_setschedparam(pthread_self(), r.old_policy, &r.old_param);
    r.raised = false;
}

timespec monotonic_at(uint64_t ns) {
    return {static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
}

// The nanoseconds of a count of ticks, rounded down.
uint64_t ticks_ns(uint64_t ticks) {
    return ticks / UCLOCKS_PER_SEC * 1000000000u + ticks % UCLOCKS_PER_SEC * 1000000000u / UCLOCKS_PER_SEC;
}

}  // namespace

void hw_set_rights_request(hw_rights_request_fn request) {
    HW.request = request != nullptr ? request : kernel_rights_request;
    HW.rights = false;
}

bool hw_port_rights() { return HW.rights; }

void hw_set_pci_root(const char* directory) {
    for (const PciFile& f : HW.pci_files)
        if (f.fd >= 0) close(f.fd);
    HW.pci_files.clear();
    HW.pci_latched = false;
    HW.pci_root = directory != nullptr ? directory : "/sys/bus/pci/devices";
}

void plat_claim_board() { need_ports(); }

uint8_t inportb(uint16_t port) { return static_cast<uint8_t>(port_in(port, 1)); }
uint16_t inportw(uint16_t port) { return static_cast<uint16_t>(port_in(port, 2)); }
uint32_t inportl(uint16_t port) { return port_in(port, 4); }
void outportb(uint16_t port, uint8_t value) { port_out(port, value, 1); }
void outportw(uint16_t port, uint16_t value) { port_out(port, value, 2); }
void outportl(uint16_t port, uint32_t value) { port_out(port, value, 4); }

// Masking belongs to the board's privileges too: without port rights the run ends here, before
// anything else is said or touched. Memory is locked at the first masked stretch and stays locked
// for the rest of the run: masked stretches come at every PCI access and every feedback reading,
// and locking again each time would fault in and pin every page of the process each time.
void disable() {
    need_ports();
    if (HW.masked) return;
    HW.masked = true;
    lock_memory_once();
    raise_priority(HW.masking);
}

void enable() {
    if (!HW.masked) return;
    HW.masked = false;
    restore_priority(HW.masking);
}

// A masked stretch inside play puts back play's own priority when it ends.
void plat_play_priority(bool on) {
    if (on == HW.play.raised) return;
    if (on) {
        lock_memory_once();
        raise_priority(HW.play);
    } else {
        restore_priority(HW.play);
    }
}

// Time spent stopped (Ctrl+Z) is left out, so that a motion resumes where it stopped. Until the
// program has been stopped, the clock's own seconds serve, without a 64-bit division.
uint64_t uclock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t stopped = term_stopped_ns();
    if (stopped == 0) return uclock_ticks(static_cast<uint64_t>(ts.tv_sec), static_cast<uint64_t>(ts.tv_nsec));
    const uint64_t ns = timespec_ns(ts) - stopped;
    return uclock_ticks(ns / 1000000000u, ns % 1000000000u);
}

uint32_t plat_tsc() { return static_cast<uint32_t>(__rdtsc()); }

// The kernel sleeps until a little before the time (its clock counts the time spent stopped, the
// tick count does not); the rest goes by on the clock.
uint64_t plat_sleep_until(uint64_t tick) {
    uint64_t now = uclock();
    if (now >= tick) return now;
    const uint64_t ahead = ticks_ns(tick - now);
    if (ahead > WAKE_EARLY_NS) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const timespec wake = monotonic_at(timespec_ns(ts) + ahead - WAKE_EARLY_NS);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
    while ((now = uclock()) < tick) {
    }
    return now;
}

void plat_move_started(uint32_t) {}

void plat_pin_named(int32_t, const char*) {}

void console_start() { term_start(); }
bool console_ended() { return term_ended(); }
bool kbhit() { return term_kbhit_wait(0); }
bool kbhit_wait(uint32_t ms) { return term_kbhit_wait(static_cast<int>(ms)); }
bool kbhit_until(uint64_t tick, int wakeFd) {
    const uint64_t now = uclock();
    return term_kbhit_wait_ns(tick == UINT64_MAX ? -1
                              : now >= tick      ? 0
                                                 : static_cast<int64_t>(ticks_ns(tick - now)),
                              wakeFd);
}
int getch() { return term_getch(); }
