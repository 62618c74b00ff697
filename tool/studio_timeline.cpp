// The studio's timeline of an action: the widths the engine will send at each of its updates
// while the action plays, from the engine's own planner run without the board
// (rcservo_PreviewMoves), and where each step starts and ends.
#include <cmath>
#include <memory>
#include <vector>

#include "lib/rcservo.h"
#include "motion/demo.h"
#include "tool/modes.h"
#include "tool/sound.h"
#include "tool/studio.h"

namespace {

// The most updates a timeline holds: 30 s of motion at one update per 20-ms servo period, which
// keeps the request (and its reply of some 70 kB) to a few ms on the servo loop's thread
// (bench/timeline). A longer action is cut there ("cut": true); its steps' times are still all
// given.
constexpr int32_t TIMELINE_UPDATES_MAX = 1500;
// The most poses of the moves' curves, when asked for: 10 s of motion at one a ms (a reply of some
// 400 kB for eight channels).
constexpr int32_t TIMELINE_CURVE_MAX = 10000;

const char* profile_word(int32_t profile) {
    switch (profile) {
    case RCSERVO_PROFILE_SMOOTH: return "smooth";
    case RCSERVO_PROFILE_FLOW: return "flow";
    default: return "linear";
    }
}

// The pose the action starts from, by pin: the widths sent while the servos are engaged, else the
// home pose the demo would take for it.
void start_pose(const Studio& st, const _ACT_NODE* first, uint32_t from[32]) {
    if (st.run.engaged) {
        rcservo_GetAction(from);
        return;
    }
    if (!FindHomeFRM(&st.def, first, from))
        for (int pin = 0; pin < 32; pin++) from[pin] = 0;
}

// The channels' lanes of `count` poses, by channel number: those of the channels in `from`.
json lanes_of(const DEF_t& def, const uint32_t from[32], const uint32_t (*poses)[32], int32_t count) {
    json lanes = json::object();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = def.ch[c].pin;
        if (pin == -1 || from[pin] == 0) continue;
        std::vector<uint32_t> lane(static_cast<size_t>(count));
        for (int32_t u = 0; u < count; u++) lane[static_cast<size_t>(u)] = poses[u][pin];
        lanes[std::to_string(c)] = lane;
    }
    return lanes;
}

json by_channel(const DEF_t& def, const uint32_t widths[32]) {
    json pose = json::object();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = def.ch[c].pin;
        if (pin != -1 && widths[pin] != 0) pose[std::to_string(c)] = widths[pin];
    }
    return pose;
}

}  // namespace

json on_timeline(Studio& st, const json& request) {
    // Planning takes a few ms here and many times that on the board's processor: never while the
    // loop has servos to update.
    if (st.run.state != LoopState::waiting || st.moving)
        return reply(false, "busy: the robot is moving; ask again once it holds still");
    const auto number = request["action"].get<int32_t>();
    const _ACT_NODE* first = tool_FindACTNode(st.def.actTable, number, st.def.actHashSize);
    if (first == nullptr) return reply(false, "action: not an action number");
    uint32_t from[32];
    start_pose(st, first, from);

    // The moves the demo's loop starts for the action's steps, a sound step starting none.
    std::vector<const _ACT_NODE*> steps;
    std::vector<RCSERVO_PREVIEW_MOVE_t> moves;
    for (const _ACT_NODE* step = first; step->type != ACT_HEADER; step++) {
        steps.push_back(step);
        if (step->type != ACT_MOVETOFRAME && step->type != ACT_PAUSE) continue;
        const StepMove move = step_move(&st.def, step, 0);
        moves.push_back({move.widths, move.duration, move.move, 0, 0, {}, false, 0, 0});
    }
    std::vector<uint32_t> times(TIMELINE_UPDATES_MAX);
    const auto widths = std::make_unique<uint32_t[][32]>(TIMELINE_UPDATES_MAX);
    const bool curves = request.value("curve", false);
    const int32_t curveRoom = curves ? TIMELINE_CURVE_MAX : 0;
    const auto curve = std::make_unique<uint32_t[][32]>(static_cast<size_t>(curveRoom));
    RCSERVO_PREVIEW_t preview{
        times.data(), widths.get(), TIMELINE_UPDATES_MAX, 0, false, 0, curves ? curve.get() : nullptr, curveRoom, 0};
    rcservo_PreviewMoves(from, moves.data(), static_cast<int32_t>(moves.size()), &preview);

    json list = json::array();
    uint32_t now = 0;  // the end of the step before
    size_t m = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        const _ACT_NODE* step = steps[i];
        json item = {{"index", i}};
        if (step->type == ACT_PLAYSND) {
            double ms = 0;
            item.update({{"type", "sound"}, {"file", step->sound}, {"start", now}});
            item["length"] = sound_length_ms(step->sound, &ms) ? json(std::lround(ms)) : json(nullptr);
        } else {
            const RCSERVO_PREVIEW_MOVE_t& move = moves[m++];
            if (step->type == ACT_MOVETOFRAME)
                item.update({{"type", "move"},
                             {"frame", step->frame},
                             {"time", step->time},
                             {"profile", profile_word(move.move.profile)}});
            else
                item.update({{"type", "pause"}, {"time", step->time}});
            item.update({{"start", move.start}, {"end", move.end}});
            if (curves) {
                item.update({{"played", move.timing.duration}, {"continued", move.continued}});
                if (move.curveLength > 0)
                    item["curve"] = lanes_of(st.def, from, curve.get() + move.curveFrom, move.curveLength);
            }
            if (move.timing.limitChannel != -1) item["limitedBy"] = channel_on(&st.def, move.timing.limitChannel);
            now = move.end;
        }
        list.push_back(item);
    }

    json answer = {{"action", number},
                   {"period", preview.interval},
                   {"duration", now},
                   {"from", by_channel(st.def, from)},
                   {"steps", list},
                   {"times", json(std::vector<uint32_t>(times.begin(), times.begin() + preview.count))},
                   {"lanes", lanes_of(st.def, from, widths.get(), preview.count)}};
    if (preview.cut) answer["cut"] = true;
    return reply(true, {}, answer);
}
