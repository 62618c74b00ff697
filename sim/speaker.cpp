// The virtual board's speaker: what the robot would play, on the virtual timeline. A sound is
// heard SIMSPEAKER_DELAY_NS after it is started (the output delay of a real device), and from
// there one frame per 1/rate s, so what it plays is known to the frame. What has been heard is
// copied into the run's recording as each stretch of sound ends, and the recording is written as
// a WAV file (silence where nothing played) with the trace and the report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/trace_internal.h"

namespace {

constexpr uint64_t NS = 1000000000u;

// One sound started, for the report.
struct Played {
    std::string name;
    uint64_t heard_ns;   // its first frame out of the speaker
    uint64_t last_ns;    // its last frame out, so far
    size_t frames;       // its length
    size_t heard;        // frames heard
    const char* ending;  // how it ended
};

struct Speaker {
    bool enabled = false;
    bool open = false;
    uint32_t rate = 48000;
    // The sound started: heard from output frame on_frame on, from its frame on_pos.
    const int16_t* samples = nullptr;
    size_t frames = 0;
    bool active = false;
    bool paused = false;
    uint64_t on_frame = 0;
    size_t on_pos = 0;
    std::vector<int16_t> recording;  // two channels a frame, from time 0
    uint64_t end_ns = 0;             // the latest time the recording must reach
    std::vector<Played> played;
};
Speaker SPEAKER;

uint64_t frame_at(uint64_t t_ns, uint32_t rate) { return t_ns / NS * rate + t_ns % NS * rate / NS; }
uint64_t ns_of_frame(uint64_t frame, uint32_t rate) {
    return frame / rate * NS + (frame % rate * NS + rate - 1) / rate;
}

// The frame of the sound heard at t_ns while it plays (negative before its first).
int64_t heard_at(const Speaker& s, uint64_t t_ns) {
    return static_cast<int64_t>(frame_at(t_ns, s.rate)) - static_cast<int64_t>(s.on_frame) +
           static_cast<int64_t>(s.on_pos);
}

// The stretch of sound playing ends for what is sent at t_ns: the frames heard until then go into
// the recording. Gives the frame of the sound it stopped at.
size_t end_stretch(Speaker& s, uint64_t t_ns, const char* ending) {
    const uint64_t upto = frame_at(t_ns + SIMSPEAKER_DELAY_NS, s.rate);
    const size_t count =
        upto <= s.on_frame ? 0 : static_cast<size_t>(std::min<uint64_t>(upto - s.on_frame, s.frames - s.on_pos));
    const size_t need = 2 * static_cast<size_t>(s.on_frame + count);
    if (s.recording.size() < need) s.recording.resize(need);
    std::memcpy(&s.recording[2 * s.on_frame], s.samples + 2 * s.on_pos, count * 2 * sizeof(int16_t));
    const uint64_t off_ns = ns_of_frame(s.on_frame + count, s.rate);
    simtrace_sound(off_ns, false);
    Played& p = s.played.back();
    p.heard = s.on_pos + count;
    p.last_ns = off_ns;
    p.ending = s.on_pos + count >= s.frames ? "played to its end" : ending;
    return s.on_pos + count;
}

void begin_stretch(Speaker& s, uint64_t t_ns, size_t from) {
    s.on_frame = frame_at(t_ns + SIMSPEAKER_DELAY_NS, s.rate);
    s.on_pos = from;
    simtrace_sound(ns_of_frame(s.on_frame, s.rate), true);
}

void write_u32(FILE* f, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void write_u16(FILE* f, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

}  // namespace

void simspeaker_enable(bool on) {
    SPEAKER = Speaker{};
    SPEAKER.enabled = on;
    simtrace_marks(on);
}

bool simspeaker_open(uint32_t rate) {
    Speaker& s = SPEAKER;
    if (!s.enabled || rate == 0) return false;
    // The recording has one rate: the first the speaker was opened with.
    if (s.played.empty() && s.recording.empty()) s.rate = rate;
    s.open = rate == s.rate;
    return s.open;
}

void simspeaker_start(uint64_t t_ns, const int16_t* samples, size_t frames, const char* name) {
    Speaker& s = SPEAKER;
    if (!s.open) return;
    simspeaker_stop(t_ns);
    s.samples = samples;
    s.frames = frames;
    s.active = frames > 0;
    s.paused = false;
    if (!s.active) return;
    begin_stretch(s, t_ns, 0);
    s.played.push_back({name != nullptr ? name : "", ns_of_frame(s.on_frame, s.rate), 0, frames, 0, ""});
}

void simspeaker_pause(uint64_t t_ns, bool paused) {
    Speaker& s = SPEAKER;
    if (!s.active || s.paused == paused) return;
    if (paused) {
        s.on_pos = end_stretch(s, t_ns, "paused");
        s.active = s.on_pos < s.frames;
        s.paused = true;
    } else {
        s.paused = false;
        begin_stretch(s, t_ns, s.on_pos);
    }
}

void simspeaker_stop(uint64_t t_ns) {
    Speaker& s = SPEAKER;
    if (s.active && !s.paused)
        end_stretch(s, t_ns, "stopped");
    else if (s.active)
        s.played.back().ending = "stopped while paused";
    s.active = false;
    s.paused = false;
    s.samples = nullptr;
    s.end_ns = std::max(s.end_ns, t_ns);
}

void simspeaker_close(uint64_t t_ns) {
    simspeaker_stop(t_ns);
    SPEAKER.open = false;
}

bool simspeaker_heard(uint64_t t_ns, int64_t* frame) {
    Speaker& s = SPEAKER;
    if (!s.active) return false;
    if (s.paused) {
        *frame = static_cast<int64_t>(s.on_pos);
        return true;
    }
    const int64_t heard = heard_at(s, t_ns);
    if (heard >= static_cast<int64_t>(s.frames)) {
        simspeaker_stop(t_ns);
        return false;
    }
    *frame = heard;
    return true;
}

bool simspeaker_write_wav(const char* path) {
    Speaker& s = SPEAKER;
    simspeaker_stop(sim_now_ns());
    const uint64_t frames = std::max<uint64_t>(s.recording.size() / 2, frame_at(s.end_ns, s.rate));
    s.recording.resize(2 * frames);
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(frames * 4, 0xFFFFFFFFu - 36));
    std::fwrite("RIFF", 1, 4, f);
    write_u32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    write_u32(f, 16);
    write_u16(f, 1);  // PCM
    write_u16(f, 2);
    write_u32(f, s.rate);
    write_u32(f, s.rate * 4);
    write_u16(f, 4);
    write_u16(f, 16);
    std::fwrite("data", 1, 4, f);
    write_u32(f, bytes);
    for (int16_t sample : s.recording) write_u16(f, static_cast<uint16_t>(sample));
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

void simspeaker_write_report(FILE* f, uint64_t base_ns) {
    const Speaker& s = SPEAKER;
    if (s.played.empty()) return;
    std::fprintf(f,
                 "\n## Sounds\n\n"
                 "Each sound step: when its first frame came out of the speaker, how long it played,\n"
                 "and how it ended.\n\n"
                 "| Sound | File | Heard from (ms) | Heard to (ms) | Frames heard | Frames | Ending |\n"
                 "|---:|---|---:|---:|---:|---:|---|\n");
    int number = 0;
    for (const Played& p : s.played)
        std::fprintf(f, "| %d | %s | %.3f | %.3f | %zu | %zu | %s |\n", ++number, p.name.c_str(),
                     static_cast<double>(p.heard_ns - base_ns) / 1e6, static_cast<double>(p.last_ns - base_ns) / 1e6,
                     p.heard, p.frames, p.ending);
}
