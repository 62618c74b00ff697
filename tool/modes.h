// The three modes of the tool. Each runs to its end, releases what it opened and returns.
#pragma once

#include <cstdint>

#include "tool/play.h"

void mode_captureframes(_PLAY* play);
void mode_replayframes(_PLAY* play);
void mode_playdemo(char* directory, uint32_t idleTime);
