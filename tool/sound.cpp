// The demo's sounds: loading, and the one sound playing.
#include "tool/sound.h"

#include <algorithm>
#include <map>

#include "motion/errcode.h"
#include "platform/platform.h"

namespace {

// open records that the speaker was opened, so only then is it closed or driven; byName uses a
// transparent comparator so the const char* lookups below need no std::string; playing points into
// a map node, which stays put while the map lives, and sound_unload clears both together.
struct Sounds {
    bool open = false;
    std::map<std::string, Sound, std::less<>> byName;
    const Sound* playing = nullptr;  // the sound last started, till it is stopped
};
Sounds SOUNDS;

[[maybe_unused]] bool has_sound_step(const DEF_t* def) {
    for (int32_t i = 0; i < def->actCount; i++)
        if (def->actPool[i].type == ACT_PLAYSND) return true;
    return false;
}

// The load error of a sound: its name and the reason go into the error's context.
[[maybe_unused]] int32_t refuse(const char* name, const std::string& why) {
    errcode_SetErrGroup(name);
    errcode_SetErrStr(why.c_str());
    sound_unload();
    return ERR_ACT_SOUND;
}

}  // namespace

int32_t sound_load(const DEF_t* def) {
    // Unloads first, so a reload starts empty.
    sound_unload();
#if KELVRA_HAVE_SOUND
    // Returns 0 even when the speaker cannot open; every sound_play then returns false.
    if (!has_sound_step(def) || !plat_speaker_open(SOUND_RATE)) return 0;
    SOUNDS.open = true;
    for (int32_t i = 0; i < def->actCount; i++) {
        const _ACT_NODE& step = def->actPool[i];
        // A name used by several steps is decoded once.
        if (step.type != ACT_PLAYSND || SOUNDS.byName.count(step.sound) != 0) continue;
        Sound sound;
        sound.name = step.sound;
        std::string why;
        const char* path = GetPath(step.sound);
        if (path == nullptr) return refuse(step.sound, "the path is too long");
        if (!sound_decode(path, &sound, &why)) return refuse(step.sound, why);
        // The loudness envelope is only built when some loudHigh width is set.
        if (sound_binds_loudness(def)) sound.loudness = sound_envelope(sound);
        SOUNDS.byName.emplace(sound.name, std::move(sound));
    }
#else
    (void)def;
#endif
    return 0;
}

bool sound_length_ms(const char* name, double* ms) {
    const auto it = SOUNDS.byName.find(name);
    if (it == SOUNDS.byName.end()) return false;
    *ms = static_cast<double>(it->second.frames()) * 1000.0 / SOUND_RATE;
    return true;
}

bool sound_binds_loudness(const DEF_t* def) {
    return std::any_of(std::begin(def->loudHigh), std::end(def->loudHigh), [](uint32_t w) { return w != 0; });
}

void sound_unload() {
    if (SOUNDS.open) plat_speaker_close();
    SOUNDS = Sounds{};
}

bool sound_play(const char* name) {
    if (!SOUNDS.open) return false;
    const auto found = SOUNDS.byName.find(name);
    if (found == SOUNDS.byName.end()) return false;
    const Sound& sound = found->second;
    plat_speaker_start(sound.samples.data(), sound.frames(), sound.name.c_str());
    SOUNDS.playing = &sound;
    return true;
}

void sound_pause(bool paused) {
    if (SOUNDS.open) plat_speaker_pause(paused);
}

void sound_stop() {
    if (SOUNDS.open) plat_speaker_stop();
    // playing is cleared even without an open speaker.
    SOUNDS.playing = nullptr;
}

bool sound_heard_ms(double* ms) {
    int64_t frame = 0;
    if (!SOUNDS.open || !plat_speaker_heard(&frame)) return false;
    *ms = static_cast<double>(frame) * 1000.0 / SOUND_RATE;
    return true;
}

bool sound_loudness(double* level) {
    int64_t frame = 0;
    if (!SOUNDS.open || SOUNDS.playing == nullptr || !plat_speaker_heard(&frame)) return false;
    const std::vector<float>& envelope = SOUNDS.playing->loudness;
    // The frames heard divided by the frames per millisecond index the envelope, one entry per
    // millisecond; with SOUND_RATE/1000 = r, frame 5r reads entry 5.
    const auto ms = static_cast<size_t>(std::max<int64_t>(frame, 0) / (SOUND_RATE / 1000));
    *level = frame >= 0 && ms < envelope.size() ? envelope[ms] : 0.0;
    return true;
}
