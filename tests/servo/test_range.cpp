// A channel's safe range of widths: every pose the play engine sends keeps to it, whatever the
// profile or the entry into play mode, and a width brought into it is reported once per move.
#include <algorithm>
#include <string>

#include "tests/servo/servo_fixture.h"

namespace {

class Range : public ServoBoard {
protected:
    void SetUp() override {
        ServoBoard::SetUp();
        rcservo_SetFPS(100);
    }

    // Channels 0 and 1 as DEFAULT servos holding 1500, channel 0 kept to 900..2100.
    static void play_ranged() {
        open_with(0x3, 0x00);
        ASSERT_TRUE(rcservo_SetRange(0, 900, 2100));
        std::array<uint32_t, 32> home{};
        home[0] = home[1] = 1500;
        rcservo_EnterPlayMode_HOME(home.data());
        sim_advance(30 * MS);
    }

    // The widths (us) channel ch received from `from` on, every pulse whole.
    static std::vector<uint32_t> widths_since(int ch, uint64_t from) {
        sim_advance(30 * MS);
        std::vector<uint32_t> out;
        for (const Pulse& p : expect_whole_pulses(ch, from)) out.push_back(static_cast<uint32_t>(p.width() / US));
        return out;
    }
};

size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

TEST_F(Range, EveryProfileKeepsToTheRangeAndSaysSoOncePerMove) {
    const struct {
        int32_t profile;
        uint32_t toward;  // channel 0's target, outside 900..2100
        uint32_t ends;    // where it ends
    } cases[] = {{RCSERVO_PROFILE_LINEAR, 2600, 2100},
                 {RCSERVO_PROFILE_SMOOTH, 400, 900},
                 {RCSERVO_PROFILE_FLOW, 4000, 2100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        fresh_board(98);
        rcservo_SetFPS(100);
        play_ranged();
        Diagnostics log;
        std::array<uint32_t, 32> target{};
        target[0] = c.toward;
        target[1] = 2600;
        const RCSERVO_MOVE_t move{c.profile, nullptr, 0, nullptr, 0};
        const uint64_t start = sim_now_ns();
        rcservo_SetMove(target.data(), 500, &move, nullptr);
        while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
        }
        const std::vector<uint32_t> ranged = widths_since(0, start);
        ASSERT_FALSE(ranged.empty());
        EXPECT_EQ(ranged.back(), c.ends);
        for (uint32_t w : ranged) {
            EXPECT_GE(w, 900u);
            EXPECT_LE(w, 2100u);
        }
        // The other channel has no range of its own.
        EXPECT_EQ(widths_since(1, start).back(), 2600u);
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "outside its range 900..2100 us"), 1u) << text;
        EXPECT_EQ(count_of(text, "REPEATED"), 0u) << text;
        EXPECT_NE(text.find("width " + std::to_string(c.toward) + " of channel 0"), std::string::npos) << text;
    }
}

TEST_F(Range, AFlowPlansItsCurveThroughTheRangedFrames) {
    // The curve toward a frame beyond the range is planned to the range's end: it turns there
    // without reaching past it, and a width within range plays as given.
    play_ranged();
    std::array<uint32_t, 32> far{};
    far[0] = 3000;
    std::array<uint32_t, 32> back{};
    back[0] = 1200;
    const RCSERVO_MOVE_t on{RCSERVO_PROFILE_FLOW, back.data(), 300, nullptr, 0};
    const RCSERVO_MOVE_t last{RCSERVO_PROFILE_FLOW, nullptr, 0, nullptr, 0};
    const uint64_t start = sim_now_ns();
    rcservo_SetMove(far.data(), 300, &on, nullptr);
    while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
    }
    rcservo_SetMove(back.data(), 300, &last, nullptr);
    while (rcservo_PlayAction() == RCSERVO_ACTION_PLAYING) {
    }
    const std::vector<uint32_t> w = widths_since(0, start);
    // It turns at the range's end (passed between two updates), not cut flat there.
    const uint32_t top = *std::max_element(w.begin(), w.end());
    EXPECT_LE(top, 2100u);
    EXPECT_GE(top, 2050u);
    EXPECT_LE(std::count(w.begin(), w.end(), top), 2);
    EXPECT_EQ(w.back(), 1200u);
}

TEST_F(Range, HomePoseMixAndCommandPulsesKeepToIt) {
    open_with(0x1, 0x00);
    ASSERT_TRUE(rcservo_SetRange(0, 900, 2100));
    Diagnostics log;
    std::array<uint32_t, 32> home{};
    home[0] = 2500;
    uint64_t from = sim_now_ns();
    rcservo_EnterPlayMode_HOME(home.data());
    EXPECT_EQ(widths_since(0, from).back(), 2100u);
    EXPECT_NE(log.text().find("width 2500 of channel 0"), std::string::npos) << log.text();

    int32_t mix[32] = {};
    mix[0] = -1500;
    from = sim_now_ns();
    for (int i = 0; i < 5; ++i) {
        rcservo_PlayActionMix(mix);
        sim_advance(10 * MS);
    }
    EXPECT_EQ(widths_since(0, from).back(), 900u);

    // A command pulse is no width: it is sent as it is.
    const uint32_t command = RCSERVO_svParams[0].cmdPulse[1];
    ASSERT_TRUE(command < 900 || command > 2100);
    EXPECT_EQ(ranged_width(0, command, false), command);
    EXPECT_EQ(ranged_width(0, 0, false), 0u);
}

TEST_F(Range, SetterChecksItsArguments) {
    const struct {
        int32_t channel;
        uint32_t low, high;
        bool ok;
        int32_t error;
    } cases[] = {{32, 900, 2100, false, ERR_RCSERVO_BADCHANNEL},
                 {-1, 900, 2100, false, ERR_RCSERVO_BADCHANNEL},
                 {0, 2100, 900, false, ERR_RCSERVO_BADPARAMS},
                 {0, 0, 2100, false, ERR_RCSERVO_BADPARAMS},
                 {0, 900, 0, false, ERR_RCSERVO_BADPARAMS},
                 {3, 1500, 1500, true, 0},
                 {4, 0, 0, true, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(rcservo_SetRange(c.channel, c.low, c.high), c.ok) << c.channel << " " << c.low << " " << c.high;
        if (!c.ok) {
            EXPECT_EQ(zkio_GetErrCode(), c.error);
        }
    }
    uint32_t low = 1;
    uint32_t high = 1;
    rcservo_GetRange(3, &low, &high);
    EXPECT_EQ(low, 1500u);
    EXPECT_EQ(high, 1500u);
    rcservo_GetRange(40, &low, &high);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
}

}  // namespace
