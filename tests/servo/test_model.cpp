// The servo models of the virtual board: motion, limpness, replies, faults, options and the hand.
#include "tests/servo/servo_fixture.h"

#include <sys/stat.h>

#include "sim/servo_hooks.h"

namespace {

using Model = ServoBoard;

std::string write_file(const char* name, const std::string& text) {
    const std::string path = std::string("/tmp/kelvra-servo-") + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

TEST_F(Model, APoweredServoMovesAtItsSpeedAndHolds) {
    open_with(0x1, 0x31);
    simservo_set_position(0, 1000);
    std::array<uint32_t, 32> home{};
    home.fill(2000);
    const uint64_t t = sim_now_ns();
    rcservo_EnterPlayMode_HOME(home.data());
    sim_advance_to(t + 150 * MS);
    EXPECT_NEAR(simservo_position(0), 1495, 10);  // 1000 us of width in 0.3 s, from the first pulse
    EXPECT_TRUE(simservo_powered(0));
    sim_advance_to(t + 400 * MS);
    EXPECT_EQ(simservo_position(0), 2000u);
    simservo_set_position(0, 1800);  // pushed while powered: it drives back
    sim_advance(100 * MS);
    EXPECT_EQ(simservo_position(0), 2000u);
    ASSERT_FALSE(simtrace_positions(0).empty());
    EXPECT_EQ(simtrace_positions(0).back().position_us, 2000u);
}

TEST_F(Model, WithoutPulsesTheServoGoesLimpAndStaysWherePut) {
    open_with(0x1, 0x31);
    std::array<uint32_t, 32> home{};
    home.fill(1200);
    rcservo_EnterPlayMode_HOME(home.data());
    sim_advance(500 * MS);
    rcservo_EnterCaptureMode();
    sim_advance(SIMSERVO_LIMP_NS);
    EXPECT_FALSE(simservo_powered(0));
    EXPECT_EQ(simservo_position(0), 1200u);
    simservo_set_position(0, 700);
    sim_advance(500 * MS);
    EXPECT_EQ(simservo_position(0), 700u);
}

TEST_F(Model, OnlyFeedbackServosAnswerAndOnlyOnAReleasedLine) {
    ASSERT_TRUE(simservo_set_type(1, 0x01));
    ASSERT_TRUE(rcservo_SetServo(1, 0x01));
    open_with(0x1, 0x00);
    ASSERT_TRUE(rcservo_Initialize(0x3) == false);  // already open
    EXPECT_EQ(simservo_commands(0), 1u);
    EXPECT_EQ(simservo_replies(0), 0u);  // the board held the line: the reply was lost
    ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, 0));
    rcservo_ReadPosition(0, 0);
    EXPECT_EQ(simservo_replies(0), 1u);
    // A feedback-less servo ignores short pulses, and the library does not ask it.
    EXPECT_EQ(simservo_commands(1), 0u);
    EXPECT_FALSE(simservo_set_type(2, 0x74));
    EXPECT_FALSE(simservo_set_type(32, 0x00));
}

TEST_F(Model, RepliesAreRepeatable) {
    std::array<std::vector<uint32_t>, 2> readings;
    for (auto& r : readings) {
        fresh_board(98);
        open_with(0x1, 0x00);
        simservo_set_fault(0, SimServoFault::jitter);
        ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, 0));
        for (int i = 0; i < 10; ++i) r.push_back(rcservo_ReadPosition(0, 0));
    }
    EXPECT_EQ(readings[0], readings[1]);
}

