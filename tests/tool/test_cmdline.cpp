// The command line as a table: words in, the decision with its options record and flags out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_console.h"
#include "tool/kelvra.h"
#include "console/userio.h"

namespace {

using A = CMDLINE_ACTION;

// One row of the table gives the words after the program name, the action the scan must return,
// and the record and flags it must fill. Each field's initializer is the value a scan leaves when
// no option sets it, so a row lists only what differs. The loop below also checks the record for
// STUDIO rows.
struct ScanCase {
    std::vector<std::string> args;  // without the program name
    A action;
    // Expected record and flags (checked for CAPTURE, REPLAY and DEMO).
    int32_t boardVer = 2;
    int32_t servoMode = 0;
    int32_t startFrame = 0;
    std::string fileName = "000.frm";
    uint32_t channels = 0xFF;
    bool overwrite = false;
    bool realtime = false;
    bool showmessage = true;
    uint32_t replaytime = 1000;
    std::string word = "";  // the directory, or the name that was not found
    int32_t speed = 100;
    std::string listen = STUDIO_DEFAULT_LISTEN;  // checked for STUDIO
};

// Puts each word in brackets so that empty words and words with spaces stay visible in the trace,
// e.g. {"0", "-CH", "f f"} shows as kelvra [0] [-CH] [f f].
std::string show(const std::vector<std::string>& args) {
    std::string text = "kelvra";
    for (const auto& a : args) text += " [" + a + "]";
    return text;
}

// Runs cmdline_Scan on a C-style argv built from the words, with "kelvra" as argv[0]. The strings
// and the pointer array are static: if the result points into argv (word and fileName are read
// after return), those pointers stay valid until the next call refills them.
CMDLINE_t scan(const std::vector<std::string>& args) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    // The program name is inserted before any pointer is taken, because inserting can move the
    // strings.
    storage = args;
    storage.insert(storage.begin(), "kelvra");
    // argv is rebuilt from scratch on each call, so no pointer from an earlier call's strings
    // survives.
    argv.clear();
    for (auto& s : storage) argv.push_back(s.data());
    // The null entry after the last word follows the argv[argc] == nullptr convention of main; the
    // count passed to the scan leaves it out.
    argv.push_back(nullptr);
    return cmdline_Scan(static_cast<int>(storage.size()), argv.data());
}

