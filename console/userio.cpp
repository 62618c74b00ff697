// The console: the keyboard layer over the platform's key bytes, and the message output.
#include "console/userio.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/common.h"
#include "platform/pc_keys.h"
#include "platform/platform.h"

namespace {

constexpr int SECOND_BYTE = 256;  // keymap offset of the second byte of a two-byte key
constexpr uint32_t IDLE_WAIT_MS = 1;  // how long an idle poll may wait for a key

constexpr std::array<int, 512> make_keymap() {
    std::array<int, 512> map{};
    for (int c : {KEY_BACKSPACE, KEY_TAB, KEY_ENTER, KEY_ESC, KEY_SPACE}) map[c] = c;
    for (int c = '0'; c <= '9'; c++) map[c] = c;
    for (int c = 'A'; c <= 'Z'; c++) map[c] = c;
    for (int c = 'a'; c <= 'z'; c++) map[c] = c - 'a' + 'A';
    for (int f = 0; f < PC_FN_KEYS_LOW; f++) map[SECOND_BYTE + PC_SC_F1 + f] = KEY_F1 + f;
    constexpr std::pair<uint8_t, int> two_byte[] = {
        {PC_SC_F11, KEY_F11},   {PC_SC_F12, KEY_F12},     {PC_SC_HOME, KEY_HOME},     {PC_SC_UP, KEY_UP},
        {PC_SC_PGUP, KEY_PGUP}, {PC_SC_LEFT, KEY_LEFT},   {PC_SC_RIGHT, KEY_RIGHT},   {PC_SC_END, KEY_END},
        {PC_SC_DOWN, KEY_DOWN}, {PC_SC_PGDN, KEY_PGDN},   {PC_SC_INSERT, KEY_INSERT}, {PC_SC_DELETE, KEY_DELETE},
    };
    for (const auto& [scan, key] : two_byte) map[SECOND_BYTE + scan] = key;
    return map;
}

enum : int { KEYBOARD_OFF = 0, KEYBOARD_STD = 1, KEYBOARD_SILENT = 2 };

int keyboard_inUse = KEYBOARD_OFF;
FILE* MSG_outputDevice = stdout;

}  // namespace

constexpr std::array<int, 512> keymap = make_keymap();

namespace {
// The key whose first byte is waiting.
int read_key() {
    int c = getch() & 0xFF;
    if (pc_key_is_prefix(c)) return keymap[SECOND_BYTE + (getch() & 0xFF)];
    return keymap[c];
}
}  // namespace

void keyboard_init(int type) {
    if (keyboard_inUse != KEYBOARD_OFF) return;
    if (type == KEYBOARD_STD || type == KEYBOARD_SILENT) keyboard_inUse = type;
    if (keyboard_inUse == KEYBOARD_STD) console_start();
}

void keyboard_close() { keyboard_inUse = KEYBOARD_OFF; }

int keyboard_getkey() { return keyboard_inUse == KEYBOARD_STD ? keyboard_getkey_std() : 0; }

bool keyboard_ended() { return keyboard_inUse == KEYBOARD_STD && console_ended(); }

bool keyboard_interrupted() { return keyboard_inUse == KEYBOARD_STD && console_interrupted(); }

int keyboard_getkey_std() { return kbhit() ? read_key() : 0; }

int keyboard_getkey_idle() {
    if (keyboard_inUse != KEYBOARD_STD) return 0;
    return kbhit_wait(IDLE_WAIT_MS) ? read_key() : 0;
}

int keyboard_getkey_until(uint64_t tick) {
    if (keyboard_inUse == KEYBOARD_STD) return kbhit_until(tick) ? read_key() : 0;
    if (tick != UINT64_MAX) plat_sleep_until(tick);
    return 0;
}

int keyboard_waitkey() {
    // Only the console delivers keys: with the layer off or on the silent input no key can come,
    // and the wait would never end.
    if (keyboard_inUse != KEYBOARD_STD) return 0;
    for (;;) {
        int key = keyboard_getkey_idle();
        if (key != 0) return key;
    }
}

int showmsg(const char* format, ...) {
    if (MSG_outputDevice == nullptr) return 0;
    char message[SHOWMSG_MAX + 1] = "";
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fwrite(message, 1, strlen(message), MSG_outputDevice);
    return fflush(MSG_outputDevice);
}

namespace {
bool same_file(FILE* a, FILE* b) {
    struct stat sa {};
    struct stat sb {};
    return a != nullptr && b != nullptr && fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A reason: in the log when one is open and, unless messages are off, on the console when asked
// and on standard error (once, where that is the console).
void report(bool onConsole, const char* format, va_list args) {
    char message[SHOWMSG_MAX + 1] = "";
    vsnprintf(message, sizeof message, format, args);
    if (err_OutputDevice() != stderr) errmsg("%s", message);
    if (MSG_outputDevice == nullptr) return;
    if (onConsole) showmsg("%s", message);
    if (!onConsole || !same_file(MSG_outputDevice, stderr)) {
        fputs(message, stderr);
        fflush(stderr);
    }
}
}  // namespace

void showreason(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(false, format, args);
    va_end(args);
}

void showerror(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(true, format, args);
    va_end(args);
}

void msg_CloseLogFile() { log_Close(&MSG_outputDevice, stdout); }

bool msg_SetLogFile(const char* name) { return log_Switch(&MSG_outputDevice, stdout, name); }
