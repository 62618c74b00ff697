/*
 * Serves kbhit() and getch() from a queue that a test fills with fake_console_set(). Each read
 * past the end of the queue is counted and answered with 0x1B. After the first such read,
 * console_ended() reports true, which stops loops that wait for input.
 */
#include "tests/support/fake_console.h"

#include <deque>

#include "platform/platform.h"

namespace {
std::deque<int> queued;
int overrun = 0;
}  // namespace

void fake_console_set(const std::vector<int>& bytes) {
    queued.assign(bytes.begin(), bytes.end());
    // A new queue also clears the overrun count from the last test.
    overrun = 0;
}

int fake_console_left() { return static_cast<int>(queued.size()); }

int fake_console_overrun() { return overrun; }

void console_start() {}
bool console_ended() { return overrun > 0; }
bool kbhit() { return !queued.empty(); }
bool kbhit_wait(uint32_t) { return kbhit(); }
// The fake has no clock: a wait until a time is a look.
bool kbhit_until(uint64_t, int) { return kbhit(); }
uint64_t plat_sleep_until(uint64_t tick) { return tick; }

int getch() {
    if (queued.empty()) {
        overrun++;
        return 0x1B;
    }
    int byte = queued.front();
    queued.pop_front();
    return byte;
}
