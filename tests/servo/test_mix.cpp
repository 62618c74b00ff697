// Mixed playing on the virtual board: offsets and command pulses applied to every pose sent,
// the held pose refreshed once per frame interval at rest, asserted on the pins' waveforms.
#include "tests/servo/servo_fixture.h"

namespace {

class Mix : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        rcservo_SetFPS(100);
    }

    // Channels 0..n-1 of one type in play mode, holding `home`.
    static void play_home(int channels, int type, uint32_t home) {
        const uint32_t mask = (1u << channels) - 1;
        open_with(mask, type);
        std::array<uint32_t, 32> pose{};
        pose.fill(home);
        rcservo_EnterPlayMode_HOME(pose.data());
    }

    static std::array<uint32_t, 32> pose(uint32_t width) {
        std::array<uint32_t, 32> p{};
        p.fill(width);
        return p;
    }

    // Calls rcservo_PlayActionMix until `until_ns`; returns the last state.
    static int32_t mix_until(uint64_t until_ns, const int32_t* mix) {
        int32_t state = RCSERVO_playState;
        while (sim_now_ns() < until_ns) {
            state = rcservo_PlayActionMix(mix);
            if (state == RCSERVO_ACTION_PAUSED) sim_advance(100 * US);  // a paused call touches nothing
        }
        return state;
    }

};

// Both engines send, at each update, the interpolated pose for the moment of the update. The two
// runs start at different points of a millisecond, so their updates are compared with the
// interpolation rather than with each other: 2 us of width per ms here, plus 1 us of rounding.
TEST_F(Mix, ZeroMixSendsWhatPlayActionSends) {
    const std::array<int32_t, 32> zeros{};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "rcservo_PlayAction" : "rcservo_PlayActionMix");
        fresh_board(98);
        play_home(2, 0x11, 1000);
        sim_advance(10 * MS);
        const uint64_t start = sim_now_ns();
        const std::array<uint32_t, 32> target = pose(2000);
        rcservo_SetAction(target.data(), 500);
        if (run == 0) {
            while (rcservo_PlayAction() != RCSERVO_ACTION_FINISHED) {
            }
        } else {
            while (rcservo_PlayActionMix(zeros.data()) != RCSERVO_ACTION_FINISHED) {
            }
        }
        sim_advance(20 * MS);
        const std::vector<Pulse> runs = expect_whole_pulses(1, start - 8 * MS, sim_now_ns());
        ASSERT_GT(runs.size(), 20u);
        for (size_t i = 1; i < runs.size(); ++i) {
            const uint32_t elapsed = static_cast<uint32_t>(std::min<uint64_t>((runs[i].rise - start) / MS, 500));
            EXPECT_NEAR(static_cast<double>(runs[i].width() / US), interpolate(1000, 2000, 500, elapsed), 3.0) << i;
        }
        EXPECT_EQ(runs.back().width(), 2000 * US);
    }
}

TEST_F(Mix, AtRestTheHeldPoseIsResentOncePerFrameInterval) {
    play_home(2, 0x11, 1400);  // 8 ms periods
    const std::array<int32_t, 32> zeros{};
    rcservo_PlayActionMix(zeros.data());
    const uint64_t from = sim_now_ns();
    mix_until(from + 300 * MS, zeros.data());
    // Each refresh restarts the pulses after the period running when it was due: 30 refreshes in
    // 300 ms of 10 ms intervals, give or take the ones at the window's edges.
    const std::vector<Pulse> refreshes = expect_whole_pulses(0, from + MS, from + 300 * MS);
    EXPECT_GE(refreshes.size(), 28u);
    EXPECT_LE(refreshes.size(), 31u);
    for (const Pulse& p : pulses_on(0, from, from + 300 * MS)) EXPECT_EQ(p.width(), 1400 * US);
    // Two calls within one interval (100 ms now): the second sends nothing.
    rcservo_SetFPS(10);
    sim_advance(140 * MS);
    rcservo_PlayActionMix(zeros.data());
    const uint64_t t = sim_now_ns();
    rcservo_PlayActionMix(zeros.data());
    EXPECT_LT(sim_now_ns() - t, 100 * US);
}

