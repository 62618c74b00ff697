// End-to-end runs of the three modes on the virtual board: capture poses put in by the scripted
// hand, replay them, and play the example demo, checked on the console, the files and the trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr const char* HAND_FRAMES =
    "[Frame 0]\nchannel0 = 1000\nchannel1 = 1200\nchannel2 = 1800\nchannel3 = 2100\n\n"
    "[Frame 1]\nchannel0 = 1600\nchannel1 = 900\nchannel2 = 1500\nchannel3 = 700\n";

constexpr uint64_t MINUTE_NS = 60'000'000'000ull;

// The frame block capture writes for the given widths of channels 0 to 3 (the rest 0).
std::string frame_block(int number, std::array<int, 4> widths) {
    std::string block = "[Frame " + std::to_string(number) + "]\n";
    for (int channel = 0; channel < 32; channel++)
        block += "channel" + std::to_string(channel) + " = " +
                 std::to_string(channel < 4 ? widths[channel] : 0) + "\n";
    return block + "\n";
}

// The last position the trace holds for each servo, by pin name (S1..S32).
std::map<std::string, int> last_positions(const fs::path& vcd) {
    std::map<std::string, int> last;
    for (const auto& [name, changes] : read_trace(vcd).changes)
        if (name.rfind("servo_", 0) == 0 && !changes.empty())
            last[name.substr(6)] = static_cast<int>(changes.back().second);
    return last;
}

class Modes : public testing::Test {
protected:
    void SetUp() override { std::ofstream(dir.path / "hand.frm") << HAND_FRAMES; }

    RunResult capture(const std::string& extra) {
        return run_sim(dir.path, "0 cap.frm 5 -CH f --sim-hand=hand.frm " + extra);
    }

    TempDir dir;
};

TEST_F(Modes, CaptureWritesOneFrameBlockPerKeyWithTheHandsPoses) {
    RunResult run = capture("--sim-keys='100:SPACE 500:A 900:ESC'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.path / "cap.frm"),
              frame_block(5, {1000, 1200, 1800, 2100}) + frame_block(6, {1600, 900, 1500, 700}));
    EXPECT_NE(run.out.find("The position of channel 3 (PIN S4) is 2100\nThe position of channel 4 (PIN S5) is 0\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("The position of channel 31 (PIN S32) is 0\n[Frame 6] captured\n\n"), std::string::npos);
    EXPECT_NE(run.out.find("Closing RCSERVO lib......done\n"), std::string::npos);
    EXPECT_EQ(log_messages(dir.path / "zentrak.log"), "");
    EXPECT_EQ(log_runs(dir.path / "zentrak.log"), 1);
}

TEST_F(Modes, CaptureAsksBeforeReplacingAFile) {
    std::ofstream(dir.path / "cap.frm") << "keep me\n";
    RunResult run = capture("--sim-keys='100:N'");
    EXPECT_EQ(run.out, "Open cap.frm to write... file already exists. overwirte? (Y/N) ...abort!\n");
    EXPECT_EQ(read_file(dir.path / "cap.frm"), "keep me\n");

    run = capture("--sim-keys='100:Y 200:SPACE 300:ESC'");
    EXPECT_EQ(read_file(dir.path / "cap.frm"), frame_block(5, {1000, 1200, 1800, 2100}));
}

// With -RT -NM a frame is captured every period until Esc, and only the start, the reading
// errors and the end are printed.
TEST_F(Modes, RealtimeCaptureWithoutMessagesCapturesEveryPeriodQuietly) {
    RunResult run = capture("-RT -NM -t 500 --sim-keys='1200:A 1300:ESC'");
    EXPECT_EQ(read_file(dir.path / "cap.frm"),
              frame_block(5, {1000, 1200, 1800, 2100}) + frame_block(6, {1600, 900, 1500, 700}));
    const std::string tail = "...success\n\nStart Frame number : 5\nClosing RCSERVO lib......done\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// A run that ends before the servo library opens leaves an existing frame file byte for byte as
// it was, and says why on standard error and in the log; a file it made is removed again.
TEST_F(Modes, CaptureEmptiesTheFileOnlyOnceTheBoardIsOpen) {
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"-OW -ZK ZK_M0 --sim-keys='100:ESC'", "ERROR: RCSERVO lib fails to initialize ("},
        {"-OW --sim-cpu=0 --sim-keys='100:ESC'", "ERROR: RCSERVO lib fails to initialize (unrecognized CPU)!\n"},
        {"--sim-cpu=0 --sim-keys='100:Y 200:ESC'", "ERROR: RCSERVO lib fails to initialize (unrecognized CPU)!\n"},
    };
    const std::string kept = std::string("[Frame 1]\r\nchannel0 = 1500\n\0tail", 32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(dir.path / "zentrak.log");
        std::ofstream(dir.path / "cap.frm", std::ios::binary) << kept;
        RunResult run = capture(std::string(c.args) + " 2>err.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(run.out.size() - 9), "...fail!\n");
        EXPECT_EQ(read_file(dir.path / "cap.frm"), kept);
        EXPECT_EQ(read_file(dir.path / "err.txt").rfind(c.reason, 0), 0u) << read_file(dir.path / "err.txt");
        EXPECT_EQ(log_messages(dir.path / "zentrak.log"), read_file(dir.path / "err.txt"));
    }
    fs::remove(dir.path / "cap.frm");
    capture("-ZK ZK_M0 --sim-keys='100:ESC' 2>err.txt");
    EXPECT_FALSE(fs::exists(dir.path / "cap.frm"));
    EXPECT_NE(read_file(dir.path / "err.txt")
                  .find("WARNING: cap.frm is removed again: the capture made it, but the servo library did not open\n"),
              std::string::npos)
        << read_file(dir.path / "err.txt");
}

// A frame file that another run is writing, or that is no regular file, is refused at once with
// one line on the console and standard error, and nothing is emptied or waited for.
TEST_F(Modes, CaptureRefusesAFileItCannotOwn) {
    const std::string kept = "[Frame 1]\nchannel0 = 1500\n";
    std::ofstream(dir.path / "held.frm") << kept;
    const int holder = open((dir.path / "held.frm").c_str(), O_WRONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // as a capture running in another directory holds it
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path / "sub");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"held.frm", "another run is writing it"},
        {"fifo", "it is no regular file"},
        {"sub", "it is no regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* options : {"-OW", "-RT"}) {
            RunResult run = run_sim(dir.path, std::string("0 ") + c.name + " 100000 " + options +
                                                  " --sim-keys='100:Y 200:ESC' 2>err.txt");
            const std::string line = "ERROR: cannot open " + std::string(c.name) + " to write: " + c.reason + "\n";
            EXPECT_EQ(run.out, "Open " + std::string(c.name) + " to write......fail!\n" + line);
            EXPECT_EQ(read_file(dir.path / "err.txt"), line);
        }
    }
    close(holder);
    EXPECT_EQ(read_file(dir.path / "held.frm"), kept);
}

