// Motion profiles of the play engine on the virtual board: eased and flowing moves, limits per
// channel and the playback speed, checked on the pulses the servos receive.
#include <cmath>
#include <cstdlib>
#include <random>

#include "tests/servo/servo_fixture.h"

namespace {

std::array<uint32_t, 32> pose(uint32_t width) {
    std::array<uint32_t, 32> p{};
    p.fill(width);
    return p;
}

// One update as a servo received it: when (ms after the move's start) and its width (us).
struct Update {
    double ms;
    double width;
};

class Motion : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        rcservo_SetFPS(100);
    }

    // Opens channels 0..count-1 as DEFAULT servos holding `home`.
    static void play_home(int count, uint32_t home) {
        uint32_t mask = (count >= 32) ? 0xFFFFFFFFu : (1u << count) - 1;
        open_with(mask, 0x00);
        std::array<uint32_t, 32> widths{};
        widths.fill(home);
        rcservo_EnterPlayMode_HOME(widths.data());
        sim_advance(30 * MS);
    }

    // The same on a fresh board, for each case of a table.
    static void replay_home(int count, uint32_t home) {
        fresh_board(98);
        rcservo_SetFPS(100);
        play_home(count, home);
    }

    // Starts a move and plays it to its end; returns the start time (ns).
    static uint64_t play(const std::array<uint32_t, 32>& target, uint32_t ms, const RCSERVO_MOVE_t& move,
                         RCSERVO_TIMING_t* timing = nullptr) {
        const uint64_t start = sim_now_ns();
        rcservo_SetMove(target.data(), ms, &move, timing);
        while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
        }
        return start;
    }

    // The updates channel `ch` received since `start` (the pose before it first), every pulse
    // whole; the last is the target, let out for one period.
    static std::vector<Update> updates(int ch, uint64_t start) {
        sim_advance(30 * MS);
        std::vector<Update> out;
        for (const Pulse& p : expect_whole_pulses(ch, start - 20 * MS)) {
            const double at = p.rise < start ? 0.0 : static_cast<double>(p.rise - start) / MS;
            out.push_back({at, static_cast<double>(p.width() / US)});
        }
        return out;
    }

    // The largest speed (us/ms) between updates `gap` apart.
    static double peak_speed(const std::vector<Update>& u, size_t gap) {
        double peak = 0;
        for (size_t i = gap; i < u.size(); ++i)
            peak = std::max(peak, std::fabs(u[i].width - u[i - gap].width) / (u[i].ms - u[i - gap].ms));
        return peak;
    }
};

const RCSERVO_MOVE_t LINEAR{RCSERVO_PROFILE_LINEAR, nullptr, 0, nullptr, 0};
const RCSERVO_MOVE_t SMOOTH{RCSERVO_PROFILE_SMOOTH, nullptr, 0, nullptr, 0};
const RCSERVO_MOVE_t FLOW_ALONE{RCSERVO_PROFILE_FLOW, nullptr, 0, nullptr, 0};

double smooth_at(double a, double b, double t) { return a + (b - a) * t * t * t * (10 - 15 * t + 6 * t * t); }

TEST_F(Motion, SmoothMoveFollowsTheMinimumJerkCurveFromRestToRest) {
    play_home(2, 500);
    const uint64_t start = play(pose(2500), 2000, SMOOTH);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        const std::vector<Update> u = updates(ch, start);
        ASSERT_GT(u.size(), 50u);
        EXPECT_EQ(u.back().width, 2500);
        for (const Update& x : u) {
            if (x.ms > 0 && x.ms < 2000) {
                EXPECT_NEAR(x.width, smooth_at(500, 2500, x.ms / 2000.0), 2.0) << x.ms;
            }
        }
        // At rest at both ends: the first and last updates barely move.
        EXPECT_LE(u[1].width - u[0].width, 2);
        EXPECT_LE(u.back().width - u[u.size() - 2].width, 2);
        // Peak speed 1.875 times the mean (1 us/ms), over windows of four updates.
        EXPECT_NEAR(peak_speed(u, 4), 1.875, 1.875 * 0.02);
    }
}

