// Opening and closing the servo library on the virtual board, its modes and the pulse trains of
// PWM mode, asserted on the pins' waveforms and the GPIO ports.
#include "tests/servo/servo_fixture.h"

namespace {

using Lifecycle = ServoBoard;

// GPIO ports as the library numbers them (0..3) and as the board inspects them.
constexpr uint16_t DATA[] = {0x78, 0x79, 0x7A, 0x7C};
// Entry i here is the direction port of the same GPIO port as DATA[i].
constexpr uint16_t DIR[] = {0x98, 0x99, 0x9A, 0x9C};

// A snapshot of all four ports, read through io_inpb just as the library reads them.
struct PortState {
    std::array<uint8_t, 4> dir;
    std::array<uint8_t, 4> data;  // as the data port reads: latch for outputs, line for inputs
};

PortState ports_now() {
    PortState s{};
    for (int i = 0; i < 4; ++i) {
        s.dir[i] = io_inpb(DIR[i]);
        s.data[i] = io_inpb(DATA[i]);
    }
    return s;
}

TEST_F(Lifecycle, OpeningAndClosingSaveAndRestoreTheUsedPinsOnly) {
    // Per port the used bits are 0x3C, 0x0F, 0xF0 and 0x81, so every port mixes used and unused
    // pins.
    const uint32_t used = 0x81F00F3Cu;
    for (int i = 0; i < 4; ++i) {
        // XOR with a per-port multiple gives each port its own pattern, so restoring a value to
        // the wrong port would show.
        io_outpb(DIR[i], 0xA5 ^ (0x11 * i));
        io_outpb(DATA[i], 0x3C ^ (0x22 * i));
    }
    const PortState before = ports_now();
    open_with(used, 0x00);
    for (int i = 0; i < 4; ++i) {
        const uint8_t u = static_cast<uint8_t>(used >> (8 * i));
        EXPECT_EQ(io_inpb(DIR[i]), before.dir[i] & ~u) << "port " << i;  // used pins: GPIO side input
    }
    // Meanwhile someone else turns every other pin around.
    for (int i = 0; i < 4; ++i) {
        const uint8_t u = static_cast<uint8_t>(used >> (8 * i));
        // The direction bits of used pins are kept as the library left them. Every unused pin's
        // direction is inverted from its original value.
        io_outpb(DIR[i], (io_inpb(DIR[i]) & u) | (~before.dir[i] & ~u));
        io_outpb(DATA[i], static_cast<uint8_t>(~before.data[i]));
    }
    const PortState meanwhile = ports_now();
    rcservo_Close();
    const PortState after = ports_now();
    for (int i = 0; i < 4; ++i) {
        const uint8_t u = static_cast<uint8_t>(used >> (8 * i));
        // Used pins must come back as they were before opening, and unused pins must keep the
        // changes made meanwhile. Closing therefore writes back only the used bits.
        EXPECT_EQ(after.dir[i], (before.dir[i] & u) | (meanwhile.dir[i] & ~u)) << "port " << i;
        EXPECT_EQ(after.data[i], (before.data[i] & u) | (meanwhile.data[i] & ~u)) << "port " << i;
    }
    EXPECT_EQ(sim_pci_peek(SIM_DEV_SB, 0xC8) & used, 0u);  // the pins are GPIO again
    EXPECT_FALSE(rcservo_InUse());
    EXPECT_FALSE(pwm_InUse());
}

TEST_F(Lifecycle, EachFeedbackServoGetsOneCommandPulseAtOpeningAndAtClosing) {
    struct Row {
        int channel;
        int type;
    };
    const Row rows[] = {{0, 0x00}, {1, 0x00}, {2, 0x11}, {3, 0x22}, {4, 0x31}, {5, 0x01}, {9, 0x14}, {26, 0x20}};
    uint32_t used = 0;
    for (const Row& r : rows) {
        // The library and the simulated servo get the same type, so the servo answers the command
        // pulses of that type.
        ASSERT_TRUE(rcservo_SetServo(r.channel, r.type));
        ASSERT_TRUE(simservo_set_type(r.channel, r.type));
        used |= 1u << r.channel;
    }
    const uint64_t t0 = sim_now_ns();
    ASSERT_TRUE(rcservo_Initialize(used));
    const uint64_t opened = sim_now_ns();
    EXPECT_EQ(RCSERVO_usedChannels, used);
    EXPECT_EQ(RCSERVO_operationMode, RCSERVO_MODE_CAPTURE);
    rcservo_Close();
    for (int pin = 0; pin < 32; ++pin) {
        SCOPED_TRACE(testing::Message() << "pin " << pin);
        const SVPARAM_t& p = *rcservo_GetServoParams(pin);
        // Only a used channel of the feedback kind expects command pulses. Types without feedback
        // and unused pins expect none.
        const bool feedback = (used & (1u << pin)) != 0 && p.kind == RCSERVO_KIND_FB;
        // The opening window and the closing window must each hold exactly one pulse for a
        // feedback servo, with the width of command 0.
        for (const auto& [from, to] : {std::pair{t0, opened}, std::pair{opened, sim_now_ns()}}) {
            const std::vector<Pulse> seen = pulses_on(pin, from, to);
            ASSERT_EQ(seen.size(), feedback ? 1u : 0u);
            if (feedback) {
                EXPECT_EQ(seen[0].width(), uint64_t{p.cmdPulse[0]} * US);
            }
        }
        // Two commands in total: one at opening and one at closing.
        EXPECT_EQ(simservo_commands(pin), feedback ? 2u : 0u);
    }
}

TEST_F(Lifecycle, OpeningWaitsTheLongestIdleAndLowTimesBeforeTheCommandPulses) {
    ASSERT_TRUE(rcservo_SetServo(0, 0x11));  // idle 3000, low 200
    ASSERT_TRUE(rcservo_SetServo(1, 0x10));  // idle 5000, low 500
    const uint64_t t0 = sim_now_ns();
    ASSERT_TRUE(rcservo_Initialize(0x3));
    for (int pin : {0, 1}) {
        const std::vector<Pulse> seen = pulses_on(pin, t0);
        ASSERT_FALSE(seen.empty());
        // The longest idle time (5000 us) plus the longest low time (500 us) gives 5500 us. Adding
        // both idle times would give 8000 us, which the upper bound excludes.
        EXPECT_GE(seen[0].rise - t0, 5500 * US);
        EXPECT_LT(seen[0].rise - t0, 6000 * US);  // not the sum of the idle times
    }
}

TEST_F(Lifecycle, SecondOpeningAndOpeningBesideThePwmDriverAreRefused) {
    open_with(0x3, 0x00);
    const uint64_t t = sim_now_ns();
    // While the library is open, a second opening fails first on the PWM driver it holds, and the
    // used mask stays 0x3.
    EXPECT_FALSE(rcservo_Initialize(0xFF));
    EXPECT_EQ(zkio_GetErrCode(), ERR_RCSERVO_PWMCONFLICT);
    EXPECT_STREQ(zkio_GetErrMsg(), "can't use RCSERVO & PWM lib at the same time");
    EXPECT_EQ(RCSERVO_usedChannels, 0x3u);
    for (int pin = 0; pin < 32; ++pin) EXPECT_TRUE(pulses_on(pin, t).empty()) << pin;

    pwm_Close();  // someone closes the driver under the open library
    EXPECT_FALSE(rcservo_Initialize(0xFF));
    EXPECT_EQ(zkio_GetErrCode(), ERR_RCSERVO_ALREADYOPEN);
    EXPECT_STREQ(zkio_GetErrMsg(), "RCSERVO lib was already opened");
    // Clearing the flag directly marks the library closed without calling rcservo_Close, since the
    // driver under it is already closed.
    RCSERVO_inUse = false;

    ASSERT_TRUE(pwm_Init2(0xFFFF, 1, 0));  // the driver used on its own
    // The PWM driver opened alone also blocks the library, and the library stays closed.
    EXPECT_FALSE(rcservo_Init(0x1));
    EXPECT_EQ(zkio_GetErrCode(), ERR_RCSERVO_PWMCONFLICT);
    EXPECT_FALSE(rcservo_InUse());
}

TEST_F(Lifecycle, TheChannelMaskIsCutToTheBoard) {
    fresh_board(100);  // 24 channels
    const uint64_t t0 = sim_now_ns();
    ASSERT_TRUE(rcservo_Initialize(0xFFFFFFFF));
    // On this 24-channel board the full mask is cut to its lower 24 bits, and only those pins get
    // a command pulse.
    EXPECT_EQ(RCSERVO_usedChannels, 0x00FFFFFFu);
    for (int pin = 0; pin < 32; ++pin) EXPECT_EQ(pulses_on(pin, t0).size(), pin < 24 ? 1u : 0u) << pin;
    for (int pin = 24; pin < 32; ++pin) EXPECT_EQ(RCSERVO_svParams[pin].kind, RCSERVO_KIND_NONE) << pin;
}

TEST_F(Lifecycle, OpeningGivesUnconfiguredChannelsTheDefaultTypeAndKeepsTheOthers) {
    ASSERT_TRUE(rcservo_SetServo(1, 0x22));
    ASSERT_TRUE(rcservo_Initialize(0x3));
    // Initialize gives unconfigured channel 0 a feedback type with a 20000 us period. Channel 1
    // keeps its set type with a 10000 us period.
    EXPECT_EQ(RCSERVO_svParams[0].kind, RCSERVO_KIND_FB);
    EXPECT_EQ(RCSERVO_svParams[0].period, 20000u);
    EXPECT_EQ(RCSERVO_svParams[1].period, 10000u);
    rcservo_Close();
    // Resetting the kind makes channel 0 unconfigured again, so Init can choose its default, which
    // is the kind without feedback.
    RCSERVO_svParams[0].kind = RCSERVO_KIND_NONE;
    ASSERT_TRUE(rcservo_Init(0x3));
    EXPECT_EQ(RCSERVO_svParams[0].kind, RCSERVO_KIND_NOFB);
    // Channel 1's own type survives the reopening, and its maxWidth is still 2450.
    EXPECT_EQ(RCSERVO_svParams[1].maxWidth, 2450u);
}

TEST_F(Lifecycle, CountedAndContinuousTrainsAreWholeAndStopOnAPeriodBoundary) {
    open_with(0x3, 0x31);  // servos without feedback: the opening sends nothing
    rcservo_EnterPWMMode();
    uint64_t t = sim_now_ns();
    ASSERT_TRUE(rcservo_SendPWM(0, 1000, 300, 5));
    // Right after the send, CheckPWM reports all 5 pulses still to come.
    EXPECT_EQ(rcservo_CheckPWM(0), 5u);
    EXPECT_FALSE(rcservo_IsPWMCompleted(0));
    while (!rcservo_IsPWMCompleted(0)) {
    }
    std::vector<Pulse> seen = pulses_on(0, t);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].width(), 300 * US);
        if (i > 0) {
            // Successive rises are exactly one 1000 us period apart.
            EXPECT_EQ(seen[i].rise - seen[i - 1].rise, 1000 * US);
        }
    }

    t = sim_now_ns();
    ASSERT_TRUE(rcservo_SendCPWM(1, 2000, 700));
    // A continuous train reports all ones as its remaining count.
    EXPECT_EQ(rcservo_CheckPWM(1), 0xFFFFFFFFu);
    sim_advance(9300 * US);  // into the high time of the fifth period
    const uint64_t stop_called = sim_now_ns();
    rcservo_StopPWM(1);
    EXPECT_TRUE(rcservo_IsPWMCompleted(1));
    // Stopping waits at most one 2000 us period. It ends on a boundary, so exactly five whole 700
    // us pulses appear and the pin is left low.
    EXPECT_LE(sim_now_ns() - stop_called, 2000 * US);
    seen = pulses_on(1, t);
    ASSERT_EQ(seen.size(), 5u);
    for (const Pulse& p : seen) EXPECT_EQ(p.width(), 700 * US);
    EXPECT_FALSE(sim_pin_level(1));

    // A new train cuts a long one to its current period first.
    ASSERT_TRUE(rcservo_SendPWM(0, 1000, 400, 0x0FFFFFFF));
    sim_advance(2500 * US);
    t = sim_now_ns();
    ASSERT_TRUE(rcservo_SendPWM(0, 1000, 200, 2));
    while (!rcservo_IsPWMCompleted(0)) {
    }
    // The long train's third period rose about 500 us before t, so the window starts there to
    // catch it. That pulse finishes at 400 us before the two new 200 us pulses.
    seen = pulses_on(0, t - 500 * US);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].width(), 400 * US);
    EXPECT_EQ(seen[1].width(), 200 * US);
    EXPECT_EQ(seen[2].width(), 200 * US);
}