// When the file cannot take the next frame (a size limit, a full filesystem), the capture stops
// through its shut-down at the first failed write, and the file keeps exactly its whole frames.
class FullFile : public Modes {
protected:
    // Captures into file until it fails; checks the file and the console, and returns the
    // standard error.
    std::string capture_until_full(const std::string& prefix, const std::string& file, size_t room,
                                   const std::string& extra = "") {
        std::string keys;
        for (int ms = 100; ms <= 1500; ms += 100) keys += std::to_string(ms) + ":SPACE ";
        RunResult run = run_shell("cd " + quote(dir.path) + " && " + prefix + program(KELVRA_SIM) + " 0 " + file +
                                  " 5 -CH f --sim-hand=hand.frm " + extra + " --sim-keys='" + keys +
                                  "' </dev/null 2>err.txt");
        EXPECT_EQ(run.status, 0);
        // The hand puts the robot in its first pose, then leaves it in its second.
        std::string expected;
        size_t whole = 0;
        for (;; whole++) {
            std::string next = frame_block(5 + static_cast<int>(whole),
                                           whole == 0 ? std::array<int, 4>{1000, 1200, 1800, 2100}
                                                          : std::array<int, 4>{1600, 900, 1500, 700});
            if (expected.size() + next.size() > room) break;
            expected += next;
        }
        EXPECT_LT(whole, 15u);
        EXPECT_EQ(read_file(dir.path / file), expected);
        const std::string failed = "[Frame " + std::to_string(5 + whole) + "]";
        EXPECT_NE(run.out.find("ERROR: fail to write " + failed + " to " + file + " !\n"
                               "The capture stops; " + file + " keeps the frames before " + failed + ".\n"
                               "Closing RCSERVO lib......done\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find(failed + " captured"), std::string::npos);
        return read_file(dir.path / "err.txt");
    }
};

TEST_F(FullFile, ASizeLimitIsAWriteError) {
    // sh counts the limit in blocks of 512 bytes: three frames and a part.
    EXPECT_NE(capture_until_full("ulimit -f 4 && ", "cap.frm", 4 * 512).find("File too large"), std::string::npos);
}

TEST_F(FullFile, AFullFilesystemStopsTheCapture) {
    fs::create_directory(dir.path / "small");
    if (run_shell("mount -t tmpfs -o size=4k kelvra-full " + quote(dir.path / "small") + " 2>&1 && echo ok").out !=
        "ok\n")
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    std::string err = capture_until_full("", "small/cap.frm", 4096, "--sim-trace=cap.vcd");
    run_shell("umount " + quote(dir.path / "small"));
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    for (const char* pin : {"S1", "S2", "S3", "S4"}) expect_ends_released(dir.path / "cap.vcd", pin, 0, UINT64_MAX, 50, MINUTE_NS);
}

// Every frame number the capture writes is one replay accepts: after 2147483647 it stops.
TEST_F(Modes, CaptureStopsAfterTheLastFrameNumber) {
    RunResult run = run_sim(dir.path, "0 cap.frm 2147483646 -CH f --sim-hand=hand.frm "
                                      "--sim-keys='100:SPACE 200:SPACE 300:SPACE'");
    EXPECT_NE(run.out.find("[Frame 2147483647] captured\n\n"
                           "ERROR: no frame number is left for the next frame (the last is 2147483647) !\n"
                           "Closing RCSERVO lib......done\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(dir.path / "cap.frm"), frame_block(2147483646, {1000, 1200, 1800, 2100}) +
                                                   frame_block(2147483647, {1600, 900, 1500, 700}));
    run = run_sim(dir.path, "1 cap.frm -CH f --sim-keys='100:SPACE'");
    EXPECT_NE(run.out.find("Playing [Frame 2147483647]......finish\n"), std::string::npos) << run.out;
}

// With -RT the keys are read once per frame at least, even when reading the servos takes longer
// than the period: Esc ends the capture.
TEST_F(Modes, RealtimeCaptureStopsWhenReadingTakesLongerThanThePeriod) {
    for (const char* args : {"-CH ff -t 20", "-CH 3 -t 1 --sim-fault=0:no-reply --sim-fault=1:no-reply"}) {
        SCOPED_TRACE(args);
        RunResult run = run_sim(dir.path, std::string("0 cap.frm -OW -RT -NM --sim-hand=hand.frm ") + args +
                                              " --sim-keys='1000:ESC'");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Closing RCSERVO lib......done\n"), std::string::npos);
        EXPECT_LT(fs::file_size(dir.path / "cap.frm"), 100 * frame_block(0, {0, 0, 0, 0}).size());
    }
}

// A hand of 32 servos over five frames, each channel's widths spread over 600..3599 us.
std::string gliding_hand() {
    std::string text;
    for (int frame = 0; frame < 5; frame++) {
        text += "[Frame " + std::to_string(frame) + "]\n";
        for (int ch = 0; ch < 32; ch++)
            text += "channel" + std::to_string(ch) + " = " + std::to_string(600 + (ch * 389 + frame * 1013) % 3000) + "\n";
    }
    return text;
}

// The widths of each frame block of a frame file, in order.
std::vector<std::array<uint32_t, 32>> frame_widths(const std::string& text) {
    std::vector<std::array<uint32_t, 32>> frames;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[Frame ", 0) == 0) frames.push_back({});
        unsigned channel = 0;
        unsigned width = 0;
        if (!frames.empty() && std::sscanf(line.c_str(), "channel%u = %u", &channel, &width) == 2 && channel < 32)
            frames.back()[channel] = width;
    }
    return frames;
}

// Periodic capture of a hand that moves all the time, the way a motion is taught: one frame every
// period for ten virtual seconds, on a grid that the reading does not shift, each width the hand's
// position at its frame's time (when the middle one of the frame's three samples began), within
// one polling pass of the ports that hold the servos.
TEST_F(Modes, PeriodicCaptureFollowsTheGlidingHandOnItsGrid) {
    std::ofstream(dir.path / "glide.frm") << gliding_hand();
    const struct {
        const char* mask;
        int servos;
        uint32_t tolerance;
    } cases[] = {{"ff", 8, 2}, {"ffffffff", 32, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The capture starts 46 ms into the run, once the library is open.
        RunResult run = run_sim(dir.path, std::string("0 rec.frm -OW -RT -NM -t 20 -CH ") + c.mask +
                                              " --sim-hand=glide.frm,2500 --sim-trace=rec.vcd --sim-keys='10060:ESC'");
        EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
        const auto frames = frame_widths(read_file(dir.path / "rec.frm"));
        EXPECT_NEAR(static_cast<double>(frames.size()), 500, 1);
        const Trace trace = read_trace(dir.path / "rec.vcd");
        for (int ch = 0; ch < c.servos; ch++) {
            const std::string pin = "S" + std::to_string(ch + 1);
            SCOPED_TRACE(pin);
            std::vector<uint64_t> replies;
            std::vector<uint64_t> commands;
            for (const auto& [rise, fall] : pin_pulses(trace, pin)) {
                if (fall - rise < 300000) {
                    EXPECT_GE(fall - rise, 50000u) << "a torn command pulse at " << rise;
                    EXPECT_LT(fall - rise, 51000u) << "command pulse at " << rise;
                    commands.push_back(rise);
                } else {
                    replies.push_back(rise);
                }
            }
            ASSERT_EQ(replies.size(), 3 * frames.size());
            // The opening's and the closing's commands, and three for every frame; frame k + 1 is
            // due one period after frame k.
            ASSERT_EQ(commands.size(), 3 * frames.size() + 2);
            for (size_t k = 1; k < frames.size(); k++) {
                const uint64_t gap = commands[3 * k + 1] - commands[3 * k - 2];
                EXPECT_NEAR(static_cast<double>(gap), 20e6, 1e6) << "frame " << k;
            }
            const auto& hand = trace.changes.at("servo_" + pin);
            for (size_t k = 0; k < frames.size(); k++) {
                const uint64_t at = replies[3 * k + 1];
                uint64_t held = 0;
                for (const auto& [t, position] : hand) {
                    if (t > at) break;
                    held = position;
                }
                const uint32_t width = frames[k][ch];
                EXPECT_LE(width > held ? width - held : held - width, c.tolerance) << "frame " << k;
            }
        }
    }
}

// Frames that come after their time on the grid (the reading is longer than the period) are
// captured at once, one warning says so, and once the reading is quick again the capture is back
// on its grid: no frame is dropped or taken twice.
TEST_F(Modes, PeriodicCaptureThatFallsBehindWarnsOnceAndCatchesUp) {
    std::string hand;
    for (int frame = 0; frame < 2; frame++) {
        hand += "[Frame " + std::to_string(frame) + "]\n";
        for (int ch = 0; ch < 32; ch++) hand += "channel" + std::to_string(ch) + (frame == 0 ? " = 3900\n" : " = 500\n");
    }
    std::ofstream(dir.path / "slow.frm") << hand;
    RunResult run = run_sim(dir.path, "0 late.frm -OW -RT -NM -t 10 -CH ffffffff --sim-hand=slow.frm,300 "
                                      "--sim-keys='2046:ESC' 2>err.txt");
    const std::string warning =
        "WARNING: [Frame 1] is 3 ms late: reading the servos takes 13 ms, the period is 10 ms; "
        "frames that come late are written late\n";
    EXPECT_EQ(read_file(dir.path / "err.txt"), warning);
    EXPECT_NE(run.out.find("Start Frame number : 0\n" + warning + "Closing RCSERVO lib......done\n"), std::string::npos)
        << run.out;
    const auto frames = frame_widths(read_file(dir.path / "late.frm"));
    EXPECT_NEAR(static_cast<double>(frames.size()), 200, 1);
    EXPECT_GT(frames.front()[31], 3800u);  // the hand has begun to move
    EXPECT_NEAR(frames.back()[31], 500, 2);
}

// A recording made of the sway example by the gliding hand replays at the recorded speed with
// -RT -t 20 and as smoothly as the hand moved: the widths step by a few microseconds a period.
TEST_F(Modes, ADenseRecordingReplaysSmoothlyAtItsSpeed) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / "sway.frm", dir.path / "sway.frm");
    run_sim(dir.path, "0 rec.frm -OW -RT -NM -t 20 -CH ff --sim-hand=sway.frm,1000 --sim-keys='4046:ESC'");
    const size_t recorded = frame_widths(read_file(dir.path / "rec.frm")).size();
    EXPECT_NEAR(static_cast<double>(recorded), 200, 1);
    RunResult run = run_sim(dir.path, "1 rec.frm -RT -t 20 -CH ff --sim-trace=replay.vcd --sim-keys='60000:ESC'");
    EXPECT_NE(run.out.find("Finish the replay process.\n"), std::string::npos) << run.out;
    const Trace trace = read_trace(dir.path / "replay.vcd");
    const auto sway = frame_widths(read_file(dir.path / "sway.frm"));
    for (int ch = 0; ch < 8; ch++) {
        const std::string pin = "S" + std::to_string(ch + 1);
        SCOPED_TRACE(pin);
        // The play pulses: the longest run of servo pulses one period apart.
        std::vector<std::pair<uint64_t, uint64_t>> pulses;  // rise, width
        for (const auto& [rise, fall] : pin_pulses(trace, pin)) {
            if (fall - rise > 300000) pulses.emplace_back(rise, fall - rise);  // not a command pulse
        }
        size_t best = 0;
        size_t best_length = 0;
        for (size_t i = 0, start = 0; i < pulses.size(); i++) {
            const bool next = i + 1 < pulses.size() && pulses[i + 1].first - pulses[i].first < 20100000 &&
                              pulses[i + 1].first - pulses[i].first > 19900000;
            if (i - start + 1 > best_length) {
                best = start;
                best_length = i - start + 1;
            }
            if (!next) start = i + 1;
        }
        // Every frame's move lasts one period; the first move goes from the pose read at the start.
        EXPECT_NEAR(static_cast<double>(best_length), static_cast<double>(recorded), 8);
        const double span = static_cast<double>(pulses[best + best_length - 1].first - pulses[best].first);
        EXPECT_NEAR(span, static_cast<double>(recorded) * 20e6, 0.02 * static_cast<double>(recorded) * 20e6);
        uint64_t largest = 0;
        for (size_t i = best + 2; i + 1 < best + best_length; i++) {
            const uint64_t a = pulses[i].second;
            const uint64_t b = pulses[i + 1].second;
            largest = std::max(largest, a > b ? a - b : b - a);
        }
        // The hand's own step in one period (it glides from frame to frame in 1000 ms), plus the
        // reading's own 1 us either way.
        uint64_t hand_step = 0;
        for (size_t f = 0; f + 1 < sway.size(); f++) {
            const uint64_t a = sway[f][ch];
            const uint64_t b = sway[f + 1][ch];
            hand_step = std::max(hand_step, ((a > b ? a - b : b - a) * 20 + 999) / 1000);
        }
        EXPECT_LE(largest, (hand_step + 2) * 1000);
    }
}

TEST_F(Modes, CaptureReportsAServoThatDoesNotAnswer) {
    RunResult run = capture("--sim-fault=2:no-reply --sim-keys='100:SPACE 200:ESC'");
    EXPECT_NE(run.out.find("ERROR: fail to read the position of channel 2 (PIN S3) !\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.path / "cap.frm"), frame_block(5, {1000, 1200, 0, 2100}));
}

// A captured file replays to the captured poses: every frame is played when the servos have
// feedback; without it the servos jump to the first frame and move to the others.
TEST_F(Modes, ReplayDrivesTheServosThroughTheCapturedFrames) {
    capture("--sim-keys='100:SPACE 500:SPACE 900:ESC'");

    RunResult run = run_sim(dir.path, "1 cap.frm -CH f -t 500 --sim-trace=replay.vcd "
                                      "--sim-keys='100:SPACE 2000:SPACE 4000:SPACE'");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("...success\nPlaying [Frame 5]......finish\n"
                           "press any key to continue [ESC to quit]\n\n"
                           "Playing [Frame 6]......finish\n"),
              std::string::npos);
    std::map<std::string, int> at_end = last_positions(dir.path / "replay.vcd");
    const std::map<std::string, int> frame6 = {{"S1", 1600}, {"S2", 900}, {"S3", 1500}, {"S4", 700}};
    for (const auto& [pin, width] : frame6) EXPECT_NEAR(at_end[pin], width, 2) << pin;

    run = run_sim(dir.path, "1 cap.frm -CH f -SV DEFAULT_NOFB -RT");
    EXPECT_NE(run.out.find("...success\nMove to Home : [Frame 5]......finish\n"
                           "Playing [Frame 6]......finish\npress ESC to quit\n\n"
                           "Finish the replay process.\n"),
              std::string::npos);
}

// A failed reading is said where it is seen, on standard error and in the log as well: the frame
// stores 0 for that channel.
TEST_F(Modes, AFailedReadingReachesStandardErrorAndTheLog) {
    RunResult run = capture("--sim-fault=2:no-reply --sim-keys='100:SPACE 900:ESC' 2>err.txt");
    const std::string line = "ERROR: fail to read the position of channel 2 (PIN S3) !\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.path / "err.txt"), line);
    EXPECT_EQ(log_messages(dir.path / "zentrak.log"), line);
}

// Whatever stands in the log's place and cannot be one is said on the console and standard error,
// with why, and the run goes on without the log, its diagnostics on standard error; nothing it
// names is written or waited for.
TEST_F(Modes, TheLogIsOpenedOnlyAsARegularFile) {
    std::ofstream(dir.path / "victim") << "precious\n";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;  // puts it in the log's place in the folder
        fs::path folder;
        const char* reason;
    } cases[] = {
        {"symlink", [](const fs::path& log) { fs::create_symlink("victim", log); }, dir.path,
         "it is a symbolic link"},
        {"FIFO", [](const fs::path& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, dir.path, "it is a FIFO"},
        {"directory", [](const fs::path& log) { fs::create_directory(log); }, dir.path, "it is a directory"},
        {"unwritable folder", [](const fs::path&) {}, "/proc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path / "zentrak.log");
        c.make(c.folder / "zentrak.log");
        RunResult run = run_shell("cd " + quote(c.folder) + " && timeout 60 " + program(KELVRA_SIM) + " 1 " +
                                  quote(dir.path / "none.frm") + " </dev/null 2>" + quote(dir.path / "err.txt"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("WARNING: can't open zentrak.log for logging error messages!\nOpen frm file fail\n", 0),
                  0u)
            << run.out;
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_EQ(err.rfind("WARNING: can't open zentrak.log for logging error messages!\n"
                            "WARNING: zentrak.log: " + std::string(c.reason),
                            0),
                  0u)
            << err;
        EXPECT_NE(err.find("; the run goes on without the log\nERROR: cannot open "), std::string::npos) << err;
        EXPECT_EQ(read_file(dir.path / "victim"), "precious\n");
    }
}

// Two runs in one folder: the second, even one refused at once, appends to the log the first
// still writes, so both keep every message, whole and in order.
TEST_F(Modes, TwoRunsAtOnceKeepBothRunsMessages) {
    std::ofstream(dir.path / "far.frm") << "[Frame 1]\nchannel0 = 9000\n[Frame 2]\nchannel0 = 9500\n";
    SimProcess first(dir.path, {"1", "far.frm", "-CH", "1", "-SV", "DEFAULT_NOFB", "-t", "60000", "--sim-realtime",
                                "--sim-keys=3600000:ESC"});
    ASSERT_TRUE(first.read_until("Playing [Frame 2]...")) << first.out();
    std::string early;  // the log once the first run has begun its move
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string moving = "set_playmode_pulses2() receives width";
    while ((early = read_file(dir.path / "zentrak.log")).find(moving) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(early.find("WARNING: moving to [Frame 2]: PIN S1 gets no pulses"), std::string::npos) << early;
    RunResult second = run_sim(dir.path, "1 none.frm 2>/dev/null");
    EXPECT_EQ(second.status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(first.pid(), SIGINT), 0);
    EXPECT_EQ(first.finish(), 0);
    const std::string log = read_file(dir.path / "zentrak.log");
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_EQ(log.rfind(early, 0), 0u) << log;  // the first run's early messages, as they were
    EXPECT_EQ(log_runs(dir.path / "zentrak.log"), 2);
    const size_t refused = log.find("ERROR: cannot open none.frm: No such file or directory\n");
    const size_t counted = log.find("REPEATED ");  // the first run's, at the end of its move
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_NE(counted, std::string::npos) << log;
    EXPECT_LT(refused, counted) << log;
}

// A long move with every width out of range: each channel is named once a move, with a count at
// its end, not at every update of the engine.
TEST_F(Modes, ALongMoveOutOfRangeLogsEachChannelOnce) {
    std::string frames;
    for (int frame = 1; frame <= 2; frame++) {
        frames += "[Frame " + std::to_string(frame) + "]\n";
        for (int channel = 0; channel < 32; channel++)
            frames += "channel" + std::to_string(channel) + " = " + std::to_string(8000 + frame * 100) + "\n";
    }
    std::ofstream(dir.path / "big.frm") << frames;
    RunResult run = run_sim(dir.path, "1 big.frm -CH ffffffff -SV DEFAULT_NOFB -RT -t 2000 2>/dev/null");
    EXPECT_NE(run.out.find("Playing [Frame 2]......finish\n"), std::string::npos) << run.out;
    const std::string log = read_file(dir.path / "zentrak.log");
    EXPECT_LT(log.size(), 64u * 1024);
    for (int channel = 0; channel < 32; channel++) {
        SCOPED_TRACE(channel);
        const std::string named = " out of range for channel " + std::to_string(channel) + "!\n";
        size_t lines = 0;
        for (size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1)) lines++;
        // The pose held at home, the move's first update, and the move's count with its last.
        EXPECT_EQ(lines, 3u);
        EXPECT_NE(log.find(" more times in this move, the last: WARNING: set_playmode_pulses() receives width 8200" +
                           named),
                  std::string::npos);
    }
}

// A servo that does not answer when replay engages is not driven; the console text stays as it
// is and the reason goes to standard error and the log.
TEST_F(Modes, ReplaySaysWhichServoIsNotDriven) {
    capture("--sim-keys='100:SPACE 900:ESC'");
    RunResult run = run_sim(dir.path, "1 cap.frm -CH f --sim-fault=2:no-reply --sim-keys='100:ESC' 2>err.txt");
    EXPECT_NE(run.out.find("...success\nPlaying [Frame 5]......finish\n"), std::string::npos) << run.out;
    const std::string reason = "ERROR: the servo on PIN S3 did not answer; it is not driven\n";
    EXPECT_EQ(read_file(dir.path / "err.txt"), reason);
    EXPECT_NE(read_file(dir.path / "zentrak.log").find(reason), std::string::npos);
}

const std::vector<std::string> MINUTE_REPLAY = {"1", "two.frm", "-CH", "1", "-SV", "DEFAULT_NOFB", "-t", "60000",
                                               "--sim-trace=t.vcd", "--sim-keys=3600000:ESC"};
const char REPLAY_SHUT_DOWN[] =
    "Playing [Frame 2]......finish\npress any key to continue [ESC to quit]\n\n"
    "Finish the replay process.\nClosing RCSERVO lib......done\n";

// A signal that ends a run (a dropped session, Ctrl+C, a kill, Ctrl+\\) in the middle of a move
// ends the move at once and the run through its shut-down: whole pulses, the servo released.
TEST_F(Modes, EndingSignalsDuringAMoveEndTheReplayThroughItsShutDown) {
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    std::vector<std::string> args = MINUTE_REPLAY;
    args.push_back("--sim-realtime");  // the move takes its minute, so the signal falls inside it
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(dir.path / "t.vcd");
        SimProcess run(dir.path, args);
        ASSERT_TRUE(run.read_until("Playing [Frame 2]...")) << run.out();
        ASSERT_EQ(kill(run.pid(), sig), 0);
        EXPECT_EQ(run.finish(), 0);
        EXPECT_NE(run.out().find(REPLAY_SHUT_DOWN), std::string::npos) << run.out();
        expect_ends_released(dir.path / "t.vcd", "S1", 1000, 2000, 0, MINUTE_NS / 2);
    }
}

// Esc typed during a move ends it at the engine's next update, holding the pose reached, and then
// the replay; other keys typed during a move count for the waits after it, in their order.
TEST_F(Modes, KeysTypedDuringAMove) {
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES << "[Frame 3]\nchannel0 = 1500\n";
    RunResult run = run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 60000 --sim-trace=t.vcd "
                                      "--sim-keys='5000:ESC'");
    EXPECT_NE(run.out.find(REPLAY_SHUT_DOWN), std::string::npos) << run.out;
    expect_ends_released(dir.path / "t.vcd", "S1", 1000, 1100, 0, 5'100'000'000ull);

    // Space during the move to frame 2 answers the wait after it; Esc during the move to frame 3
    // ends that move and the replay.
    run = run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 2000 --sim-trace=t.vcd "
                            "--sim-keys='500:SPACE 3000:ESC'");
    EXPECT_NE(run.out.find("Playing [Frame 2]......finish\npress any key to continue [ESC to quit]\n\n"
                           "Playing [Frame 3]......finish\npress any key to continue [ESC to quit]\n\n"
                           "Finish the replay process.\n"),
              std::string::npos)
        << run.out;
    const int reached = last_positions(dir.path / "t.vcd")["S1"];
    EXPECT_GT(reached, 1500);
    EXPECT_LT(reached, 2000);

    // The end of the keys is no key: the move it falls in plays to its end.
    run = run_sim(dir.path, "1 two.frm -CH 1 -SV DEFAULT_NOFB -t 2000 -RT --sim-trace=t.vcd --sim-keys='100:X'");
    EXPECT_NE(run.out.find("Playing [Frame 2]......finish\npress ESC to quit\n\n"
                           "Playing [Frame 3]......finish\npress ESC to quit\n\nFinish"),
              std::string::npos)
        << run.out;
    EXPECT_NEAR(last_positions(dir.path / "t.vcd")["S1"], 1500, 20);  // still settling
}

// Time spent stopped counts as a pause: the move goes on from where it was, whether the stop
// was Ctrl+Z (then fg) or a SIGSTOP that no handler sees (a supervisor, a debugger). The move
// gains 1 us every 60 ms of real time, so the 3 s stop would be a 50 us step; a loaded machine may
// hold the process back for a few hundred ms between two periods, which the move rightly follows,
// so steps up to 10 us pass.
TEST_F(Modes, AStopAndContinueResumesTheMoveWhereItWas) {
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    std::vector<std::string> args = MINUTE_REPLAY;
    args.push_back("--sim-realtime");
    for (int stop : {SIGTSTP, SIGSTOP}) {
        SCOPED_TRACE(strsignal(stop));
        SimProcess run(dir.path, args, true, true);
        ASSERT_TRUE(run.read_until("Playing [Frame 2]...")) << run.out();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(kill(run.pid(), stop), 0);
        int status = 0;
        ASSERT_EQ(waitpid(run.pid(), &status, WUNTRACED), run.pid());
        ASSERT_TRUE(WIFSTOPPED(status));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(kill(run.pid(), SIGINT), 0);
        EXPECT_EQ(run.finish(), 0);
        const PinTrace trace = pin_trace(dir.path / "t.vcd", "S1");
        ASSERT_GT(trace.pulses.size(), 10u);
        uint64_t previous = 0;
        for (const auto& [rise, fall] : trace.pulses) {
            const uint64_t us = (fall - rise) / 1000;
            if (previous != 0) {
                EXPECT_LE(us > previous ? us - previous : previous - us, 10u) << "at " << rise << " ns";
            }
            previous = us;
        }
    }
}

// Output into a pipe whose reader has gone: the failed writes end the run through its shut-down
// instead of killing it with the servo driven.
TEST_F(Modes, ABrokenOutputPipeEndsTheReplayThroughItsShutDown) {
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    SimProcess run(dir.path, MINUTE_REPLAY, false);
    EXPECT_EQ(run.finish(), 0);
    expect_ends_released(dir.path / "t.vcd", "S1", 1000, 2000, 0, MINUTE_NS / 2);
    EXPECT_EQ(log_messages(dir.path / "zentrak.log"), "");
}

// A frame file that cannot be opened: the console's load error, and on standard error its name and
// why, also for a path too long to open.
TEST_F(Modes, ReplayOfAMissingFileShowsTheLoadError) {
    const std::string deep = std::string(300, 'd') + "/" + std::string(300, 'e') + "/two.frm";
    const struct {
        std::string name;
        std::string shown;  // as standard error names it
        const char* reason;  // in the words of the C library the program is linked with
    } cases[] = {{"none.frm", "none.frm", std::strerror(ENOENT)},
                 {deep, deep.substr(0, 100) + "..." + deep.substr(deep.size() - 100), std::strerror(ENAMETOOLONG)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        RunResult run = run_sim(dir.path, "1 " + c.name + " 2>err.txt");
        EXPECT_EQ(run.out.rfind("Open frm file fail\n\nPress any key to quit\n...fail to replay file : ", 0), 0u);
        EXPECT_EQ(read_file(dir.path / "err.txt"), "ERROR: cannot open " + c.shown + ": " + c.reason + "\n");
    }
}

// The example demo, played with a scripted keyboard, character for character.
TEST(Demo, TheWalkExamplePlaysItsCommands) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "walk") +
                                          " -t 10000 --sim-keys='100:A 2000:W 2550:SPACE 3000:SPACE 3200:S "
                                          "6000:F1 6450:PGDN 9000:S 9300:END 22000:A 24000:X 25000:ESC'");
    EXPECT_EQ(run.status, 0);
    std::string expected = read_file(fs::path(E2E_DIR) / "demo_walk.txt");
    const std::string mark = "@EXAMPLES@";
    expected.replace(expected.find(mark), mark.size(), EXAMPLES_DIR);
    EXPECT_EQ(run.out, expected);
}

// Page Up during a move goes back to the start of the previous move of the action, or restarts
// the first move; it never leaves the action. W plays frames 1 2 1 2 0, each move 400 ms from 1 s.
TEST(Demo, PageUpStepsBackToThePreviousMove) {
    struct Case {
        int pageUpMs;
        const char* frames;  // the frames W moves to, in order
    };
    const Case cases[] = {
        {1200, "1 1 2 1 2 0"},      // during the first move: it starts again
        {1600, "1 2 1 2 1 2 0"},    // during the second: back to the first
        {2800, "1 2 1 2 0 2 0"},    // during the last: back to the one before
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "walk") + " --sim-keys='100:A 1000:W " +
                                              std::to_string(c.pageUpMs) + ":PGUP 6000:ESC'");
        std::string frames;
        const std::string move = "Move to [Frame ";
        for (size_t at = run.out.find(move); at != std::string::npos; at = run.out.find(move, at + 1))
            frames += (frames.empty() ? "" : " ") + run.out.substr(at + move.size(), 1);
        // A engages the servos with the stand-up action, whose one move comes first.
        EXPECT_EQ(frames, std::string("0 ") + c.frames) << "Page Up at " << c.pageUpMs << " ms\n" << run.out;
    }
}

