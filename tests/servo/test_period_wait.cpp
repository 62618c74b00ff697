// The play engine's wait for the end of a period: it sleeps until shortly before the periods it
// cut can end and confirms with a few reads, sending every pulse exactly when, and as, the engine
// that reads the flags without rest does; play runs at real-time priority; the engine tells a
// caller's loop when it next has something due.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/servo/servo_fixture.h"

namespace {

class PeriodWait : public ServoBoard {};

constexpr int CHANNELS = 32;
constexpr int MIXED_TYPES[] = {0x00, 0x11, 0x22, 0x31};  // with their own periods

// How the scenario's loop calls the engine: every 37 us, with the engine forgetting after each
// call when its periods began, so that every wait reads without rest; every 37 us; or, between
// those calls, at the tick that rcservo_NextSend gives once the update is due.
enum class Caller { spins, sleeps, at_send };

struct Counted {
    uint64_t accesses = 0;   // port accesses of the updates of the moves after the first, whose
    uint64_t updates = 0;    // wait cannot know when the periods that play mode began with began
    uint64_t waited_ns = 0;  // virtual time spent inside those updates
};

// Moves, holds, a pause, a late call and a stop on 32 channels, of mixed types or all of the
// first type; or only the first move, played to its end.
Counted play_scenario(Caller caller, bool mixed, bool oneMove) {
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const int type = ch < 4 && mixed ? MIXED_TYPES[ch] : MIXED_TYPES[0];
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
    Counted counted;
    auto play = [&](uint64_t until) {
        while (sim_now_ns() < until) {
            const uint32_t due = RCSERVO_curaction_nexttime;
            const uint64_t before = sim_port_stats().accesses;
            const uint64_t called = sim_now_ns();
            const int32_t state = rcservo_PlayAction();
            if ((RCSERVO_curaction_nexttime != due || state != RCSERVO_ACTION_PLAYING) && ++counted.updates > 1) {
                counted.accesses += sim_port_stats().accesses - before;
                counted.waited_ns += sim_now_ns() - called;
            }
            if (caller == Caller::spins) rcservo_periods_started(false);
            if (state != RCSERVO_ACTION_PLAYING) break;
            sim_advance(37 * US);
            uint64_t send = 0;
            uint32_t update = 0;
            if (caller == Caller::at_send && rcservo_NextUpdate(&update) && timer_nowtime() >= update &&
                rcservo_NextSend(&send) && send > uclock())
                sim_advance(sim_ns_for_ticks(send) - sim_now_ns());
        }
    };
    sim_advance(130 * MS);
    rcservo_SetAction(high.data(), 400);
    play(UINT64_MAX);
    if (oneMove) {
        sim_advance(45 * MS);
        return counted;
    }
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
    return counted;
}

// Runs the scenario in a child process, which starts with this process's board, clock and
// library, and gives every pulse of every channel it traced, as text, with the port accesses.
std::string scenario_in_child(Caller caller, bool mixed = true, bool oneMove = false) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Counted counted = play_scenario(caller, mixed, oneMove);
        const uint64_t updates = counted.updates > 1 ? counted.updates - 1 : 1;
        std::string text = std::to_string(counted.accesses / updates) + " accesses and " +
                           std::to_string(counted.waited_ns / updates) + " ns per update\n";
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

uint64_t accesses_per_update(const std::string& text) { return std::stoull(text); }

uint64_t ns_per_update(const std::string& text) { return std::stoull(text.substr(text.find(" and ") + 5)); }

TEST_F(PeriodWait, SleepingSendsEveryPulseAsReadingWithoutRestDoes) {
    const std::string spinning = scenario_in_child(Caller::spins);
    const std::string sleeping = scenario_in_child(Caller::sleeps);
    const size_t first_pulse = spinning.find('\n') + 1;
    ASSERT_GT(spinning.size() - first_pulse, 10000u) << "the scenario traced its pulses";
    EXPECT_TRUE(spinning.substr(first_pulse) == sleeping.substr(sleeping.find('\n') + 1))
        << "the pulses differ";
    // A spinning update reads the flags through most of a period; a sleeping one a few times.
    EXPECT_GT(accesses_per_update(spinning), 5000u);
    EXPECT_LT(accesses_per_update(sleeping), 500u);
}

// Every pulse of the scenario's text: its channel, rise and width.
struct Traced {
    int channel;
    uint64_t rise;
    uint64_t width;
};
std::vector<Traced> traced(const std::string& text) {
    std::istringstream lines(text.substr(text.find('\n') + 1));
    std::vector<Traced> pulses;
    Traced p{};
    uint64_t fall = 0;
    while (lines >> p.channel >> p.rise >> fall) pulses.push_back({p.channel, p.rise, fall - p.rise});
    return pulses;
}

// A loop that calls the engine at the send's tick sends the same widths in the same periods through
// a move; the rises differ only by where the engine's confirming reads fall, a pass of them at most.
// When every channel has one period, the update then waits inside the engine under half of what
// it waits when called at the update's time.
TEST_F(PeriodWait, CalledAtTheSendsTickTheEngineSendsTheSameWidths) {
    for (const bool mixed : {true, false}) {
        SCOPED_TRACE(mixed ? "mixed types" : "one type");
        const std::string spun = scenario_in_child(Caller::spins, mixed, true);
        const std::vector<Traced> spinning = traced(spun);
        const std::string text = scenario_in_child(Caller::at_send, mixed, true);
        const std::vector<Traced> at_send = traced(text);
        ASSERT_EQ(spinning.size(), at_send.size());
        for (size_t i = 0; i < spinning.size(); ++i) {
            ASSERT_EQ(spinning[i].channel, at_send[i].channel) << "pulse " << i;
            ASSERT_EQ(spinning[i].width, at_send[i].width) << "pulse " << i;
            ASSERT_LT(std::max(spinning[i].rise, at_send[i].rise) - std::min(spinning[i].rise, at_send[i].rise), 5 * US)
                << "pulse " << i;
        }
        if (!mixed) {
            EXPECT_LT(ns_per_update(text), ns_per_update(spun) / 2);
        }
    }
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
