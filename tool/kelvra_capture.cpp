// Capture mode: the user poses the limp robot; each key press (or each period with -RT) reads
// every selected servo through its signal wire and appends one frame to the frame file.
#include "tool/modes.h"

#include <cinttypes>
#include <cstdio>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/fileio.h"
#include "tool/kelvra.h"
#include "tool/userio.h"

namespace {
constexpr uint32_t READ_FAILED = 0xFFFFFFFF;
constexpr int KEY_Y = 0x59;
constexpr uint32_t KIND_FB = 1;
constexpr uint32_t READ_FAST_DENOISE = 3;

// Waits for the next capture: a key, or with -RT the end of the period. Returns the key (Esc ends).
int wait_for_capture(uint32_t& t0) {
    if (!realtime) return keyboard_waitkey();
    int key = 0;
    while (timer_nowtime() - t0 < replaytime) {
        key = keyboard_getkey_idle();
        if (key == KEY_ESC) break;
    }
    t0 = timer_nowtime();
    return key;
}
}  // namespace

bool tool_InitCapture(_CH_t ch[32], uint32_t channels, int servoMode) {
    for (int i = 0; i < 32; i++) ch[i].pin = -1;
    for (int i = 0; i < 32; i++) {
        if ((channels & (1u << i)) == 0) continue;
        ch[i].pin = i;
        ch[i].offset = 0;
        ch[i].mode = servoMode;
    }
    return true;
}

bool writefile_frame(FILE* file, const uint32_t values[32], int number) {
    fprintf(file, "[Frame %d]\n", number);
    for (int channel = 0; channel < 32; channel++)
        fprintf(file, "channel%d = %" PRIu32 "\n", channel, values[channel]);
    fprintf(file, "\n");
    return fflush(file) == 0 && !ferror(file);
}

void captureinitfrm(const DEF_t* def, uint32_t values[32]) {
    rcservo_EnterCaptureMode();
    uint32_t mask = 0;
    for (int i = 0; i < 32; i++) {
        values[i] = 0;
        if (def->ch[i].pin != -1) mask |= 1u << def->ch[i].pin;
    }
    rcservo_ReadPositions(mask, 0, values);
}

void mode_captureframes(_PLAY* play) {
    showmsg("Open %s to write...", play->fileName);
    if (!overwrite && fileio_Exist(play->fileName)) {
        showmsg(" file already exists. overwirte? (Y/N) ");
        if (keyboard_waitkey() != KEY_Y) {
            showmsg("...abort!\n");
            return;
        }
    }
    FILE* file = fopen(play->fileName, "w");
    if (file == nullptr) {
        showmsg("...fail!\n");
        return;
    }
    showmsg("...success\n");

    _CH_t entries[32];
    tool_InitCapture(entries, play->channels, play->servoMode);
    if (!init_rcservo(entries, play->channels, play->boardVer)) {
        fclose(file);
        return;
    }
    showmsg("\n");
    for (int channel = 0; channel < 32; channel++)
        rcservo_SetServoType(channel, KIND_FB, READ_FAST_DENOISE);
    rcservo_EnterCaptureMode();

    const bool quiet = realtime && !showmessage;
    uint32_t t0 = timer_nowtime();
    showmsg("Start Frame number : %d\n", play->startFrame);
    for (;;) {
        if (showmessage)
            showmsg(realtime ? "Pose the KONDO robot, or press ESC to quit ...\n"
                             : "Pose the KONDO robot, and press any key to capture [ESC to quit] ...\n");
        if (wait_for_capture(t0) == KEY_ESC) break;

        uint32_t values[32];
        rcservo_ReadPositions(play->channels, 0, values);
        for (int channel = 0; channel < 32; channel++) {
            if (values[channel] == READ_FAILED) {
                showmsg("ERROR: fail to read the position of channel %d (PIN S%d) !\n", channel, channel + 1);
                values[channel] = 0;
            } else if (!quiet) {
                showmsg("The position of channel %d (PIN S%d) is %" PRIu32 "\n", channel, channel + 1,
                        values[channel]);
            }
        }
        if (!writefile_frame(file, values, play->startFrame))
            showmsg("ERROR: fail to write [Frame %d] to %s !\n", play->startFrame, play->fileName);
        if (!quiet) showmsg("[Frame %d] captured\n\n", play->startFrame);
        play->startFrame++;
    }
    fclose(file);
    close_rcservo();
}