TEST_F(Motion, LinearMoveIsTheHistoricalInterpolation) {
    play_home(1, 1000);
    const uint64_t start = play(pose(2000), 1000, LINEAR);
    for (const Update& x : updates(0, start)) {
        const auto at = static_cast<uint32_t>(std::min(x.ms, 1000.0));
        EXPECT_NEAR(x.width, interpolate(1000, 2000, 1000, at), 2.0) << x.ms;
    }
}

// Walks frames 1000 -> 1600 -> 2000 -> 1400 of 400 ms each, all marked flow.
std::vector<std::vector<Update>> walk_flow(int channels) {
    const std::array<uint32_t, 32> frames[] = {pose(1600), pose(2000), pose(1400)};
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < 3; ++i) {
        const RCSERVO_MOVE_t move{RCSERVO_PROFILE_FLOW, i + 1 < 3 ? frames[i + 1].data() : nullptr, 400,
                                  i + 2 < 3 ? frames[i + 2].data() : nullptr, 400};
        const uint64_t start = sim_now_ns();
        starts.push_back(start);
        rcservo_SetMove(frames[i].data(), 400, &move, nullptr);
        while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
        }
    }
    sim_advance(30 * MS);
    std::vector<std::vector<Update>> out(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        for (const Pulse& p : expect_whole_pulses(ch, starts[0] - 20 * MS))
            out[static_cast<size_t>(ch)].push_back(
                {p.rise < starts[0] ? 0.0 : static_cast<double>(p.rise - starts[0]) / MS,
                 static_cast<double>(p.width() / US)});
    return out;
}

// One step of an action as the demo plays it: its pose (0 keeps a width), time and profile.
struct Step {
    std::array<uint32_t, 32> pose;
    uint32_t ms;
    int32_t profile;
};

// A pose sent by the engine: the engine's time (ms), the step playing and the widths.
struct Sent {
    uint32_t ms;
    size_t step;
    std::array<uint32_t, 32> widths;
};

// Plays steps one after the other as the demo does: a flowing step flows into the next when that
// one flows too. Returns every pose sent; fills the time each step took when asked.
std::vector<Sent> play_steps(const std::vector<Step>& steps, std::vector<uint32_t>* durations = nullptr) {
    std::vector<Sent> sent;
    for (size_t i = 0; i < steps.size(); ++i) {
        RCSERVO_MOVE_t move{steps[i].profile, nullptr, 0, nullptr, 0};
        if (steps[i].profile == RCSERVO_PROFILE_FLOW && i + 1 < steps.size() &&
            steps[i + 1].profile == RCSERVO_PROFILE_FLOW) {
            move.next = steps[i + 1].pose.data();
            move.nextDuration = steps[i + 1].ms;
            if (i + 2 < steps.size() && steps[i + 2].profile == RCSERVO_PROFILE_FLOW) {
                move.after = steps[i + 2].pose.data();
                move.afterDuration = steps[i + 2].ms;
            }
        }
        RCSERVO_TIMING_t timing{};
        rcservo_SetMove(steps[i].pose.data(), steps[i].ms, &move, &timing);
        if (durations != nullptr) durations->push_back(timing.duration);
        for (;;) {
            const std::array<uint32_t, 32> before = RCSERVO_midaction;
            const int32_t state = rcservo_PlayAction();
            if (RCSERVO_midaction != before) sent.push_back({timer_nowtime(), i, RCSERVO_midaction});
            if (state != RCSERVO_ACTION_PLAYING) break;
        }
    }
    rcservo_PlayAction();  // holds the last target
    return sent;
}

Step step(uint32_t width, uint32_t ms, int32_t profile = RCSERVO_PROFILE_FLOW) { return {pose(width), ms, profile}; }

