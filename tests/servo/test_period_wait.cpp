// The play engine's wait for the end of a period: it sleeps until shortly before the periods it
// cut can end and confirms with a few reads, sending every pulse exactly when, and as, the engine
// that reads the flags without rest does; play runs at real-time priority; the engine tells a
// caller's loop when it next has something due.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/servo/servo_fixture.h"

namespace {

class PeriodWait : public ServoBoard {};

constexpr int CHANNELS = 32;
constexpr int MIXED_TYPES[] = {0x00, 0x11, 0x22, 0x31};  // with their own periods

// Moves, holds, a pause, a late call and a stop on 32 channels of mixed types. `spin` makes the
// engine forget after each call when its periods began, so that every wait reads without rest.
// Gives the port accesses and the updates of the moves after the first, whose wait cannot know
// when the periods that play mode began with began.
std::pair<uint64_t, uint64_t> play_scenario(bool spin) {
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const int type = ch < 4 ? MIXED_TYPES[ch] : 0x00;
        EXPECT_TRUE(rcservo_SetServo(ch, type));
        EXPECT_TRUE(simservo_set_type(ch, type));
    }
    EXPECT_TRUE(rcservo_Initialize(0xFFFFFFFFu));
    std::array<uint32_t, 32> low{};
    std::array<uint32_t, 32> high{};
    for (int ch = 0; ch < CHANNELS; ++ch) {
        low[ch] = 1000 + 7 * static_cast<uint32_t>(ch);
        high[ch] = 1900 - 11 * static_cast<uint32_t>(ch);
    }
    rcservo_EnterPlayMode_HOME(low.data());
    uint64_t accesses = 0;
    uint64_t updates = 0;
    auto play = [&](uint64_t until) {
        while (sim_now_ns() < until) {
            const uint32_t due = RCSERVO_curaction_nexttime;
            const uint64_t before = sim_port_stats().accesses;
            const int32_t state = rcservo_PlayAction();
            if ((RCSERVO_curaction_nexttime != due || state != RCSERVO_ACTION_PLAYING) && ++updates > 1)
                accesses += sim_port_stats().accesses - before;
            if (spin) rcservo_periods_started(false);
            if (state != RCSERVO_ACTION_PLAYING) break;
            sim_advance(37 * US);
        }
    };
    sim_advance(130 * MS);
    rcservo_SetAction(high.data(), 400);
    play(UINT64_MAX);
    sim_advance(1234 * MS);  // a hold
    rcservo_SetAction(low.data(), 600);
    play(sim_now_ns() + 200 * MS);
    rcservo_PauseAction();
    sim_advance(77 * MS);
    rcservo_ReleaseAction();
    sim_advance(61 * MS);  // the next update is late
    play(sim_now_ns() + 150 * MS);
    rcservo_StopAction();
    sim_advance(45 * MS);
    rcservo_SetAction(high.data(), 300);
    play(UINT64_MAX);
    sim_advance(45 * MS);
    return {accesses, updates};
}

// Runs the scenario in a child process, which starts with this process's board, clock and
// library, and gives every pulse of every channel it traced, as text, with the port accesses.
std::string scenario_in_child(bool spin) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::pair<uint64_t, uint64_t> counted = play_scenario(spin);
        const uint64_t per_update = counted.second > 1 ? counted.first / (counted.second - 1) : 0;
        std::string text = "accesses per update " + std::to_string(per_update) + "\n";
        for (int ch = 0; ch < CHANNELS; ++ch) {
            for (const Pulse& p : pulses_on(ch))
                text += std::to_string(ch) + " " + std::to_string(p.rise) + " " + std::to_string(p.fall) + "\n";
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

uint64_t accesses_per_update(const std::string& text) {
    return std::stoull(text.substr(std::string("accesses per update ").size()));
}

TEST_F(PeriodWait, SleepingSendsEveryPulseAsReadingWithoutRestDoes) {
    const std::string spinning = scenario_in_child(true);
    const std::string sleeping = scenario_in_child(false);
    const size_t first_pulse = spinning.find('\n') + 1;
    ASSERT_GT(spinning.size() - first_pulse, 10000u) << "the scenario traced its pulses";
    EXPECT_TRUE(spinning.substr(first_pulse) == sleeping.substr(sleeping.find('\n') + 1))
        << "the pulses differ";
    // A spinning update reads the flags through most of a period; a sleeping one a few times.
    EXPECT_GT(accesses_per_update(spinning), 5000u);
    EXPECT_LT(accesses_per_update(sleeping), 500u);
}

TEST_F(PeriodWait, PlayRunsAtRealTimePriorityUntilCaptureOrClose) {
    open_with(0x3, 0x00);
    EXPECT_FALSE(sim_play_priority());
    std::array<uint32_t, 32> home{};
    home.fill(1500);
    rcservo_EnterPlayMode_HOME(home.data());
    EXPECT_TRUE(sim_play_priority());
    rcservo_EnterCaptureMode();
    EXPECT_FALSE(sim_play_priority());
    rcservo_EnterPlayMode_HOME(home.data());
    EXPECT_TRUE(sim_play_priority());
    rcservo_Close();
    EXPECT_FALSE(sim_play_priority());
}

TEST_F(PeriodWait, NextUpdateIsTheNextFrameOrTheEndWhilePlaying) {
    open_with(0x1, 0x00);
    std::array<uint32_t, 32> home{};
    home.fill(1500);
    rcservo_EnterPlayMode_HOME(home.data());
    uint32_t due = 0;
    EXPECT_FALSE(rcservo_NextUpdate(&due)) << "nothing plays";
    std::array<uint32_t, 32> target{};
    target.fill(1600);
    struct Case {
        uint32_t duration;
        uint32_t due_after;  // ms after the start
    };
    const Case cases[] = {{1000, 25}, {10, 10}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a move of " << c.duration << " ms");
        rcservo_SetAction(target.data(), c.duration);
        ASSERT_TRUE(rcservo_NextUpdate(&due));
        EXPECT_EQ(due, RCSERVO_curaction_starttime + c.due_after);
        rcservo_StopAction();
    }
    rcservo_SetAction(target.data(), 1000);
    rcservo_PauseAction();
    EXPECT_FALSE(rcservo_NextUpdate(&due)) << "paused";
    rcservo_ReleaseAction();
    EXPECT_TRUE(rcservo_NextUpdate(&due));
}

}  // namespace
