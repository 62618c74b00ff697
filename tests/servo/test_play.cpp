// The play engine on the virtual board: motions interpolated frame by frame and sent on period
// boundaries, pause, resume and stop, refused widths, and the entries into play mode.
#include "tests/servo/servo_fixture.h"

namespace {

// Tests the play engine against the virtual board, where virtual time moves only as the engine
// touches the port or a test calls sim_advance.
class Play : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        // From the 100-frames-per-second row of FrameRateBounds, this gives a 10 ms frame
        // interval, which the tests rely on when they expect the first frame 10 ms after a motion
        // starts.
        rcservo_SetFPS(100);
    }

    // Opens channels 0..n-1 with the given types and holds them at a home width.
    void play_home(const std::vector<int>& types, uint32_t home_width) {
        // Bit ch stands for channel ch, so types holds at most 32 entries; after play mode is
        // entered, the valid channels must equal this mask exactly.
        uint32_t mask = 0;
        for (size_t ch = 0; ch < types.size(); ++ch) {
            ASSERT_TRUE(rcservo_SetServo(static_cast<int>(ch), types[ch]));
            ASSERT_TRUE(simservo_set_type(static_cast<int>(ch), types[ch]));
            mask |= 1u << ch;
        }
        ASSERT_TRUE(rcservo_Initialize(mask));
        std::array<uint32_t, 32> home{};
        home.fill(home_width);
        // The HOME entry reads nothing from the servos (PlayModeWithoutFeedbackAndHomePose checks
        // this), so every opened channel starts at home_width.
        rcservo_EnterPlayMode_HOME(home.data());
        ASSERT_EQ(RCSERVO_validChannels, mask);
    }

    // All 32 entries get the width, including channels that were never opened.
    static std::array<uint32_t, 32> pose(uint32_t width) {
        std::array<uint32_t, 32> p{};
        p.fill(width);
        return p;
    }

    // Plays the current motion until `until_ns`, or to its end.
    static int32_t play_until(uint64_t until_ns) {
        // Starting from the current state means a deadline already past returns that state without
        // a call. The empty loop never advances the clock itself; it depends on each playing call
        // spending virtual time on port accesses.
        int32_t state = RCSERVO_playState;
        while (sim_now_ns() < until_ns && (state = rcservo_PlayAction()) == RCSERVO_ACTION_PLAYING) {
        }
        return state;
    }

    // Periods are stored in microseconds; times 1000 gives nanoseconds to compare with sim_now_ns.
    static uint32_t longest_period_ns(size_t channels) {
        uint32_t longest = 0;
        for (size_t ch = 0; ch < channels; ++ch) {
            longest = std::max(longest, rcservo_GetServoParams(static_cast<int>(ch))->period);
        }
        return longest * 1000;
    }
};

TEST_F(Play, MoveToSendsTheInterpolatedWidthsInWholePulsesAndEndsOnTime) {
    const std::vector<std::vector<int>> setups = {{0x00, 0x00}, {0x11, 0x11}, {0x00, 0x11, 0x22, 0x31}};
    for (const std::vector<int>& types : setups) {
        SCOPED_TRACE(testing::Message() << types.size() << " channels, first type " << types[0]);
        fresh_board(98);
        rcservo_SetFPS(100);
        play_home(types, 1000);
        // 30 ms lets the home pose go out as whole pulses before the motion starts.
        sim_advance(30 * MS);
        const uint64_t start = sim_now_ns();
        const std::array<uint32_t, 32> target = pose(2000);
        rcservo_MoveTo(target.data(), 1000);
        // MoveTo returns only when the motion is done, so the clock now marks its end.
        const uint64_t done = sim_now_ns();
        const uint64_t planned_end = start + 1000 * MS;
        EXPECT_GE(done + MS, planned_end);
        // The end may come up to one longest period late, because the last pose waits for the
        // periods in progress to end; the extra millisecond is slack.
        EXPECT_LE(done, planned_end + longest_period_ns(types.size()) + MS);
        sim_advance(30 * MS);  // the final pose goes out

        for (size_t ch = 0; ch < types.size(); ++ch) {
            SCOPED_TRACE(testing::Message() << "channel " << ch);
            // From the last pulse of the home pose on: the updates are the runs that follow it.
            const std::vector<Pulse> runs = expect_whole_pulses(static_cast<int>(ch), start - 20 * MS);
            ASSERT_GT(runs.size(), 20u);
            EXPECT_EQ(runs.front().width(), 1000 * US);
            const std::vector<Pulse> updates(runs.begin() + 1, runs.end());
            EXPECT_GE(updates.front().rise, start + 10 * MS - MS);  // the first frame is due after 10 ms
            for (const Pulse& u : updates) {
                // Clamping at 1000 ms means any update rising after the planned end is expected at
                // the target. For example, a rise 333 ms in gives interpolate(1000, 2000, 1000,
                // 333) = 1333 us, within 2 us.
                const uint64_t elapsed_ms = std::min<uint64_t>((u.rise - start) / MS, 1000);
                const uint64_t expected_us = interpolate(1000, 2000, 1000, static_cast<uint32_t>(elapsed_ms));
                EXPECT_NEAR(static_cast<double>(u.width() / US), static_cast<double>(expected_us), 2.0)
                    << "update at " << (u.rise - start) / 1000 << " us";
            }
            EXPECT_EQ(updates.back().width(), 2000 * US);
            // Updates follow the frame interval; each waits for the periods to end, no more.
            for (size_t i = 1; i < updates.size(); ++i) {
                // Consecutive updates are at most one frame apart plus two of the longest periods,
                // one for each update's wait.
                EXPECT_LE(updates[i].rise - updates[i - 1].rise, 10 * MS + 2 * longest_period_ns(types.size()));
            }
        }
        EXPECT_EQ(RCSERVO_playState, RCSERVO_ACTION_FINISHED);
    }
}

