// End-to-end: the kelvra-sim binary's console transcripts, and real terminals driven through tmux.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// ---- Transcripts --------------------------------------------------------------------------

TEST(Transcript, HelpPagesWithoutAKeyboard) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, read_file(fs::path(E2E_DIR) / "help.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "zentrak.log"));
}

TEST(Transcript, RunsThatEndBeforeAnythingIsOpened) {
    const struct {
        const char* args;
        const char* out;
    } cases[] = {
        {"2", "Error : Missing script directory !\n"},
        {"DEMO -SV NOPE", "Error : Missing script directory !\n"},
        {"0 -SV NOPE", "Error : unknown servo : NOPE\n"},
        {"0 x.frm -SV NOPE -ZK ZK_M1", "Error : unknown servo : NOPE\n"},
        {"1 x.frm -ZK ZK_M9 -SV NOPE", "Error : unknown zentrak : ZK_M9\n"},
        {"2 demo -sv nope", "Error : unknown servo : nope\n"},
        {"1 x.frm -t 4294968296", "Error : time out of range (0 to 2147483647 ms) : 4294968296\n"},
        {"1 x.frm -t 1.5", "Error : time is no decimal number of milliseconds : 1.5\n"},
        {"0 x.frm -CH 0x10", "Error : channel mask is no hexadecimal number up to ffffffff : 0x10\n"},
        {"0 x.frm 2147483648 -OW", "Error : bad start frame number (0 to 2147483647) : 2147483648\n"},
        {"1 x.frm -SP 5", "Error : speed out of range (10 to 400 %) : 5\n"},
        {"3 walk --listen nowhere", "Error : listen address must be ADDR:PORT : nowhere\n"},
        {"0 -poses.frm -OW",
         "Error : -OW without a file name would overwrite 000.frm, and this unknown option may be the name (write "
         "one that begins with '-' as ./NAME) : -poses.frm\n"},
        {"CAPTURES x.frm", nullptr},  // no mode word: the help pages
    };
    std::string help = read_file(fs::path(E2E_DIR) / "help.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        RunResult run = run_sim(dir.path, std::string(c.args) + " 2>err.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out ? std::string(c.out) : help);
        EXPECT_EQ(read_file(dir.path / "err.txt"), c.out ? c.out : "");  // the reason on stderr too
        EXPECT_FALSE(fs::exists(dir.path / "zentrak.log"));
        EXPECT_FALSE(fs::exists(dir.path / "x.frm"));
        EXPECT_FALSE(fs::exists(dir.path / "000.frm"));
    }
}

// A word that begins with '-' but is no option is passed over, as before, but named on standard
// error, before the run's own messages.
TEST(Transcript, UnknownOptionsAreNamedOnStandardError) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "1 none.frm --chanels ffff -x 2>err.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.path / "err.txt").rfind("WARNING: unknown option --chanels is passed over\n"
                                                     "WARNING: unknown option -x is passed over\n"
                                                     "ERROR: cannot open none.frm",
                                                     0),
              0u)
        << read_file(dir.path / "err.txt");
}

