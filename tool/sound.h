// The sounds of a demo: decoded when the demo loads, so that no step decodes on the loop, and
// played one at a time through the platform's speaker. A second sound started while one plays
// replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "motion/parse.h"

// The speaker's format: two 16-bit channels at this rate, whatever the files'.
inline constexpr uint32_t SOUND_RATE = 48000;
// The most a sound may take once decoded, in bytes (of the file's own samples and of the speaker's).
inline constexpr uint64_t SOUND_MAX_BYTES = uint64_t{64} << 20;

struct Sound {
    std::string name;              // as the step names it
    std::vector<int16_t> samples;  // interleaved left, right
    // Its loudness per ms, 0 (silence) to 1 (its loudest): only when a channel follows it.
    std::vector<float> loudness;
    size_t frames() const { return samples.size() / 2; }
};

// Decodes the sound file at path into the speaker's format: false, with the reason in *why, for
// a file that is missing, unreadable, not a sound, truncated or too large.
bool sound_decode(const char* path, Sound* sound, std::string* why);

// A sound's loudness at the end of each of its ms: the RMS over the 20 ms up to there, smoothed,
// as a fraction of the loudest of the sound.
std::vector<float> sound_envelope(const Sound& sound);

// Opens the speaker for a loaded demo whose actions name sounds, and decodes each of them (the
// file names are relative to the demo's folder). Gives 0, or the load error of the first sound that
// cannot be played (its name and why are in the error's context). When the build has no sound or
// the board no speaker, nothing is opened and every sound step reports that there is no audio.
int32_t sound_load(const DEF_t* def);
// Stops what plays, closes the speaker and forgets the sounds.
void sound_unload();

// Starts the sound a step names, in place of the one playing; false when there is no audio.
bool sound_play(const char* name);
void sound_pause(bool paused);
void sound_stop();
// Whether a sound plays (a paused one does); *ms is how far into it the speaker is now, the
// output's delay counted: negative while its start is still on its way.
bool sound_heard_ms(double* ms);
// The length in ms of a sound the demo names, once decoded; false when it is not (no audio).
bool sound_length_ms(const char* name, double* ms);
// Whether the definition binds any channel to the sounds' loudness.
bool sound_binds_loudness(const DEF_t* def);
// Whether a sound plays; *level is its loudness where the speaker is now (0 before it is heard).
bool sound_loudness(double* level);
