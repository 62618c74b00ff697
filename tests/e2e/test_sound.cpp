// Sound on the virtual board: the speaker's recording (--sim-audio) against the moves and sound
// marks of the trace, the steering of a sound, and the sound files a demo refuses at load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "e2e_support.h"

using namespace e2e;

namespace {

constexpr uint32_t RATE = 48000;  // the speaker's
constexpr uint64_t MS = 1000000;

// The left channel of a recording the virtual speaker wrote (16-bit stereo, a 44-byte header).
std::vector<int16_t> recording(const fs::path& wav) {
    const std::string bytes = read_file(wav);
    std::vector<int16_t> left;
    EXPECT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        int16_t sample = 0;
        std::memcpy(&sample, &bytes[at], 2);
        left.push_back(sample);
    }
    return left;
}

// The times (virtual ns) at which a click begins: a sample near full scale after at least 100 ms
// without one. The tune under the clicks stays far below.
std::vector<uint64_t> clicks(const std::vector<int16_t>& left) {
    std::vector<uint64_t> found;
    int64_t last = -static_cast<int64_t>(RATE);
    for (size_t i = 0; i < left.size(); i++) {
        if (std::abs(left[i]) < 20000) continue;
        if (static_cast<int64_t>(i) - last > static_cast<int64_t>(RATE / 10)) found.push_back(i * 1000000000ull / RATE);
        last = static_cast<int64_t>(i);
    }
    return found;
}

// Whether the recording is silent from a to b (virtual ns).
bool silent(const std::vector<int16_t>& left, uint64_t a, uint64_t b) {
    for (uint64_t i = a * RATE / 1000000000ull; i < b * RATE / 1000000000ull && i < left.size(); i++)
        if (left[i] != 0) return false;
    return true;
}

std::vector<uint64_t> times_of(const Trace& trace, const std::string& signal, uint64_t value = UINT64_MAX) {
    std::vector<uint64_t> times;
    const auto found = trace.changes.find(signal);
    if (found == trace.changes.end()) return times;
    for (const auto& [t, v] : found->second)
        if (value == UINT64_MAX || v == value) times.push_back(t);
    return times;
}

class Sound : public testing::Test {
protected:
    TempDir dir;
    fs::path demo() const { return fs::path(EXAMPLES_DIR) / "dance"; }
    RunResult dance(const std::string& keys) {
        return run_sim(dir.path, "2 " + quote(demo().string()) +
                                     " --sim-audio=a.wav --sim-trace=t.vcd --sim-report=r.md " +
                                     "--sim-keys=" + quote(keys));
    }
};

// The dance: every move starts within 1 ms of its beat's click in what the speaker played, from
// the first beat to the last, and the trace marks the sound where the recording has it.
TEST_F(Sound, TheDancesMovesStartOnItsClicks) {
    const RunResult run = dance("500:H 2000:D 12000:ESC");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("  Play Audio dance.wav...playing\n"), std::string::npos) << run.out;
    const std::vector<int16_t> left = recording(dir.path / "a.wav");
    const std::vector<uint64_t> beats = clicks(left);
    ASSERT_EQ(beats.size(), 16u);
    const Trace trace = read_trace(dir.path / "t.vcd");
    const std::vector<uint64_t> heard = times_of(trace, "sound", 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_LT(std::llabs(static_cast<long long>(beats[0] - heard[0])), static_cast<long long>(MS / 8));
    // The moves after the sound started: the init action's and the first H's come before it.
    std::vector<uint64_t> moves;
    for (uint64_t t : times_of(trace, "move"))
        if (t >= heard[0]) moves.push_back(t);
    ASSERT_EQ(moves.size(), 16u);
    for (size_t k = 0; k < beats.size(); k++) {
        const int64_t off = static_cast<int64_t>(moves[k]) - static_cast<int64_t>(beats[k]);
        EXPECT_LE(std::llabs(off), static_cast<long long>(MS)) << "beat " << k << ": " << off << " ns";
    }
    // Nothing before the sound was started, and the report lists it played to its end.
    EXPECT_TRUE(silent(left, 0, heard[0]));
    EXPECT_NE(read_file(dir.path / "r.md").find("| 1 | dance.wav |"), std::string::npos);
    EXPECT_NE(read_file(dir.path / "r.md").find("played to its end"), std::string::npos);
}