TEST_F(Model, Options) {
    struct Row {
        const char* arg;
        bool taken;
    };
    const Row rows[] = {
        {"--sim-servo=S3:kondo_krs786", true}, {"--sim-servo=4:0x31", true},  {"--sim-servo=5:none", true},
        {"--sim-servo=6:16", true},             {"--sim-fault=S1:no-reply", true},
        {"--sim-fault=7:stuck-high", true},     {"--sim-servo=33:DEFAULT", false}, {"--sim-servo=S0:DEFAULT", false},
        {"--sim-servo=1:NOPE", false},          {"--sim-servo=1:0x74", false},  {"--sim-servo=DEFAULT", false},
        {"--sim-fault=1:sometimes", false},     {"--sim-hand=/nonexistent/hand.frm", false},
        {"--sim-other=1", false},
    };
    for (const Row& r : rows) {
        std::string error;
        EXPECT_EQ(simservo_option(r.arg, &error), r.taken) << r.arg;
    }
    ASSERT_TRUE(rcservo_SetServo(2, 0x11));
    ASSERT_TRUE(rcservo_SetServo(3, 0x31));
    ASSERT_TRUE(rcservo_Initialize(0xFF));
    EXPECT_EQ(simservo_commands(2), 1u);   // KRS786: 50 us is a command
    EXPECT_EQ(simservo_commands(3), 0u);   // without feedback
    EXPECT_EQ(simservo_commands(5), 0u);   // no servo at all
    EXPECT_EQ(simservo_commands(6), 1u);   // 16 = 0x10, the family base
    EXPECT_TRUE(sim_pin_level(7) == false);  // stuck high, but the board drives it
    EXPECT_EQ(rcservo_ReadPosition(0, 0), RCSERVO_NOPOS);
    simservo_set_position(2, 2222);
    EXPECT_NEAR(rcservo_ReadPosition(2, 0), 2222, 2);
}

TEST_F(Model, TheHandPutsTheRobotInOneFramePerCapture) {
    const std::string path = write_file("hand.frm",
                                        "; two poses\n[Frame 0]\nchannel0 = 1100\nchannel1 = 1900\n\n"
                                        "[ frame 7 ]\nCH1=1300\n");
    std::string error;
    ASSERT_TRUE(simservo_set_hand(path.c_str(), &error)) << error;
    open_with(0x7, 0x00);
    std::array<uint32_t, 32> w{};
    rcservo_ReadPositions(0x7, 0, w.data());  // a capture: the first frame
    EXPECT_NEAR(w[0], 1100, 2);
    EXPECT_NEAR(w[1], 1900, 2);
    EXPECT_NEAR(w[2], 1500, 2);
    rcservo_ReadPositions(0x7, 0, w.data());  // at once again: the same capture
    EXPECT_NEAR(w[1], 1900, 2);
    EXPECT_EQ(simservo_hand_frames_used(), 1);
    sim_advance(SIMSERVO_CAPTURE_GAP_NS + MS);
    rcservo_ReadPositions(0x7, 0, w.data());
    EXPECT_NEAR(w[0], 1100, 2);  // width 0 in the frame: left where it was
    EXPECT_NEAR(w[1], 1300, 2);
    sim_advance(SIMSERVO_CAPTURE_GAP_NS + MS);
    rcservo_ReadPositions(0x7, 0, w.data());  // no frames left: the robot stays
    EXPECT_NEAR(w[1], 1300, 2);
    EXPECT_EQ(simservo_hand_frames_used(), 2);
    unlink(path.c_str());
}

TEST_F(Model, AMalformedHandFileIsRefused) {
    for (const char* text : {"channel0 = 1500\n", "[Pose 1]\n", "[Frame 1]\nchannel32 = 1\n", "[Frame 1]\nch1 = +5\n",
                             "[Frame 1]\nhello\n"}) {
        const std::string path = write_file("bad.frm", text);
        std::string error;
        EXPECT_FALSE(simservo_set_hand(path.c_str(), &error)) << text;
        EXPECT_EQ(error.rfind(path + ", line ", 0), 0u) << error;
        unlink(path.c_str());
    }
}