// Each row is start, target, duration, elapsed and result, in microseconds and milliseconds. A
// zero duration gives the target. In the 686 to 1880 row, half of 1194 is 597, so 1283. In the
// last row, exact math gives just under 1499.9999, and the expected value is that number
// truncated. Only a product kept wider than 32 bits can yield it.
TEST_F(Play, InterpolationExamples) {
    const struct {
        uint32_t a, b, total, elapsed, expected;
    } cases[] = {
        {1000, 2000, 1000, 333, 1333},
        {2000, 1000, 1000, 333, 1667},
        {1000, 2000, 0, 0, 2000},
        {1500, 1500, 700, 699, 1500},
        // Moves and pauses of an hour and more hold and move as short ones do.
        {1880, 1880, 3600000, 1800000, 1880},
        {686, 1880, 3600000, 1800000, 1283},
        {1000, 2000, 2300000, 1150000, 1500},
        {2600, 2600, 0xFFFFFFFF, 0xFFFFFFFE, 2600},
        {500, 2500, 0xFFFFFFFF, 0x7FFFFFFF, 1499},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interpolate(c.a, c.b, c.total, c.elapsed), c.expected)
            << c.a << " to " << c.b << " at " << c.elapsed << " of " << c.total;
}

TEST_F(Play, PauseAndResumeShiftTheEndByThePause) {
    play_home({0x11, 0x11}, 1000);
    const uint64_t start = sim_now_ns();
    const std::array<uint32_t, 32> target = pose(2000);
    rcservo_SetAction(target.data(), 1000);
    ASSERT_EQ(play_until(start + 400 * MS), RCSERVO_ACTION_PLAYING);
    rcservo_PauseAction();
    const uint64_t paused = sim_now_ns();
    // This copies the pose sent when the pause began, so the pulses during the pause can be
    // compared with it.
    const std::array<uint32_t, 32> held = RCSERVO_midaction;
    while (sim_now_ns() < paused + 500 * MS) {
        EXPECT_EQ(rcservo_PlayAction(), RCSERVO_ACTION_PAUSED);
        sim_advance(MS);  // a paused engine touches nothing, so the clock would stand still
    }
    // FrameRateBounds shows that FPS 0 is logged and the 10 ms interval is kept.
    rcservo_SetFPS(0);  // a bad rate changes nothing, also while paused
    rcservo_ReleaseAction();
    const uint64_t resumed = sim_now_ns();
    ASSERT_EQ(play_until(UINT64_MAX), RCSERVO_ACTION_FINISHED);
    const uint64_t done = sim_now_ns();
    // The 500 ms pause moves the planned 1000 ms end to start plus 1500 ms, with 8 ms and 1 ms of
    // slack on the late side.
    EXPECT_GE(done + MS, start + 1500 * MS);
    EXPECT_LE(done, start + 1500 * MS + 8 * MS + MS);
    // During the pause the servos received whole pulses of the pose held, nothing else.
    for (int ch = 0; ch < 2; ++ch) {
        // The window begins 8 ms after the pause, so only pulses that started after it are
        // checked.
        const std::vector<Pulse> during = pulses_on(ch, paused + 8 * MS, resumed);
        ASSERT_FALSE(during.empty());
        for (const Pulse& p : during) EXPECT_EQ(p.width(), uint64_t{held[ch]} * US);
        // From the last pulse of the held pose on; the updates are the runs after it.
        const std::vector<Pulse> runs = expect_whole_pulses(ch, resumed - 8 * MS);
        ASSERT_GT(runs.size(), 10u);
        EXPECT_EQ(runs.front().width(), uint64_t{held[ch]} * US);
        for (const Pulse& u : std::vector<Pulse>(runs.begin() + 1, runs.end())) {
            // The pause length is taken off the elapsed time. For example, a rise 900 ms after
            // start, after a 500 ms pause, counts as 400 ms and expects 1400 us.
            const uint64_t elapsed_ms = (u.rise - start - (resumed - paused)) / MS;
            // Start, pause and resume each fall somewhere in their millisecond: 3 us of width.
            EXPECT_NEAR(static_cast<double>(u.width() / US), 1000.0 + std::min<uint64_t>(elapsed_ms, 1000), 3.0);
        }
    }
}

