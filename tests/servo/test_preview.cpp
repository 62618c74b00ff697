// The preview of moves (rcservo_PreviewMoves) against the engine playing the same moves on the
// virtual board: the widths it gives are those the servos receive, at the same updates, and a
// preview taken while a motion plays leaves that motion as it was.
#include <cmath>
#include <tuple>
#include <vector>

#include "tests/servo/servo_fixture.h"

namespace {

constexpr int CHANNELS = 3;

std::array<uint32_t, 32> pose(uint32_t a, uint32_t b, uint32_t c) {
    std::array<uint32_t, 32> p{};
    p[0] = a;
    p[1] = b;
    p[2] = c;
    return p;
}

struct Step {
    std::array<uint32_t, 32> pose;  // all 0: a pause
    uint32_t ms;
    int32_t profile;
};

// A flowing walk with what may change its timing: a step of no whole number of periods, a
// channel left out, a linear step, a pause, and channel 1's speed limit stretching a step.
const std::vector<Step> STEPS = {
    {pose(1350, 1600, 1450), 400, RCSERVO_PROFILE_FLOW},   {pose(1650, 1500, 1550), 410, RCSERVO_PROFILE_FLOW},
    {pose(1350, 0, 1450), 400, RCSERVO_PROFILE_FLOW},      {pose(1650, 1500, 1550), 250, RCSERVO_PROFILE_FLOW},
    {pose(1500, 1500, 1500), 400, RCSERVO_PROFILE_FLOW},   {pose(0, 0, 0), 300, RCSERVO_PROFILE_LINEAR},
    {pose(1400, 1800, 1600), 300, RCSERVO_PROFILE_SMOOTH}, {pose(1500, 1500, 1500), 405, RCSERVO_PROFILE_LINEAR},
};

const std::array<uint32_t, 32> HOME = pose(1500, 1500, 1500);

// The moves of the steps as the demo builds them: a flowing step flows on into the next one when
// that one flows too, and names the one after.
std::vector<RCSERVO_PREVIEW_MOVE_t> moves_of(const std::vector<Step>& steps) {
    const auto flows = [&](size_t k) { return k < steps.size() && steps[k].profile == RCSERVO_PROFILE_FLOW; };
    std::vector<RCSERVO_PREVIEW_MOVE_t> moves;
    for (size_t i = 0; i < steps.size(); ++i) {
        RCSERVO_MOVE_t move{steps[i].profile, nullptr, 0, nullptr, 0};
        if (flows(i) && flows(i + 1)) {
            move = {RCSERVO_PROFILE_FLOW, steps[i + 1].pose.data(), steps[i + 1].ms, nullptr, 0};
            if (flows(i + 2)) {
                move.after = steps[i + 2].pose.data();
                move.afterDuration = steps[i + 2].ms;
            }
        }
        moves.push_back({steps[i].pose.data(), steps[i].ms, move, 0, 0, {}, false, 0, 0});
    }
    return moves;
}

// One update as a servo received it: ms after the start, width in us.
struct Received {
    double ms;
    uint32_t width;
};

class Preview : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        open_channels();
    }

    // Three DEFAULT servos at 100 updates a second, channel 1 with a speed limit.
    static void open_channels() {
        rcservo_SetFPS(100);
        open_with((1u << CHANNELS) - 1, 0x00);
        ASSERT_TRUE(rcservo_SetLimits(1, 1000, 0));
    }

    // Holds the home pose and plays the moves at once, as a command played from rest does; once
    // `interruptAt` ms have passed, `during()` runs. The start (ns).
    template <typename During>
    static uint64_t play(std::vector<RCSERVO_PREVIEW_MOVE_t> moves, uint64_t interruptAt, const During& during) {
        const uint64_t start = sim_now_ns();
        rcservo_EnterPlayMode_HOME(HOME.data());
        bool interrupted = false;
        for (RCSERVO_PREVIEW_MOVE_t& m : moves) {
            rcservo_SetMove(m.widths, m.duration, &m.move, nullptr);
            while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
                if (interrupted || sim_now_ns() - start < interruptAt * MS) continue;
                during();
                interrupted = true;
            }
        }
        sim_advance(30 * MS);
        return start;
    }

    // The updates since the start, the home pose sent then left out.
    static std::vector<Received> received(int ch, uint64_t start) {
        std::vector<Received> out;
        for (const Pulse& p : expect_whole_pulses(ch, start + MS))
            out.push_back({static_cast<double>(p.rise - start) / MS, static_cast<uint32_t>(p.width() / US)});
        return out;
    }
    static std::array<std::vector<Received>, CHANNELS> received_all(uint64_t start) {
        std::array<std::vector<Received>, CHANNELS> all;
        for (int ch = 0; ch < CHANNELS; ++ch) all[ch] = received(ch, start);
        return all;
    }
};