// Space pauses the sound with the move and resumes both; End stops it; a new command stops the old
// action's sound. The recording is silent while nothing plays, and the trace marks each stretch.
TEST_F(Sound, SteeringTheActionSteersItsSound) {
    struct Case {
        const char* keys;
        size_t stretches;    // stretches of sound heard
        uint64_t quietFrom;  // ms of a stretch of the run in which nothing plays
        uint64_t quietTo;
        const char* ending;  // in the report
    };
    const Case cases[] = {
        {"500:H 2000:D 3100:SPACE 4100:SPACE 14000:ESC", 2, 3200, 4100, "played to its end"},
        {"500:H 2000:D 3100:END 6000:ESC", 1, 3200, 6000, "stopped"},
        {"500:H 2000:D 3100:H 6000:ESC", 1, 3200, 6000, "stopped"},
        {"500:H 2000:D 3100:ESC", 1, 3200, 3200, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const RunResult run = dance(c.keys);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::vector<int16_t> left = recording(dir.path / "a.wav");
        const Trace trace = read_trace(dir.path / "t.vcd");
        EXPECT_EQ(times_of(trace, "sound", 1).size(), c.stretches);
        // The first 0 is the sound's state as the trace begins.
        EXPECT_EQ(times_of(trace, "sound", 0).size(), c.stretches + 1);
        EXPECT_FALSE(silent(left, 2100 * MS, 3100 * MS));
        EXPECT_TRUE(silent(left, c.quietFrom * MS, c.quietTo * MS));
        EXPECT_NE(read_file(dir.path / "r.md").find(c.ending), std::string::npos);
    }
}

// A demo of one sound step, in a folder of the test.
class SoundFiles : public Sound {
protected:
    void demo_with(const std::string& sound) {
        fs::create_directories(dir.path / "d");
        std::ofstream(dir.path / "d/d.def") << "[Files]\nframe = d.frm\nact = d.act\ncmd = d.cmd\n"
                                               "[Channels]\nCH0 = S1, DEFAULT\n";
        std::ofstream(dir.path / "d/d.frm") << "[Frame 0]\nchannel0 = 1500\n";
        std::ofstream(dir.path / "d/d.act") << "[Action 0]\nplaysnd = " << sound << "\nMoveToFrame = 0, 100\n";
        std::ofstream(dir.path / "d/d.cmd") << "[command]\ncommand = A\nname = a\naction = 0\n";
    }
    void file(const std::string& name, const std::string& bytes) {
        fs::create_directories((dir.path / "d" / name).parent_path());
        std::ofstream(dir.path / "d" / name, std::ios::binary) << bytes;
    }
};

// A WAV file of 8-bit mono frames at a rate, its data chunk saying `declared` bytes.
std::string wav8(uint32_t rate, const std::string& data, uint32_t declared) {
    std::string h = "RIFF";
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; i++) h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&h](uint16_t v) {
        h += static_cast<char>(v & 0xFF);
        h += static_cast<char>(v >> 8);
    };
    u32(36 + declared);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    h += "data";
    u32(declared);
    return h + data;
}

