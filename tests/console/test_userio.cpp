// The keyboard layer over console bytes, the key table, and the message output.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_console.h"
#include "console/userio.h"

namespace {

class Keyboard : public testing::Test {
protected:
    void SetUp() override { keyboard_close(); }
    void TearDown() override { keyboard_close(); }
};

TEST_F(Keyboard, KeyStrokesToKeyCodes) {
    const struct {
        const char* what;
        std::vector<int> bytes;  // one key stroke as the console delivers it
        int code;
    } cases[] = {
        {"y", {'y'}, 0x59},
        {"Y", {'Y'}, 0x59},
        {"a", {'a'}, 0x41},
        {"z", {'z'}, 0x5A},
        {"digit 0", {'0'}, 0x30},
        {"digit 9", {'9'}, 0x39},
        {"Backspace", {0x08}, KEY_BACKSPACE},
        {"Tab", {0x09}, KEY_TAB},
        {"Enter", {0x0D}, KEY_ENTER},
        {"Esc", {0x1B}, KEY_ESC},
        {"Space", {0x20}, KEY_SPACE},
        {"comma", {','}, 0},
        {"shifted digit", {'!'}, 0},
        {"Ctrl+A", {0x01}, 0},
        {"line feed", {0x0A}, 0},
        {"DEL byte", {0x7F}, 0},
        {"high byte", {0xA0}, 0},
        {"F1", {0x00, 0x3B}, KEY_F1},
        {"F10", {0x00, 0x44}, KEY_F10},
        {"F11", {0xE0, 0x85}, KEY_F11},
        {"F12", {0x00, 0x86}, KEY_F12},
        {"Shift+F1", {0x00, 0x54}, 0},
        {"Alt+A", {0x00, 0x1E}, 0},
        {"Ctrl+cursor up", {0xE0, 0x8D}, 0},
        {"cursor up, prefix 0", {0x00, 0x48}, KEY_UP},
        {"cursor up, prefix E0", {0xE0, 0x48}, KEY_UP},
        {"cursor down", {0xE0, 0x50}, KEY_DOWN},
        {"cursor left", {0xE0, 0x4B}, KEY_LEFT},
        {"cursor right", {0xE0, 0x4D}, KEY_RIGHT},
        {"Home", {0xE0, 0x47}, KEY_HOME},
        {"End", {0xE0, 0x4F}, KEY_END},
        {"Page Up", {0xE0, 0x49}, KEY_PGUP},
        {"Page Down", {0xE0, 0x51}, KEY_PGDN},
        {"Insert", {0xE0, 0x52}, KEY_INSERT},
        {"Delete", {0xE0, 0x53}, KEY_DELETE},
        {"keypad 5", {0x00, 0x4C}, 0},
        {"second byte out of range", {0x00, 0x1FF}, 0},
    };
    keyboard_init(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> bytes = c.bytes;
        bytes.push_back('q');  // the next key stroke must stay unread
        fake_console_set(bytes);
        EXPECT_EQ(keyboard_getkey(), c.code);
        EXPECT_EQ(fake_console_left(), 1);
        EXPECT_EQ(keyboard_getkey(), 0x51);
    }
}

TEST_F(Keyboard, TableHoldsOnlyTheListedKeys) {
    int nonZero = 0;
    for (int code : keymap) nonZero += code != 0;
    // 5 control keys, 10 digits, 26 letters twice, 12 function keys, 10 cursor and editing keys.
    EXPECT_EQ(nonZero, 5 + 10 + 52 + 12 + 10);
    EXPECT_EQ(keymap[256 + 0x1B], 0);  // Esc as a second byte is no key
}

TEST_F(Keyboard, NoKeyWaitingGivesZeroWithoutReading) {
    keyboard_init(1);
    fake_console_set({});
    EXPECT_EQ(keyboard_getkey(), 0);
    EXPECT_EQ(fake_console_overrun(), 0);
}

// The idle poll delivers keys like keyboard_getkey, and nothing while the layer gives no keys.
TEST_F(Keyboard, IdlePollGivesTheWaitingKeyOrZero) {
    keyboard_init(1);
    fake_console_set({0xE0, 0x48, 'w'});
    EXPECT_EQ(keyboard_getkey_idle(), KEY_UP);
    EXPECT_EQ(keyboard_getkey_idle(), 'W');
    EXPECT_EQ(keyboard_getkey_idle(), 0);
    EXPECT_EQ(fake_console_overrun(), 0);
    keyboard_close();

    for (int type : {0, 2}) {
        keyboard_init(type);
        fake_console_set({'k'});
        EXPECT_EQ(keyboard_getkey_idle(), 0) << "layer type " << type;
        EXPECT_EQ(fake_console_left(), 1);
        keyboard_close();
    }
}

TEST_F(Keyboard, WaitSkipsIgnoredKeys) {
    keyboard_init(1);
    fake_console_set({',', 0x01, 0x00, 0x54, 'q', 'r'});
    EXPECT_EQ(keyboard_waitkey(), 0x51);
    EXPECT_EQ(fake_console_left(), 1);
}

TEST_F(Keyboard, LayerStates) {
    // The first type stays.
    keyboard_init(1);
    keyboard_init(2);
    fake_console_set({'k'});
    EXPECT_EQ(keyboard_getkey(), 0x4B);
    keyboard_close();

    // An unknown type leaves the layer off: no key is read and waits end at once.
    keyboard_init(5);
    fake_console_set({'k'});
    EXPECT_EQ(keyboard_getkey(), 0);
    EXPECT_EQ(keyboard_waitkey(), 0);
    EXPECT_EQ(fake_console_left(), 1);
    keyboard_init(1);  // still off, so type 1 is taken
    EXPECT_EQ(keyboard_getkey(), 0x4B);
    keyboard_close();

    // The second input type delivers no key, so a wait on it cannot end: it returns 0 at once.
    keyboard_init(2);
    fake_console_set({'k'});
    EXPECT_EQ(keyboard_getkey(), 0);
    EXPECT_EQ(keyboard_waitkey(), 0);
    EXPECT_EQ(fake_console_left(), 1);
    keyboard_close();

    // After closing, waits end at once.
    EXPECT_EQ(keyboard_waitkey(), 0);
    EXPECT_EQ(fake_console_left(), 1);
}

class Messages : public testing::Test {
protected:
    // One file per process: ctest runs the cases of this fixture side by side.
    std::string path = testing::TempDir() + "kelvra_showmsg." + std::to_string(getpid()) + ".txt";
    void TearDown() override {
        msg_CloseLogFile();
        remove(path.c_str());
    }
};

TEST_F(Messages, WrittenExactlyAndFlushedAtOnce) {
    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    EXPECT_EQ(showmsg("...done\n"), 0);
    EXPECT_EQ(showmsg("Open %s to write...", "x.frm"), 0);  // a prompt without newline
    EXPECT_EQ(read_file(path), "...done\nOpen x.frm to write...");
}

TEST_F(Messages, LongMessageIsCut) {
    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    std::string longText(400, 'x');
    showmsg("%s|", longText.c_str());
    EXPECT_EQ(read_file(path), std::string(SHOWMSG_MAX, 'x'));
}

// Text from files and the command line cannot steer the terminal: its control characters are
// shown, on the console, on standard error and in the log alike.
TEST_F(Messages, ControlCharactersAreMadeVisible) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"walk\n\tend", "walk\n\tend"},
        {"\x1b]0;owned\x07", "^[]0;owned^G"},
        {"a\rb\x7f\x01", "a^Mb^?^A"},
        {"Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80",
         "Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"csi \x9b"
         "2J, \xc2\x9b"
         "2J, cut \xe2\x82",
         "csi \\x9b2J, \\xc2\\x9b2J, cut \\xe2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        char out[256];
        text_visible(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown);
    }
    char name[64];
    name_visible("walk\n\tend\x1b", name, sizeof name);
    EXPECT_EQ(std::string(name), "walk^J^Iend^[");  // a name stays on its line
    char small[4];
    text_visible("\x1b\x1b\x1b", small, sizeof small);
    EXPECT_EQ(std::string(small), "^[");  // cut to fit, never a half of a shown character

    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    showmsg("key: %5s  (%s)\n", "A", "\x1b]0;x");
    testing::internal::CaptureStderr();
    showreason("ERROR: %s\n", "\x1b[2J");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: ^[[2J\n");
    EXPECT_EQ(read_file(path), "key:     A  (^[]0;x)\n");
}

TEST_F(Messages, LogFileIsEmptiedAndCanBeSwitchedOff) {
    FILE* old = fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fputs("old content\n", old);
    fclose(old);

    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    EXPECT_EQ(read_file(path), "");
    showmsg("one\n");

    EXPECT_TRUE(msg_SetLogFile(nullptr));  // closes the file, messages off
    EXPECT_EQ(showmsg("lost\n"), 0);
    EXPECT_EQ(read_file(path), "one\n");

    msg_CloseLogFile();  // back to the standard output
    testing::internal::CaptureStdout();
    showmsg("to stdout %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout 7\n");
}

TEST_F(Messages, UnopenableFileKeepsTheStandardOutput) {
    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    EXPECT_FALSE(msg_SetLogFile("/nonexistent-dir/x/log.txt"));
    testing::internal::CaptureStdout();
    showmsg("still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");
    EXPECT_EQ(read_file(path), "");
}

}  // namespace