// Each run appends its messages to the log after a line of its own: when, which process, and its
// command line with the control characters made visible, newlines too, so that no name can
// begin a line that reads as another run's.
TEST(Transcript, ARunAppendsToTheErrorLogAfterItsOwnLine) {
    TempDir dir;
    std::ofstream(dir.path / "zentrak.log") << "left over from the last run\n";
    RunResult run = run_sim(dir.path, "1 \"$(printf 'missing\\033]0;x\\n==== forged.frm')\" 2>/dev/null");
    EXPECT_EQ(run.status, 0);
    const std::string log = read_file(dir.path / "zentrak.log");
    EXPECT_EQ(log.rfind("left over from the last run\n==== ", 0), 0u) << log;
    EXPECT_NE(log.find(" process "), std::string::npos) << log;
    EXPECT_NE(log.find(" 1 missing^[]0;x^J==== forged.frm\nERROR: cannot open missing^[]0;x^J==== forged.frm: "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log_runs(dir.path / "zentrak.log"), 1);
}

// The board's options: the help names every one of them, and the environment gives the same
// words before the command line's.
TEST(SimOptions, HelpNamesEveryOptionTypeAndFault) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "--sim-help");
    EXPECT_EQ(run.status, 0);
    for (const char* word : {"--sim-keys=", "--sim-trace=", "--sim-realtime", "--sim-fast", "--sim-cpu=",
                             "--sim-cpu-strap=", "--sim-dram-strap=", "--sim-pwm-setting=", "--sim-help",
                             "--sim-servo=", "--sim-fault=", "--sim-hand=", "--sim-report=", "KELVRA_SIM_OPTIONS",
                             " DEFAULT ",
                             "DEFAULT_NOFB*", "HITEC_HSR8498", "GWS_MICRO*", " no-reply ", " hold-low"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST(SimOptions, FromTheEnvironment) {
    const struct {
        const char* env;
        const char* args;
        int status;
        bool trace;
        const char* out;  // a part of the output
    } cases[] = {
        {"--sim-trace=env.vcd --sim-keys=\"100:ESC\"", "1 missing.frm", 0, true, ""},
        {"--sim-trace=env.vcd", "1 missing.frm --sim-fault=S1:jitter", 0, true, ""},
        {"--sim-servo=S1:NOPE", "1 missing.frm", 2, false, "kelvra-sim: --sim-servo=S1:NOPE: expected PIN:TYPE"},
        {"-t 500", "1 missing.frm", 2, false, "kelvra-sim: -t: not an option of the virtual board"},
        // Values are refused as values, not wrapped, and the environment's words must be whole.
        {"", "1 missing.frm --sim-servo=S1:4294967297", 2, false,
         "kelvra-sim: --sim-servo=S1:4294967297: expected PIN:TYPE"},
        {"", "1 missing.frm --sim-fault=S1:nope", 2, false, "kelvra-sim: --sim-fault=S1:nope: expected PIN:FAULT"},
        {"", "1 missing.frm --sim-bogus=1", 2, false, "kelvra-sim: --sim-bogus=1: unknown option"},
        {"--sim-keys=\"100:A", "1 missing.frm", 2, false,
         "kelvra-sim: KELVRA_SIM_OPTIONS: a double quote is not closed: --sim-keys=\"100:A\n"},
        {"", "1 missing.frm --sim-trace=no/env.vcd", 2, false,
         "kelvra-sim: --sim-trace=no/env.vcd: cannot write the trace file: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        TempDir dir;
        RunResult run = run_shell("cd " + quote(dir.path) + " && KELVRA_SIM_OPTIONS=" + quote(c.env) + " " +
                                  program(KELVRA_SIM) + " " + c.args + " </dev/null 2>&1");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(fs::exists(dir.path / "env.vcd"), c.trace);
        EXPECT_EQ(fs::exists(dir.path / "zentrak.log"), c.status == 0);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
}

// The hand's file is read only when it is a regular file; any other ends the run at once with one
// line that says why, before the frame file is touched, and nothing waits on a FIFO or a device.
TEST(SimOptions, AHandFileThatCannotBeReadEndsTheRunWithOneLine) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path / "poses");
    std::ofstream(dir.path / "hand.frm") << "[Frame 0]\nchannel0 = 1200\n";
    const struct {
        const char* value;
        const char* reason;
    } cases[] = {
        {"nosuch.frm", "cannot read nosuch.frm: No such file or directory"},
        {"poses", "cannot read poses: not a regular file"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {"fifo", "cannot read fifo: not a regular file"},
        {"fifo,200", "cannot read fifo: not a regular file"},
        {"hand.frm,0", "the glide time must be 1 ms or more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        RunResult run = run_shell("cd " + quote(dir.path) + " && timeout 60 " + program(KELVRA_SIM) +
                                  " 0 cap.frm --sim-hand=" + c.value + " --sim-keys=100:ESC </dev/null 2>err.txt");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_file(dir.path / "err.txt"),
                  std::string("kelvra-sim: --sim-hand=") + c.value + ": " + c.reason + " (see --sim-help)\n");
        EXPECT_FALSE(fs::exists(dir.path / "cap.frm"));
    }
}

bool have_gnuplot() { return run_shell("command -v gnuplot >/dev/null 2>&1 && echo yes").out == "yes\n"; }

// The plot script takes file names as names only: a name with a newline, quotes or a '=' runs no
// gnuplot command, is no awk assignment, and the plot is drawn all the same.
TEST(Plot, NamesAreNeverCode) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    ASSERT_EQ(run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 500 -RT --sim-trace=base.vcd").status, 0);
    const struct {
        std::string trace;
        std::string output;  // empty: the default, beside the trace
        std::string written;
    } cases[] = {
        {"x\nsystem \"touch pwned\"\n#.vcd", "ok.svg", "ok.svg"},
        {"base.vcd", "o\nsystem \"touch pwned\"\n#.svg", "o\nsystem \"touch pwned\"\n#.svg"},
        {"run=1.vcd", "", "run=1.svg"},
        {"it's `touch pwned`.vcd", "", "it's `touch pwned`.svg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace + " -> " + c.written);
        if (c.trace != "base.vcd") fs::copy_file(dir.path / "base.vcd", dir.path / c.trace);
        const std::string output = c.output.empty() ? "" : "-o " + quote(c.output) + " ";
        RunResult run = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_PLOT) + " " + output +
                                  quote(c.trace) + " </dev/null 2>&1; echo status $?");
        EXPECT_EQ(run.out, c.written + "\nstatus 0\n");
        EXPECT_GT(fs::file_size(dir.path / c.written), 1000u);
        EXPECT_FALSE(fs::exists(dir.path / "pwned"));
    }
}

// Each moving servo's panel carries its lag beside the width and position: the commanded width
// minus the position, which a move from 1000 us to 2000 us in 100 ms drives far from zero.
TEST(Plot, EachPanelShowsTheLag) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    ASSERT_EQ(run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 100 -RT --sim-trace=t.vcd").status, 0);
    RunResult run = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_PLOT) + " t.vcd 2>&1");
    EXPECT_EQ(run.out, "t.svg\n");
    const std::string svg = read_file(dir.path / "t.svg");
    EXPECT_NE(svg.find("<title>lag</title>"), std::string::npos);
    EXPECT_NE(svg.find("lag (us)"), std::string::npos);
}

