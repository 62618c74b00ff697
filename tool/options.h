// The options of a run, filled from the command line and read by the modes.
#pragma once

#include <cstdint>

// The options record handed to the capture and replay modes.
struct _PLAY {
    int32_t boardVer;      // row of the board-version table ZKVer
    int32_t servoMode;     // row of the servo-type table Servo, for every selected channel
    int32_t startFrame;    // number of the next captured frame; capture advances it in place
    const char* fileName;  // the frame file (an argument word or the default "000.frm")
    uint32_t channels;     // bit i selects channel i, which drives pin S(i+1)
};

// Process-wide options, set once by the command line before a mode runs.
extern bool overwrite;        // -OW: replace an existing frame file without asking
extern bool realtime;         // -RT: capture periodically; replay without waiting between frames
extern bool showmessage;      // cleared by -NM: per-frame messages and prompts
extern uint32_t replaytime;   // -t, milliseconds: capture period, replay move time, demo idle time