TEST_F(Lifecycle, PulseTrainArgumentsAreChecked) {
    open_with(0x1, 0x31);
    rcservo_EnterPWMMode();
    // Each row holds the expected result, the error code and message, and the call to make.
    struct Row {
        bool ok;
        int error;
        const char* message;
        bool (*call)();
    };
    const Row rows[] = {
        {false, 430, "zero period or duty or count", [] { return rcservo_SendPWM(0, 0, 10, 1); }},
        {false, 430, "zero period or duty or count", [] { return rcservo_SendPWM(0, 100, 0, 1); }},
        {false, 430, "zero period or duty or count", [] { return rcservo_SendPWM(0, 100, 10, 0); }},
        {false, 430, "too large pulse count", [] { return rcservo_SendPWM(0, 100, 10, 0x10000000); }},
        {false, 430, "zero period or duty", [] { return rcservo_SendCPWM(0, 0, 10); }},
        {false, 430, "zero period or duty", [] { return rcservo_SendCPWM(0, 100, 0); }},
        {false, 311, "invalid pulse setting", [] { return rcservo_SendPWM(0, 100, 100, 3); }},
        {false, 311, "invalid pulse setting", [] { return rcservo_SendCPWM(0, 100, 200); }},
        {true, 0, "", [] { return rcservo_SendPWM(5, 100, 10, 3); }},  // not used: nothing sent
        {true, 0, "", [] { return rcservo_SendCPWM(-1, 100, 10); }},
    };
    const uint64_t t = sim_now_ns();
    for (const Row& r : rows) {
        // The error is cleared before each call, so a stale code or message from the previous row
        // cannot pass the check.
        err_SetMsg(0, "%s", "");
        EXPECT_EQ(r.call(), r.ok);
        EXPECT_EQ(zkio_GetErrCode(), r.error);
        EXPECT_STREQ(zkio_GetErrMsg(), r.message);
    }
    // Advancing 10 ms gives any accepted train time to show. None may appear, because unused
    // channels send nothing.
    sim_advance(10 * MS);
    for (int pin = 0; pin < 32; ++pin) EXPECT_TRUE(pulses_on(pin, t).empty()) << pin;
    EXPECT_EQ(rcservo_CheckPWM(5), 0u);
    EXPECT_TRUE(rcservo_IsPWMCompleted(5));
    EXPECT_EQ(rcservo_CheckPWM(32), 0u);
    // 0x0FFFFFFF is the largest count accepted, one below the refused 0x10000000.
    ASSERT_TRUE(rcservo_SendPWM(0, 100, 10, 0x0FFFFFFF));
    EXPECT_EQ(rcservo_CheckPWM(0), 0x0FFFFFFFu);
}