// A key that comes as one step of an action ends and the next starts is acted on at the next
// step, as one a little before or after it is. W moves at 1000, 1400, 1800, ... ms.
TEST(Demo, AKeyBetweenTwoStepsIsActedOn) {
    const struct {
        const char* key;
        const char* seen;
    } keys[] = {{"END", "Stop\n"}, {"S", "Playing command: sit down\n"}, {"SPACE", "Paused."}};
    for (const auto& k : keys) {
        for (int ms : {1790, 1800, 1805}) {
            SCOPED_TRACE(std::string(k.key) + " at " + std::to_string(ms));
            TempDir dir;
            RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "walk") +
                                                  " --sim-keys='100:A 1000:W " + std::to_string(ms) + ":" + k.key +
                                                  " 6000:ESC'");
            EXPECT_NE(run.out.find(k.seen), std::string::npos) << run.out;
        }
    }
}

// An offset that takes a frame's width below 0 is reported as the negative width it makes, with
// the frame's width and the offset, never as a wrapped 32-bit number.
TEST(Demo, AWidthThatAnOffsetTakesBelowZeroIsShownAsItIs) {
    const struct {
        const char* offset;
        const char* shown;
    } cases[] = {
        {"-3000", " = -1500 (the frame's 1500 and the offset -3000 of the offset file) is out of"},
        {"-99999999999", " = -2147482147 (the frame's 1500 and the offset -2147483647 of the offset file) is out of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        TempDir dir;
        fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
        std::string txt = read_file(dir.path / "walk" / "walk.txt");
        txt.replace(txt.find("CH1 = -20"), 9, std::string("CH1 = ") + c.offset);
        std::ofstream(dir.path / "walk" / "walk.txt") << txt;
        RunResult run = run_sim(dir.path, "2 walk --sim-keys='100:ESC' 2>err.txt");
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        EXPECT_EQ(err.find("42949"), std::string::npos) << err;
        EXPECT_EQ(run.out.find("42949"), std::string::npos) << run.out;
    }
}

// A command's name from the command file cannot steer the terminal: its control characters are
// shown as text.
TEST(Demo, ControlCharactersOfACommandNameAreShown) {
    TempDir dir;
    fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
    std::string cmd = read_file(dir.path / "walk" / "walk.cmd");
    cmd.replace(cmd.find("name = wave"), 11, "name = wave\x1b[2J\x1b]2:owned");
    std::ofstream(dir.path / "walk" / "walk.cmd") << cmd;
    RunResult run = run_sim(dir.path, "2 walk --sim-keys='100:ESC'");
    EXPECT_NE(run.out.find("(wave^[[2J^[]2:owned)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

// With the home frame taken from the servos' own positions, a servo that does not answer starts
// from the home frame's width instead of a failed reading, and the console names its pin.
TEST(Demo, AServoThatDoesNotAnswerStartsFromTheHomeFrame) {
    TempDir dir;
    fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
    std::string def = read_file(dir.path / "walk" / "walk.def");
    def.replace(def.find("homeframe = 0, true"), 19, "homeframe = 0, false");
    std::ofstream(dir.path / "walk" / "walk.def") << def;
    RunResult run = run_sim(dir.path, "2 walk --sim-fault=0:no-reply --sim-trace=demo.vcd "
                                      "--sim-keys='100:A 2000:ESC' 2>err.txt");
    EXPECT_NE(run.out.find("...WARNING: fail to read the position of PIN S1, it starts from the home frame!\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(dir.path / "zentrak.log").find("out of range"), std::string::npos);
    EXPECT_NE(read_file(dir.path / "err.txt").find("PIN S1"), std::string::npos);
    // The pose pulses on S1 (the command pulses of the reading and the release are shorter) all
    // hold the home width from the first on.
    PinTrace s1 = pin_trace(dir.path / "demo.vcd", "S1");
    std::vector<uint64_t> widths;
    for (const auto& [rise, fall] : s1.pulses)
        if (fall - rise > 500'000) widths.push_back((fall - rise) / 1000);
    ASSERT_GT(widths.size(), 50u);
    for (uint64_t w : widths) ASSERT_EQ(w, widths.front());
    EXPECT_NEAR(static_cast<double>(widths.front()), 1500.0, 100.0);
}

// Without a home frame, play starts from the positions read: a servo that does not answer is
// left limp, and the console and standard error say so.
TEST(Demo, AServoThatDoesNotAnswerWithoutAHomeFrameIsNamed) {
    TempDir dir;
    fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
    std::string def = read_file(dir.path / "walk" / "walk.def");
    def.erase(def.find("homeframe = 0, true"), 19);
    for (size_t at; (at = def.find("DEFAULT_NOFB")) != std::string::npos;) def.erase(at + 7, 5);
    std::ofstream(dir.path / "walk" / "walk.def") << def;
    RunResult run = run_sim(dir.path, "2 walk --sim-fault=S2:no-reply --sim-trace=demo.vcd "
                                      "--sim-keys='100:A 2000:ESC' 2>err.txt");
    EXPECT_NE(run.out.find("...WARNING: fail to read the position of PIN S2, it is left limp!\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(dir.path / "err.txt"), "WARNING: the servo on PIN S2 did not answer; it is left limp\n");
    for (const auto& [rise, fall] : pin_trace(dir.path / "demo.vcd", "S2").pulses)
        EXPECT_LT(fall - rise, 500'000u) << "a pose pulse at " << rise << " ns";
}

// A width the servo cannot take, written in a frame or reached through a trim, is named on the
// console and standard error at load, and on standard error again as a move to it starts.
TEST(Widths, OutOfTheServosRangeAreNamed) {
    TempDir dir;
    fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
    std::ofstream(dir.path / "walk" / "walk.txt") << "CH0 = 2600\n";  // 1500 + 2600 > 4000
    std::ofstream(dir.path / "big.frm") << "[Frame 1]\nchannel0 = 1000\n[Frame 2]\nchannel0 = 5000\n";
    const struct {
        const char* args;
        const char* atLoad;
        const char* atMove;
    } cases[] = {
        {"1 big.frm -CH 1 -SV DEFAULT_NOFB -RT",
         "WARNING: [Frame 2] channel 0 (PIN S1) = 5000 is out of the servo's range (350 to 4000 us); "
         "the servo gets no pulses there\n",
         "WARNING: moving to [Frame 2]: PIN S1 gets no pulses while its width is out of 350 to 4000 us "
         "(channel 0 = 5000)\n"},
        {"2 walk --sim-keys='100:A 3000:ESC'",
         "WARNING: [Frame 0] channel 0 (PIN S1) = 4100 is out of the servo's range (350 to 4000 us); "
         "the servo gets no pulses there\n",
         "WARNING: moving to [Frame 0]: PIN S1 gets no pulses while its width is out of 350 to 4000 us "
         "(channel 0 = 4100)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult run = run_sim(dir.path, std::string(c.args) + " 2>err.txt");
        EXPECT_NE(run.out.find(std::string("...success\n") + c.atLoad), std::string::npos) << run.out;
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_EQ(err.rfind(c.atLoad, 0), 0u) << err;
        EXPECT_NE(err.find(c.atMove), std::string::npos) << err;
    }
}

// After the idle time the servos get no more pulses; the next command engages them again.
TEST(Demo, IdleServosAreReleasedAndEngagedAgainByTheNextCommand) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "walk") +
                                          " -t 2000 --sim-trace=demo.vcd --sim-keys='100:A 6000:A 8000:ESC'");
    size_t inits = 0;
    for (size_t at = run.out.find("Playing init ACT"); at != std::string::npos; at = run.out.find("Playing init ACT", at + 1))
        inits++;
    EXPECT_EQ(inits, 2u);

    // Action 0 ends about 1 s in; the release falls 2 s later; A at 6 s engages again.
    const PinTrace s1 = pin_trace(dir.path / "demo.vcd", "S1");
    auto pulses_between = [&](uint64_t from_ms, uint64_t to_ms) {
        size_t n = 0;
        for (const auto& [rise, fall] : s1.pulses) n += rise >= from_ms * 1000000 && rise < to_ms * 1000000;
        return n;
    };
    EXPECT_GT(pulses_between(1000, 2500), 50u);
    EXPECT_EQ(pulses_between(3500, 6000), 0u);
    EXPECT_GT(pulses_between(6500, 7500), 30u);
}

// The servo report: the rows of the moves (move, servo, mark) a run writes with
// --sim-report.
struct ReportRow {
    int move;
    std::string servo;
    std::string mark;
    int time_ms;
    double commanded;
};

std::vector<ReportRow> report_rows(const fs::path& file) {
    std::vector<ReportRow> rows;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || line[0] != '|' || line[2] < '0' || line[2] > '9') continue;
        std::vector<std::string> cells;
        std::istringstream cells_in(line.substr(1));
        for (std::string cell; std::getline(cells_in, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        if (cells.size() == 9)
            rows.push_back({std::stoi(cells[0]), cells[3], cells[8], std::stoi(cells[2]), std::stod(cells[5])});
    }
    return rows;
}

// Moves between 1000 us and 2000 us: the model servo moves 1000 us in 300 ms,
// so a move in 100 ms leaves it far behind, one in 290 ms falls behind by a
// little more each frame, and one in 2000 ms keeps up. The replay starts at the
// first frame and its first move also takes the servo from wherever it stood
// limp, so only the two moves after it count.
TEST(Report, MarksTheMovesAServoCannotFollow) {
    const struct {
        const char* time_ms;
        const char* mark;  // of moves 2 and 3
    } cases[] = {
        {"100", "! misses its frame"},
        {"290", "! lags"},
        {"2000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time_ms);
        TempDir dir;
        std::ofstream(dir.path / "moves.frm")
            << TWO_FRAMES << "[Frame 3]\nchannel0 = 1000\n[Frame 4]\nchannel0 = 2000\n";
        RunResult run = run_sim(dir.path, std::string("1 moves.frm -CH 1 -SV DEFAULT_NOFB -RT -t ") + c.time_ms +
                                              " --sim-report=r.md --sim-keys='100:X 5000:X 10000:X'");
        ASSERT_EQ(run.status, 0) << run.out;
        const std::vector<ReportRow> rows = report_rows(dir.path / "r.md");
        ASSERT_EQ(rows.size(), 3u) << read_file(dir.path / "r.md");
        for (const ReportRow& row : rows) {
            EXPECT_EQ(row.servo, "S1");
            if (row.move > 1) {
                EXPECT_EQ(row.mark, c.mark) << "move " << row.move;
            }
        }
    }
}

// A definition that names its joints and gives one a range and a speed limit: the console names
// the channel that stretched a step, the report names the joints' pins, and the widths the walk
// takes past the range are brought into it, said once per move in the log.
TEST(Report, NamedJointsAndRanges) {
    TempDir dir;
    fs::copy(fs::path(EXAMPLES_DIR) / "walk", dir.path / "walk");
    std::ofstream(dir.path / "walk" / "walk.def", std::ios::app)
        << "\n[Names]\nCH0 = left hip\n[Limits]\nCH0 = 1400us..1600us, 300us/s\n";
    RunResult run = run_sim(dir.path, "2 walk --sim-report=r.md --sim-trace=t.vcd --sim-keys='500:A 2500:W 9000:ESC'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Move to [Frame 2]...limited to 667 ms by CH0 (left hip)..."), std::string::npos) << run.out;
    std::set<std::string> servos;
    for (const ReportRow& row : report_rows(dir.path / "r.md")) servos.insert(row.servo);
    EXPECT_TRUE(servos.count("S1 CH0 (left hip)") == 1 && servos.count("S2") == 1) << read_file(dir.path / "r.md");
    const std::string log = read_file(dir.path / "zentrak.log");
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("WARNING: width 1350 of channel 0 is outside its range 1400..1600 us; 1400 is sent\n"), 2u) << log;
    EXPECT_EQ(count("WARNING: width 1650 of channel 0 is outside its range 1400..1600 us; 1600 is sent\n"), 2u) << log;
    EXPECT_EQ(count("REPEATED"), 0u) << log;
}

// The glide example moves slowly enough for its servos everywhere; the report
// leaves the run's output and trace as they are without it.
TEST(Report, TheGlideExampleFlagsNothingAndChangesNothingElse) {
    TempDir dir;
    const std::string args = "2 " + quote(fs::path(EXAMPLES_DIR) / "glide") +
                             " --sim-keys='500:A 2500:W 6000:S 9000:F1 13000:ESC' --sim-trace=";
    RunResult plain = run_sim(dir.path, args + "plain.vcd");
    RunResult reported = run_sim(dir.path, args + "reported.vcd --sim-report=r.md");
    ASSERT_EQ(reported.status, 0);
    EXPECT_EQ(reported.out, plain.out);
    EXPECT_EQ(read_file(dir.path / "reported.vcd"), read_file(dir.path / "plain.vcd"));
    const std::vector<ReportRow> rows = report_rows(dir.path / "r.md");
    EXPECT_GT(rows.size(), 50u);
    for (const ReportRow& row : rows) EXPECT_EQ(row.mark, "") << "move " << row.move << " " << row.servo;
}

// The commanded width changes at the engine's updates whatever the servo type's period: a servo
// with pulses every 3.5 ms is commanded as fast as one with 20-ms pulses, and keeps up alike.
TEST(Report, ShortPeriodsAreMeasuredOverTheUpdates) {
    std::map<std::string, std::vector<ReportRow>> runs;
    for (const char* type : {"DEFAULT_NOFB", "TOWERPRO_MG995"}) {
        TempDir dir;
        std::ofstream(dir.path / "moves.frm")
            << TWO_FRAMES << "[Frame 3]\nchannel0 = 1000\n[Frame 4]\nchannel0 = 2000\n";
        RunResult run = run_sim(dir.path, std::string("1 moves.frm -CH 1 -SV ") + type +
                                              " -RT -t 1000 --sim-report=r.md --sim-keys='100:X 5000:X 10000:X'");
        ASSERT_EQ(run.status, 0) << run.out;
        runs[type] = report_rows(dir.path / "r.md");
        ASSERT_EQ(runs[type].size(), 3u) << read_file(dir.path / "r.md");
    }
    for (size_t i = 1; i < 3; ++i) {
        const ReportRow& slow = runs["DEFAULT_NOFB"][i];
        const ReportRow& fast = runs["TOWERPRO_MG995"][i];
        // 1000 us in 1000 ms: about 1000 us/s, in steps of 20 ms.
        EXPECT_NEAR(slow.commanded, 1000, 100) << "move " << slow.move;
        EXPECT_NEAR(fast.commanded, slow.commanded, 100) << "move " << fast.move;
        EXPECT_EQ(fast.mark, "") << "move " << fast.move;
    }
}

// A pause holds the pose: the pulse under way as it begins belongs to the move before, so the
// pause's rows show no commanded speed. Glide's sit-down ends with a 500-ms pause.
TEST(Report, APauseCommandsNoSpeed) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "glide") +
                                          " --sim-report=r.md --sim-keys='500:A 2500:S 6000:ESC'");
    ASSERT_EQ(run.status, 0);
    size_t pauses = 0;
    for (const ReportRow& row : report_rows(dir.path / "r.md")) {
        if (row.time_ms != 500) continue;
        EXPECT_EQ(row.commanded, 0) << "move " << row.move << " " << row.servo;
        ++pauses;
    }
    EXPECT_GT(pauses, 0u);
}

// Under -SP the console tells the time a pause really takes.
TEST(Report, TheConsoleShowsAPausesTimeUnderThePlaybackSpeed) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "2 " + quote(fs::path(EXAMPLES_DIR) / "glide") +
                                          " -SP 50 --sim-keys='500:A 3000:S 9000:ESC'");
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Pause 1000 ms..."), std::string::npos) << run.out;
}

// An output never replaces what the run reads or makes, the other output, or a file that is no
// previous output of its kind; it refuses at the start, saying why, and leaves the file as it was.
TEST(Report, OutputsRefuseThePathsTheyMustNotReplace) {
    const struct {
        const char* name;
        std::string args;
        const char* file;  // left as it was ("" for none)
        std::string why;
    } cases[] = {
        {"the same file twice", "1 two.frm --sim-report=same.out --sim-trace=same.out", "",
         "--sim-trace=same.out: it is also the report file"},
        {"the replayed frame file", "1 two.frm --sim-report=two.frm", "two.frm",
         "--sim-report=two.frm: it is a file of the run (two.frm)"},
        {"the captured frame file, before it exists", "0 cap.frm --sim-trace=./cap.frm", "",
         "--sim-trace=./cap.frm: it is a file of the run (cap.frm)"},
        {"the hand's frames", "0 cap.frm --sim-hand=two.frm,100 --sim-report=two.frm", "two.frm",
         "--sim-report=two.frm: it is a file of the run (two.frm)"},
        {"a demo's action file", "2 glide --sim-report=glide/glide.act", "glide/glide.act",
         "--sim-report=glide/glide.act: it exists and is no previous report file (its first line is not "
         "\"# Servo report\")"},
        {"a trace where a report was", "1 two.frm --sim-report=old.vcd", "old.vcd",
         "--sim-report=old.vcd: it exists and is no previous report file (its first line is not "
         "\"# Servo report\")"},
        {"a directory", "1 two.frm --sim-trace=glide", "", "--sim-trace=glide: it is no regular file or FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
        std::ofstream(dir.path / "old.vcd") << "$version kelvra-sim $end\n";
        fs::copy(fs::path(EXAMPLES_DIR) / "glide", dir.path / "glide");
        const std::string before = c.file[0] != '\0' ? read_file(dir.path / c.file) : "";
        RunResult run = run_sim(dir.path, c.args + " --sim-keys=100:ESC 2>err.txt");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(read_file(dir.path / "err.txt"), "kelvra-sim: " + c.why + " (see --sim-help)\n");
        if (c.file[0] != '\0') {
            EXPECT_EQ(read_file(dir.path / c.file), before);
        }
        EXPECT_FALSE(fs::exists(dir.path / "same.out"));
        EXPECT_FALSE(fs::exists(dir.path / "cap.frm"));
    }
}

// A previous report or trace is replaced, run after run; an empty file too.
TEST(Report, OutputsReplaceTheirOwnKind) {
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    std::ofstream(dir.path / "empty.md");
    for (const char* report : {"r.md", "r.md", "empty.md"}) {
        RunResult run = run_sim(dir.path, std::string("1 two.frm -CH 1 -RT --sim-trace=t.vcd --sim-report=") + report +
                                              " --sim-keys=3000:ESC 2>err.txt");
        EXPECT_EQ(run.status, 0) << read_file(dir.path / "err.txt");
        EXPECT_EQ(read_file(dir.path / report).rfind("# Servo report\n", 0), 0u);
        EXPECT_EQ(read_file(dir.path / "t.vcd").rfind("$version kelvra-sim $end\n", 0), 0u);
    }
}

// A FIFO is opened once, at the end, and gets the whole output; its reader is not left waiting.
TEST(Report, AFifoGetsTheOutputOnceAtTheEnd) {
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES;
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    RunResult run = run_shell("cd " + quote(dir.path) + " && (timeout 30 cat fifo > got.vcd & reader=$!; " +
                              "timeout 30 " + program(KELVRA_SIM) + " 1 two.frm -CH 1 -RT --sim-trace=fifo --sim-keys=3000:ESC " +
                              "</dev/null >/dev/null; echo sim $?; wait $reader; echo reader $?)");
    EXPECT_EQ(run.out, "sim 0\nreader 0\n");
    const std::string got = read_file(dir.path / "got.vcd");
    EXPECT_EQ(got.rfind("$version kelvra-sim $end\n", 0), 0u);
    EXPECT_NE(got.find("$enddefinitions"), std::string::npos);
}

// The motion scripts read every pulse of a pin with a short period: none is taken for a reply.
TEST(Report, TheMovesScriptReadsEveryPulseOfAShortPeriod) {
    TempDir dir;
    std::ofstream(dir.path / "two.frm") << TWO_FRAMES << "[Frame 3]\nchannel0 = 1000\n[Frame 4]\nchannel0 = 2000\n";
    ASSERT_EQ(run_sim(dir.path, "1 two.frm -CH 1 -SV TOWERPRO_MG995 -RT -t 1000 --sim-trace=t.vcd "
                                "--sim-keys='100:X 5000:X 10000:X'")
                  .status,
              0);
    // Every rise on S1 after the dump of the initial values.
    RunResult rises = run_shell("cd " + quote(dir.path) +
                                " && awk '/^\\$end/ { go = 1 } go && $0 == \"1!\" { n++ } END { print n }' t.vcd");
    RunResult moves = run_shell("cd " + quote(dir.path) + " && bash " + quote(KELVRA_MOVES) + " t.vcd 1");
    ASSERT_NE(moves.out.find("pulses: "), std::string::npos) << moves.out;
    const long pulses = std::stol(moves.out.substr(moves.out.find("pulses: ") + 8));
    const long all = std::stol(rises.out);
    EXPECT_GT(all, 500);
    EXPECT_GE(pulses, all - 1) << moves.out;
}

TEST(Report, AReportFileThatCannotBeWrittenIsRefusedAtTheStart) {
    TempDir dir;
    RunResult run = run_sim(dir.path, "1 none.frm --sim-report=missing/r.md 2>err.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(dir.path / "err.txt"),
              "kelvra-sim: --sim-report=missing/r.md: cannot write the report "
              "file: No such file or directory "
              "(see --sim-help)\n");
}

}  // namespace