TEST_F(Mix, OffsetsClampToTheChannelRangeAndCommandPulsesReplaceTheWidth) {
    // Unit: channels 0..3 of the KONDO base type (600..2400) and a DEFAULT channel 4.
    for (int ch = 0; ch < 4; ++ch) ASSERT_TRUE(rcservo_SetServo(ch, 0x10));
    ASSERT_TRUE(rcservo_SetServo(4, 0x00));
    std::array<uint32_t, 32> widths{};
    std::array<int32_t, 32> mix{};
    widths[0] = 2350, mix[0] = 100;
    widths[1] = 2350, mix[1] = -5000;
    widths[2] = 0, mix[2] = 500;              // an unset width stays unset
    widths[3] = 100, mix[3] = 1000;           // a command pulse is never shifted
    widths[4] = 1500, mix[4] = RCSERVO_MIXCMD3;
    widths[5] = 1500, mix[5] = 0x7FFFFF08;     // not a command: a huge offset
    widths[6] = 1000, mix[6] = INT32_MIN;
    widths[7] = 1500, mix[7] = RCSERVO_MIXWIDTH + 1200;  // a width in place of the channel's
    widths[8] = 1500, mix[8] = RCSERVO_MIXWIDTH + RCSERVO_MIXWIDTH_MAX;  // brought into the range
    widths[9] = 0, mix[9] = RCSERVO_MIXWIDTH + 1200;     // an unset width stays unset
    widths[10] = 1500, mix[10] = RCSERVO_MIXWIDTH + RCSERVO_MIXWIDTH_MAX + 1;  // an offset
    for (int ch = 5; ch <= 10; ++ch) ASSERT_TRUE(rcservo_SetServo(ch, 0x00));
    add_mixwidth(widths.data(), mix.data());
    EXPECT_EQ(widths[0], 2400u);
    EXPECT_EQ(widths[1], 600u);
    EXPECT_EQ(widths[2], 0u);
    EXPECT_EQ(widths[3], 100u);
    EXPECT_EQ(widths[4], 200u);
    EXPECT_EQ(widths[5], 4000u);
    EXPECT_EQ(widths[6], 350u);
    EXPECT_EQ(widths[7], 1200u);
    EXPECT_EQ(widths[8], 4000u);
    EXPECT_EQ(widths[9], 0u);
    EXPECT_EQ(widths[10], 4000u);
    add_mixwidth(widths.data(), nullptr);  // absent arrays: nothing happens
    add_mixwidth(nullptr, mix.data());
    EXPECT_EQ(widths[0], 2400u);
}

TEST_F(Mix, CommandPulsesGoOutAtEveryFrameAndEveryRestRefresh) {
    play_home(2, 0x00, 1500);
    std::array<int32_t, 32> mix{};
    mix[1] = RCSERVO_MIXCMD3;
    const uint64_t start = sim_now_ns();
    const std::array<uint32_t, 32> target = pose(1700);
    rcservo_SetAction(target.data(), 300);
    mix_until(start + 500 * MS, mix.data());
    EXPECT_EQ(RCSERVO_playState, RCSERVO_ACTION_FINISHED);
    const std::vector<Pulse> cmd = expect_whole_pulses(1, start + 25 * MS, start + 500 * MS);
    ASSERT_GT(cmd.size(), 10u);  // frames during the motion and refreshes after it
    for (const Pulse& p : pulses_on(1, start + 25 * MS, start + 500 * MS)) EXPECT_EQ(p.width(), 200 * US);
    const std::vector<Pulse> moved = pulses_on(0, start + 350 * MS, start + 500 * MS);
    ASSERT_FALSE(moved.empty());
    for (const Pulse& p : moved) EXPECT_EQ(p.width(), 1700 * US);
    EXPECT_EQ(RCSERVO_curaction[1], 1700u);  // the target itself holds no mix
}

