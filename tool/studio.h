// The studio's inside, shared by its loop (kelvra_studio.cpp), its requests (studio_protocol.*),
// their handlers (studio_motion.cpp, studio_files.cpp) and what the page is shown
// (studio_views.cpp). The network is studio_net.*.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motion/parse.h"
#include "tool/demo_loop.h"

using json = nlohmann::json;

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
