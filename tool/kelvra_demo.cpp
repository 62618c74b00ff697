// Demo mode: loads a demo directory, lists its commands and plays the action bound to each
// command key; End, Space, Page Up and Page Down steer the running action. After the idle time
// the servos are released; the next command engages them again from a home pose.
#include "tool/modes.h"
#include "tool/demo_loop.h"

#include <cstring>
#include <deque>

#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "motion/errcode.h"
#include "motion/parse.h"
#include "console/const.h"
#include "console/userio.h"
#include "platform/platform.h"
#include "tool/sound.h"

namespace {
bool copy_widths(const uint32_t* widths, uint32_t out[32]) {
    memcpy(out, widths, 32 * sizeof(uint32_t));
    return true;
}

bool is_all_feedback(const DEF_t* def) {
    for (const _CH_t& entry : def->ch)
        if (entry.pin != -1 && !Servo[entry.mode].feedback) return false;
    return true;
}
}  // namespace

const char* cmdtostr(unsigned key) {
    static char single[2];
    for (int row = 0; row < SKEY_ROWS; row++)
        if (static_cast<unsigned>(SKey[row].code) == key) return SKey[row].name;
    single[0] = static_cast<char>(key);
    single[1] = '\0';
    return single;
}

bool FindHomeFRM(const DEF_t* def, const _ACT_NODE* firstStep, uint32_t out[32]) {
    if (def->homeFrame != -1) return copy_widths(def->homeWidth, out);
    const _ACT_NODE* last = def->actPool + def->actCount - 1;
    if (firstStep != nullptr)
        for (const _ACT_NODE* node = firstStep; node <= last; node++)
            if (node->type == ACT_MOVETOFRAME) return copy_widths(node->frameWidth, out);
    for (const _ACT_NODE* node = def->actPool; node <= last; node++)
        if (node->type == ACT_MOVETOFRAME) return copy_widths(node->frameWidth, out);
    return false;
}

void init_play(const DEF_t* def, const _ACT_NODE* firstStep) {
    if (is_all_feedback(def) && def->homeFrame == -1) {
        // Play starts from the positions read; a servo that did not answer gets no pulses.
        rcservo_EnterPlayMode();
        for_each_unread(def->ch, [](int pin) {
            showmsg("...WARNING: fail to read the position of PIN S%d, it is left limp!\n", pin + 1);
            showreason("WARNING: the servo on PIN S%d did not answer; it is left limp\n", pin + 1);
        });
        return;
    }
    uint32_t home[32];
    if (!FindHomeFRM(def, firstStep, home)) {
        showerror("...WARNING: no frame in this demo!\n");
        return;
    }
    if (def->homeFrameMode == 0) {
        uint32_t read[32];
        captureinitfrm(def, read);
        // A pin whose servo did not answer keeps the home frame's width rather than take the
        // failed reading as a pose.
        for (int pin = 0; pin < 32; pin++) {
            if (read[pin] == RCSERVO_NOPOS) {
                showmsg("...WARNING: fail to read the position of PIN S%d, it starts from the home frame!\n", pin + 1);
                showreason("WARNING: the servo on PIN S%d did not answer; it starts from the home frame\n", pin + 1);
            } else if (read[pin] != 0) {
                home[pin] = read[pin];
            }
        }
    }
    rcservo_EnterPlayMode_HOME(home);
}

bool tool_InitDemo(DEF_t* def, const char* directory) {
    int32_t code = tool_LoadDemo(def, directory);
    if (code == 0) return true;
    errcode_ShowErr(code);
    return false;
}