// With the definition, a panel is titled by the channel driving its pin and the channel's name;
// a quote in the name reaches the title as it is.
TEST(Plot, NamesTitleThePanels) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    std::ofstream(dir.path / "robot.def") << "[Channels]\nchannel2 = s1, DEFAULT_NOFB ; the hip\n"
                                             "[names]\nCH2 = robot's hip ; left\n";
    ASSERT_EQ(run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 100 -RT --sim-trace=t.vcd").status, 0);
    RunResult run = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_PLOT) +
                              " --names robot.def -o named.svg t.vcd 2>&1 && bash " + quote(KELVRA_PLOT) + " t.vcd 2>&1");
    EXPECT_EQ(run.out, "named.svg\nt.svg\n");
    const std::string named = read_file(dir.path / "named.svg");
    const bool quoted = named.find("S1 CH2 robot's hip") != std::string::npos ||
                        named.find("S1 CH2 robot&apos;s hip") != std::string::npos;
    EXPECT_TRUE(quoted) << named.substr(0, 4000);
    const std::string plain = read_file(dir.path / "t.svg");
    EXPECT_EQ(plain.find("CH2"), std::string::npos);
    EXPECT_NE(plain.find(">S1<"), std::string::npos);
}

// A RIFF file: a "LIST" chunk first when asked (chunks the plot must walk past), "fmt " with the
// given layout, then "data" with the samples' bytes.
std::string wav_file(int format, int channels, int rate, int bits, const std::string& samples, bool list = false) {
    auto u16 = [](uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    const int block = channels * bits / 8;
    std::string body = "WAVE";
    if (list) body += "LIST" + u32(5) + "INFOx" + std::string(1, '\0');
    body += "fmt " + u32(16) + u16(format) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits);
    body += "data" + u32(static_cast<uint32_t>(samples.size())) + samples;
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

// --sound draws a WAV's waveform as one more lane under the servos, titled by the file's name
// (quotes and all, never gnuplot code); a file it cannot draw is named with the reason, and no
// plot is written.
TEST(Plot, ASoundIsALaneUnderTheServos) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    ASSERT_EQ(run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 100 -RT --sim-trace=t.vcd").status, 0);
    std::string stereo16;  // 0.5 s of a square wave at half scale, 48 kHz
    for (int i = 0; i < 24000; ++i) stereo16 += (i / 48) % 2 ? std::string("\x00\x40\x00\x40", 4) : std::string("\x00\xC0\x00\xC0", 4);
    const struct {
        std::string name;
        std::string bytes;
        std::string out;  // the script's output: the plot's name, or the reason on stderr
        int status;
    } cases[] = {
        {"run.wav", wav_file(1, 2, 48000, 16, stereo16), "t.svg\n", 0},
        {"it's `touch pwned`.wav", wav_file(1, 2, 48000, 16, stereo16), "t.svg\n", 0},
        {"mono8.wav", wav_file(1, 1, 8000, 8, std::string(4000, '\x10') + std::string(4000, '\xF0'), true), "t.svg\n", 0},
        {"ext.wav", wav_file(0xFFFE, 1, 22050, 16, std::string(4410, '\x7F')), "t.svg\n", 0},
        {"text.wav", "[Frame 1]\nchannel0 = 1000\n", "kelvra-plot: text.wav: not a WAV file\n", 1},
        {"nodata.wav", wav_file(1, 2, 48000, 16, "").substr(0, 36), "kelvra-plot: nodata.wav: not a WAV file\n", 1},
        {"empty.wav", wav_file(1, 2, 48000, 16, ""), "kelvra-plot: empty.wav: holds no sound\n", 1},
        {"float.wav", wav_file(3, 1, 48000, 32, std::string(400, '\0')), "kelvra-plot: float.wav: only 8- and 16-bit PCM is drawn\n", 1},
        {"deep.wav", wav_file(1, 2, 48000, 24, std::string(600, '\0')), "kelvra-plot: deep.wav: only 8- and 16-bit PCM is drawn\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path / "t.svg");
        std::ofstream(dir.path / c.name, std::ios::binary) << c.bytes;
        RunResult run = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_PLOT) + " --sound " + quote(c.name) +
                                  " t.vcd </dev/null 2>&1; echo status $?");
        EXPECT_EQ(run.out, c.out + "status " + std::to_string(c.status) + "\n");
        EXPECT_FALSE(fs::exists(dir.path / "pwned"));
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(dir.path / "t.svg"));
            continue;
        }
        const std::string svg = read_file(dir.path / "t.svg");
        EXPECT_NE(svg.find("<title>sound</title>"), std::string::npos);
        EXPECT_NE(svg.find("<title>position</title>"), std::string::npos);
        std::string escaped = c.name;
        if (const size_t quote_at = escaped.find('\''); quote_at != std::string::npos) escaped.replace(quote_at, 1, "&apos;");
        EXPECT_TRUE(svg.find("sound: " + c.name) != std::string::npos || svg.find("sound: " + escaped) != std::string::npos);
    }
}

