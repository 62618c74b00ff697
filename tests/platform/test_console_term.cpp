// Terminal escape sequences: the bytes after an Esc in, the key the layer then delivers out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/console_term.h"
#include "console/userio.h"

namespace {

constexpr int MORE = TERM_SEQ_MORE;

TEST(TerminalKeys, EscapeSequencesReachTheLayerAsKeyCodes) {
    const struct {
        std::string after;  // the bytes that followed the Esc
        int used;           // bytes that belong to the key (0: a lone Esc)
        int code;           // the key code the layer delivers for it (0: ignored)
    } cases[] = {
        // Cursor keys, normal and application mode.
        {"[A", 2, KEY_UP},
        {"[B", 2, KEY_DOWN},
        {"[C", 2, KEY_RIGHT},
        {"[D", 2, KEY_LEFT},
        {"OA", 2, KEY_UP},
        {"OB", 2, KEY_DOWN},
        {"OC", 2, KEY_RIGHT},
        {"OD", 2, KEY_LEFT},
        // Home and End in their xterm, application and VT forms.
        {"[H", 2, KEY_HOME},
        {"OH", 2, KEY_HOME},
        {"[1~", 3, KEY_HOME},
        {"[7~", 3, KEY_HOME},
        {"[F", 2, KEY_END},
        {"OF", 2, KEY_END},
        {"[4~", 3, KEY_END},
        {"[8~", 3, KEY_END},
        // Editing block.
        {"[2~", 3, KEY_INSERT},
        {"[3~", 3, KEY_DELETE},
        {"[5~", 3, KEY_PGUP},
        {"[6~", 3, KEY_PGDN},
        // Function keys: xterm.
        {"OP", 2, KEY_F1},
        {"OQ", 2, KEY_F2},
        {"OR", 2, KEY_F3},
        {"OS", 2, KEY_F4},
        {"[15~", 4, KEY_F5},
        {"[17~", 4, KEY_F6},
        {"[18~", 4, KEY_F7},
        {"[19~", 4, KEY_F8},
        {"[20~", 4, KEY_F9},
        {"[21~", 4, KEY_F10},
        {"[23~", 4, KEY_F11},
        {"[24~", 4, KEY_F12},
        // Function keys: older xterm and rxvt F1 to F4, and the Linux console F1 to F5.
        {"[11~", 4, KEY_F1},
        {"[12~", 4, KEY_F2},
        {"[13~", 4, KEY_F3},
        {"[14~", 4, KEY_F4},
        {"[[A", 3, KEY_F1},
        {"[[B", 3, KEY_F2},
        {"[[C", 3, KEY_F3},
        {"[[D", 3, KEY_F4},
        {"[[E", 3, KEY_F5},
        // Combined keys are ignored, whole.
        {"[1;5A", 5, 0},
        {"[1;2D", 5, 0},
        {"[15;2~", 6, 0},
        {"[3;5~", 5, 0},
        {"[1;2P", 5, 0},
        {"O2P", 3, 0},
        {"[Z", 2, 0},
        {"[99~", 4, 0},
        {"[?1;2c", 6, 0},
        {"[[Z", 3, 0},
        // An unmodified parameter is no modifier.
        {"[1;1A", 5, KEY_UP},
        {"[21;1~", 6, KEY_F10},
        // Alt and a key: one ignored key.
        {"a", 1, 0},
        {"\r", 1, 0},
        // Esc Esc: the first stands alone.
        {"\x1b", 0, KEY_ESC},
        {"\x1b[A", 0, KEY_ESC},
        // A key right after a sequence is not part of it.
        {"[Ax", 2, KEY_UP},
        {"OPq", 2, KEY_F1},
        {"[21~[A", 4, KEY_F10},
        // Unfinished sequences ask for more bytes.
        {"[", MORE, 0},
        {"O", MORE, 0},
        {"[1", MORE, 0},
        {"[1;", MORE, 0},
        {"[[", MORE, 0},
        {"[21", MORE, 0},
        // A sequence broken off by a control byte is dropped up to that byte.
        {"[1\x01", 2, 0},
        {"O\r", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Esc + " + c.after);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.after.data());
        uint8_t scan = 0xFF;
        int used = term_decode_escape(bytes, c.after.size(), &scan);
        ASSERT_EQ(used, c.used);
        if (used == MORE) continue;
        int code = used == 0 ? keymap[KEY_ESC] : keymap[256 + scan];
        EXPECT_EQ(code, c.code);
    }
}

TEST(TerminalKeys, OverlongSequenceIsDroppedAsOneKey) {
    std::string after = "[" + std::string(TERM_SEQ_MAX - 1, '1');
    uint8_t scan = 0xFF;
    const auto* bytes = reinterpret_cast<const uint8_t*>(after.data());
    EXPECT_EQ(term_decode_escape(bytes, after.size() - 1, &scan), MORE);
    EXPECT_EQ(term_decode_escape(bytes, after.size(), &scan), static_cast<int>(TERM_SEQ_MAX));
    EXPECT_EQ(keymap[256 + scan], 0);
}

// The waiting poll on a pipe as standard input: a waiting byte and the end of the input answer at
// once; with nothing there it answers no after its time.
TEST(TerminalKeys, WaitingPollAnswersForAByteOrTheEndOfTheInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
    EXPECT_FALSE(term_kbhit_wait(5));
    EXPECT_FALSE(term_kbhit_wait(0));
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    EXPECT_TRUE(term_kbhit_wait(60000));
    EXPECT_EQ(term_getch(), 'k');
    close(fds[1]);
    EXPECT_TRUE(term_kbhit_wait(60000)) << "the end of the input ends the wait";
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
}

}  // namespace