namespace {
// Pauses hold every servo where it is.
const uint32_t ZERO_FRAME[32] = {};

// The engine's profile of a step: its own word, else the demo's.
int32_t profile_of(const DEF_t* def, const _ACT_NODE* step) {
    switch (step->profile != -1 ? step->profile : def->motion) {
    case MOTION_SMOOTH: return RCSERVO_PROFILE_SMOOTH;
    case MOTION_FLOW: return RCSERVO_PROFILE_FLOW;
    default: return RCSERVO_PROFILE_LINEAR;
    }
}

bool flows(const DEF_t* def, const _ACT_NODE* step) {
    return step->type == ACT_MOVETOFRAME && profile_of(def, step) == RCSERVO_PROFILE_FLOW;
}

// A step's time less `shorter` ms of its playing time (which the playback speed scales).
uint32_t shortened(uint32_t time, uint32_t shorter) {
    if (shorter == 0) return time;
    const uint32_t playing = rcservo_ScaleTime(time);
    if (playing == 0) return time;
    if (shorter >= playing) return 0;
    return static_cast<uint32_t>(uint64_t{time} * (playing - shorter) / playing);
}

// Starts a MoveToFrame step along its profile, `shorter` ms short. A step the channels' limits
// stretch says so.
void start_move(const DEF_t* def, const _ACT_NODE* step, uint32_t shorter) {
    const StepMove move = step_move(def, step, shorter);
    RCSERVO_TIMING_t timing{};
    rcservo_SetMove(move.widths, move.duration, &move.move, &timing);
    char label[CHANNEL_LABEL_SIZE];
    if (timing.limitChannel != -1)
        showmsg("limited to %lu ms by %s...", static_cast<unsigned long>(timing.duration),
                def_ChannelLabel(def, channel_on(def, timing.limitChannel), label));
}

// Page Up. `next` is the node after the one playing now. The step back goes to the start of the
// previous step, which plays again before the current one; when the current step is the first of
// its action, it goes to the current step instead, which restarts: never past the action's
// header.
const _ACT_NODE* step_back(const _ACT_NODE* next) {
    const _ACT_NODE* current = next - 1;
    return (current - 1)->type == ACT_HEADER ? current : current - 1;
}

// A step on the sound's clock ends its move this much early: the engine's last send waits for the
// servos' period to end (up to 20 ms), and the loop must be free when the sound's time for the next
// step comes. The step then holds its pose until that time.
constexpr uint32_t SOUND_LEAD_MS = 25;

// Where a step that keeps time with the sound stands against it: false while the step is early
// (it waits until the sound's time, holdTick), else how many ms it must be shortened by: as much as
// it is late, and the lead. When the sound has ended, the engine's clock is the action's again.
bool on_time(DemoRun& run, uint32_t* shorter) {
    *shorter = 0;
    double heard = 0;
    if (!run.onSound || !sound_heard_ms(&heard)) {
        run.onSound = false;
        return true;
    }
    const double ahead = run.soundAt - heard;
    if (ahead > 0) {
        run.holdTick = uclock() + uclock_ticks(0, static_cast<uint64_t>(ahead * 1e6) + 1);
        return false;
    }
    *shorter = static_cast<uint32_t>(-ahead) + SOUND_LEAD_MS;
    return true;
}

// The sound's time of the step after one that plays for time ms.
void sound_goes_on(DemoRun& run, uint32_t time) {
    if (run.onSound) run.soundAt += rcservo_ScaleTime(time);
}

// A command, End or a step skipped or taken back: the action leaves the sound's clock; the first
// two also stop the sound.
void leave_sound(DemoRun& run, bool stop) {
    run.onSound = false;
    run.holdTick = 0;
    if (stop) sound_stop();
}
}  // namespace

int channel_on(const DEF_t* def, int32_t pin) {
    for (int channel = 0; channel < DEF_CHANNELS; channel++)
        if (def->ch[channel].pin == pin) return channel;
    return -1;
}

StepMove step_move(const DEF_t* def, const _ACT_NODE* step, uint32_t shorter) {
    const uint32_t duration = shortened(static_cast<uint32_t>(step->time), shorter);
    if (step->type != ACT_MOVETOFRAME) return {ZERO_FRAME, duration, {RCSERVO_PROFILE_LINEAR, nullptr, 0, nullptr, 0}};
    RCSERVO_MOVE_t move{profile_of(def, step), nullptr, 0, nullptr, 0};
    const _ACT_NODE* next = step + 1;
    if (move.profile == RCSERVO_PROFILE_FLOW && flows(def, next)) {
        move.next = next->frameWidth;
        move.nextDuration = static_cast<uint32_t>(next->time);
        if (flows(def, next + 1)) {
            move.after = (next + 1)->frameWidth;
            move.afterDuration = static_cast<uint32_t>((next + 1)->time);
        }
    }
    return {step->frameWidth, duration, move};
}

