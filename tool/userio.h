// The tool's console: messages out through showmsg, keys in through a small polled keyboard layer.
#pragma once

#include <cstdio>

enum : int {
    // The codes below 0x20 match the ASCII control characters for backspace, tab, carriage return
    // and escape.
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
    // KEY_F2 through KEY_F12 take the values after 0x70 one by one, so KEY_F12 is 0x7B; inserting
    // a name among them shifts every later key.
    KEY_F1 = 0x70, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
};

extern const int keymap[512];

void keyboard_init(int type);
void keyboard_close();
int keyboard_getkey();
int keyboard_getkey_std();
int keyboard_waitkey();

// The format attribute lets GCC and Clang check the variadic arguments against the printf-style
// format in parameter 1, with arguments from position 2.
int showmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool msg_SetLogFile(const char* name);
void msg_CloseLogFile();