// Checks that the speed of channel ch changes from the updates i - 2, i - 1 to i - 1, i by no
// more than its acceleration limit (us/s^2) allows. The engine took each width at a whole ms, the
// one read after the update or the one before it; each width is rounded to whole us, half a us
// either way.
void expect_accel_within(const std::vector<Sent>& sent, size_t i, int ch, uint32_t accel) {
    const double dw0 = static_cast<double>(sent[i - 1].widths[ch]) - sent[i - 2].widths[ch];
    const double dw1 = static_cast<double>(sent[i].widths[ch]) - sent[i - 1].widths[ch];
    bool within = false;
    for (int shift = 0; shift < 8 && !within; ++shift) {
        const double e0 = sent[i - 2].ms - (shift & 1);
        const double e1 = sent[i - 1].ms - ((shift >> 1) & 1);
        const double e2 = sent[i].ms - ((shift >> 2) & 1);
        if (e1 <= e0 || e2 <= e1) continue;
        const double change = std::fabs(dw1 / (e2 - e1) - dw0 / (e1 - e0));
        within = change <= accel / 1e6 * (e2 - e0) / 2 + 1 / (e1 - e0) + 1 / (e2 - e1);
    }
    EXPECT_TRUE(within) << "at " << sent[i].ms << ": " << dw0 << " then " << dw1 << " us";
}

TEST_F(Motion, FlowPassesThroughItsFramesWithoutStopping) {
    play_home(2, 1000);
    const std::vector<std::vector<Update>> all = walk_flow(2);
    for (const std::vector<Update>& u : all) {
        // Each frame is passed at its step's end: the updates on either side of that time hold it
        // between them (at the top, 2000, the curve rests, both just below it).
        const double frames[] = {1600, 2000, 1400};
        size_t frame = 0;
        for (size_t i = 1; i < u.size() && frame < 3; ++i) {
            if (u[i].ms + 1 >= 400.0 * static_cast<double>(frame + 1)) {
                EXPECT_GE(frames[frame], std::min(u[i - 1].width, u[i].width) - 1) << "frame " << frame;
                EXPECT_LE(frames[frame], std::max(u[i - 1].width, u[i].width) + 3) << "frame " << frame;
                ++frame;
            }
        }
        EXPECT_EQ(frame, 3u);
        EXPECT_EQ(u.back().width, 1400);
        // No stop at the inner frame 1600 on the way up: the speed around it stays well above 0.
        for (size_t i = 1; i < u.size(); ++i) {
            if (std::fabs(u[i].ms - 400) < 15) {
                EXPECT_GT((u[i].width - u[i - 1].width) / (u[i].ms - u[i - 1].ms), 0.5);
            }
        }
        // From rest, to rest: over the first and last updates a curve that starts (ends) at rest
        // averages a tenth of its peak speed; a move at speed would average its peak.
        const double peak = peak_speed(u, 1);
        EXPECT_LE(std::fabs(u[1].width - u[0].width) / (u[1].ms - u[0].ms), peak / 5);
        const size_t n = u.size();
        EXPECT_LE(std::fabs(u[n - 1].width - u[n - 2].width) / (u[n - 1].ms - u[n - 2].ms), peak / 5);
    }
}

TEST_F(Motion, FlowStaysInsideTheWidthRange) {
    // A range of 500..2500: a curve through 2500 between far lower frames would overshoot the
    // range if its tangents were not clamped.
    play_home(1, 600);
    ASSERT_TRUE(rcservo_SetServoParams1(0, 20000, 500, 2500));
    const std::array<uint32_t, 32> frames[] = {pose(2400), pose(2500), pose(700)};
    const uint64_t start = sim_now_ns();
    for (size_t i = 0; i < 3; ++i) {
        const RCSERVO_MOVE_t move{RCSERVO_PROFILE_FLOW, i + 1 < 3 ? frames[i + 1].data() : nullptr, i == 0 ? 100u : 1000u,
                                  i == 0 ? frames[2].data() : nullptr, i == 0 ? 1000u : 0u};
        rcservo_SetMove(frames[i].data(), i == 0 ? 1000 : 100, &move, nullptr);
        while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
        }
    }
    for (const Update& x : updates(0, start)) {
        EXPECT_GE(x.width, 500);
        EXPECT_LE(x.width, 2500);
    }
}