TEST_F(Mix, AMotionEndingInsideHoldsTheUnmixedTarget) {
    play_home(1, 0x11, 1000);
    std::array<int32_t, 32> mix{};
    mix[0] = 100;
    const uint64_t start = sim_now_ns();
    const std::array<uint32_t, 32> target = pose(1500);
    rcservo_SetAction(target.data(), 200);
    while (rcservo_PlayActionMix(mix.data()) != RCSERVO_ACTION_FINISHED) {
    }
    EXPECT_EQ(RCSERVO_curaction[0], 1500u);
    mix_until(sim_now_ns() + 50 * MS, mix.data());
    const uint64_t mixed_end = sim_now_ns();
    EXPECT_EQ(pulses_on(0, mixed_end - 20 * MS).back().width(), 1600 * US);
    const std::vector<Pulse> during = expect_whole_pulses(0, start + 15 * MS, start + 200 * MS);
    for (const Pulse& p : during) EXPECT_GT(p.width(), 1100 * US);  // offset on every frame
    mix[0] = 0;  // the next refresh applies the new mix to the held target
    mix_until(sim_now_ns() + 50 * MS, mix.data());
    EXPECT_EQ(pulses_on(0, sim_now_ns() - 20 * MS).back().width(), 1500 * US);
}

TEST_F(Mix, ZeroWidthsStayZeroAndAreRefused) {
    play_home(2, 0x11, 1500);
    RCSERVO_curaction[1] = 0;  // a target never set
    std::array<int32_t, 32> mix{};
    mix[1] = 700;
    Diagnostics log;
    const uint64_t t = sim_now_ns();
    mix_until(t + 50 * MS, mix.data());
    EXPECT_NE(log.text().find("WARNING: set_playmode_pulses() receives width 0 out of range for channel 1!\n"),
              std::string::npos);
    EXPECT_TRUE(pulses_on(1, t + 9 * MS).empty());
    EXPECT_FALSE(pulses_on(0, t + 9 * MS).empty());
}

TEST_F(Mix, PausedSendsNothing) {
    play_home(2, 0x11, 1000);
    std::array<int32_t, 32> mix{};
    mix[0] = 50;
    const std::array<uint32_t, 32> target = pose(2000);
    rcservo_SetAction(target.data(), 1000);
    mix_until(sim_now_ns() + 200 * MS, mix.data());
    rcservo_PauseAction();
    const uint64_t paused = sim_now_ns();
    EXPECT_EQ(mix_until(paused + 200 * MS, mix.data()), RCSERVO_ACTION_PAUSED);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<Pulse> runs = expect_whole_pulses(ch, paused + 9 * MS, paused + 200 * MS);
        EXPECT_EQ(runs.size(), 1u) << ch;  // one unbroken run: nothing reprogrammed
    }
    rcservo_ReleaseAction();
    EXPECT_EQ(mix_until(sim_now_ns() + 2 * 1000 * MS, mix.data()), RCSERVO_ACTION_FINISHED);
    EXPECT_EQ(pulses_on(0, sim_now_ns() - 20 * MS).back().width(), 2050 * US);
}

TEST_F(Mix, WithoutMixValuesItPlaysAndRefreshes) {
    play_home(1, 0x11, 1000);
    const uint64_t start = sim_now_ns();
    const std::array<uint32_t, 32> target = pose(1300);
    rcservo_SetAction(target.data(), 100);
    mix_until(start + 300 * MS, nullptr);
    EXPECT_EQ(RCSERVO_playState, RCSERVO_ACTION_FINISHED);
    EXPECT_GT(expect_whole_pulses(0, start + 150 * MS, start + 300 * MS).size(), 5u);
    EXPECT_EQ(pulses_on(0, sim_now_ns() - 20 * MS).back().width(), 1300 * US);
}

}  // namespace