TEST(CommandLine, ScanTable) {
    // Several refusals sit just past a limit where wrapping would give an accepted value.
    // 4294967296 is 2^32 and would wrap to frame 0. 4294968296 is 2^32 + 1000 and would wrap to
    // the default time 1000. 4294967346 is 2^32 + 50 and would wrap to speed 50. The mask
    // 123456789 has nine digits: 0x123456789 exceeds 32 bits, while its low 32 bits are
    // 0x23456789. By contrast, 000000000ff is accepted because only its value must fit.
    const std::vector<ScanCase> cases = {
        // Help: no positional word, or a word that is no mode.
        {.args = {}, .action = A::HELP},
        {.args = {"-t", "500"}, .action = A::HELP},
        {.args = {"CAPTURES", "x.frm"}, .action = A::HELP},
        {.args = {"4"}, .action = A::HELP},
        {.args = {""}, .action = A::HELP},
        // Mode words, either case; defaults.
        {.args = {"capture"}, .action = A::CAPTURE},
        {.args = {"0"}, .action = A::CAPTURE},
        {.args = {"Replay"}, .action = A::REPLAY},
        {.args = {"1", "a.frm", "b.frm"}, .action = A::REPLAY, .fileName = "a.frm"},
        // Capture positional words: file and first frame (decimal digits only, up to 2147483647).
        {.args = {"0", "x.frm", "12", "-CH", "0000ffff", "-RT", "-t", "200"}, .action = A::CAPTURE,
         .startFrame = 12, .fileName = "x.frm", .channels = 0xFFFF, .realtime = true, .replaytime = 200},
        {.args = {"0", "x.frm", "2147483647", "extra"}, .action = A::CAPTURE, .startFrame = 2147483647,
         .fileName = "x.frm"},
        {.args = {"0", "x.frm", "007"}, .action = A::CAPTURE, .startFrame = 7, .fileName = "x.frm"},
        {.args = {"0", "x.frm", "7y", "extra"}, .action = A::BAD_FRAME, .word = "7y"},
        {.args = {"0", "x.frm", "abc", "-SV", "NOPE"}, .action = A::BAD_FRAME, .word = "abc"},
        {.args = {"0", "x.frm", ""}, .action = A::BAD_FRAME, .word = ""},
        {.args = {"0", "x.frm", "2147483648"}, .action = A::BAD_FRAME, .word = "2147483648"},
        {.args = {"0", "x.frm", "4294967296"}, .action = A::BAD_FRAME, .word = "4294967296"},
        {.args = {"0", "x.frm", "+5"}, .action = A::BAD_FRAME, .word = "+5"},
        // A word after the first option is never positional.
        {.args = {"0", "-OW", "x.frm"}, .action = A::CAPTURE, .overwrite = true},
        {.args = {"0", "-CH", "ff", "x.frm"}, .action = A::CAPTURE},
        // Value options without a value are ignored as a whole.
        {.args = {"1", "x.frm", "-t"}, .action = A::REPLAY, .fileName = "x.frm"},
        {.args = {"1", "x.frm", "-t", "-RT"}, .action = A::REPLAY, .fileName = "x.frm", .realtime = true},
        {.args = {"0", "-CH", "-NM"}, .action = A::CAPTURE, .showmessage = false},
        {.args = {"0", "-SV"}, .action = A::CAPTURE},
        {.args = {"0", "-SV", "-ZK", "ZK_M1"}, .action = A::CAPTURE, .boardVer = 3},
        // Flags count also as the last argument; case does not matter.
        {.args = {"0", "-OW"}, .action = A::CAPTURE, .overwrite = true},
        {.args = {"0", "--OVERWRITE", "--realtime", "-nm"}, .action = A::CAPTURE, .overwrite = true,
         .realtime = true, .showmessage = false},
        {.args = {"replay", "x.frm", "--TIME", "300", "-ch", "ff"}, .action = A::REPLAY, .fileName = "x.frm",
         .channels = 0xFF, .replaytime = 300},
        {.args = {"0", "--channels", "3", "--servo", "qrn_sa", "--zentrak", "zk_m2"}, .action = A::CAPTURE,
         .boardVer = 5, .servoMode = 12, .channels = 0x3},
        // A later option of the same kind wins.
        {.args = {"0", "-t", "100", "-t", "200", "-SV", "GWS_MICRO", "-SV", "DEFAULT_NOFB"}, .action = A::CAPTURE,
         .servoMode = 1, .replaytime = 200},
        // A mask is hexadecimal digits of either case whose value fits 32 bits; anything else is
        // refused rather than read as some other mask.
        {.args = {"0", "-CH", "0000FFFF"}, .action = A::CAPTURE, .channels = 0xFFFF},
        {.args = {"0", "-CH", "FfFfFfFf"}, .action = A::CAPTURE, .channels = 0xFFFFFFFF},
        {.args = {"0", "-CH", "0"}, .action = A::CAPTURE, .channels = 0},
        {.args = {"0", "-CH", "000000000ff"}, .action = A::CAPTURE, .channels = 0xFF},
        {.args = {"0", "-CH", "123456789"}, .action = A::BAD_CHANNELS, .word = "123456789"},
        {.args = {"0", "-CH", "1ffffffff"}, .action = A::BAD_CHANNELS, .word = "1ffffffff"},
        {.args = {"0", "-CH", "0x10"}, .action = A::BAD_CHANNELS, .word = "0x10"},
        {.args = {"0", "-CH", "g"}, .action = A::BAD_CHANNELS, .word = "g"},
        {.args = {"0", "-CH", "zz"}, .action = A::BAD_CHANNELS, .word = "zz"},
        {.args = {"0", "-CH", ""}, .action = A::BAD_CHANNELS, .word = ""},
        {.args = {"2", "d", "-CH", "f f"}, .action = A::BAD_CHANNELS, .word = "f f"},
        // A time is decimal digits only.
        {.args = {"0", "-t", "0"}, .action = A::CAPTURE, .replaytime = 0},
        {.args = {"0", "-t", "x5"}, .action = A::NOT_A_TIME, .word = "x5"},
        {.args = {"0", "-t", "abc"}, .action = A::NOT_A_TIME, .word = "abc"},
        {.args = {"0", "-t", "0x10"}, .action = A::NOT_A_TIME, .word = "0x10"},
        {.args = {"0", "-t", ""}, .action = A::NOT_A_TIME, .word = ""},
        {.args = {"1", "f", "-t", "1.5"}, .action = A::NOT_A_TIME, .word = "1.5"},
        {.args = {"2", "d", "-t", "500ms", "-SV", "NOPE"}, .action = A::NOT_A_TIME, .word = "500ms"},
        // Demo: directory required, idle time 15000 unless -t follows.
        {.args = {"2"}, .action = A::MISSING_DIRECTORY},
        {.args = {"3"}, .action = A::MISSING_DIRECTORY},
        // The studio: a demo directory, and where to listen (this machine only by default).
        {.args = {"3", "d"}, .action = A::STUDIO, .fileName = "d", .replaytime = 15000, .word = "d"},
        {.args = {"studio", "d", "--listen", "0.0.0.0:80"}, .action = A::STUDIO, .fileName = "d",
         .replaytime = 15000, .word = "d", .listen = "0.0.0.0:80"},
        {.args = {"3", "d", "--LISTEN", "[::1]:0", "-t", "5"}, .action = A::STUDIO, .fileName = "d",
         .replaytime = 5, .word = "d", .listen = "[::1]:0"},
        {.args = {"3", "d", "--listen"}, .action = A::STUDIO, .fileName = "d", .replaytime = 15000, .word = "d"},
        {.args = {"3", "d", "--listen", "8765"}, .action = A::BAD_LISTEN, .word = "8765"},
        {.args = {"3", "d", "--listen", "127.0.0.1:65536"}, .action = A::BAD_LISTEN, .word = "127.0.0.1:65536"},
        {.args = {"3", "d", "--listen", "127.0.0.1:"}, .action = A::BAD_LISTEN, .word = "127.0.0.1:"},
        {.args = {"3", "d", "--listen", "localhost:80"}, .action = A::BAD_LISTEN, .word = "localhost:80"},
        {.args = {"3", "d", "--listen", "::1:80"}, .action = A::BAD_LISTEN, .word = "::1:80"},
        {.args = {"3", "d", "--listen", "1.2.3.4:8x"}, .action = A::BAD_LISTEN, .word = "1.2.3.4:8x"},
        {.args = {"2", "d", "--listen", "nonsense"}, .action = A::DEMO, .fileName = "d", .replaytime = 15000,
         .word = "d"},
        {.args = {"DEMO", "-t", "5", "dir"}, .action = A::MISSING_DIRECTORY},
        {.args = {"2", "-SV", "NOPE"}, .action = A::MISSING_DIRECTORY},
        {.args = {"2", "demo"}, .action = A::DEMO, .fileName = "demo", .replaytime = 15000, .word = "demo"},
        {.args = {"2", "demo", "-t", "10000"}, .action = A::DEMO, .fileName = "demo", .replaytime = 10000,
         .word = "demo"},
        {.args = {"demo", "d", "-t"}, .action = A::DEMO, .fileName = "d", .replaytime = 15000, .word = "d"},
        {.args = {"2", "d", "-CH", "1", "-SV", "GWS_S777", "-ZK", "ZK_M0"}, .action = A::DEMO, .boardVer = 6,
         .servoMode = 14, .fileName = "d", .channels = 1, .replaytime = 15000, .word = "d"},
        // Unknown names end the scan at once, naming the word.
        {.args = {"0", "-SV", "NOPE"}, .action = A::UNKNOWN_SERVO, .word = "NOPE"},
        {.args = {"0", "-SV", "NOPE", "-ZK", "BAD", "-t", "5"}, .action = A::UNKNOWN_SERVO, .word = "NOPE"},
        {.args = {"0", "-ZK", "BAD", "-SV", "NOPE"}, .action = A::UNKNOWN_ZENTRAK, .word = "BAD"},
        {.args = {"0", "-ZK", "ZK_M1R"}, .action = A::UNKNOWN_ZENTRAK, .word = "ZK_M1R"},
        {.args = {"2", "demo", "-SV", "NOPE"}, .action = A::UNKNOWN_SERVO, .word = "NOPE"},
        // A time the modes cannot keep is refused rather than wrapped.
        {.args = {"1", "f", "-t", "2147483647"}, .action = A::REPLAY, .fileName = "f", .replaytime = 2147483647},
        {.args = {"1", "f", "-t", "2147483648"}, .action = A::BAD_TIME, .word = "2147483648"},
        {.args = {"0", "-t", "4294968296", "-SV", "NOPE"}, .action = A::BAD_TIME, .word = "4294968296"},
        {.args = {"2", "d", "-t", "99999999999999999999999"}, .action = A::BAD_TIME,
         .word = "99999999999999999999999"},
        // Playback speed: whole percent 10..400.
        {.args = {"1", "f", "-SP", "50"}, .action = A::REPLAY, .fileName = "f", .speed = 50},
        {.args = {"2", "d", "--speed", "400"}, .action = A::DEMO, .fileName = "d", .replaytime = 15000,
         .word = "d", .speed = 400},
        {.args = {"1", "f", "-sp", "10"}, .action = A::REPLAY, .fileName = "f", .speed = 10},
        {.args = {"1", "f", "-SP", "9"}, .action = A::BAD_SPEED, .word = "9"},
        {.args = {"1", "f", "-SP", "401"}, .action = A::BAD_SPEED, .word = "401"},
        {.args = {"1", "f", "-SP", "4294967346"}, .action = A::BAD_SPEED, .word = "4294967346"},
        {.args = {"1", "f", "-SP", "50x"}, .action = A::BAD_SPEED, .word = "50x"},
        {.args = {"1", "f", "-SP", "x"}, .action = A::BAD_SPEED, .word = "x"},
        {.args = {"1", "f", "-SP", "50%"}, .action = A::BAD_SPEED, .word = "50%"},
    };
    // Each row runs its own scan, and SCOPED_TRACE attaches the row's words to any failure inside
    // the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.args));
        CMDLINE_t got = scan(c.args);
        // ASSERT rather than EXPECT: a wrong action stops the test at this row, before the word
        // and record are checked against a result of another kind.
        ASSERT_EQ(got.action, c.action);
        // got.word may be null. It is then compared as the empty string, which is also the row
        // default, so rows that expect no word need not set one.
        EXPECT_EQ(got.word ? std::string(got.word) : std::string(), c.word);
        // listen is read only for STUDIO rows; in other rows it is not checked.
        if (c.action == A::STUDIO) {
            EXPECT_EQ(std::string(got.listen), c.listen);
        }
        // Help and error actions stop here, so only their action and word are checked, never the
        // record or flags.
        if (c.action != A::CAPTURE && c.action != A::REPLAY && c.action != A::DEMO && c.action != A::STUDIO) continue;
        EXPECT_EQ(got.play.boardVer, c.boardVer);
        EXPECT_EQ(got.play.servoMode, c.servoMode);
        EXPECT_EQ(got.play.startFrame, c.startFrame);
        // fileName is a C string in the record, so it is compared by text, not by pointer.
        EXPECT_STREQ(got.play.fileName, c.fileName.c_str());
        EXPECT_EQ(got.play.channels, c.channels);
        EXPECT_EQ(got.options.overwrite, c.overwrite);
        EXPECT_EQ(got.options.realtime, c.realtime);
        EXPECT_EQ(got.options.showmessage, c.showmessage);
        EXPECT_EQ(got.options.replaytime, c.replaytime);
        EXPECT_EQ(got.options.speed, c.speed);
    }
}