void set_limits(const DEF_t* def) {
    for (int channel = 0; channel < DEF_CHANNELS; channel++) {
        const int32_t pin = def->ch[channel].pin;
        if (pin == -1) continue;
        rcservo_SetLimits(pin, def->limitSpeed[channel], def->limitAccel[channel]);
        rcservo_SetRange(pin, def->rangeLow[channel], def->rangeHigh[channel]);
        char label[CHANNEL_LABEL_SIZE];
        if (def->name[channel][0] != '\0') plat_pin_named(pin, def_ChannelLabel(def, channel, label));
    }
}

void on_waiting(DemoRun& run, int key) {
    if (static_cast<int32_t>(timer_nowtime() - run.releaseTime) >= 0) {
        rcservo_EnterCaptureMode();
        run.engaged = false;
    }
    const _CMD_NODE* command = tool_FindCMDNode(run.def->cmdTable, key, run.def->cmdHashSize);
    if (command != nullptr) demo_begin(run, command->actNode);
}

void demo_begin(DemoRun& run, const _ACT_NODE* steps) {
    leave_sound(run, true);
    if (run.engaged) {
        run.step = steps;
    } else {
        if (run.def->initAction != -1) {
            showmsg("Playing init ACT: %d\n", run.def->initAction);
            run.step = run.def->initActNode;
        } else {
            run.step = steps;
        }
        init_play(run.def, run.step);
        run.engaged = true;
    }
    run.state = LoopState::next_step;
    run.paused = false;
}

void demo_switch(DemoRun& run, const char* name, const _ACT_NODE* steps) {
    showmsg("Playing command: %s\n", name);
    leave_sound(run, true);
    run.step = steps;
    if (run.state == LoopState::playing) rcservo_StopAction();
}

void on_next_step(DemoRun& run) {
    const _ACT_NODE* step = run.step;
    if (step == nullptr || step->type == ACT_HEADER) {
        showmsg("Finish the action.\n");
        showmsg("\nPress a command to play an action ([ESC] to quit)...\n");
        run.state = LoopState::waiting;
        run.releaseTime = timer_nowtime() + run.idleTime;
        return;
    }
    uint32_t shorter = 0;
    if ((step->type == ACT_MOVETOFRAME || step->type == ACT_PAUSE) && !on_time(run, &shorter)) return;
    run.holdTick = 0;
    switch (step->type) {
    case ACT_MOVETOFRAME:
        showmsg("  Move to [Frame %d]...", step->frame);
        report_frame_widths(run.def->ch, step->frameWidth, step->frame);
        start_move(run.def, step, shorter);
        sound_goes_on(run, static_cast<uint32_t>(step->time));
        run.state = LoopState::playing;
        break;
    case ACT_PAUSE:
        // The time the pause really takes, under the playback speed.
        showmsg("  Pause %lu ms...", static_cast<unsigned long>(rcservo_ScaleTime(static_cast<uint32_t>(step->time))));
        start_move(run.def, step, shorter);
        sound_goes_on(run, static_cast<uint32_t>(step->time));
        run.state = LoopState::playing;
        break;
    case ACT_PLAYSND:
        showmsg("  Play Audio %s...", step->sound);
        if (sound_play(step->sound)) {
            showmsg("playing");
            run.onSound = true;
            run.soundAt = 0;
        } else {
            showmsg("no audio support!");
        }
        showmsg("\n");
        break;
    default:
        break;
    }
    run.step = step + 1;
}

void demo_steer(DemoRun& run, Steer what) {
    switch (what) {
    case Steer::end:
        showmsg("Stop\n");
        leave_sound(run, true);
        rcservo_StopAction();
        run.step = nullptr;
        break;
    case Steer::pause:
        run.paused = true;
        showmsg("Paused.");
        rcservo_PauseAction();
        sound_pause(true);
        break;
    case Steer::resume:
        run.paused = false;
        showmsg("Play.");
        rcservo_ReleaseAction();
        sound_pause(false);
        break;
    case Steer::back:
        if (run.step != nullptr) {
            leave_sound(run, false);
            run.step = step_back(run.step);
            rcservo_StopAction();
        }
        break;
    case Steer::step:
        showmsg("Skip.");
        leave_sound(run, false);
        rcservo_StopAction();
        break;
    }
}