// The port trap's script says why it cannot run a program it cannot read.
TEST(PortTrapScript, AProgramItCannotReadIsNamed) {
    TempDir dir;
    const struct {
        std::string program;
        std::string message;
    } cases[] = {
        {"nosuch", "porttrap: cannot read nosuch: no such file\n"},
        {".", "porttrap: cannot read .: not a readable file\n"},
    };
    for (const auto& c : cases) {
        RunResult run = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_PORTTRAP_SCRIPT) + " " +
                                  quote(c.program) + " 2 walk </dev/null 2>&1; echo status $?");
        EXPECT_EQ(run.out, c.message + "status 2\n");
    }
}

// Standard streams that are closed at start stand for /dev/null: no file the run opens takes
// their place, so console text never lands in the log and a reason on standard error never wakes
// the key wait for ever (the run would spin without end).
TEST(Transcript, ClosedStandardStreams) {
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << "[Frame 1]\nchannel0 = 1000\n[Frame 2]\nchannel0 = 2000\n";
    const struct {
        const char* closing;
        const char* args;
    } cases[] = {
        {"exec 0<&- 1>&- 2>&-", "1 two.frm --sim-fault=S1:no-reply"},
        {"exec 1>&-", "1 two.frm -CH 1 -RT 2>/dev/null"},
        {"exec 2>&-", "1 two.frm --sim-fault=S1:no-reply >/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closing);
        fs::remove(dir.path / "zentrak.log");
        RunResult run = run_shell("cd " + quote(dir.path) + " && timeout 60 sh -c " +
                                  quote(std::string(c.closing) + "; exec " + program(KELVRA_SIM) + " " + c.args) +
                                  " </dev/null; echo status $?");
        EXPECT_EQ(run.out, "status 0\n");
        const std::string log = read_file(dir.path / "zentrak.log");
        EXPECT_EQ(log.find("Open two.frm"), std::string::npos) << log;
        EXPECT_EQ(log.find("Finish"), std::string::npos) << log;
    }
}

// Standard input that is not a terminal: bytes pass as they are, and its end reads as Esc.
TEST(Transcript, PipedKeysAndTheirEnd) {
    TempDir dir;
    const std::string bytes = std::string("y") + '\0' + "\x44" + "\xE0\x48" + ",";
    std::ofstream(dir.path / "keys", std::ios::binary) << bytes;
    RunResult run = run_shell("cat " + quote(dir.path / "keys") + " | " + program(KELVRA_KEYCODES));
    EXPECT_EQ(run.status, 0);
    // y, F10 and cursor up in the two-byte form; ',' is ignored; then the end of the pipe.
    std::string codes = run.out.substr(run.out.find('\n') + 1);
    EXPECT_EQ(codes, "key 0x59\nkey 0x79\nkey 0x26\nkey 0x1b\n");

    run = run_shell(program(KELVRA_KEYCODES) + " </dev/null");
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), "key 0x1b\n");
}

