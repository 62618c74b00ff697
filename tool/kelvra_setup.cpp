// Opening and closing the servo library for a mode, with one progress line per step.
#include "tool/modes.h"

#include "lib/common.h"
#include "lib/rcservo.h"
#include "console/const.h"
#include "console/userio.h"

bool init_rcservo(const _CH_t ch[32], uint32_t mask, int boardVerRow) {
    const NAME_ROW& board = ZKVer[boardVerRow];
    showmsg("Set zentrak version (for %s)...\n", board.name);
    zkio_SetZKVer(board.code);

    for (int channel = 0; channel < 32; channel++) {
        const _CH_t& entry = ch[channel];
        if (entry.pin == -1) continue;
        rcservo_SetServo(entry.pin, Servo[entry.mode].code);
        showmsg("Initializing RCSERVO lib channel %d (PIN S%d) : %s)...\n", channel, entry.pin + 1,
                Servo[entry.mode].name);
    }

    if (!rcservo_Initialize(mask)) {
        showmsg("...fail!\n");
        showreason("ERROR: RCSERVO lib fails to initialize (%s)!\n", zkio_GetErrMsg());
        return false;
    }
    showmsg("...success\n");
    rcservo_EnableMPOS();
    rcservo_SetFPS(100);
    return true;
}

void close_rcservo() {
    showmsg("Closing RCSERVO lib...");
    rcservo_Close();
    showmsg("...done\n");
}