TEST_F(Play, StopHoldsTheLastPoseSent) {
    play_home({0x00, 0x11}, 1000);
    const uint64_t start = sim_now_ns();
    const std::array<uint32_t, 32> target = pose(2000);
    rcservo_SetAction(target.data(), 1000);
    ASSERT_EQ(play_until(start + 400 * MS), RCSERVO_ACTION_PLAYING);
    rcservo_StopAction();
    const uint64_t stopped = sim_now_ns();
    EXPECT_EQ(RCSERVO_playState, RCSERVO_ACTION_FINISHED);
    // Stopping makes the target the last pose sent, so nothing further moves.
    EXPECT_EQ(RCSERVO_curaction, RCSERVO_midaction);
    const uint32_t last = RCSERVO_midaction[0];
    // At about 400 ms of a 1000 to 2000 us move over 1000 ms, the pose is near 1400 us.
    EXPECT_NEAR(last, 1400, 25);
    while (sim_now_ns() < stopped + 200 * MS) {
        EXPECT_EQ(rcservo_PlayAction(), RCSERVO_ACTION_FINISHED);
        sim_advance(MS);
    }
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<Pulse> after = pulses_on(ch, stopped);
        ASSERT_GE(after.size(), 9u);
        for (const Pulse& p : after) EXPECT_EQ(p.width(), uint64_t{last} * US);
    }
    std::array<uint32_t, 32> sent{};
    rcservo_GetAction(sent.data());
    EXPECT_EQ(sent[0], last);
    // Channel 2 was never opened, so GetAction reports 0 for it.
    EXPECT_EQ(sent[2], 0u);  // not a valid channel
    // A new motion starts from the pose held.
    rcservo_SetAction(target.data(), 100);
    // The new motion interpolates from the held pose, not from the stopped target.
    EXPECT_EQ(RCSERVO_lastaction[0], last);
}

TEST_F(Play, SetActionDuringAMotionStartsFromTheWidthsLastSent) {
    play_home({0x11}, 1000);
    const std::array<uint32_t, 32> up = pose(2000);
    rcservo_SetAction(up.data(), 1000);
    play_until(sim_now_ns() + 300 * MS);
    const uint32_t sent = RCSERVO_midaction[0];
    const std::array<uint32_t, 32> down = pose(600);
    rcservo_SetAction(down.data(), 500);
    // The new move starts from the width last sent, not from the old target or its start.
    EXPECT_EQ(RCSERVO_lastaction[0], sent);
    EXPECT_EQ(RCSERVO_curaction[0], 600u);
}

TEST_F(Play, ZeroWidthsKeepTheTargetAndDurationZeroSendsAtOnce) {
    play_home({0x11, 0x11}, 1200);
    std::array<uint32_t, 32> p{};
    p[1] = 1700;
    const uint64_t t = sim_now_ns();
    // Channel 0's zero keeps its 1200 us target. With duration 0, the first PlayAction sends the
    // pose and finishes.
    rcservo_SetAction(p.data(), 0);
    EXPECT_EQ(rcservo_PlayAction(), RCSERVO_ACTION_FINISHED);
    sim_advance(20 * MS);
    // Pulses are read from 9 ms on, so a pulse in flight at t is not counted.
    EXPECT_EQ(pulses_on(0, t + 9 * MS).back().width(), 1200 * US);
    EXPECT_EQ(pulses_on(1, t + 9 * MS).back().width(), 1700 * US);
}

