// Placeholder modes: each says that it is not available yet and returns.
#include "tool/modes.h"
#include "tool/userio.h"

void mode_captureframes(_PLAY*) { showmsg("The capture mode is not available yet.\n"); }

void mode_replayframes(_PLAY*) { showmsg("The replay mode is not available yet.\n"); }

void mode_playdemo(char*, uint32_t) { showmsg("The demo mode is not available yet.\n"); }
