// The console: the keyboard layer over the platform's key bytes, and the message output.
#include "console/userio.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/common.h"
#include "lib/log_switch.h"
#include "platform/pc_keys.h"
#include "platform/platform.h"

namespace {

constexpr int SECOND_BYTE = 256;  // keymap offset of the second byte of a two-byte key
constexpr uint32_t IDLE_WAIT_MS = 1;  // how long an idle poll may wait for a key

constexpr std::array<int, 512> make_keymap() {
    std::array<int, 512> map{};
    for (int c = '0'; c <= '9'; c++) map[c] = c;
    for (int c = 'A'; c <= 'Z'; c++) map[c] = c;
    for (int c = 'a'; c <= 'z'; c++) map[c] = c - 'a' + 'A';
    for (const PcKey& key : PC_KEYS) map[key.scan == PC_SC_NONE ? key.byte : SECOND_BYTE + key.scan] = key.code;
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

int keyboard_getkey_until(uint64_t tick, int wakeFd) {
    if (keyboard_inUse == KEYBOARD_STD) return kbhit_until(tick, wakeFd) ? read_key() : 0;
    if (tick != UINT64_MAX) plat_sleep_until(tick);
    return 0;
}

int keyboard_waitkey() {
    // Only the console delivers keys: with the layer off or on the silent input no key can come,
    // and the wait would never end.
    if (keyboard_inUse != KEYBOARD_STD) return 0;
    for (;;) {
        // Nothing else is due: the wait has no end but a key.
        int key = keyboard_getkey_until(UINT64_MAX);
        if (key != 0) return key;
    }
}

namespace {
// The length of the UTF-8 character at text, or 0 when the bytes there are none (or encode one of
// the controls U+0080 to U+009F).
size_t utf8_length(const unsigned char* text) {
    const unsigned char lead = text[0];
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    for (size_t i = 1; i < length; i++)
        if ((text[i] & 0xC0) != 0x80) return 0;
    if (lead == 0xC2 && text[1] < 0xA0) return 0;
    return length;
}

void append(char* out, size_t size, size_t* used, const char* text, size_t length) {
    if (*used + length >= size) return;
    memcpy(out + *used, text, length);
    *used += length;
}

void make_visible(const char* text, char* out, size_t size, bool keepLines) {
    size_t used = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; bytes[i] != '\0' && used + 1 < size;) {
        const unsigned char c = bytes[i];
        char shown[8];
        if ((keepLines && (c == '\n' || c == '\t')) || (c >= 0x20 && c < 0x7F)) {
            append(out, size, &used, text + i, 1);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            shown[0] = '^';
            shown[1] = static_cast<char>(c ^ 0x40);
            append(out, size, &used, shown, 2);
            i++;
        } else if (const size_t length = utf8_length(bytes + i); length != 0) {
            append(out, size, &used, text + i, length);
            i += length;
        } else {
            snprintf(shown, sizeof shown, "\\x%02x", c);
            append(out, size, &used, shown, 4);
            i++;
        }
    }
    out[used] = '\0';
}
}  // namespace

void text_visible(const char* text, char* out, size_t size) { make_visible(text, out, size, true); }
void name_visible(const char* text, char* out, size_t size) { make_visible(text, out, size, false); }

namespace {
// A message as the console shows it: formatted, cut at SHOWMSG_MAX characters, its control
// characters made visible.
struct Shown {
    char text[4 * SHOWMSG_MAX + 1];
};
Shown format_shown(const char* format, va_list args) {
    char message[SHOWMSG_MAX + 1] = "";
    vsnprintf(message, sizeof message, format, args);
    Shown shown{};
    text_visible(message, shown.text, sizeof shown.text);
    return shown;
}

int write_message(const char* text) {
    fwrite(text, 1, strlen(text), MSG_outputDevice);
    return fflush(MSG_outputDevice);
}
}  // namespace

int showmsg(const char* format, ...) {
    if (MSG_outputDevice == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const Shown shown = format_shown(format, args);
    va_end(args);
    return write_message(shown.text);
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
    const Shown shown = format_shown(format, args);
    if (err_OutputDevice() != stderr) errmsg("%s", shown.text);
    if (MSG_outputDevice == nullptr) return;
    if (onConsole) write_message(shown.text);
    if (!onConsole || !same_file(MSG_outputDevice, stderr)) {
        fputs(shown.text, stderr);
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

void msg_CloseLogFile() { kelvra::detail::log_Close(&MSG_outputDevice, stdout); }

bool msg_SetLogFile(const char* name) { return kelvra::detail::log_Switch(&MSG_outputDevice, stdout, name); }
