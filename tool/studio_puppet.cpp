// Puppeteering: the page moves several servos together outside any action (a gamepad's sticks,
// a scrub of the timeline), and the studio records what the engine sends meanwhile as new frames
// and an action that plays them back.
//
// A recording takes the pose the engine sends each time it changes, with its time: the engine
// sends on the servos' period boundaries, at most once a period, and holds the pose between.
// When it ends, the poses become one frame per period (PERIOD_MS): each pose held for as many
// periods as passed until the next one was sent, the last one until the recording ended.
#include <algorithm>
#include <climits>
#include <string>

#include "console/userio.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "tool/modes.h"
#include "tool/studio.h"

namespace {

constexpr uint32_t PERIOD_MS = 20;           // the servos' period: the engine sends once per period at most
constexpr uint32_t TAKE_MAX_PERIODS = 3000;  // a recording's bound: a minute of poses
constexpr uint32_t TAKE_MAX_MS = TAKE_MAX_PERIODS * PERIOD_MS;
// The time of a recorded action's move to each frame. The engine sends a move's target at the
// first end of a period after the move's time has passed, so that each frame is sent for exactly
// one period, as recorded: half a period leaves the loop that much lateness. A whole period's move
// is found 19 ms in at that end now and then (the clock's ms), and sends a pulse on the way and
// its target a period later.
constexpr uint32_t STEP_MS = PERIOD_MS / 2;

// The pose sent now, by channel of the definition (0 for the others).
std::array<uint32_t, DEF_CHANNELS> sent_pose(const Studio& st) {
    uint32_t sent[32];
    rcservo_GetAction(sent);
    std::array<uint32_t, DEF_CHANNELS> pose{};
    for (int c = 0; c < DEF_CHANNELS; c++)
        if (st.def.ch[c].pin != -1) pose[c] = sent[st.def.ch[c].pin];
    return pose;
}

void drop_take(Studio& st) { st.take = StudioTake{}; }

// The frames of the recording ended at `end`: one pose per whole period it lasted, at most
// TAKE_MAX_PERIODS.
std::vector<std::array<uint32_t, DEF_CHANNELS>> frames_of(const StudioTake& take, uint32_t end) {
    const uint32_t count = std::min(TAKE_MAX_PERIODS, (end - take.start) / PERIOD_MS);
    std::vector<std::array<uint32_t, DEF_CHANNELS>> frames;
    frames.reserve(count);
    // Each gap between two poses is rounded to whole periods on its own, as the periods'
    // boundaries move a little with each send. A pose sent was pulsed for a period at least (the
    // engine sends on a period's end only), however late the loop saw the next one; the pose held
    // when the recording began only for the periods it was held.
    uint32_t from = 0;
    for (size_t k = 0; k < take.poses.size() && from < count; k++) {
        uint32_t until = count;
        if (k + 1 < take.poses.size()) {
            const uint32_t periods = (take.times[k + 1] - take.times[k] + PERIOD_MS / 2) / PERIOD_MS;
            until = std::min(count, from + (k == 0 ? periods : std::max(periods, 1u)));
        }
        for (; from < until; from++) frames.push_back(take.poses[k]);
    }
    return frames;
}

// A frame block of the frame file for a pose as sent: the widths before each channel's offset.
std::string frame_block(const DEF_t& def, const std::array<uint32_t, DEF_CHANNELS>& pose, int32_t number) {
    uint32_t values[DEF_CHANNELS] = {};
    for (int c = 0; c < DEF_CHANNELS; c++) values[c] = stored_width(def.ch[c], pose[c]);
    return tool_FrameText(values, number);
}

// Saves the recording; one that cannot be saved is kept, taking no more poses, for the page to
// ask again.
json end_take(Studio& st) {
    const uint32_t end = st.take.full ? st.take.end : timer_nowtime();
    const std::vector<std::array<uint32_t, DEF_CHANNELS>> poses = frames_of(st.take, end);
    if (poses.empty()) {
        drop_take(st);
        return reply(false, "nothing was recorded: the recording was shorter than a period");
    }
    st.take.full = true;
    st.take.end = end;
    int32_t first = 0;
    int32_t action = 0;
    next_numbers(st.def, &first, &action);
    const auto count = static_cast<int32_t>(poses.size());
    if (first < 0 || action < 0 || first > INT32_MAX - count) return reply(false, "no frame or action number is left");
    std::string blocks;
    std::vector<ActionStep> steps;
    for (int32_t i = 0; i < count; i++) {
        blocks += frame_block(st.def, poses[i], first + i);
        steps.push_back(ActionStep{ACT_MOVETOFRAME, first + i, static_cast<int32_t>(STEP_MS), MOTION_LINEAR, {}});
    }
    const int32_t last = first + count - 1;
    json answer =
        add_frames_and_action(st, blocks, action, steps, json::array({first, last}),
                              "Recorded " + std::to_string(count) + " frames (" + std::to_string(first) + ".." +
                                  std::to_string(last) + ") as [Action " + std::to_string(action) + "]");
    if (answer["ok"].get<bool>()) {
        drop_take(st);
        answer["count"] = count;
    } else {
        answer["error"] = answer["error"].get<std::string>() + " (the recording is kept: end it again to save it)";
    }
    return answer;
}

}  // namespace

json on_pose(Studio& st, const json& request) {
    const auto time = request.value("time", PERIOD_MS);
    uint32_t pose[32] = {};
    for (const auto& [key, width] : request["widths"].items())
        pose[st.def.ch[std::stoi(key)].pin] = width.get<uint32_t>();
    move_to(st, pose, time);
    return reply(true);
}

json on_record(Studio& st, const json& request) {
    if (!request["on"].get<bool>()) {
        if (!st.take.on) return reply(false, "not recording");
        return end_take(st);
    }
    if (st.take.on) return reply(false, "already recording");
    if (st.run.state != LoopState::waiting) return reply(false, "an action is playing: end it first");
    if (!st.run.engaged) return reply(false, "the servos are released: move them to a pose first");
    st.take.on = true;
    st.take.start = timer_nowtime();
    // Room for a pose a period, and a few sends between, made now rather than while recording.
    st.take.times.reserve(TAKE_MAX_PERIODS + 16);
    st.take.poses.reserve(TAKE_MAX_PERIODS + 16);
    st.take.times.push_back(st.take.start);
    st.take.poses.push_back(sent_pose(st));
    showmsg("Recording...\n");
    return reply(true);
}

void record_sent(Studio& st) {
    if (!st.take.on) return;
    if (!st.run.engaged) {
        drop_take(st);
        showmsg("Recording discarded: the servos were released.\n");
        return;
    }
    const uint32_t now = timer_nowtime();
    // A recording holds the servos: they are not released for idleness while it runs.
    st.run.releaseTime = now + st.run.idleTime;
    if (st.take.full) return;
    if (now - st.take.start >= TAKE_MAX_MS || st.take.poses.size() >= st.take.poses.capacity()) {
        st.take.full = true;
        st.take.end = now;
        showmsg("Recording full: %lu s recorded.\n", static_cast<unsigned long>((now - st.take.start) / 1000));
        return;
    }
    const std::array<uint32_t, DEF_CHANNELS> pose = sent_pose(st);
    if (pose == st.take.poses.back()) return;
    st.take.times.push_back(now);
    st.take.poses.push_back(pose);
}
