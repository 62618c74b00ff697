// The demo's loop, step by step, for the modes that play the actions of a loaded demo directory:
// the demo itself, steered by keys, and the studio, steered by keys and its page.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "lib/rcservo.h"
#include "motion/parse.h"

enum class LoopState { waiting, next_step, playing };

// What the demo loop carries from one pass to the next.
struct DemoRun {
    DEF_t* def;
    uint32_t idleTime;
    uint32_t releaseTime;   // when the servos are released if no command came
    bool engaged = false;   // the servos hold a pose
    bool paused = false;
    LoopState state = LoopState::waiting;
    const _ACT_NODE* step = nullptr;  // the next node to start; null after End
    // After a sound step the steps keep time with the sound: the next one starts when the speaker
    // is soundAt ms into it. holdTick: the tick count before which the next step waits for it.
    bool onSound = false;
    uint32_t soundAt = 0;
    uint64_t holdTick = 0;
    // The widths the channels bound to the sounds' loudness were given at the update of loudTime
    // (ms), by channel; 0 while no sound plays.
    std::array<uint32_t, DEF_CHANNELS> loudWidth{};
    uint32_t loudTime = 0;
};

// Waiting: releases the servos once the idle time is over; a command key starts its action.
void on_waiting(DemoRun& run, int key);
// Starts the action whose first step is `steps`, engaging the servos first (through the init
// action, if the demo has one) when they are released.
void demo_begin(DemoRun& run, const _ACT_NODE* steps);
// A command during an action: the running action is abandoned for the one whose first step is
// `steps`, which starts on the next step.
void demo_switch(DemoRun& run, const char* name, const _ACT_NODE* steps);
// Next step: starts the next node of the action, or ends the action at its end marker (or after
// End) and waits for a command again. A step that keeps time with a sound and is early waits for
// it (holdTick); one that is late is shortened by as much, so that it ends on time, and a little
// more, so that the next one can start on time.
void on_next_step(DemoRun& run);
// How the running action is steered: the demo's keys and the studio's page ask the same.
enum class Steer {
    pause,   // the servos hold where they are
    resume,  // a paused move goes on
    step,    // the step playing ends at once, the next one starts
    back,    // the previous step plays again (the first step restarts)
    end,     // the action ends at once, the servos holding the pose last sent
};
// One update of the engine (rcservo_PlayAction), with each channel that the definition binds to
// the sounds' loudness at the width for the loudness heard now while a sound plays; the play state.
int32_t demo_update(DemoRun& run);
// Steers the action playing (LoopState::playing).
void demo_steer(DemoRun& run, Steer what);
// Playing: a steering key steers the running action (End, Space, Page Up, Page Down), a command
// key switches to its action; then one library update, and the next step once the move is over.
void on_playing(DemoRun& run, int key);

// The tick count (uclock) before which the loop has nothing due but keys: the engine's next update
// while playing, the release of the servos while waiting with them engaged, the sound's time for
// a next step that waits for it; UINT64_MAX when nothing is due. Otherwise a next step is due at
// once (0).
uint64_t demo_next_due(const DemoRun& run);

// The key a pass of a demo loop acts on. Starting the next step takes no key: one read then is
// held for the passes after, which take the held keys first, one a pass, in the order they came.
int in_order(std::deque<int>& held, int key, bool takesKey);

// The move the engine plays for a MoveToFrame or a Pause step, `shorter` ms short (0: as given):
// its pose in pin order (a pause's keeps every width, holding the pose), its time before the
// playback speed, and its profile. A flowing step goes on into the next step when that one flows
// too (and names the step after, when the next flows on into it); otherwise it ends at rest.
struct StepMove {
    const uint32_t* widths;
    uint32_t duration;
    RCSERVO_MOVE_t move;
};
StepMove step_move(const DEF_t* def, const _ACT_NODE* step, uint32_t shorter);
// The definition channel that drives a pin; -1 when none does.
int channel_on(const DEF_t* def, int32_t pin);

// Loads the demo and opens the servo library; on failure releases what it loaded.
bool open_demo(DEF_t* def, const char* directory);
// Gives each pin of the demo its channel's limits and range (and its name, for the report).
void set_limits(const DEF_t* def);
// The command list and the prompt.
void show_commands(const DEF_t* def);