TEST_F(Lifecycle, LeavingPlayModeEndsEveryValidChannelOnAPeriodBoundary) {
    open_with(0x0F, 0x11);
    std::array<uint32_t, 32> home{};
    home.fill(1500);
    const uint64_t t = sim_now_ns();
    rcservo_EnterPlayMode_HOME(home.data());
    // With 8 ms periods starting at 0, 8 and 16 ms, the third period is running at 17.3 ms.
    // Leaving play mode lets it finish at 24 ms, so three whole pulses appear.
    sim_advance(17 * MS + 300 * US);
    rcservo_EnterCaptureMode();
    const uint64_t back = sim_now_ns();
    for (int pin = 0; pin < 4; ++pin) {
        const std::vector<Pulse> seen = pulses_on(pin, t);
        ASSERT_EQ(seen.size(), 3u) << pin;  // 8 ms periods: the one running at 17.3 ms ends
        for (const Pulse& p : seen) EXPECT_EQ(p.width(), 1500 * US);
        EXPECT_LE(seen.back().fall, back);
        // Capture mode returns no earlier than 10 us before the last period's end.
        EXPECT_GE(back, seen.back().rise + 8 * MS - 10 * US);
        expect_idle_channel(pin);
    }
    EXPECT_EQ(RCSERVO_operationMode, RCSERVO_MODE_CAPTURE);
}

TEST_F(Lifecycle, CommandPulsesOfCaptureMode) {
    open_with(0x3, 0x00);
    uint64_t t = sim_now_ns();
    // Command 3 is a 200 us pulse. Command 8 and the unused channel 2 produce no pulse.
    rcservo_SendCMD(1, 3);
    rcservo_SendCMD(1, 8);   // no such command
    rcservo_SendCMD(2, 0);   // not used
    std::vector<Pulse> seen = pulses_on(1, t);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].width(), 200 * US);
    EXPECT_TRUE(pulses_on(2, t).empty());
    std::array<uint32_t, 32> home{};
    home.fill(1500);
    rcservo_EnterPlayMode_HOME(home.data());
    t = sim_now_ns();
    rcservo_SendCMD(0, 0);  // play mode: nothing
    sim_advance(25 * MS);
    // In play mode SendCMD adds nothing, so channel 0 shows only its 1500 us play pulses.
    for (const Pulse& p : pulses_on(0, t)) EXPECT_EQ(p.width(), 1500 * US);
}

}  // namespace
