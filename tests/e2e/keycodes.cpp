// Test program: prints the code of every key the keyboard layer delivers from the console, up to
// and including Esc. The terminal tests type into it and read the codes back.
#include <unistd.h>

#include "platform/console_term.h"
#include "platform/platform.h"
#include "console/userio.h"

void console_start() { term_start(); }
bool console_ended() { return term_ended(); }
bool kbhit() { return term_kbhit_wait(0); }
bool kbhit_wait(uint32_t ms) { return term_kbhit_wait(static_cast<int>(ms)); }
int getch() { return term_getch(); }
// The keyboard layer's waits until a time; this program has no clock and never waits so.
bool kbhit_until(uint64_t, int) { return term_kbhit_wait(0); }
uint64_t plat_sleep_until(uint64_t tick) { return tick; }

int main() {
    keyboard_init(1);  // takes the terminal over before the tests start typing
    showmsg("ready pid=%d\n", static_cast<int>(getpid()));
    for (;;) {
        int key = keyboard_waitkey();
        showmsg("key 0x%02x\n", key);
        if (key == KEY_ESC) break;
    }
    keyboard_close();
    return 0;
}