// ---- Terminals ----------------------------------------------------------------------------

constexpr auto POLL_LIMIT = std::chrono::seconds(60);
constexpr auto POLL_STEP = std::chrono::milliseconds(20);

class Terminal : public testing::Test {
protected:
    void SetUp() override {
        if (run_shell("command -v tmux >/dev/null 2>&1 && echo yes").out != "yes\n")
            GTEST_SKIP() << "tmux is not installed";
        socket = "kelvra-e2e-" + std::to_string(getpid());
    }

    void TearDown() override {
        if (!socket.empty()) tmux("kill-server");
    }

    std::string tmux(const std::string& args) {
        return run_shell("env -u TMUX tmux -L " + socket + " -f /dev/null " + args + " 2>/dev/null").out;
    }

    // Runs command in a fresh terminal; notes the terminal settings before and after, and its
    // exit status.
    void start(const std::string& command) {
        fs::path script = dir.path / "run.sh";
        std::ofstream(script) << "cd " << quote(dir.path) << " || exit 1\n"
                              << "trap : INT\n"  // the shell outlives a Ctrl+C meant for the program
                              << "stty -g > stty.before\n"
                              << command << "\n"
                              << "echo $? > status\n"
                              << "stty -g > stty.after\n"
                              << "touch done\n"
                              << "exec sleep 3600\n";
        tmux("new-session -d -s k -x 120 -y 100 " + quote("sh " + quote(script)));
    }

    std::string screen() { return tmux("capture-pane -p -J -S - -t k"); }

    void send(const std::string& keys) { tmux("send-keys -t k " + keys); }

    bool wait_until(const std::function<bool()>& ready) {
        for (auto end = std::chrono::steady_clock::now() + POLL_LIMIT; std::chrono::steady_clock::now() < end;) {
            if (ready()) return true;
            std::this_thread::sleep_for(POLL_STEP);
        }
        return ready();
    }

    bool wait_screen(const std::string& text) {
        return wait_until([&] { return screen().find(text) != std::string::npos; });
    }

    bool wait_done() {
        return wait_until([&] { return fs::exists(dir.path / "done"); });
    }

    void expect_clean_end() {
        EXPECT_EQ(read_file(dir.path / "status"), "0\n");
        std::string before = read_file(dir.path / "stty.before");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(read_file(dir.path / "stty.after"), before) << "terminal settings not restored";
    }

    TempDir dir;
    std::string socket;
};

const char PROMPT[] = "[press any key to continue...]";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(Terminal, HelpPagesWaitForAKeyEach) {
    start(program(KELVRA_SIM));
    ASSERT_TRUE(wait_screen(PROMPT)) << screen();
    EXPECT_EQ(screen().find("Parameters (cont.)"), std::string::npos);

    send("a");
    ASSERT_TRUE(wait_screen("Parameters (cont.)")) << screen();
    EXPECT_EQ(screen().find("Usage examples"), std::string::npos);

    send("F10");
    ASSERT_TRUE(wait_screen("Usage examples")) << screen();
    EXPECT_EQ(count(screen(), PROMPT), 3u);
    EXPECT_FALSE(fs::exists(dir.path / "done"));

    send("Space");
    ASSERT_TRUE(wait_done()) << screen();
    expect_clean_end();
}