// The preview of the steps from the home pose, with room for `capacity` updates and, when
// `curveCapacity` is not 0, for the moves' curves.
struct Previewed {
    std::vector<RCSERVO_PREVIEW_MOVE_t> moves = moves_of(STEPS);
    std::vector<uint32_t> times;
    std::vector<std::array<uint32_t, 32>> widths;
    std::vector<std::array<uint32_t, 32>> curve;
    RCSERVO_PREVIEW_t preview{};

    explicit Previewed(int32_t capacity, int32_t curveCapacity = 0)
        : times(capacity), widths(capacity), curve(curveCapacity) {
        static_assert(sizeof(std::array<uint32_t, 32>) == sizeof(uint32_t[32]));
        const auto rows = [](std::vector<std::array<uint32_t, 32>>& v) {
            return reinterpret_cast<uint32_t(*)[32]>(v.data());
        };
        preview = {times.data(), rows(widths), capacity, 0, false, 0, nullptr, curveCapacity, 0};
        if (curveCapacity != 0) preview.curve = rows(curve);
        rcservo_PreviewMoves(HOME.data(), moves.data(), static_cast<int32_t>(moves.size()), &preview);
    }
};

// The engine's state that a preview may touch, to compare.
auto engine_state() {
    return std::make_tuple(
        RCSERVO_validChannels, RCSERVO_curaction, RCSERVO_lastaction, RCSERVO_midaction, RCSERVO_curaction_starttime,
        RCSERVO_curaction_endtime, RCSERVO_curaction_nexttime, RCSERVO_playState, RCSERVO_motion, RCSERVO_ramp,
        RCSERVO_flowStart, RCSERVO_flowEnd, RCSERVO_carrySpeed, RCSERVO_carry, RCSERVO_carryNext, RCSERVO_carryDuration,
        RCSERVO_carryTime, RCSERVO_flowPending, RCSERVO_flowAfterStart, RCSERVO_flowAfterEnd, RCSERVO_flowAfterTime);
}

// The updates the servos received are those of the preview, one each, in order. The engine reads
// its clock in whole ms, a fraction of which may pass between its start and the preview's, and
// each send adds its few us to the periods: the times may differ by up to 2 ms, and each width
// by 1 us and what the curve moves in those 2 ms.
void expect_as_previewed(const Previewed& seen, const std::array<std::vector<Received>, CHANNELS>& got) {
    const int32_t n = seen.preview.count;
    for (int ch = 0; ch < CHANNELS; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        ASSERT_EQ(got[ch].size(), static_cast<size_t>(n));
        const auto slope = [&](int32_t i) {  // us per ms from update i - 1 to i
            if (i <= 0 || i >= n) return 0.0;
            const double dw = static_cast<double>(seen.widths[i][ch]) - seen.widths[i - 1][ch];
            return std::fabs(dw) / (seen.times[i] - seen.times[i - 1]);
        };
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(got[ch][i].ms, seen.times[i], 2.0) << "update " << i;
            const double slack = 1 + 2 * std::max(slope(i), slope(i + 1));
            EXPECT_NEAR(got[ch][i].width, seen.widths[i][ch], slack) << "update " << i << " at " << seen.times[i];
        }
    }
}

TEST_F(Preview, GivesTheWidthsTheServosReceiveAtEveryUpdate) {
    const Previewed seen(1000);
    ASSERT_FALSE(seen.preview.cut);
    EXPECT_EQ(seen.preview.interval, 20u);  // 10 ms frames, 20-ms periods
    const uint64_t start = play(moves_of(STEPS), UINT64_MAX / MS, [] {});
    expect_as_previewed(seen, received_all(start));
    // Channel 1's limit stretched the smooth step, and the preview says so.
    EXPECT_EQ(seen.moves[6].timing.limitChannel, 1);
    EXPECT_GT(seen.moves[6].timing.duration, 500u);
    // The steps follow one another: each starts where the one before ended.
    for (size_t i = 1; i < seen.moves.size(); ++i) EXPECT_EQ(seen.moves[i].start, seen.moves[i - 1].end) << i;
    EXPECT_EQ(seen.moves.back().end, seen.times[seen.preview.count - 1]);
}

