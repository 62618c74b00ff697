// The real board's speaker on alsa-lib. Every call on the device is made by the speaker's own
// thread, which the loop only tells what to play through a few fields under a lock: the loop never
// waits for the device. The thread writes without blocking and waits on the device at most
// WAIT_MS at a time, so that a pause or a stop reaches the device within that time.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr int WAIT_MS = 5;
constexpr unsigned LATENCY_US = 40000;  // the device's buffer: the output delay it may add
constexpr snd_pcm_uframes_t CHUNK = 256;

struct Speaker {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    snd_pcm_t* pcm = nullptr;
    uint32_t rate = 0;
    bool quit = false;
    // What the loop asked for.
    const int16_t* samples = nullptr;
    size_t frames = 0;
    bool paused = false;
    uint64_t generation = 0;  // a new start or a stop
    // What the thread reports: frames given to the device, its delay then, and when.
    size_t sent = 0;
    long delay = 0;
    uint64_t stampNs = 0;
    bool playing = false;
};
Speaker SPEAKER;

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// alsa-lib prints its own errors unless told otherwise: a board without a sound card says only
// that it has no audio.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// The device's delay (before it starts, all it holds), or 0 once it has run dry (its last frame
// heard).
long device_delay(snd_pcm_t* pcm) {
    snd_pcm_sframes_t delay = 0;
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED) return 0;
    if (snd_pcm_delay(pcm, &delay) < 0) return 0;
    return std::max<long>(delay, 0);
}

void report(Speaker& s, size_t sent, long delay) {
    s.sent = sent;
    s.delay = delay;
    s.stampNs = monotonic_ns();
}

// Whether frame `next` may be sent now, in a stretch that began at frame `first` at time
// startNs: never more than the device's buffer ahead of the wall clock (with 1% to spare for a
// device whose clock runs fast). A device that takes frames without playing them (alsa-lib's
// "null") then takes them at the rate of one that plays.
bool may_send(uint32_t rate, size_t first, uint64_t startNs, size_t next) {
    const uint64_t elapsed = monotonic_ns() - startNs;
    const uint64_t allowed = elapsed * rate / 1000000000u * 101 / 100 + uint64_t{rate} * LATENCY_US / 1000000u;
    return next - first < allowed;
}

// The thread: plays the sound the loop started from the frame heard, until it is all heard, a
// pause (the frames on their way are dropped and sent again on resuming) or a stop.
void run(Speaker& s) {
    std::unique_lock<std::mutex> held(s.lock);
    uint64_t seen = s.generation;
    size_t next = 0;
    size_t first = 0;
    uint64_t startNs = 0;
    bool dropped = true;
    while (!s.quit) {
        if (seen != s.generation || s.paused || !s.playing) {
            if (!dropped) {
                snd_pcm_drop(s.pcm);
                dropped = true;
            }
            if (seen != s.generation) {
                seen = s.generation;
                next = 0;
            } else if (s.paused) {
                next = s.sent - static_cast<size_t>(s.delay);
            }
            report(s, next, 0);
            if (s.paused || !s.playing) {
                s.wake.wait(held);
                continue;
            }
        }
        if (dropped) {
            snd_pcm_prepare(s.pcm);
            dropped = false;
            first = next;
            startNs = monotonic_ns();
        }
        snd_pcm_t* pcm = s.pcm;
        const int16_t* samples = s.samples;
        const size_t frames = s.frames;
        held.unlock();
        snd_pcm_sframes_t wrote = 0;
        if (next < frames && may_send(s.rate, first, startNs, next)) {
            snd_pcm_wait(pcm, WAIT_MS);
            wrote = snd_pcm_writei(pcm, samples + 2 * next, std::min<size_t>(CHUNK, frames - next));
            if (wrote < 0) wrote = snd_pcm_recover(pcm, static_cast<int>(wrote), 1) < 0 ? -1 : 0;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_MS));
        }
        const long delay = device_delay(pcm);
        held.lock();
        if (seen != s.generation || s.paused) continue;
        if (wrote < 0) {
            // The device failed: the sound counts as heard, so that the motion goes on alone.
            next = frames;
            report(s, next, 0);
        } else {
            next += static_cast<size_t>(wrote);
            report(s, next, delay);
        }
        if (next >= frames && s.delay == 0) s.playing = false;
    }
}

// Stops the sound playing, under the lock.
void stop_locked(Speaker& s) {
    s.samples = nullptr;
    s.frames = 0;
    s.paused = false;
    s.playing = false;
    s.generation++;
}

}  // namespace

// The device is the one KELVRA_AUDIO_DEVICE names, else alsa-lib's "default".
bool plat_speaker_open(uint32_t rate) {
    Speaker& s = SPEAKER;
    if (s.pcm != nullptr) plat_speaker_close();
    snd_lib_error_set_handler(quiet);
    const char* device = std::getenv("KELVRA_AUDIO_DEVICE");
    if (device == nullptr || device[0] == '\0') device = "default";
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1, LATENCY_US) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    s.pcm = pcm;
    s.rate = rate;
    s.quit = false;
    stop_locked(s);
    s.thread = std::thread(run, std::ref(s));
    return true;
}

void plat_speaker_close() {
    Speaker& s = SPEAKER;
    if (s.pcm == nullptr) return;
    {
        std::lock_guard<std::mutex> held(s.lock);
        stop_locked(s);
        s.quit = true;
    }
    s.wake.notify_one();
    s.thread.join();
    snd_pcm_drop(s.pcm);
    snd_pcm_close(s.pcm);
    s.pcm = nullptr;
}

void plat_speaker_start(const int16_t* samples, size_t frames, const char*) {
    Speaker& s = SPEAKER;
    if (s.pcm == nullptr) return;
    {
        std::lock_guard<std::mutex> held(s.lock);
        stop_locked(s);
        s.samples = samples;
        s.frames = frames;
        s.playing = frames > 0;
        s.sent = 0;
        s.delay = 0;
        s.stampNs = monotonic_ns();
    }
    s.wake.notify_one();
}

void plat_speaker_pause(bool paused) {
    Speaker& s = SPEAKER;
    if (s.pcm == nullptr) return;
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (!s.playing) return;
        s.paused = paused;
    }
    s.wake.notify_one();
}

void plat_speaker_stop() {
    Speaker& s = SPEAKER;
    if (s.pcm == nullptr) return;
    {
        std::lock_guard<std::mutex> held(s.lock);
        stop_locked(s);
    }
    s.wake.notify_one();
}

// Between the thread's reports the device goes on at its rate: the frame heard is taken forward
// by the time since, but never past the frames sent.
bool plat_speaker_heard(int64_t* frame) {
    Speaker& s = SPEAKER;
    if (s.pcm == nullptr) return false;
    std::lock_guard<std::mutex> held(s.lock);
    if (!s.playing) return false;
    const auto sent = static_cast<int64_t>(s.sent);
    if (sent == 0) {
        // Nothing has reached the device yet.
        *frame = -1;
        return true;
    }
    int64_t heard = sent - s.delay;
    if (!s.paused && s.delay > 0) {
        const uint64_t since = monotonic_ns() - s.stampNs;
        heard = std::min<int64_t>(sent, heard + static_cast<int64_t>(since * s.rate / 1000000000u));
    }
    *frame = heard;
    return true;
}
