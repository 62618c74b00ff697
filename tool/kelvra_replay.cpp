// Replay mode: drives the selected servos through the frames of one frame file, in file order,
// each frame reached by an interpolated move of -t milliseconds.
#include "tool/modes.h"

#include <deque>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "motion/parse.h"
#include "console/const.h"
#include "tool/kelvra.h"
#include "console/userio.h"
#include "platform/platform.h"

namespace {
// The next key: the first of those typed during a move, else one from the keyboard (waiting for it
// when wait is set).
int next_key(std::deque<int>& typed, bool wait) {
    if (typed.empty()) return wait ? keyboard_waitkey() : keyboard_getkey();
    const int key = typed.front();
    typed.pop_front();
    return key;
}

// Moves to a frame. The keys are read while it plays, waiting for them between the engine's
// updates: Esc, or an interrupt, ends the move at the engine's next update, holding the pose
// reached, and returns true; other keys are kept in typed for the waits after the move. Once the
// keys have run out, the Esc that stands for their end waits for the move to end like any other key.
bool move_unless_interrupted(const uint32_t widths[32], uint32_t duration, std::deque<int>& typed) {
    rcservo_SetAction(widths, duration);
    uint32_t due = 0;
    while (rcservo_PlayAction() != RCSERVO_ACTION_FINISHED) {
        if (keyboard_interrupted()) {
            rcservo_StopAction();
            return true;
        }
        const uint64_t tick = rcservo_NextUpdate(&due) ? timer_tick_of(due) : UINT64_MAX;
        if (keyboard_ended()) {
            if (tick != UINT64_MAX) plat_sleep_until(tick);
            continue;
        }
        const int key = keyboard_getkey_until(tick);
        if (key == KEY_ESC && !keyboard_ended()) {
            rcservo_StopAction();
            return true;
        }
        if (key != 0) typed.push_back(key);
    }
    return false;
}
}  // namespace

void mode_replayframes(_PLAY* play) {
    DEF_t def;
    if (!tool_InitReplay(&def, play->fileName, static_cast<int>(replaytime), play->servoMode, 0,
                         play->channels)) {
        showmsg("...fail to replay file : %s\n", play->fileName);
        tool_FreeDEF(&def);
        return;
    }
    showmsg("Open %s to load...\n", play->fileName);
    if (!init_rcservo(def.ch, play->channels, play->boardVer)) {
        tool_FreeDEF(&def);
        return;
    }

    const _ACT_NODE* step = tool_FindACTNode(def.actTable, 0, def.actHashSize);
    if (step == nullptr) {
        showerror("...fail to find act number: %d\n", 0);
        tool_FreeDEF(&def);
        close_rcservo();
        return;
    }

    check_frame_widths(&def);
    const bool quiet = realtime && !showmessage;
    if (Servo[play->servoMode].feedback) {
        // Entering play mode reads every servo; one that did not answer is left without pulses,
        // which the console text does not show, so its reason goes to standard error and the log.
        rcservo_EnterPlayMode();
        for_each_unread(def.ch, [](int pin) {
            showreason("ERROR: the servo on PIN S%d did not answer; it is not driven\n", pin + 1);
        });
    } else if (step->type != 0) {
        showmsg("Move to Home : [Frame %d]...", step->frame);
        report_frame_widths(def.ch, step->frameWidth, step->frame);
        rcservo_EnterPlayMode_HOME(step->frameWidth);
        if (!quiet) showmsg("...finish\n");
        step++;
    }

    std::deque<int> typed;  // keys typed during a move, other than Esc, for the waits after it
    for (; step->type != 0; step++) {
        if (!quiet) showmsg("Playing [Frame %d]...", step->frame);
        report_frame_widths(def.ch, step->frameWidth, step->frame);
        const bool stopped = move_unless_interrupted(step->frameWidth, static_cast<uint32_t>(step->time), typed);
        if (!quiet) showmsg("...finish\n");
        if (showmessage)
            showmsg(realtime ? "press ESC to quit\n\n" : "press any key to continue [ESC to quit]\n\n");
        if (stopped || next_key(typed, !realtime) == KEY_ESC) break;
    }

    showmsg("Finish the replay process.\n");
    tool_FreeDEF(&def);
    close_rcservo();
}
