// The tool's console: messages out through showmsg, keys in through a small polled keyboard layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum : int {
    KEY_BACKSPACE = 0x08,
    KEY_TAB = 0x09,
    KEY_ENTER = 0x0D,
    KEY_ESC = 0x1B,
    KEY_SPACE = 0x20,
    KEY_PGUP = 0x21,
    KEY_PGDN = 0x22,
    KEY_END = 0x23,
    KEY_HOME = 0x24,
    KEY_LEFT = 0x25,
    KEY_UP = 0x26,
    KEY_RIGHT = 0x27,
    KEY_DOWN = 0x28,
    KEY_INSERT = 0x2D,
    KEY_DELETE = 0x2E,
    KEY_F1 = 0x70, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
};

// Console bytes to key codes: entries 0 to 255 translate a character byte, 256 + b the second
// byte b of a two-byte key (prefix 0 or 0xE0). 0 means the key is ignored.
extern const std::array<int, 512> keymap;

// The keyboard layer: off (0) until keyboard_init(1) (the console) or keyboard_init(2) (an input
// that delivers no keys). keyboard_getkey never waits and gives 0 when no key is delivered;
// keyboard_waitkey waits for a key the layer delivers, or returns 0 at once when none can come.
// keyboard_getkey_idle is keyboard_getkey for a caller with nothing else to do: with no key
// waiting it may first wait about a millisecond for one (in real time only), so idle loops do not
// spin; a loop that must keep time (a motion in progress) uses keyboard_getkey, or
// keyboard_getkey_until: keyboard_getkey for a loop that calls it once per pass and has nothing else
// due before the tick count (uclock) reaches `tick` (UINT64_MAX: nothing due). It waits for a key
// until then, in real time and on scripted keys; with no keys delivered it sleeps until then. On the
// console a loop with events of its own gives the descriptor that signals them as wakeFd: input
// there ends the wait too.
void keyboard_init(int type);
void keyboard_close();
int keyboard_getkey();
int keyboard_getkey_idle();
int keyboard_getkey_until(uint64_t tick, int wakeFd = -1);
int keyboard_getkey_std();
int keyboard_waitkey();
// The keys have run out and their end has been read as Esc (every read gives Esc from now on); an
// Esc read while this is false was typed.
bool keyboard_ended();
// The run was interrupted (Ctrl+C, a terminating signal, a broken output): every key read now
// gives Esc. Takes no key.
bool keyboard_interrupted();

// Console messages: printf-formatted, cut at SHOWMSG_MAX characters, written to the message
// device and flushed at once, with their control characters made visible (see text_visible), so
// that no name from a file or the command line can steer the terminal. Returns the flush result
// (0 on success).
inline constexpr int SHOWMSG_MAX = 255;
int showmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason of a failure: written to the error log and to standard error, apart from the
// console text (whose lines stay as they are). Cut at SHOWMSG_MAX characters. With messages
// switched off (msg_SetLogFile(nullptr)) it goes to an open log only.
void showreason(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failure the user must see wherever they look: one line on the console, in the error log and
// on standard error; written once where the console and standard error are the same file (a
// terminal). Cut at SHOWMSG_MAX characters. With messages switched off, it goes to an open log only.
void showerror(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Copies text to out (size bytes, cut to fit) with its control characters made visible: a C0
// control but newline and tab as ^@ to ^_ (Esc as ^[), DEL as ^?, and any byte that is not part
// of a UTF-8 character, or that encodes one of the controls U+0080 to U+009F, as \xhh.
void text_visible(const char* text, char* out, size_t size);
// As text_visible, but newline and tab shown too (^J, ^I): for a name within one line, such as a
// file name in a message, so that it cannot begin a line of its own in the log.
void name_visible(const char* text, char* out, size_t size);
// Sends messages to a file (emptied first), or switches them off with a null name.
bool msg_SetLogFile(const char* name);
// Closes the message file, if any, and sends messages to the standard output again.
void msg_CloseLogFile();
