// Decoding of a sound file with libsndfile (WAV, FLAC, Ogg Vorbis and the other formats it reads)
// into the speaker's format: two 16-bit channels at SOUND_RATE. A mono file plays on both
// channels, a file of more channels gives its first two; another rate is converted linearly.
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tool/sound.h"

namespace {

struct File {
    SNDFILE* handle = nullptr;
    ~File() {
        if (handle != nullptr) sf_close(handle);
    }
};

constexpr size_t CHUNK = 4096;  // frames read at a time

// Whether the library found the file's sound data shorter than its header says: it then reads what
// there is, and notes the length the data should have in its log ("data : N (should be M)").
bool cut_short(SNDFILE* file) {
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    const char* data = std::strstr(log, "\ndata : ");
    if (data == nullptr) return false;
    const char* end = std::strchr(data + 1, '\n');
    const char* should = std::strstr(data, "(should be");
    return should != nullptr && (end == nullptr || should < end);
}

// Reads every frame as stereo at the file's rate; false with why when the file gives fewer frames
// than it announced.
bool read_stereo(SNDFILE* file, const SF_INFO& info, std::vector<int16_t>* out, std::string* why) {
    const auto channels = static_cast<size_t>(info.channels);
    const auto frames = static_cast<size_t>(info.frames);
    out->resize(2 * frames);
    std::vector<int16_t> chunk(CHUNK * channels);
    size_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_short(file, chunk.data(), static_cast<sf_count_t>(CHUNK));
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got && done < frames; i++, done++) {
            const int16_t* frame = &chunk[static_cast<size_t>(i) * channels];
            (*out)[2 * done] = frame[0];
            (*out)[2 * done + 1] = channels > 1 ? frame[1] : frame[0];
        }
    }
    if (done == frames && sf_error(file) == SF_ERR_NO_ERROR) return true;
    *why = "truncated: " + std::to_string(done) + " of its " + std::to_string(frames) + " frames can be read";
    return false;
}

// Linear conversion of stereo frames from rate `from` to SOUND_RATE.
std::vector<int16_t> to_speaker_rate(const std::vector<int16_t>& in, uint32_t from, size_t frames) {
    std::vector<int16_t> out(2 * frames);
    const size_t last = in.size() / 2 - 1;
    for (size_t i = 0; i < frames; i++) {
        const uint64_t at = uint64_t{i} * from;  // in 1/SOUND_RATE of an input frame
        const size_t k = static_cast<size_t>(at / SOUND_RATE);
        const double f = static_cast<double>(at % SOUND_RATE) / SOUND_RATE;
        const size_t k1 = k < last ? k + 1 : last;
        for (size_t c = 0; c < 2; c++)
            out[2 * i + c] = static_cast<int16_t>(in[2 * k + c] + f * (in[2 * k1 + c] - in[2 * k + c]));
    }
    return out;
}

}  // namespace

bool sound_decode(const char* path, Sound* sound, std::string* why) {
    struct stat status {};
    if (stat(path, &status) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    SF_INFO info{};
    File file{sf_open(path, SFM_READ, &info)};
    if (file.handle == nullptr) {
        *why = std::string("not a sound file it can read (") + sf_strerror(nullptr) + ")";
        return false;
    }
    if (cut_short(file.handle)) {
        *why = "truncated: its sound data is shorter than its header says";
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        *why = "no sound in it";
        return false;
    }
    const auto rate = static_cast<uint32_t>(info.samplerate);
    const auto frames = static_cast<uint64_t>(info.frames);
    const uint64_t outFrames = frames * SOUND_RATE / rate;
    if (frames * static_cast<uint64_t>(info.channels) * 2 > SOUND_MAX_BYTES || outFrames * 4 > SOUND_MAX_BYTES) {
        *why = "more than " + std::to_string(SOUND_MAX_BYTES >> 20) + " MB once decoded";
        return false;
    }
    std::vector<int16_t> stereo;
    if (!read_stereo(file.handle, info, &stereo, why)) return false;
    sound->samples =
        rate == SOUND_RATE ? std::move(stereo) : to_speaker_rate(stereo, rate, static_cast<size_t>(outFrames));
    return true;
}
