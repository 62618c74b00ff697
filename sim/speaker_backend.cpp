// The sim backend's speaker: the virtual board's, at the virtual time of each call. In a file of
// its own, so that a program may link another speaker (a benchmark, the real one) with the board.
#include "platform/platform.h"
#include "sim/sim.h"

bool plat_speaker_open(uint32_t rate) { return simspeaker_open(rate); }
void plat_speaker_close() { simspeaker_close(sim_now_ns()); }
void plat_speaker_start(const int16_t* samples, size_t frames, const char* name) {
    simspeaker_start(sim_now_ns(), samples, frames, name);
}
void plat_speaker_pause(bool paused) { simspeaker_pause(sim_now_ns(), paused); }
void plat_speaker_stop() { simspeaker_stop(sim_now_ns()); }
bool plat_speaker_heard(int64_t* frame) { return simspeaker_heard(sim_now_ns(), frame); }