// Refused at load, with the file's name and why, before the board is opened: nothing moves.
TEST_F(SoundFiles, ABadSoundIsRefusedAtLoadAndNothingMoves) {
    const std::string tone(8000, '\x90');
    struct Case {
        const char* step;
        std::string bytes;  // of the file the step names; none when empty
        const char* message;
    };
    const Case cases[] = {
        {"gone.wav", "", "the sound gone.wav cannot be played : No such file or directory"},
        {"text.wav", "this is no sound at all, only words\n", "the sound text.wav cannot be played : not a sound file"},
        {"short.wav", wav8(8000, tone, 800000), "the sound short.wav cannot be played : truncated"},
        // 350 s at 8000 frames a second: 2.8 MB of file, 67 MB for the speaker.
        {"long.wav", wav8(8000, std::string(2800000, '\x80'), 2800000),
         "the sound long.wav cannot be played : more than 64 MB once decoded"},
        {"/tmp/a.wav", "", "act file : invalid item value appears in group [Action 0] : playsnd = /tmp/a.wav"},
        {"sub/../../a.wav", "",
         "act file : invalid item value appears in group [Action 0] : playsnd = sub/../../a.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        demo_with(c.step);
        if (!c.bytes.empty()) file(c.step, c.bytes);
        const RunResult run = run_sim(dir.path, "2 d --sim-audio=a.wav --sim-trace=t.vcd --sim-keys=500:A");
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Initializing"), std::string::npos) << run.out;
        EXPECT_TRUE(pin_pulses(read_trace(dir.path / "t.vcd"), "S1").empty());
    }
}

// Three minutes of steps on a three-minute sound: the 360th move starts on the sound's time as the
// first does, nothing adds up from step to step.
TEST_F(SoundFiles, ThreeMinutesOfStepsDoNotDriftFromTheSound) {
    demo_with("long.wav");
    std::string steps = "[Action 0]\nplaysnd = long.wav\n";
    for (int k = 0; k < 360; k++)
        steps += k % 2 == 0 ? "MoveToFrame = 1, 300\nPause = 200\n" : "MoveToFrame = 0, 500\n";
    std::ofstream(dir.path / "d/d.act") << steps;
    std::ofstream(dir.path / "d/d.frm") << "[Frame 0]\nchannel0 = 1500\n[Frame 1]\nchannel0 = 1700\n";
    file("long.wav", wav8(8000, std::string(8000 * 181, '\x90'), 8000 * 181));
    const RunResult run = run_sim(dir.path, "2 d --sim-audio=a.wav --sim-trace=t.vcd --sim-keys=\"500:A 200000:ESC\"");
    ASSERT_EQ(run.status, 0) << run.out;
    const Trace trace = read_trace(dir.path / "t.vcd");
    const std::vector<uint64_t> heard = times_of(trace, "sound", 1);
    ASSERT_EQ(heard.size(), 1u);
    std::vector<uint64_t> starts = times_of(trace, "move");
    starts.erase(starts.begin());  // the trace's first value
    ASSERT_EQ(starts.size(), 540u);
    // Each beat of 500 ms begins with a move; the pauses come 300 ms into every other beat.
    const uint64_t ms_of_step[3] = {300, 200, 500};
    uint64_t at = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        const int64_t off = static_cast<int64_t>(starts[k]) - static_cast<int64_t>(heard[0] + at * MS);
        EXPECT_LE(std::llabs(off), static_cast<long long>(MS)) << "move " << k << ": " << off << " ns";
        at += ms_of_step[k % 3];
    }
}

// A sound in a folder under the demo's, at another rate and width, plays; without --sim-audio the
// board has no speaker and the step says so, as it always has.
TEST_F(SoundFiles, AGoodSoundPlaysOnlyWithASpeaker) {
    demo_with("sub/../sub/tone.wav");
    file("sub/tone.wav", wav8(8000, std::string(800, '\xC0'), 800));
    RunResult run = run_sim(dir.path, "2 d --sim-audio=a.wav --sim-keys=\"500:A 2000:ESC\"");
    EXPECT_NE(run.out.find("  Play Audio sub/../sub/tone.wav...playing\n"), std::string::npos) << run.out;
    // 100 ms of a steady level, at the speaker's rate.
    const std::vector<int16_t> left = recording(dir.path / "a.wav");
    size_t loud = 0;
    for (int16_t s : left) loud += s > 10000;
    EXPECT_NEAR(static_cast<double>(loud), RATE / 10.0, 10.0);
    run = run_sim(dir.path, "2 d --sim-keys=\"500:A 2000:ESC\"");
    EXPECT_NE(run.out.find("  Play Audio sub/../sub/tone.wav...no audio support!\n"), std::string::npos) << run.out;
}