namespace {
// The steering a key asks of the running action; false for a key that steers nothing. Space
// pauses a moving action and resumes a paused one.
bool steer_of_key(const DemoRun& run, int key, Steer* what) {
    switch (key) {
    case KEY_END: *what = Steer::end; return true;
    case KEY_SPACE: *what = run.paused ? Steer::resume : Steer::pause; return true;
    case KEY_PGUP: *what = Steer::back; return true;
    case KEY_PGDN: *what = Steer::step; return true;
    default: return false;
    }
}
}  // namespace

void on_playing(DemoRun& run, int key) {
    Steer what{};
    if (steer_of_key(run, key, &what)) {
        demo_steer(run, what);
        // After End the engine is not updated on this pass: the next one finds the move stopped.
        if (what == Steer::end) return;
    } else if (const _CMD_NODE* command = tool_FindCMDNode(run.def->cmdTable, key, run.def->cmdHashSize)) {
        demo_switch(run, command->name, command->actNode);
    }
    if (demo_update(run) == RCSERVO_ACTION_FINISHED) {
        showmsg("\n");
        run.state = LoopState::next_step;
    }
}

uint64_t demo_next_due(const DemoRun& run) {
    uint32_t ms = 0;
    if (run.state == LoopState::next_step) return run.holdTick;
    if (run.state == LoopState::playing) return rcservo_NextUpdate(&ms) ? timer_tick_of(ms) : UINT64_MAX;
    return run.engaged ? timer_tick_of(run.releaseTime) : UINT64_MAX;
}

bool open_demo(DEF_t* def, const char* directory) {
    showmsg("Loading %s folder\n", directory);
    if (!tool_InitDemo(def, directory)) {
        tool_FreeDEF(def);
        return false;
    }
    // The sounds are decoded now, before anything moves.
    const int32_t soundError = sound_load(def);
    if (soundError != 0) {
        errcode_ShowErr(soundError);
        tool_FreeDEF(def);
        return false;
    }
    showmsg("-----------------------------------> completed\n");
    if (!init_rcservo(def->ch, def->usedPins, def->boardVer)) {
        sound_unload();
        tool_FreeDEF(def);
        return false;
    }
    check_frame_widths(def);
    set_limits(def);
    return true;
}

int in_order(std::deque<int>& held, int key, bool takesKey) {
    if (held.empty() && takesKey) return key;
    if (key != 0) held.push_back(key);
    if (!takesKey || held.empty()) return 0;
    const int first = held.front();
    held.pop_front();
    return first;
}

void show_commands(const DEF_t* def) {
    showmsg("\nCommand List\n=============\n");
    for (int i = 0; i < def->cmdCount; i++)
        showmsg("key: %5s  (%s)\n", cmdtostr(static_cast<unsigned>(def->cmdPool[i].key)), def->cmdPool[i].name);
    showmsg("\nPress one command to play the action ([ESC] to quit)...\n");
}

void mode_playdemo(char* directory, uint32_t idleTime) {
    uint32_t releaseTime = timer_nowtime();
    DEF_t def;
    if (!open_demo(&def, directory)) return;
    show_commands(&def);

    DemoRun run{&def, idleTime, releaseTime};
    std::deque<int> held;  // keys read between two steps
    for (;;) {
        // Between its updates and releases the loop waits for a key; a next step is due at once.
        const bool stepNow = run.state == LoopState::next_step && run.holdTick == 0;
        int key = stepNow ? keyboard_getkey() : keyboard_getkey_until(demo_next_due(run));
        if (key == KEY_ESC) break;
        key = in_order(held, key, run.state != LoopState::next_step);
        switch (run.state) {
        case LoopState::waiting: on_waiting(run, key); break;
        case LoopState::next_step: on_next_step(run); break;
        case LoopState::playing: on_playing(run, key); break;
        }
    }

    if (run.state == LoopState::playing) showmsg("\n");
    sound_unload();
    tool_FreeDEF(&def);
    close_rcservo();
}
