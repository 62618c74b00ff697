// The port trap runs the real-board kelvra on the virtual board, in one of two forms: preloaded
// into a dynamically linked kelvra (LD_PRELOAD), or linked with the object files of the static one
// (KELVRA_PORTTRAP_LINKED): its iopl, ioperm, sigaction, signal and open come before the C
// library's (musl's) to the linker, which takes them for the program's calls. Port rights are
// granted without asking the kernel (iopl and ioperm never reach it), so every IN and OUT the
// process executes faults; the SIGSEGV handler decodes the instruction at the faulting address,
// performs it on the virtual board, puts an IN's value in AL/AX/EAX and resumes after the
// instruction. Virtual time is held to the wall clock. The kernel's
// PCI device files are hidden, so PCI configuration goes through the board's ports as well.
//
// The board's own options come from the environment: KELVRA_SIM_OPTIONS, words split at blanks
// (e.g. "--sim-trace=t.vcd --sim-hand=hand.frm"). Keys come from the process's standard input.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__i386__)
#include <asm/ldt.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/sim.h"

#define PORTTRAP_EXPORT extern "C" __attribute__((visibility("default")))

using sigaction_fn = int (*)(int, const struct sigaction*, struct sigaction*);

#if defined(KELVRA_PORTTRAP_LINKED)
// musl's sigaction is a weak name of this one.
extern "C" int __sigaction(int, const struct sigaction*, struct sigaction*);
#else
using open_fn = int (*)(const char*, int, ...);
#endif

namespace {

constexpr const char* PROGRAM = "porttrap";

// Plain data only: the process (and the C library itself) may call the interposed functions
// before this library's static objects, and the board's, are constructed.
struct Trap {
    sigaction_fn real_sigaction;
    struct sigaction app;  // what the process asked for SIGSEGV (zero: the default); the trap stays
    bool board_ready;
    // 32-bit x86 only: the main thread's thread-local storage, as its GS segment's descriptor holds it.
    pid_t mainThread;
    uint32_t mainTlsEntry;
    uint32_t mainTlsBase;
};
Trap T;

sigaction_fn real_sigaction() {
#if defined(KELVRA_PORTTRAP_LINKED)
    return __sigaction;
#else
    if (T.real_sigaction == nullptr) T.real_sigaction = reinterpret_cast<sigaction_fn>(dlsym(RTLD_NEXT, "sigaction"));
    return T.real_sigaction;
#endif
}

// The C library's function of that name; linked in, the trap's open is the only one, and the C
// library's openat serves.
int real_open(const char* name, const char* path, int flags, mode_t mode) {
#if defined(KELVRA_PORTTRAP_LINKED)
    static_cast<void>(name);
    return openat(AT_FDCWD, path, flags, mode);
#else
    return reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, name))(path, flags, mode);
#endif
}

[[noreturn]] void refuse(const std::string& word, const char* why) {
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, word.c_str(), why);
    std::exit(2);
}

// The board is set up when the process first asks for port rights or first touches a port, after
// every static object is in place. Keys come from standard input and time from the wall clock, so
// a key script and fast mode are refused; the trace is written when the process exits.
void board_ready() {
    if (T.board_ready) return;
    T.board_ready = true;
    const std::vector<std::string> words = sim_environment_options();
    for (const std::string& word : words) {
        if (word.rfind("--sim-keys=", 0) == 0) refuse(word, "keys come from standard input");
        if (word == "--sim-fast") refuse(word, "the program keeps the wall clock");
    }
    sim_start(words, true);
}

#if defined(__x86_64__)
constexpr int REG_IP = REG_RIP, REG_AX = REG_RAX, REG_DX = REG_RDX;
#else
constexpr int REG_IP = REG_EIP, REG_AX = REG_EAX, REG_DX = REG_EDX;
#endif

struct PortInstruction {
    int length;   // bytes, prefixes included
    bool in;
    int bytes;    // 1, 2 or 4
    uint16_t port;
};

// Decodes IN/OUT with an immediate port (E4-E7) or the port in DX (EC-EF), with operand-size
// prefixes; false for anything else.
bool decode(const uint8_t* code, uint16_t dx, PortInstruction* insn) {
    int at = 0;
    bool word = false;
    while (code[at] == 0x66 && at < 4) {
        word = true;
        ++at;
    }
    const uint8_t op = code[at++];
    if ((op & 0xF4) != 0xE4) return false;  // E4-E7, EC-EF
    insn->in = (op & 2) == 0;
    insn->bytes = (op & 1) == 0 ? 1 : word ? 2 : 4;
    if ((op & 8) == 0) {
        insn->port = code[at++];
    } else {
        insn->port = dx;
    }
    insn->length = at;
    return true;
}