// A channel bound to the loudness: over a tone burst between two silences its width is the low
// one while the sound is silent, the high one while the tone sounds, passes smoothly between them,
// keeps to the channel's range and speed limit, and goes back to its frame's once the sound ends.
TEST_F(SoundFiles, ABoundChannelFollowsTheLoudnessOfABurst) {
    struct Case {
        const char* binding;  // the definition's groups after [Channels]
        uint32_t quiet, loud;  // us
        uint32_t step;         // the largest change from one pulse to the next, us; 0: any
    };
    const Case cases[] = {
        {"[Sound]\nCH0 = loudness, 1000us, 1400us\n", 1000, 1400, 0},
        {"[Sound]\nCH0 = loudness, 1800us, 1300us\n", 1800, 1300, 0},
        {"[Sound]\nCH0 = loudness, 1000us, 1400us\n[Limits]\nCH0 = 1100us..1300us\n", 1100, 1300, 0},
        {"[Sound]\nCH0 = loudness, 1000us, 1400us\n[Limits]\nCH0 = 2000us/s\n", 1000, 1400, 51},
    };
    // 300 ms of silence, 400 ms of a 1 kHz square wave, 500 ms of silence.
    std::string samples(2400, '\x80');
    for (int i = 0; i < 3200; i++) samples += (i / 4) % 2 == 0 ? '\xE0' : '\x20';
    samples += std::string(4000, '\x80');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        demo_with("burst.wav");
        file("burst.wav", wav8(8000, samples, static_cast<uint32_t>(samples.size())));
        std::ofstream(dir.path / "d/d.def") << "[Files]\nframe = d.frm\nact = d.act\ncmd = d.cmd\n"
                                               "[Channels]\nCH0 = S1, DEFAULT\n" << c.binding;
        std::ofstream(dir.path / "d/d.frm") << "[Frame 0]\nchannel0 = 1200\n";
        std::ofstream(dir.path / "d/d.act") << "[Action 0]\nplaysnd = burst.wav\nMoveToFrame = 0, 200\nPause = 1500\n";
        const RunResult run = run_sim(dir.path, "2 d --sim-audio=a.wav --sim-trace=t.vcd --sim-keys=\"500:A 4000:ESC\"");
        ASSERT_EQ(run.status, 0) << run.out;
        // Where the tone is heard, from the recording.
        const std::vector<int16_t> left = recording(dir.path / "a.wav");
        const auto loud = [](int16_t s) { return std::abs(s) > 1000; };
        const auto first = std::find_if(left.begin(), left.end(), loud);
        ASSERT_NE(first, left.end());
        const uint64_t on = static_cast<uint64_t>(first - left.begin()) * 1000000000ull / RATE;
        const uint64_t off = static_cast<uint64_t>(std::find_if(left.rbegin(), left.rend(), loud).base() - left.begin()) *
                             1000000000ull / RATE;
        EXPECT_NEAR(static_cast<double>(off - on), 400.0 * MS, 1.0 * MS);
        const Trace trace = read_trace(dir.path / "t.vcd");
        const std::vector<uint64_t> ended = times_of(trace, "sound", 0);
        const std::vector<uint64_t> started = times_of(trace, "sound", 1);
        ASSERT_EQ(ended.size(), 2u);
        ASSERT_EQ(started.size(), 1u);
        // Each pulse's width (us) by the time it rises, from the last before the sound starts.
        std::vector<std::pair<uint64_t, uint32_t>> widths;
        for (const auto& [rise, fall] : pin_pulses(trace, "S1"))
            if (rise + 20 * MS >= started[0]) widths.emplace_back(rise, static_cast<uint32_t>((fall - rise + 500) / 1000));
        const auto within = [&](uint64_t from, uint64_t to) {
            std::vector<uint32_t> found;
            for (const auto& [t, w] : widths)
                if (t >= from && t < to) found.push_back(w);
            EXPECT_FALSE(found.empty());
            return found;
        };
        for (uint32_t w : within(on - 40 * MS, on)) EXPECT_NEAR(w, c.quiet, 1) << "before the tone";
        for (uint32_t w : within(on + 250 * MS, off)) EXPECT_NEAR(w, c.loud, 2) << "in the tone";
        for (uint32_t w : within(off + 400 * MS, ended[1])) EXPECT_NEAR(w, c.quiet, 2) << "after the tone";
        for (uint32_t w : within(ended[1] + 50 * MS, ended[1] + 300 * MS)) EXPECT_EQ(w, 1200u) << "after the sound";
        // Smoothed: 50 ms after the tone the channel is on its way back, neither loud nor quiet.
        const std::vector<uint32_t> falling = within(off + 50 * MS, off + 90 * MS);
        EXPECT_GT(std::abs(static_cast<int>(falling.front()) - static_cast<int>(c.quiet)), 20);
        EXPECT_GT(std::abs(static_cast<int>(falling.front()) - static_cast<int>(c.loud)), 20);
        uint32_t most = 0;
        for (size_t k = 1; k < widths.size() && widths[k].first < ended[1]; k++)
            most = std::max(most, static_cast<uint32_t>(std::abs(static_cast<int>(widths[k].second) -
                                                                  static_cast<int>(widths[k - 1].second))));
        if (c.step != 0) {
            EXPECT_LE(most, c.step);
        }
    }
}

}  // namespace
