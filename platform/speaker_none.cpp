// A build without sound has no speaker.
#include "platform/platform.h"

bool plat_speaker_open(uint32_t) { return false; }
void plat_speaker_close() {}
void plat_speaker_start(const int16_t*, size_t, const char*) {}
void plat_speaker_pause(bool) {}
void plat_speaker_stop() {}
bool plat_speaker_heard(int64_t*) { return false; }