#if defined(__i386__)
// qemu-i386 keeps one descriptor table for all the threads of a process, where the kernel keeps
// each thread's own: a thread started later (the speaker's) writes its storage's base into the
// entry the main thread's GS selects, and the return from each trapped instruction reloads GS from
// it. The main thread would then use the other thread's storage, freed when that thread ends. The
// trap puts the main thread's base back before returning; the other threads take no port signals,
// so their GS is never reloaded. On a real board the kernel's table holds each thread's own.
void note_main_tls() {
    uint16_t selector = 0;
    asm volatile("mov %%gs, %0" : "=r"(selector));
    user_desc d{};
    d.entry_number = selector >> 3;
    if (selector == 0 || syscall(SYS_get_thread_area, &d) != 0) return;
    T.mainThread = static_cast<pid_t>(syscall(SYS_gettid));
    T.mainTlsEntry = d.entry_number;
    T.mainTlsBase = d.base_addr;
}

void keep_main_tls() {
    if (T.mainThread == 0 || static_cast<pid_t>(syscall(SYS_gettid)) != T.mainThread) return;
    user_desc d{};
    d.entry_number = T.mainTlsEntry;
    if (syscall(SYS_get_thread_area, &d) != 0 || d.base_addr == T.mainTlsBase) return;
    d.base_addr = T.mainTlsBase;
    syscall(SYS_set_thread_area, &d);
}
#else
void note_main_tls() {}
void keep_main_tls() {}
#endif

// Not a port instruction: the fault is the process's own, handled as it asked.
void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction app = T.app;
    if ((app.sa_flags & SA_RESETHAND) != 0 || app.sa_handler == SIG_DFL || app.sa_handler == SIG_IGN) {
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        real_sigaction()(SIGSEGV, &fallback, nullptr);
        T.app = fallback;
    }
    if ((app.sa_flags & SA_SIGINFO) != 0) {
        app.sa_sigaction(sig, info, context);
    } else if (app.sa_handler != SIG_DFL && app.sa_handler != SIG_IGN) {
        app.sa_handler(sig);
    }
    // With the default action back in place, the faulting instruction runs again and ends the process.
}

void on_segv(int sig, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* regs = uc->uc_mcontext.gregs;
    PortInstruction insn{};
    if (info->si_code != SI_KERNEL ||
        !decode(reinterpret_cast<const uint8_t*>(regs[REG_IP]), static_cast<uint16_t>(regs[REG_DX]), &insn)) {
        pass_on(sig, info, context);
        return;
    }
    const int saved_errno = errno;
    board_ready();
    if (insn.in) {
        const uint32_t value = sim_port_in(insn.port, insn.bytes);
        const greg_t ax = regs[REG_AX];
        if (insn.bytes == 1) {
            regs[REG_AX] = (ax & ~greg_t{0xFF}) | value;
        } else if (insn.bytes == 2) {
            regs[REG_AX] = (ax & ~greg_t{0xFFFF}) | value;
        } else {
            regs[REG_AX] = static_cast<greg_t>(value);  // a 32-bit result clears the upper half
        }
    } else {
        const uint32_t mask = insn.bytes == 1 ? 0xFFu : insn.bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        sim_port_out(insn.port, static_cast<uint32_t>(regs[REG_AX]) & mask, insn.bytes);
    }
    regs[REG_IP] += insn.length;
    keep_main_tls();
    errno = saved_errno;
}

__attribute__((constructor)) void install_trap() {
    struct sigaction trap{};
    trap.sa_sigaction = on_segv;
    sigemptyset(&trap.sa_mask);
    trap.sa_flags = SA_SIGINFO;
    real_sigaction()(SIGSEGV, &trap, nullptr);
    note_main_tls();
}

// The kernel's PCI device files are the real machine's: the process must not find them. Any
// other path goes to the C library's function of that name, with the mode when the flags create.
int open_unless_hidden(const char* name, const char* path, int flags, va_list args) {
    if (path != nullptr && std::strncmp(path, "/sys/bus/pci/", 13) == 0) {
        errno = ENOENT;
        return -1;
    }
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
    return real_open(name, path, flags, mode);
}

}  // namespace

// ---- what the process sees instead of the kernel ----

PORTTRAP_EXPORT int iopl(int) {
    board_ready();
    return 0;
}
PORTTRAP_EXPORT int ioperm(unsigned long, unsigned long, int) {
    board_ready();
    return 0;
}

PORTTRAP_EXPORT int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    if (sig != SIGSEGV) return real_sigaction()(sig, act, old);
    if (old != nullptr) *old = T.app;
    if (act != nullptr) T.app = *act;
    return 0;
}

PORTTRAP_EXPORT sighandler_t signal(int sig, sighandler_t handler) {
    struct sigaction act{};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    struct sigaction old{};
    if (sigaction(sig, &act, &old) != 0) return SIG_ERR;
    return old.sa_handler;
}

PORTTRAP_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_unless_hidden("open", path, flags, args);
    va_end(args);
    return fd;
}

#if !defined(KELVRA_PORTTRAP_LINKED)
PORTTRAP_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_unless_hidden("open64", path, flags, args);
    va_end(args);
    return fd;
}
#endif