// A word that begins with '-' and is no option is kept for a warning and passed over; with -OW a
// capture that names no file refuses to run rather than overwrite 000.frm in its place.
TEST(CommandLine, UnknownOptionsAreNamed) {
    // Each row gives the words, the expected action and every word the scan should set aside as an
    // unknown option, in the order they appear.
    const struct {
        std::vector<std::string> args;
        A action;
        std::vector<std::string> unknown;
    } cases[] = {
        {{"0", "-poses.frm"}, A::CAPTURE, {"-poses.frm"}},
        {{"0", "-poses.frm", "-OW"}, A::UNNAMED_OVERWRITE, {"-poses.frm"}},
        {{"0", "-OW", "-x", "5", "--chanels", "ffff"}, A::UNNAMED_OVERWRITE, {"-x", "--chanels"}},
        {{"0", "cap.frm", "-OW", "--chanels", "ffff"}, A::CAPTURE, {"--chanels"}},
        {{"1", "x.frm", "-t", "-5", "--listen", "1.2.3.4:5"}, A::REPLAY, {"-5"}},
        {{"2", "d", "-", "-SP", "50", "--SPEED", "60"}, A::DEMO, {"-"}},
        {{"0", "-OW", "-RT", "-nm", "-ch", "f", "-T", "5", "-sv", "DEFAULT", "-zk", "ZK_M1"}, A::CAPTURE, {}},
    };
    // The last row uses every short option in a mix of letter cases with a valid value, so its
    // empty list shows that none of them is taken as unknown.
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.args));
        CMDLINE_t got = scan(c.args);
        EXPECT_EQ(got.action, c.action);
        // Copied into strings so that gtest compares the whole list at once and prints both sides
        // on a mismatch.
        std::vector<std::string> unknown(got.unknown.begin(), got.unknown.end());
        EXPECT_EQ(unknown, c.unknown);
        // The word reported is the first unknown option: -poses.frm in the second row and -x in
        // the third.
        if (c.action == A::UNNAMED_OVERWRITE) {
            EXPECT_EQ(std::string(got.word), c.unknown.front());
        }
    }
}