TEST_F(Play, ALateCallSendsOneFrameForNowAndSkipsTheMissedOnes) {
    play_home({0x11}, 1000);
    const std::array<uint32_t, 32> target = pose(2000);
    rcservo_SetAction(target.data(), 1000);
    const uint32_t start = RCSERVO_curaction_starttime;
    // No calls are made for 55 ms, so five or more frames are missed.
    sim_advance(55 * MS);
    const uint64_t t = sim_now_ns();
    EXPECT_EQ(rcservo_PlayAction(), RCSERVO_ACTION_PLAYING);
    const uint32_t elapsed = timer_nowtime() - start;
    // The next frame is scheduled after now and within one 10 ms interval, not at the first missed
    // frame. For example, with 55 ms elapsed, nexttime is in (55, 65].
    EXPECT_GT(RCSERVO_curaction_nexttime - start, elapsed);
    EXPECT_LE(RCSERVO_curaction_nexttime - start, elapsed + 10);
    sim_advance(8 * MS);
    const std::vector<Pulse> updates = expect_whole_pulses(0, t);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NEAR(static_cast<double>(updates[0].width() / US), 1000.0 + elapsed, 2.0);
}

TEST_F(Play, WidthsOutsideTheRangeAreLoggedAndLeaveTheChannelWithoutPulses) {
    play_home({0x00, 0x00, 0x00}, 1500);
    Diagnostics log;
    std::array<uint32_t, 32> p{};
    // With one warning expected, only channel 0's 5000 is logged from this call.
    p[0] = 5000;  // beyond maxWidth 4000
    p[1] = 50;    // command pulse 0: accepted below minWidth
    p[2] = 1200;
    const uint64_t t = sim_now_ns();
    rcservo_SetAction(p.data(), 0);
    rcservo_PlayAction();
    EXPECT_EQ(log.text(), "WARNING: set_playmode_pulses() receives width 5000 out of range for channel 0!\n");
    p[0] = 4900;
    rcservo_SetAction(p.data(), 60);
    while (rcservo_PlayAction() != RCSERVO_ACTION_FINISHED) {
    }
    sim_advance(100 * MS);
    // This matches any width from 4900 to 4999, which the 60 ms move to 4900 passes through.
    EXPECT_NE(log.text().find("WARNING: set_playmode_pulses2() receives width 49"), std::string::npos);
    const std::vector<Pulse> ch0 = pulses_on(0, t + 20 * MS);
    EXPECT_TRUE(ch0.empty()) << ch0.size() << " pulses, the first " << ch0[0].width() << " ns";
    for (const Pulse& q : pulses_on(1, t + 20 * MS)) EXPECT_EQ(q.width(), 50 * US);
    for (const Pulse& q : pulses_on(2, t + 20 * MS)) EXPECT_EQ(q.width(), 1200 * US);
    // An acceptable width brings the channel back.
    p[0] = 3000;
    const uint64_t back = sim_now_ns();
    rcservo_SetAction(p.data(), 0);
    rcservo_PlayAction();
    sim_advance(50 * MS);
    // After the immediate update, channel 0 pulses again at 3000 us.
    EXPECT_EQ(pulses_on(0, back).size(), 3u);
    // A command pulse is acceptable, but one as long as the period cannot be sent.
    ASSERT_TRUE(rcservo_SetCmdPulse(2, 7, 20000));
    p[2] = 20000;
    rcservo_SetAction(p.data(), 0);
    rcservo_PlayAction();
    const uint64_t refused = sim_now_ns();
    // The error is read right after the PlayAction that tried to send the 20000 us pulse.
    EXPECT_EQ(zkio_GetErrCode(), ERR_PWM_BADPULSE);
    sim_advance(50 * MS);
    EXPECT_TRUE(pulses_on(2, refused).empty());
}

TEST_F(Play, FrameRateBounds) {
    Diagnostics log;
    struct Row {
        int32_t fps;
        uint32_t interval;
    };
    // The interval is 1000 divided by the rate, truncated: 3 gives 333, 600 gives 1, 40 gives 25.
    // Rates of 0, 1001 and -5 are logged and keep the previous 10. That works only because they
    // follow the valid rate of 100.
    for (const Row& r : {Row{100, 10}, Row{0, 10}, Row{1001, 10}, Row{-5, 10}, Row{3, 333}, Row{600, 1}, Row{1000, 1},
                         Row{1, 1000}, Row{40, 25}}) {
        rcservo_SetFPS(r.fps);
        EXPECT_EQ(RCSERVO_playInterval, r.interval) << r.fps;
    }
    EXPECT_EQ(log.text(),
              "WARNING: rcservo_SetFPS() receives invalid FPS: 0!\n"
              "WARNING: rcservo_SetFPS() receives invalid FPS: 1001!\n"
              "WARNING: rcservo_SetFPS() receives invalid FPS: -5!\n");
}