TEST_F(Terminal, KeysReachTheLayerAsKeyCodes) {
    start(program(KELVRA_KEYCODES));
    ASSERT_TRUE(wait_screen("ready")) << screen();
    const struct {
        const char* key;  // tmux's name for the key
        const char* code;
    } keys[] = {
        {"Up", "0x26"},   {"F10", "0x79"},  {"Down", "0x28"}, {"Left", "0x25"},  {"Right", "0x27"},
        {"Home", "0x24"}, {"End", "0x23"},  {"PPage", "0x21"}, {"NPage", "0x22"}, {"IC", "0x2d"},
        {"DC", "0x2e"},   {"F1", "0x70"},   {"F5", "0x74"},   {"F12", "0x7b"},   {"Enter", "0x0d"},
        {"y", "0x59"},    {"Y", "0x59"},    {"BSpace", "0x08"}, {"Escape", "0x1b"},
    };
    std::string expected;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        expected += std::string("key ") + k.code + "\n";
        size_t before = count(screen(), "key ");
        send(k.key);
        ASSERT_TRUE(wait_until([&] { return count(screen(), "key ") > before; })) << screen();
    }
    ASSERT_TRUE(wait_done()) << screen();
    std::string shown = screen();
    std::string codes;
    for (size_t at = shown.find("key "); at != std::string::npos; at = shown.find("key ", at + 1))
        codes += shown.substr(at, shown.find('\n', at) - at + 1);
    EXPECT_EQ(codes, expected);
    expect_clean_end();
}

TEST_F(Terminal, CtrlCEndsTheRunAsEsc) {
    start(program(KELVRA_SIM));
    ASSERT_TRUE(wait_screen(PROMPT)) << screen();
    send("C-c");
    ASSERT_TRUE(wait_done()) << screen();
    // Every wait that follows gets Esc: the remaining pages go by and the run ends normally.
    EXPECT_NE(screen().find("Usage examples"), std::string::npos);
    expect_clean_end();
}

// Ctrl+C in the middle of a move: the move ends, the mode sees Esc and closes the library, which
// stops the pulses and gives the pins back.
TEST_F(Terminal, CtrlCDuringAMoveEndsTheModeThroughItsShutDown) {
    std::ofstream(dir.path / "two.frm") << "[Frame 1]\nchannel0 = 1000\n[Frame 2]\nchannel0 = 2000\n";
    start(program(KELVRA_SIM) + " 1 two.frm -CH 1 -t 2000");
    ASSERT_TRUE(wait_screen("Playing [Frame 1]...")) << screen();
    send("C-c");
    ASSERT_TRUE(wait_done()) << screen();
    EXPECT_NE(screen().find("Finish the replay process.\nClosing RCSERVO lib......done\n"), std::string::npos)
        << screen();
    EXPECT_EQ(screen().find("Playing [Frame 2]"), std::string::npos) << screen();
    expect_clean_end();
}

// The SSH session to the robot drops in the middle of a move: SIGHUP ends the move and the mode
// through its shut-down, and the terminal gets its settings back.
TEST_F(Terminal, SighupDuringAMoveEndsTheModeThroughItsShutDown) {
    std::ofstream(dir.path / "two.frm") << "[Frame 1]\nchannel0 = 1000\n[Frame 2]\nchannel0 = 2000\n";
    start("sh -c 'echo $$ > pid; exec \"$@\"' sh " + program(KELVRA_SIM) + " 1 two.frm -CH 1 -t 60000");
    ASSERT_TRUE(wait_screen("Playing [Frame 1]...")) << screen();
    pid_t pid = std::atoi(read_file(dir.path / "pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(wait_done()) << screen();
    EXPECT_NE(screen().find("Finish the replay process.\nClosing RCSERVO lib......done\n"), std::string::npos)
        << screen();
    EXPECT_EQ(screen().find("Playing [Frame 2]"), std::string::npos) << screen();
    expect_clean_end();
}

TEST_F(Terminal, SigtermEndsTheRunAsEsc) {
    start(program(KELVRA_KEYCODES));
    ASSERT_TRUE(wait_screen("ready pid=")) << screen();
    std::string shown = screen();
    pid_t pid = std::atoi(shown.c_str() + shown.find("ready pid=") + 10);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_done()) << screen();
    EXPECT_NE(screen().find("key 0x1b"), std::string::npos);
    expect_clean_end();
}

}  // namespace
