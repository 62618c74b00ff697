// How loud a sound is, millisecond by millisecond: the envelope a channel bound to the sounds'
// loudness follows, worked out when the sound is loaded.
#include <algorithm>
#include <cmath>

#include "tool/sound.h"

namespace {
constexpr size_t FRAMES_PER_MS = SOUND_RATE / 1000;
constexpr size_t WINDOW = 20 * FRAMES_PER_MS;  // the RMS is taken over 20 ms
// The smoothing's time constants, ms: the envelope rises quickly and falls more slowly, so that a
// mouth opens on a syllable's onset and does not flutter on each wave of a vowel.
constexpr double RISE_MS = 5;
constexpr double FALL_MS = 40;

// The square of a frame's level, both channels averaged.
int64_t square(const std::vector<int16_t>& samples, size_t frame) {
    const int64_t mono = (int64_t{samples[2 * frame]} + samples[2 * frame + 1]) / 2;
    return mono * mono;
}
}  // namespace

std::vector<float> sound_envelope(const Sound& sound) {
    const size_t frames = sound.frames();
    std::vector<float> envelope((frames + FRAMES_PER_MS - 1) / FRAMES_PER_MS);
    // The sum of the squares of the window's frames, kept exact as the window slides.
    int64_t sum = 0;
    double smoothed = 0;
    double loudest = 0;
    const double rise = 1 - std::exp(-1 / RISE_MS);
    const double fall = 1 - std::exp(-1 / FALL_MS);
    for (size_t ms = 0; ms < envelope.size(); ms++) {
        const size_t end = std::min(frames, (ms + 1) * FRAMES_PER_MS);
        for (size_t f = ms * FRAMES_PER_MS; f < end; f++) {
            sum += square(sound.samples, f);
            if (f >= WINDOW) sum -= square(sound.samples, f - WINDOW);
        }
        const double rms = std::sqrt(static_cast<double>(sum) / WINDOW);
        smoothed += (rms - smoothed) * (rms > smoothed ? rise : fall);
        envelope[ms] = static_cast<float>(smoothed);
        loudest = std::max(loudest, smoothed);
    }
    // 1 at the sound's loudest moment: a quiet recording moves the channel as far as a loud one.
    if (loudest > 0)
        for (float& level : envelope) level = static_cast<float>(level / loudest);
    return envelope;
}