TEST_F(Motion, FlowCarriesItsSpeedOnlyAcrossAMoveThatEnded) {
    play_home(1, 1000);
    const std::array<uint32_t, 32> a = pose(1500);
    const std::array<uint32_t, 32> b = pose(2000);
    const RCSERVO_MOVE_t on{RCSERVO_PROFILE_FLOW, b.data(), 500, nullptr, 0};
    const RCSERVO_MOVE_t last{RCSERVO_PROFILE_FLOW, nullptr, 0, nullptr, 0};
    // Catmull-Rom: the speed at 1500 comes from 1000 and 2000 over 1000 ms.
    play(a, 500, on);
    rcservo_SetMove(b.data(), 500, &last, nullptr);
    EXPECT_NEAR(RCSERVO_flowStart[0] / 500, 1.0, 1e-9);
    EXPECT_EQ(RCSERVO_flowEnd[0], 0.0);
    // A stop in the middle holds the pose: the next flowing move starts at rest.
    play(a, 500, on);
    rcservo_SetMove(b.data(), 500, &last, nullptr);
    const uint64_t t = sim_now_ns();
    while (sim_now_ns() < t + 100 * MS) rcservo_PlayAction();
    rcservo_StopAction();
    rcservo_SetMove(b.data(), 500, &last, nullptr);
    EXPECT_EQ(RCSERVO_flowStart[0], 0.0);
    // So does any other move between two flowing ones.
    play(a, 500, on);
    play(a, 100, LINEAR);
    rcservo_SetMove(b.data(), 500, &last, nullptr);
    EXPECT_EQ(RCSERVO_flowStart[0], 0.0);
}

TEST_F(Motion, FlowNeverOvershootsFramesThatDoNotTurn) {
    const struct {
        const char* name;
        uint32_t home;
        std::vector<Step> steps;
        uint32_t speed;  // limit of channel 0, us/s
        uint32_t low, high;
    } cases[] = {
        // Rising all the way: never below the frame before.
        {"rising", 1400, {step(1500, 400), step(1510, 400), step(3000, 400)}, 0, 1400, 3000},
        // Equal frames: the curve rests on them rather than bulge past.
        {"equal frames", 1000, {step(2000, 400), step(2000, 400), step(1000, 400)}, 0, 1000, 2000},
        {"a channel left out", 1000, {step(2000, 400), {pose(0), 400, RCSERVO_PROFILE_FLOW}, step(1000, 400)}, 0,
         1000, 2000},
        // 0-ms steps that the speed limit gives a time.
        {"0-ms steps", 1000, {step(2000, 0), step(2500, 0), step(2500, 0), step(1500, 0)}, 3000, 1000, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replay_home(1, c.home);
        ASSERT_TRUE(rcservo_SetLimits(0, c.speed, 0));
        const uint64_t start = sim_now_ns();
        play_steps(c.steps);
        const std::vector<Update> u = updates(0, start);
        double lowest = 1e9;
        double highest = 0;
        for (size_t i = 0; i < u.size(); ++i) {
            lowest = std::min(lowest, u[i].width);
            highest = std::max(highest, u[i].width);
            // The rising case never goes back.
            if (c.steps.size() == 3 && c.steps[0].pose[0] == 1500 && i > 0) {
                EXPECT_GE(u[i].width, u[i - 1].width) << u[i].ms;
            }
        }
        EXPECT_GE(lowest, c.low);
        EXPECT_LE(highest, c.high);
    }
}

TEST_F(Motion, FlowKeepsItsSpeedAcrossEveryFrame) {
    // Near the top of the range (4000 us) as anywhere else: the speed a step ends with is the
    // speed the next starts with.
    play_home(1, 1000);
    std::vector<double> starts;
    std::vector<double> ends;
    const std::vector<Step> steps = {step(3950, 400), step(4000, 400), step(2000, 300), step(2100, 500)};
    for (size_t i = 0; i < steps.size(); ++i) {
        const RCSERVO_MOVE_t move{RCSERVO_PROFILE_FLOW, i + 1 < steps.size() ? steps[i + 1].pose.data() : nullptr,
                                  i + 1 < steps.size() ? steps[i + 1].ms : 0,
                                  i + 2 < steps.size() ? steps[i + 2].pose.data() : nullptr,
                                  i + 2 < steps.size() ? steps[i + 2].ms : 0};
        RCSERVO_TIMING_t timing{};
        rcservo_SetMove(steps[i].pose.data(), steps[i].ms, &move, &timing);
        starts.push_back(RCSERVO_flowStart[0] / timing.duration);
        ends.push_back(RCSERVO_flowEnd[0] / timing.duration);
        while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
        }
    }
    EXPECT_EQ(starts[0], 0.0);
    EXPECT_EQ(ends.back(), 0.0);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_NEAR(starts[i], ends[i - 1], 1e-9) << "frame " << i;
    EXPECT_GT(ends[0], 0.0);
}