// htol reads hexadecimal in either case. As the last two rows show, longer text keeps only its low
// 32 bits: 123456789 gives 0x23456789 and abcdef0123 gives 0xCDEF0123. Empty text gives 0.
TEST(CommandLine, HtolReadsBothLetterCases) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"ff", 0xFF},
        {"0000ffff", 0xFFFF},
        {"0000FFFF", 0xFFFF},
        {"FfEe", 0xFFEE},
        {"deadBEEF", 0xDEADBEEF},
        {"ffffffff", 0xFFFFFFFF},
        {"123456789", 0x23456789},
        {"abcdef0123", 0xCDEF0123},
    };
    // The cast keeps the check to 32 bits whatever wider type htol returns; the text is printed
    // with any mismatch.
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(htol(c.text)), c.value) << c.text;
}

// The help pages wait for a delivered key after each page and leave the keyboard off.
TEST(CommandLine, HelpWaitsForAKeyAfterEachPage) {
    // The help text is routed into a log file so that its titles and prompts can be searched
    // afterwards.
    std::string path = testing::TempDir() + "help_pages.txt";
    ASSERT_TRUE(msg_SetLogFile(path.c_str()));
    // Seven bytes are queued, and over the three pages the help consumes the first six.
    fake_console_set({',', 'a', 0x01, 0x00, 0x48, ' ', 'z'});  // ',' and Ctrl+A are ignored
    showhelp();
    // Closed before the log is read back below.
    msg_CloseLogFile();
    EXPECT_EQ(fake_console_left(), 1);  // 'z' was not needed
    // No read ran past the queue, so no Esc stood in for a missing key.
    EXPECT_EQ(fake_console_overrun(), 0);
    EXPECT_EQ(keyboard_waitkey(), 0);  // the keyboard is off again

    FILE* file = fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
    fclose(file);
    for (const char* title : {"Parameters\n", "Parameters (cont.)\n", "Usage examples\n"})
        EXPECT_NE(text.find(title), std::string::npos) << title;
    // Each search resumes one byte past the start of the last match, so each prompt is counted
    // once; three prompts mean one wait after each of the three pages.
    size_t prompts = 0;
    for (size_t at = 0; (at = text.find("[press any key to continue...]\n\n", at)) != std::string::npos; at++)
        prompts++;
    EXPECT_EQ(prompts, 3u);
}

}  // namespace
