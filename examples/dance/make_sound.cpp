// Writes the example demos' sounds, made from nothing but arithmetic, as 8-bit mono WAV files at
// 8000 frames a second:
//   make_sound dance FILE.wav   the dance's track: 120 beats a minute, a sharp click at full
//                               scale on every beat (the first at 0 s) over a quiet tune
//   make_sound hello FILE.wav   a short rising chirp for the walking robot's wave
// The same program always writes the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RATE = 8000;
constexpr double PI = 3.14159265358979323846;

// The dance: BEATS beats of BEAT_FRAMES frames, and a beat's length of silence after the last.
constexpr uint32_t BEAT_FRAMES = RATE / 2;
constexpr int BEATS = 16;
constexpr uint32_t CLICK_FRAMES = 16;  // 2 ms
// A tune of one note a beat (Hz), at a fifth of full scale, fading in each beat after the click.
constexpr double TUNE[8] = {262, 330, 392, 523, 392, 330, 294, 247};

std::vector<double> dance() {
    std::vector<double> samples((BEATS + 1) * BEAT_FRAMES, 0.0);
    for (int beat = 0; beat < BEATS; beat++) {
        const uint32_t start = beat * BEAT_FRAMES;
        for (uint32_t i = 0; i < CLICK_FRAMES; i++) samples[start + i] = i % 2 == 0 ? 1.0 : -1.0;
        // The note starts 20 ms into the beat and ends 60 ms before the next, so the click stands alone.
        for (uint32_t i = RATE / 50; i < BEAT_FRAMES - 3 * RATE / 50; i++) {
            const double t = static_cast<double>(i) / RATE;
            const double fade = std::min(1.0, std::min(t - 0.02, 0.44 - t) * 50.0);
            samples[start + i] = 0.2 * fade * std::sin(2 * PI * TUNE[beat % 8] * t);
        }
    }
    return samples;
}

std::vector<double> hello() {
    std::vector<double> samples(RATE * 2 / 5);
    for (size_t i = 0; i < samples.size(); i++) {
        const double t = static_cast<double>(i) / RATE;
        const double envelope = std::sin(PI * t / 0.4);
        samples[i] = 0.5 * envelope * std::sin(2 * PI * (400 * t + 1000 * t * t));
    }
    return samples;
}

void put32(FILE* f, uint32_t v) {
    for (int i = 0; i < 4; i++) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}
void put16(FILE* f, uint16_t v) {
    std::fputc(v & 0xFF, f);
    std::fputc(v >> 8, f);
}

bool write_wav(const char* path, const std::vector<double>& samples) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const auto bytes = static_cast<uint32_t>(samples.size());
    std::fputs("RIFF", f);
    put32(f, 36 + bytes);
    std::fputs("WAVEfmt ", f);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, RATE);
    put32(f, RATE);
    put16(f, 1);
    put16(f, 8);
    std::fputs("data", f);
    put32(f, bytes);
    // 8-bit WAV samples are unsigned, 128 the middle.
    for (double s : samples) std::fputc(static_cast<int>(std::lround(128 + 127 * s)), f);
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "dance") != 0 && std::strcmp(argv[1], "hello") != 0)) {
        std::fprintf(stderr, "usage: make_sound dance|hello FILE.wav\n");
        return 2;
    }
    const std::vector<double> samples = std::strcmp(argv[1], "dance") == 0 ? dance() : hello();
    if (!write_wav(argv[2], samples)) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