TEST_F(Motion, FlowKeepsItsPaceWhenAStepIsNoWholeNumberOfPeriods) {
    // Frames evenly apart, 410 ms each: between the first and the last step the curve is a
    // straight line at 500 us / 410 ms, 24.4 us per 20-ms period, frames included.
    play_home(1, 1000);
    const uint64_t start = sim_now_ns();
    play_steps({step(1500, 410), step(2000, 410), step(2500, 410), step(3000, 410), step(3500, 410)});
    const double took = static_cast<double>(sim_now_ns() - start) / MS;
    EXPECT_LE(took, 5 * 410 + 21);
    const std::vector<Update> u = updates(0, start);
    size_t checked = 0;
    for (size_t i = 1; i < u.size(); ++i) {
        if (u[i - 1].ms < 420 || u[i].ms > 1640) continue;
        const double per20 = (u[i].width - u[i - 1].width) / (u[i].ms - u[i - 1].ms) * 20;
        EXPECT_NEAR(per20, 24.4, 2.0) << u[i].ms;
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

TEST_F(Motion, FlowKeepsToTheAccelerationLimitAtItsFrames) {
    // 20000 us/s^2 allows a change of 8 us per 20-ms period from one period to the next.
    play_home(1, 1000);
    ASSERT_TRUE(rcservo_SetLimits(0, 0, 20000));
    const std::vector<Sent> sent =
        play_steps({step(1500, 400), step(2200, 410), step(1800, 390), step(1000, 400), step(1300, 300)});
    ASSERT_GT(sent.size(), 60u);
    for (size_t i = 2; i < sent.size(); ++i) expect_accel_within(sent, i, 0, 20000);
    EXPECT_EQ(sent.back().widths[0], 1300u);
}

TEST_F(Motion, LimitsStretchTheWholeMoveAndNameTheChannel) {
    const struct {
        const char* name;
        RCSERVO_MOVE_t move;
        uint32_t speed, accel;  // limits of channel 1
        uint32_t expected;      // ms
    } cases[] = {
        // 1000 us at 2000 us/s: 500 ms at least.
        {"linear, speed", LINEAR, 2000, 0, 500},
        // Peak 1.875 times the mean: 1000 us at 2000 us/s peak takes 938 ms.
        {"smooth, speed", SMOOTH, 2000, 0, 938},
        // 5.7735 * 1000 us / 20000 us/s^2 = (537 ms)^2.
        {"smooth, acceleration", SMOOTH, 0, 20000, 538},
        // Ramps of constant acceleration: a triangle of speed needs 2 sqrt(1000 / 20000) s.
        {"linear, acceleration", LINEAR, 0, 20000, 448},
        // Both: a trapezoid, 1000 / 3000 s at the top speed and 150 ms of ramps.
        {"linear, both", LINEAR, 3000, 20000, 484},
        {"smooth, both", SMOOTH, 3000, 20000, 625},
        // From rest to rest, a flowing curve is the cubic 3t^2 - 2t^3: peak speed 1.5 times the
        // mean, peak acceleration 6 d / T^2.
        {"flow, speed", FLOW_ALONE, 2000, 0, 750},
        {"flow, acceleration", FLOW_ALONE, 0, 20000, 548},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replay_home(2, 1000);
        ASSERT_TRUE(rcservo_SetLimits(1, c.speed, c.accel));
        std::array<uint32_t, 32> target = pose(2000);
        target[0] = 1500;
        RCSERVO_TIMING_t timing{};
        const uint64_t start = play(target, 100, c.move, &timing);
        EXPECT_EQ(timing.requested, 100u);
        EXPECT_NEAR(timing.duration, c.expected, 1.0);
        EXPECT_EQ(timing.limitChannel, 1);
        const double took = static_cast<double>(sim_now_ns() - start) / MS;
        EXPECT_GE(took + 1, c.expected);
        // Both channels arrive together; between updates no change beyond the limits (the engine
        // counts whole ms, one more than the pulses may show, and rounds to whole us).
        const std::vector<Update> u0 = updates(0, start);
        const std::vector<Update> u1 = updates(1, start);
        EXPECT_EQ(u0.back().width, 1500);
        EXPECT_EQ(u1.back().width, 2000);
        for (size_t i = 1; i < u1.size(); ++i) {
            const double dt = u1[i].ms - u1[i - 1].ms;
            if (c.speed != 0) {
                EXPECT_LE(std::fabs(u1[i].width - u1[i - 1].width), c.speed * (dt + 1) / 1000 + 1) << u1[i].ms;
            }
        }
        for (size_t i = 2; c.accel != 0 && i < u1.size(); ++i) {
            const double v1 = (u1[i].width - u1[i - 1].width) / (u1[i].ms - u1[i - 1].ms);
            const double v0 = (u1[i - 1].width - u1[i - 2].width) / (u1[i - 1].ms - u1[i - 2].ms);
            const double dt = (u1[i].ms - u1[i - 2].ms) / 2;
            // Rounding to whole us adds up to 2 us over an update's distance.
            EXPECT_LE(std::fabs(v1 - v0), c.accel * dt / 1e6 + 2.0 / dt * 2) << u1[i].ms;
        }
    }
}

TEST_F(Motion, LinearMovesTakeTheShortestTimeWithinTheirLimits) {
    const struct {
        const char* name;
        uint32_t speed, accel;  // us/s, us/s^2
        uint32_t to, requested;
        double shortest;  // ms
        int32_t channel;
    } cases[] = {
        // 2000 us at 3000 us/s with 20000 us/s^2: 2000/3000 s at the top speed plus 150 ms of
        // ramps; the stretch may not exceed it by more than 2 %.
        {"a trapezoid", 3000, 20000, 2500, 200, 816.7, 0},
        {"within the limits", 3000, 0, 700, 500, 500, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replay_home(1, 500);
        ASSERT_TRUE(rcservo_SetLimits(0, c.speed, c.accel));
        RCSERVO_TIMING_t timing{};
        play(pose(c.to), c.requested, LINEAR, &timing);
        EXPECT_GE(timing.duration, c.shortest);
        EXPECT_LE(timing.duration, c.shortest * 1.02);
        EXPECT_EQ(timing.limitChannel, c.channel);
    }
}

TEST_F(Motion, FlowUnderLimitsKeepsEveryChangeWithinThem) {
    play_home(2, 1000);
    ASSERT_TRUE(rcservo_SetLimits(0, 1500, 10000));
    ASSERT_TRUE(rcservo_SetLimits(1, 1500, 10000));
    for (const std::vector<Update>& u : walk_flow(2)) {
        for (size_t i = 1; i < u.size(); ++i)
            EXPECT_LE(std::fabs(u[i].width - u[i - 1].width), 1.5 * (u[i].ms - u[i - 1].ms + 1) + 1) << u[i].ms;
        EXPECT_EQ(u.back().width, 1400);
    }
}

TEST_F(Motion, LimitSetterChecksItsArguments) {
    Diagnostics log;
    EXPECT_FALSE(rcservo_SetLimits(32, 1000, 0));
    EXPECT_EQ(zkio_GetErrCode(), ERR_RCSERVO_BADCHANNEL);
    EXPECT_FALSE(rcservo_SetLimits(0, 100000001, 0));
    EXPECT_EQ(zkio_GetErrCode(), ERR_RCSERVO_BADPARAMS);
    EXPECT_TRUE(rcservo_SetLimits(3, 2500, 40000));
    uint32_t v = 0;
    uint32_t a = 0;
    rcservo_GetLimits(3, &v, &a);
    EXPECT_EQ(v, 2500u);
    EXPECT_EQ(a, 40000u);
    rcservo_GetLimits(40, &v, &a);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(a, 0u);
}

TEST_F(Motion, PlaybackSpeedScalesEveryMove) {
    const struct {
        int32_t percent;
        uint32_t ms, expected;
    } cases[] = {{100, 1000, 1000}, {50, 1000, 2000}, {200, 1000, 500}, {400, 10, 3}, {10, 7, 70}, {300, 1, 0}};
    for (const auto& c : cases) {
        rcservo_SetPlaySpeed(c.percent);
        EXPECT_EQ(rcservo_ScaleTime(c.ms), c.expected) << c.percent << "% of " << c.ms;
    }
    Diagnostics log;
    rcservo_SetPlaySpeed(50);
    rcservo_SetPlaySpeed(9);
    rcservo_SetPlaySpeed(401);
    EXPECT_EQ(rcservo_GetPlaySpeed(), 50);
    EXPECT_NE(log.text().find("invalid playback speed: 9"), std::string::npos);
    EXPECT_NE(log.text().find("invalid playback speed: 401"), std::string::npos);

    play_home(1, 1000);
    const uint64_t start = sim_now_ns();
    rcservo_MoveTo(pose(2000).data(), 500);
    const double took = static_cast<double>(sim_now_ns() - start) / MS;
    EXPECT_GE(took, 999);
    EXPECT_LE(took, 1000 + 21);
}

// Random actions, as a demo may hold them: profiles mixed, limits on some channels, step times
// that are no multiples of the 20-ms period (0 included), frames at the range's edges, repeated
// and left out. Every width sent stays between the frames of its step (and of the next, where it
// flows on), no change between updates exceeds the speed limit and no change of speed the
// acceleration limit (each width rounded to the us), every step that ends at rest holds its frame
// to the us, and every pulse is whole. KELVRA_MOTION_ACTIONS sets how many actions (a long run);
// the seed is fixed.
TEST_F(Motion, RandomActionsKeepEveryPromise) {
    const char* asked = std::getenv("KELVRA_MOTION_ACTIONS");
    const long actions = asked != nullptr ? std::atol(asked) : 24;
    constexpr int CHANNELS = 3;
    std::mt19937 rng(2026);
    const auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); };
    play_home(CHANNELS, 1500);
    const uint64_t begin = sim_now_ns();
    std::array<uint32_t, 32> held = RCSERVO_curaction;
    long checks = 0;
    for (long action = 0; action < actions; ++action) {
        SCOPED_TRACE(testing::Message() << "action " << action);
        std::array<uint32_t, CHANNELS> speed{};
        std::array<uint32_t, CHANNELS> accel{};
        for (int ch = 0; ch < CHANNELS; ++ch) {
            speed[ch] = pick(0, 1) != 0 ? pick(1500, 8000) : 0;
            accel[ch] = pick(0, 1) != 0 ? pick(10000, 80000) : 0;
            ASSERT_TRUE(rcservo_SetLimits(ch, speed[ch], accel[ch]));
        }
        std::vector<Step> steps(pick(1, 5));
        for (Step& s : steps) {
            const uint32_t p = pick(0, 9);
            s.profile = p < 6 ? RCSERVO_PROFILE_FLOW : p < 8 ? RCSERVO_PROFILE_SMOOTH : RCSERVO_PROFILE_LINEAR;
            s.ms = pick(0, 9) == 0 ? 0 : pick(1, 500);
            s.pose = {};
            for (int ch = 0; ch < CHANNELS; ++ch) {
                // Mostly a step from the frame before; now and then the range's edges, or left out.
                const uint32_t kind = pick(0, 9);
                const uint32_t before = &s == &steps[0] || (&s)[-1].pose[ch] == 0 ? held[ch] : (&s)[-1].pose[ch];
                s.pose[ch] = kind == 0 ? 0
                             : kind == 1 ? 350 + pick(0, 3)
                             : kind == 2 ? 4000 - pick(0, 3)
                                         : std::clamp(before + pick(0, 1200), 950u, 4600u) - 600;
            }
            if (&s != &steps[0] && pick(0, 3) == 0) s.pose = (&s)[-1].pose;  // a repeated frame
        }
        // The frames as widths, a channel left out keeping the one before.
        std::vector<std::array<uint32_t, 32>> frames{held};
        for (const Step& s : steps) {
            std::array<uint32_t, 32> f = frames.back();
            for (int ch = 0; ch < CHANNELS; ++ch)
                if (s.pose[ch] != 0) f[ch] = s.pose[ch];
            frames.push_back(f);
        }
        const std::vector<Sent> sent = play_steps(steps);
        const auto flows_on = [&](size_t k) {
            return steps[k].profile == RCSERVO_PROFILE_FLOW && k + 1 < steps.size() &&
                   steps[k + 1].profile == RCSERVO_PROFILE_FLOW;
        };
        for (int ch = 0; ch < CHANNELS; ++ch) {
            SCOPED_TRACE(testing::Message() << "channel " << ch);
            for (size_t i = 0; i < sent.size(); ++i) {
                const size_t k = sent[i].step;
                const double w = sent[i].widths[ch];
                // Within its segment (and the next one's, where the curve flows on into it).
                uint32_t low = std::min(frames[k][ch], frames[k + 1][ch]);
                uint32_t high = std::max(frames[k][ch], frames[k + 1][ch]);
                if (flows_on(k)) {
                    low = std::min(low, frames[k + 2][ch]);
                    high = std::max(high, frames[k + 2][ch]);
                }
                EXPECT_GE(w, low) << "step " << k << " at " << sent[i].ms;
                EXPECT_LE(w, high) << "step " << k << " at " << sent[i].ms;
                if (i == 0) continue;
                const double h1 = sent[i].ms - sent[i - 1].ms;
                const double dw1 = w - sent[i - 1].widths[ch];
                if (speed[ch] != 0) {
                    EXPECT_LE(std::fabs(dw1), speed[ch] / 1000.0 * (h1 + 1) + 1) << "at " << sent[i].ms;
                }
                if (accel[ch] == 0 || i < 2) continue;
                expect_accel_within(sent, i, ch, accel[ch]);
                ++checks;
            }
            // Every step that ends at rest holds its frame, to the us.
            for (size_t k = 0; k < steps.size(); ++k) {
                if (flows_on(k)) continue;
                uint32_t last = held[ch];
                for (const Sent& x : sent)
                    if (x.step <= k) last = x.widths[ch];
                EXPECT_EQ(last, frames[k + 1][ch]) << "step " << k;
            }
        }
        held = frames.back();
        for (int ch = 0; ch < CHANNELS; ++ch) EXPECT_EQ(RCSERVO_midaction[ch], held[ch]);
    }
    sim_advance(30 * MS);
    for (int ch = 0; ch < CHANNELS; ++ch) expect_whole_pulses(ch, begin);
    std::printf("[ random actions ] %ld actions, %ld acceleration checks\n", actions, checks);
}

TEST_F(Motion, MixedPlayingFollowsTheProfile) {
    play_home(1, 500);
    const int32_t mix[32] = {};
    rcservo_SetMove(pose(2500).data(), 2000, &SMOOTH, nullptr);
    const uint64_t start = sim_now_ns();
    while (sim_now_ns() < start + 500 * MS) rcservo_PlayActionMix(mix);
    EXPECT_NEAR(RCSERVO_midaction[0], smooth_at(500, 2500, 0.25), 25.0);
}

}  // namespace