// The hand reads a frame file as replay does: past a byte-order mark, with CR LF or lone CR line
// ends; and periodic captures 20 ms apart each take the next frame.
TEST_F(Model, TheHandReadsEveryFrameFileReplayReadsAndKeepsUpWithPeriodicCapture) {
    for (const char* text : {"\xEF\xBB\xBF[Frame 0]\nchannel0 = 1100\n[Frame 1]\nchannel0 = 1300\n[Frame 2]\nch0 = 1700\n",
                             "[Frame 0]\rchannel0 = 1100\r\r[Frame 1]\rchannel0 = 1300\r[Frame 2]\rch0 = 1700",
                             "[Frame 0]\r\nchannel0 = 1100\r\n[Frame 1]\r\nchannel0 = 1300\r\n[Frame 2]\r\nch0 = 1700\r\n"}) {
        SCOPED_TRACE(text);
        SetUp();
        const std::string path = write_file("hand.frm", text);
        std::string error;
        ASSERT_TRUE(simservo_set_hand(path.c_str(), &error)) << error;
        open_with(0x1, 0x00);
        ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, RCSERVO_READ_FAST | RCSERVO_READ_DENOISE));
        for (uint32_t expected : {1100u, 1300u, 1700u}) {
            const uint64_t start = sim_now_ns();
            std::array<uint32_t, 32> w{};
            rcservo_ReadPositionsAtOnce(0x1, 0, w.data());
            EXPECT_NEAR(w[0], expected, 2);
            sim_advance_to(start + 20 * MS);
        }
        unlink(path.c_str());
        TearDown();
    }
}

// The model keeps one servo per pin: replies that rise and fall in the same nanosecond on several
// pins are each on their own line, at their own times. One GPIO write sends pins 0..3 and 5 the
// same command pulse, so their servos reply together; pin 5's servo sits elsewhere and falls later.
TEST_F(Model, RepliesThatCoincideOnSeveralPinsAreEachExact) {
    constexpr uint8_t pins = 0x2F;
    for (int pin : {0, 1, 2, 3}) simservo_set_position(pin, 1234);
    simservo_set_position(5, 2000);
    io_outpb(0x78, 0);
    io_outpb(0x98, pins);  // GPIO outputs, driven low
    const uint64_t t0 = sim_now_ns();
    io_outpb(0x78, pins);
    sim_advance(50 * US);
    io_outpb(0x78, 0);
    io_outpb(0x98, 0);  // every line released by one write
    const uint64_t reply_ns = (1234 - 25) * US + 4500;  // the DEFAULT type's encoding
    // The lines as a read of the port sees them, around the common fall.
    const uint64_t fall = pulses_on(0, t0).at(0).fall + 200 * US + reply_ns;
    sim_advance_to(fall - 1);
    for (int pin : {0, 1, 2, 3, 5}) EXPECT_TRUE(sim_pin_level(pin)) << pin;
    sim_advance_to(fall);
    for (int pin : {0, 1, 2, 3}) EXPECT_FALSE(sim_pin_level(pin)) << pin;
    EXPECT_TRUE(sim_pin_level(5));
    sim_advance(5 * MS);
    std::vector<Pulse> first;
    for (int pin : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(pin);
        const std::vector<Pulse> seen = pulses_on(pin, t0);
        ASSERT_GE(seen.size(), 2u);  // the command, the reply (then the line let go high)
        EXPECT_EQ(seen[0].width(), 50 * US + 500);  // from the high write to the low write
        EXPECT_EQ(simservo_commands(pin), 1u);
        EXPECT_EQ(simservo_replies(pin), 1u);
        if (!first.empty()) {
            EXPECT_EQ(seen[0].rise, first[0].rise);
            EXPECT_EQ(seen[1].rise, first[1].rise);
        }
        EXPECT_EQ(seen[1].width(), pin == 5 ? (2000 - 25) * US + 4500 : reply_ns);
        if (first.empty()) first = seen;
    }
    EXPECT_EQ(first[1].fall, fall);
    EXPECT_TRUE(pulses_on(4, t0).empty());
}

