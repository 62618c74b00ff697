// The studio's requests that move the servos: a slider, a frame, a command or an action and its
// steering, the stop, and the reading of a pose. Their fields are checked already
// (studio_protocol.cpp).
#include <algorithm>
#include <iterator>

#include "console/const.h"
#include "console/userio.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "tool/modes.h"
#include "tool/studio.h"

namespace {

constexpr uint32_t SLIDER_US_PER_MS = 2;  // a slider's servo travels 1000 us in half a second
constexpr uint32_t SLIDER_MIN_MS = 20;

// Every servo released on a period boundary, as the idle release does.
void release_all(Studio& st) {
    end_motion(st);
    rcservo_EnterCaptureMode();
    st.run.engaged = false;
}

// Moves to a pose (pin order; 0 keeps a servo's target) outside any action, engaging the
// servos first as a command does.
void move_to(Studio& st, const uint32_t pose[32], uint32_t duration) {
    end_motion(st);
    if (!st.run.engaged) {
        init_play(st.run.def, nullptr);
        st.run.engaged = true;
    }
    rcservo_SetAction(pose, duration);
    st.moving = true;
    std::copy(pose, pose + 32, st.target);
    st.moveEnd = timer_nowtime() + duration;
    st.run.releaseTime = st.moveEnd + st.run.idleTime;
}

const _CMD_NODE* command_named(const DEF_t& def, const std::string& key) {
    for (int i = 0; i < def.cmdCount; i++)
        if (key == cmdtostr(static_cast<unsigned>(def.cmdPool[i].key))) return &def.cmdPool[i];
    return nullptr;
}

}  // namespace

void end_motion(Studio& st) {
    if (st.run.state != LoopState::waiting || st.moving) {
        rcservo_StopAction();
        if (st.run.state != LoopState::waiting) showmsg("Stop\n");
    }
    st.run.state = LoopState::waiting;
    st.run.step = nullptr;
    st.run.paused = false;
    st.moving = false;
    std::fill(std::begin(st.target), std::end(st.target), 0u);
    st.run.releaseTime = timer_nowtime() + st.run.idleTime;
}

json on_move(Studio& st, const json& request) {
    const int32_t pin = st.def.ch[request["channel"].get<int64_t>()].pin;
    const auto width = request["width"].get<uint32_t>();
    uint32_t sent[32];
    rcservo_GetAction(sent);
    const uint32_t from = st.run.engaged && sent[pin] != 0 ? sent[pin] : width;
    const uint32_t distance = from > width ? from - width : width - from;
    uint32_t duration = std::max(SLIDER_MIN_MS, distance / SLIDER_US_PER_MS);
    // A move outside an action that is still on its way goes on: the servos it moves keep their
    // targets and arrive no later than they would have, this one joins them.
    uint32_t pose[32] = {};
    if (st.moving && st.run.state == LoopState::waiting) {
        std::copy(std::begin(st.target), std::end(st.target), pose);
        const uint32_t now = timer_nowtime();
        if (static_cast<int32_t>(st.moveEnd - now) > 0) duration = std::max(duration, st.moveEnd - now);
    }
    pose[pin] = width;
    move_to(st, pose, duration);
    return reply(true);
}

json on_frame(Studio& st, const json& request) {
    const auto number = request["frame"].get<int32_t>();
    const auto time = request.value("time", uint32_t{1000});
    const _FRM_NODE* frame = map_FindFRMNode(st.def.frmTable, number, st.def.frmHashSize);
    if (frame == nullptr) return reply(false, "frame: no frame " + std::to_string(number));
    move_to(st, frame->width, time);
    return reply(true);
}

json on_mirror_pose(Studio& st, const json&) {
    if (!st.run.engaged) return reply(false, "the servos are released: move them to a pose first");
    end_motion(st);
    uint32_t sent[32];
    rcservo_GetAction(sent);
    uint32_t pose[DEF_CHANNELS] = {};
    for (int c = 0; c < DEF_CHANNELS; c++)
        if (st.def.ch[c].pin != -1) pose[c] = sent[st.def.ch[c].pin];
    def_MirrorPose(&st.def, pose, pose);
    uint32_t target[32] = {};
    uint32_t farthest = 0;
    json widths = json::object();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = st.def.ch[c].pin;
        if (pin == -1 || pose[c] == 0) continue;
        target[pin] = pose[c];
        farthest = std::max(farthest, pose[c] > sent[pin] ? pose[c] - sent[pin] : sent[pin] - pose[c]);
        widths[std::to_string(c)] = pose[c];
    }
    move_to(st, target, std::max(SLIDER_MIN_MS, farthest / SLIDER_US_PER_MS));
    return reply(true, {}, {{"pose", widths}});
}

json on_stop(Studio& st, const json&) {
    release_all(st);
    showmsg("Stopped: every servo released.\n");
    return reply(true);
}

json on_play(Studio& st, const json& request) {
    const _ACT_NODE* steps = nullptr;
    std::string name;
    if (request.contains("command")) {
        const _CMD_NODE* command = command_named(st.def, request["command"].get<std::string>());
        if (command == nullptr) return reply(false, "command: no such command");
        steps = command->actNode;
        name = command->name;
    } else {
        const auto number = request["action"].get<int32_t>();
        steps = tool_FindACTNode(st.def.actTable, number, st.def.actHashSize);
        if (steps == nullptr) return reply(false, "action: no action " + std::to_string(number));
        name = "action " + std::to_string(number);
    }
    // From one of its steps on, counted as `hello` lists them.
    if (request.contains("from")) {
        const auto from = request["from"].get<int64_t>();
        for (int64_t step = 0; step < from && steps->type != ACT_HEADER; step++) steps++;
        if (steps->type == ACT_HEADER) return reply(false, "from: not a step of the action");
    }
    if (st.moving) {
        rcservo_StopAction();
        st.moving = false;
    }
    if (st.run.state == LoopState::waiting) {
        showmsg("Playing %s\n", name.c_str());
        demo_begin(st.run, steps);
    } else {
        demo_switch(st.run, name.c_str(), steps);
    }
    return reply(true);
}

json on_steer(Studio& st, Steer what) {
    if (st.run.state != LoopState::playing) return reply(false, "no action is playing");
    if (what == Steer::pause && st.run.paused) return reply(false, "already paused");
    if (what == Steer::resume && !st.run.paused) return reply(false, "not paused");
    demo_steer(st.run, what);
    return reply(true);
}

json on_read(Studio& st, const json&) {
    release_all(st);
    captureinitfrm(&st.def, st.reading);
    st.haveReading = true;
    st.readTime = timer_nowtime();
    // A servo that did not answer is named as capture names it, and the answer says so.
    std::string missing;
    json unread = json::array();
    for (int c : unread_channels(st)) {
        const int32_t pin = st.def.ch[c].pin;
        showerror("ERROR: fail to read the position of channel %d (PIN S%d) !\n", c, pin + 1);
        missing += (missing.empty() ? "" : ", ") + channel_label(st.def, c) + " (S" +
                   std::to_string(pin + 1) + ")";
        unread.push_back({{"channel", c}, {"pin", pin}});
    }
    json extra = {{"positions", positions_of(st)}, {"unread", unread}};
    if (!missing.empty()) return reply(false, "no answer from the servo of " + missing, extra);
    showmsg("Pose read.\n");
    return reply(true, {}, extra);
}
