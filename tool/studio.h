// The studio's inside, shared by its loop (kelvra_studio.cpp), its requests (studio_protocol.*),
// their handlers (studio_motion.cpp, studio_files.cpp) and what the page is shown
// (studio_views.cpp). The network is studio_net.*.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motion/parse.h"
#include "tool/demo_loop.h"
#include "tool/studio_edit.h"

using json = nlohmann::json;

// A performance being recorded (studio_puppet.cpp): each pose the engine sent, by channel, with
// the time it was first seen.
struct StudioTake {
    bool on = false;
    bool full = false;   // its bound is reached: it takes no more poses
    uint32_t start = 0;  // when it began (timer_nowtime)
    uint32_t end = 0;    // when it became full
    std::vector<uint32_t> times;
    std::vector<std::array<uint32_t, DEF_CHANNELS>> poses;
};

// What the studio carries from one pass of its loop to the next.
struct Studio {
    DEF_t def;
    std::string directory;
    DemoRun run;
    bool moving = false;       // a slider's or a frame's move outside any action
    uint32_t target[32] = {};  // by pin: where that move goes (0: the pin is not moved by it)
    uint32_t moveEnd = 0;      // when it ends (timer_nowtime)
    bool haveReading = false;
    uint32_t readTime = 0;      // when the last pose was read (timer_nowtime)
    uint32_t reading[32] = {};  // by pin: the last pose read (0: not read, RCSERVO_NOPOS: failed)
    StudioTake take;
};

// ---- What the page is shown (studio_views.cpp) ----

// A message as sent. The names of the files may hold bytes that are no UTF-8: they are sent
// replaced, not refused.
std::string text_of(const json& message);
// A reply: ok, else the error; `extra` adds its own members.
json reply(bool ok, const std::string& error = {}, json extra = json::object());
// The definition: channels, actions with their steps, commands, frames.
std::string hello(const Studio& st);
// A channel as messages name it: "CH2", with its name from the definition when it has one
// ("CH2 left ankle").
std::string channel_label(const DEF_t& def, int channel);
// The widths a channel may be given: its servo's range, narrowed by its range in the definition.
void width_range(const Studio& st, int channel, int64_t* low, int64_t* high);
// A width as the frame file holds it for a width as sent: before the channel's offset, 0 for none
// (and for one the offset would take below 1).
uint32_t stored_width(const _CH_t& entry, uint32_t sent);
// The live state: the widths sent and the positions read, keyed by channel number; the flags.
std::string state_of(const Studio& st);
// The channels of the definition whose servo did not answer the last reading.
std::vector<int> unread_channels(const Studio& st);
// The positions of the last reading keyed by channel number; null where none was read.
json positions_of(const Studio& st);

// ---- The handlers of the requests: what each does once its fields are checked ----

// studio_motion.cpp
json on_move(Studio& st, const json& request);
json on_frame(Studio& st, const json& request);
json on_stop(Studio& st, const json& request);
// Moves to the pose held, mirrored by the definition's [Mirror] pairs.
json on_mirror_pose(Studio& st, const json& request);
json on_play(Studio& st, const json& request);
// The steering of the action playing, as the demo's keys steer it.
json on_steer(Studio& st, Steer what);
json on_read(Studio& st, const json& request);
// Ends an action or a move in progress, holding the pose last sent.
void end_motion(Studio& st);

// studio_timeline.cpp: the widths the engine will send while an action plays, and its steps' times.
json on_timeline(Studio& st, const json& request);

// studio_files.cpp
json on_add_frame(Studio& st, const json& request);
json on_save_action(Studio& st, const json& request);
// Adds a mirrored copy of an action: its frames mirrored as new frames, and a new action.
json on_mirror_action(Studio& st, const json& request);
// Replaces some channels' widths of a frame in the frame file that holds it.
json on_save_frame(Studio& st, const json& request);
// The sound files a step may name, sorted: the WAV, FLAC and Ogg files of the demo's folder and
// those its actions name already.
std::vector<std::string> sound_choices(const Studio& st);

// ---- Puppeteering: poses outside any action, and recording what the engine sends ----

// studio_motion.cpp: moves to a pose (pin order; 0 keeps a servo's target) outside any action,
// engaging the servos first as a command does.
void move_to(Studio& st, const uint32_t pose[32], uint32_t duration);
// studio_files.cpp: adds frame blocks at the end of the demo's frame file, then [Action `action`]
// of `steps` at the end of its action file, loading the demo again after each; `what` is said on
// the console. The reply has `action` and `frames` (as given) when ok.
json add_frames_and_action(Studio& st, const std::string& blocks, int32_t action, const std::vector<ActionStep>& steps,
                           const json& frames, const std::string& what);
// The numbers new frames and a new action take: the first after every frame and every action of
// the demo (-1 when none is left).
void next_numbers(const DEF_t& def, int32_t* frame, int32_t* action);

// studio_puppet.cpp
json on_pose(Studio& st, const json& request);
json on_record(Studio& st, const json& request);
// While a performance is recorded, takes the pose the engine sends when it changed; a recording
// ends, discarded, when the servos are released. The loop calls it after every update and every
// request served.
void record_sent(Studio& st);