TEST_F(Play, EnteringPlayModeHoldsThePoseTheServosAreIn) {
    // Before the board is opened, setting a type is accepted.
    ASSERT_TRUE(rcservo_SetServo(3, 0x31));
    open_with(0x7, 0x11);
    ASSERT_TRUE(rcservo_SetServo(3, 0x31) == false);  // open: refused, the record stays
    simservo_set_position(0, 900);
    simservo_set_position(1, 2100);
    // Channel 2 will not answer the position read, so it leaves the valid channels: 0x7 becomes
    // 0x3, and its target stays 0.
    simservo_set_fault(2, SimServoFault::no_reply);
    Diagnostics log;
    const uint64_t t = sim_now_ns();
    rcservo_EnterPlayMode();
    EXPECT_EQ(log.text(), "WARNING: rcservo_ReadPositions_PlayMode() fails to read channel 2!\n");
    EXPECT_EQ(RCSERVO_validChannels, 0x3u);
    EXPECT_EQ(RCSERVO_operationMode, RCSERVO_MODE_PLAY);
    EXPECT_EQ(RCSERVO_curaction[2], 0u);
    sim_advance(50 * MS);
    // Each channel's pulses carry the position read from it, within 2 us.
    EXPECT_NEAR(static_cast<double>(pulses_on(0, t + 5 * MS).back().width() / US), 900.0, 2.0);
    EXPECT_NEAR(static_cast<double>(pulses_on(1, t + 5 * MS).back().width() / US), 2100.0, 2.0);
    EXPECT_TRUE(simservo_powered(0));
    EXPECT_NEAR(simservo_position(1), 2100, 2);  // it holds where it was
}

TEST_F(Play, PlayModeWithoutFeedbackAndHomePose) {
    ASSERT_TRUE(rcservo_SetServo(1, 0x51));
    ASSERT_TRUE(simservo_set_type(1, 0x51));
    ASSERT_TRUE(rcservo_Initialize(0x3));
    simservo_set_position(0, 1300);
    std::array<uint32_t, 32> widths = pose(1800);
    // Channel 0 is read for its position, 1300. Channel 1, of type 0x51, takes its width from the
    // array, 1800.
    rcservo_EnterPlayMode_NOFB(widths.data());
    EXPECT_EQ(RCSERVO_validChannels, 0x3u);
    EXPECT_NEAR(RCSERVO_curaction[0], 1300, 2);
    EXPECT_EQ(RCSERVO_curaction[1], 1800u);
    // The feedback entry drops a channel that cannot be read back, so only bit 0 remains.
    rcservo_EnterPlayMode();  // no feedback: channel 1 leaves the valid channels
    EXPECT_EQ(RCSERVO_validChannels, 0x1u);
    const uint32_t commands = simservo_commands(0);
    rcservo_EnterPlayMode_HOME(widths.data());  // reads nothing
    EXPECT_EQ(simservo_commands(0), commands);
    EXPECT_EQ(RCSERVO_validChannels, 0x3u);
    sim_advance(200 * MS);
    // After 200 ms of pulses, both servos have reached the home width.
    EXPECT_NEAR(simservo_position(0), 1800, 1);
    EXPECT_NEAR(simservo_position(1), 1800, 1);
}

TEST_F(Play, MoveOneMovesOnlyItsChannel) {
    play_home({0x11, 0x11}, 1500);
    rcservo_MoveOne(1, 1000, 100);
    EXPECT_EQ(RCSERVO_curaction[0], 1500u);
    EXPECT_EQ(RCSERVO_curaction[1], 1000u);
    // midaction already holds the target when MoveOne returns, so the call waits for its move to
    // end.
    EXPECT_EQ(RCSERVO_midaction[1], 1000u);
    const uint64_t t = sim_now_ns();
    rcservo_MoveOne(5, 1000, 100);  // not used: nothing
    // Channel 5 is not open, so the call returns with less than 1 ms of virtual time spent.
    EXPECT_EQ(sim_now_ns() - t < MS, true);
}

}  // namespace
