// The millisecond clock, the busy-wait delays and the allocation helpers that never fail.
#include <cstdlib>

#include "lib/common.h"
#include "lib/io.h"
#include "platform/platform.h"

namespace {
bool usetimer = false;
uint64_t inittime = 0;
}  // namespace

uint32_t timer_nowtime() {
    if (!usetimer) {
        inittime = uclock();
        usetimer = true;
    }
    const int64_t d = static_cast<int64_t>(uclock() - inittime);
    return static_cast<uint32_t>(d * 1000 / static_cast<int64_t>(UCLOCKS_PER_SEC));
}

uint64_t timer_tick_of(uint32_t ms) { return inittime + (uint64_t{ms} * UCLOCKS_PER_SEC + 999) / 1000; }

void delay_ms(uint32_t ms) {
    const uint32_t end = timer_nowtime() + ms;
    while (timer_nowtime() < end) {
    }
}

// A chip whose straps give no CPU clock (0) is counted at the 1000 MHz assumed before the clock
// is known, instead of dividing by zero.
void delay_us(uint32_t us) {
    const int32_t clk = io_GetCPUCLK();
    const uint32_t c = clk > 0 ? static_cast<uint32_t>(clk) : 1000u;
    const uint32_t start = getclocks();
    while ((getclocks() - start) / c < us) {
    }
}

uint32_t getclocks() { return plat_tsc(); }

void* mem_alloc(size_t size) {
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) errmsg_exit("ERROR: no enough memory to allocate %zu bytes!", size);
    return p;
}

void* mem_realloc(void* pointer, size_t size) {
    void* p = std::realloc(pointer, size != 0 ? size : 1);
    if (p == nullptr) errmsg_exit("ERROR: no enough memory to reallocate %zu bytes!", size);
    return p;
}