// The engine's updates come when the servos' periods end, read on a clock of whole ms, each a
// little later than the preview's: the curve gives the pose of an update whenever it comes. Every
// pose the engine sends is the curve's at the ms its clock read for that update, within 1 us; the
// ms it read is the one it reads just after the update, or the one before when a ms began between.
TEST_F(Preview, ItsCurvesGiveThePoseOfEveryUpdateWhenItComes) {
    const Previewed seen(1000, 20000);
    ASSERT_FALSE(seen.preview.cut);
    rcservo_EnterPlayMode_HOME(HOME.data());
    std::vector<RCSERVO_PREVIEW_MOVE_t> moves = moves_of(STEPS);
    int updates = 0;
    for (size_t k = 0; k < moves.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "move " << k);
        const RCSERVO_PREVIEW_MOVE_t& planned = seen.moves[k];
        ASSERT_GT(planned.curveLength, 0);
        rcservo_SetMove(moves[k].widths, moves[k].duration, &moves[k].move, nullptr);
        const uint32_t start = RCSERVO_curaction_starttime;
        EXPECT_EQ(RCSERVO_curaction_endtime - start, planned.timing.duration);
        auto sent = RCSERVO_midaction;
        uint32_t next = RCSERVO_curaction_nexttime;
        for (;;) {
            const int32_t state = rcservo_PlayAction();
            const bool updated = RCSERVO_curaction_nexttime != next || RCSERVO_midaction != sent;
            next = RCSERVO_curaction_nexttime;
            sent = RCSERVO_midaction;
            if (updated) {
                ++updates;
                const uint32_t read = timer_nowtime() - start;
                bool found = false;
                const uint32_t last = static_cast<uint32_t>(planned.curveLength) - 1;
                for (uint32_t e : {std::min(read, last), std::min(read - 1, last)}) {
                    const auto& pose = seen.curve[static_cast<size_t>(planned.curveFrom) + e];
                    bool near = true;
                    for (int ch = 0; ch < CHANNELS; ++ch)
                        near = near && std::abs(static_cast<int>(pose[ch]) - static_cast<int>(sent[ch])) <= 1;
                    found = found || near;
                }
                EXPECT_TRUE(found) << "the update read at " << read << " ms sent " << sent[0] << ", " << sent[1] << ", "
                                   << sent[2];
            }
            if (state != RCSERVO_ACTION_PLAYING) break;
        }
    }
    EXPECT_GE(updates, seen.preview.count - 2);
}

TEST_F(Preview, CutsAtItsRoomAndStillTimesEveryStep) {
    const Previewed all(1000);
    const Previewed cut(10);
    EXPECT_TRUE(cut.preview.cut);
    EXPECT_EQ(cut.preview.count, 10);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(cut.times[i], all.times[i]);
        EXPECT_EQ(cut.widths[i], all.widths[i]);
    }
    // Past the cut the steps' times are planned all the same (the periods' phase aside).
    EXPECT_EQ(cut.moves[2].timing.duration, all.moves[2].timing.duration);
    EXPECT_NEAR(cut.moves.back().end, all.moves.back().end, 20.0);
}

TEST_F(Preview, LeavesAMotionPlayingAsItWas) {
    const Previewed seen(1000);
    // A preview in the middle of the flowing steps, and one in the smooth step: the engine's state
    // is as it was, nothing is sent, no time passes, nothing is said, and the play goes on as
    // previewed.
    Diagnostics log;
    for (const uint64_t at : {650, 2700}) {
        SCOPED_TRACE(testing::Message() << "preview at " << at << " ms");
        fresh_board(98);
        open_channels();
        bool previewed = false;
        const uint64_t start = play(moves_of(STEPS), at, [&] {
            const auto before = engine_state();
            const uint64_t now = sim_now_ns();
            const Previewed other(1000);
            EXPECT_EQ(other.preview.count, seen.preview.count);
            EXPECT_EQ(sim_now_ns(), now);
            EXPECT_TRUE(engine_state() == before);
            previewed = true;
        });
        EXPECT_TRUE(previewed);
        expect_as_previewed(seen, received_all(start));
    }
    EXPECT_EQ(log.text(), "");
}

}  // namespace