// The gliding hand: the first frame at the first reply, each next frame one glide time later, an
// even move in between, the last frame held; a width of 0 leaves the pin alone.
TEST_F(Model, TheGlidingHandMovesTheLimpRobotFromFrameToFrame) {
    const std::string path = write_file("glide.frm",
                                        "[Frame 0]\nchannel0 = 1000\nchannel1 = 2000\nchannel2 = 1700\n"
                                        "[Frame 1]\nchannel0 = 2000\nchannel1 = 1000\n"
                                        "[Frame 2]\nchannel0 = 1500\nchannel1 = 1000\nchannel2 = 900\n");
    std::string error;
    ASSERT_TRUE(simservo_set_hand(path.c_str(), &error, 1000)) << error;
    open_with(0x7, 0x00);
    ASSERT_TRUE(rcservo_SetServoType(0, RCSERVO_KIND_FB, RCSERVO_READ_FAST));
    // The hand acts on a reply, which begins a fixed time after the reading does.
    const uint64_t called = sim_now_ns();
    rcservo_ReadPosition(0, 0);
    const uint64_t start = simtrace_positions(0).back().t_ns;
    const uint64_t lead = start - called;
    EXPECT_EQ(simservo_position(0), 1000u);
    EXPECT_EQ(simservo_position(1), 2000u);
    EXPECT_EQ(simservo_position(2), 1700u);
    const struct {
        uint64_t at_ms;
        uint32_t s1, s2, s3;
    } rows[] = {
        {250, 1250, 1750, 1700}, {500, 1500, 1500, 1700}, {1000, 2000, 1000, 1700},
        {1500, 1750, 1000, 1700}, {2000, 1500, 1000, 900}, {5000, 1500, 1000, 900},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at_ms);
        sim_advance_to(start + row.at_ms * MS - lead);
        rcservo_ReadPosition(0, 0);
        EXPECT_EQ(simservo_position(0), row.s1);
        EXPECT_EQ(simservo_position(1), row.s2);
        EXPECT_EQ(simservo_position(2), row.s3);
    }
    EXPECT_EQ(simservo_hand_frames_used(), 3);
    unlink(path.c_str());
}

// The hand reads only a regular file, and says why it cannot in one line.
TEST_F(Model, TheHandReadsOnlyARegularFile) {
    const std::string fifo = "/tmp/kelvra-servo-" + std::to_string(getpid()) + "-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } rows[] = {
        {"/nonexistent/hand.frm", "No such file or directory"},
        {"/tmp", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(simservo_set_hand(row.path.c_str(), &error)) << row.path;
        EXPECT_EQ(error, "cannot read " + row.path + ": " + row.reason);
    }
    unlink(fifo.c_str());
    std::string error;
    EXPECT_FALSE(simservo_option("--sim-hand=/tmp,0", &error));
    EXPECT_EQ(error, "the glide time must be 1 ms or more");
    const std::string path = write_file("my,poses.frm", "[Frame 0]\nchannel0 = 1100\n");
    EXPECT_TRUE(simservo_option(("--sim-hand=" + path).c_str(), &error)) << error;
    EXPECT_TRUE(simservo_option(("--sim-hand=" + path + ",250").c_str(), &error)) << error;
    unlink(path.c_str());
}

TEST(ServoTypes, TheModelKnowsTheCatalogueNames) {
    EXPECT_EQ(simservo_type_by_name("hitec_hsr8498")->code, 0x22);
    EXPECT_EQ(simservo_type_by_name("GWS_MICRO")->code, 0x73);
    EXPECT_EQ(simservo_type_by_name("KONDO"), nullptr);
    EXPECT_FALSE(simservo_type_by_code(0x20)->name != nullptr);
    EXPECT_TRUE(simservo_type_by_code(0x14)->feedback);
    EXPECT_FALSE(simservo_type_by_code(0x52)->feedback);
}

}  // namespace
