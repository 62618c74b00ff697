// The play engine: entries into play mode, motions interpolated frame by frame and sent on
// period boundaries, pause, resume and stop, and the command pulse of capture mode.
#include "lib/common.h"
#include "lib/pwm.h"
#include "lib/rcservo_internal.h"
#include "platform/platform.h"

#include <algorithm>

using namespace kelvra::detail;

namespace {

bool acceptable(const SVPARAM_t& p, uint32_t width) {
    if (width >= p.minWidth && width <= p.maxWidth) return true;
    return std::find(p.cmdPulse.begin(), p.cmdPulse.end(), width) != p.cmdPulse.end();
}

void send_pose(const uint32_t widths[32], const char* operation, bool after_stop) {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(RCSERVO_validChannels, ch)) continue;
        const SVPARAM_t& p = RCSERVO_svParams[ch];
        if (!acceptable(p, widths[ch])) {
            errmsg_channel(ch, "WARNING: %s() receives width %lu out of range for channel %d!\n", operation,
                           static_cast<unsigned long>(widths[ch]), ch);
            continue;
        }
        // A command pulse as long as the period is refused by the generator (error 311): the
        // channel then stays without pulses rather than repeat its previous shape.
        if (rcservo_set_pulse(ch, p.period, widths[ch])) pwmdx_SetCountingMode(ch, 1);
    }
    rcservo_periods_started(after_stop);
}

using Pose = std::array<uint32_t, 32>;

// A pose with each width in its channel's range, in *into (null for a null pose); only the target
// of a move reports what it changes, the poses after it are reported when they are played.
const uint32_t* ranged(const uint32_t* widths, Pose* into, bool report) {
    if (widths == nullptr) return nullptr;
    for (int32_t ch = 0; ch < 32; ++ch)
        (*into)[ch] = ranged_width(ch, widths[ch], report);
    return into->data();
}

// The common end of the three play entries: hold the target pose, within the ranges.
void start_playing() {
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(RCSERVO_validChannels, ch)) RCSERVO_curaction[ch] = ranged_width(ch, RCSERVO_curaction[ch], true);
    RCSERVO_carry = false;
    RCSERVO_flowPending = false;
    RCSERVO_lastaction = RCSERVO_curaction;
    RCSERVO_midaction = RCSERVO_curaction;
    set_playmode_pulses(RCSERVO_curaction.data());
    RCSERVO_operationMode = RCSERVO_MODE_PLAY;
    RCSERVO_playState = RCSERVO_ACTION_FINISHED;
    plat_play_priority(true);
}
}  // namespace

namespace kelvra::detail {

void set_playmode_pulses(const uint32_t widths[32]) {
    const bool playing = RCSERVO_operationMode == RCSERVO_MODE_PLAY;
    if (playing) stop_playmode_pulses();
    send_pose(widths, "set_playmode_pulses", playing);
}

void set_playmode_pulses2(const uint32_t widths[32]) { send_pose(widths, "set_playmode_pulses2", true); }

uint32_t interpolate(uint32_t a, uint32_t b, uint32_t total, uint32_t elapsed) {
    if (total == 0) return b;
    // 64 bits: the weighted sum reaches width times duration, beyond 32 bits for long moves.
    const uint64_t sum = uint64_t{a} * (total - elapsed) + uint64_t{b} * elapsed;
    return static_cast<uint32_t>(sum / total);
}

PlannedMove begin_move(const uint32_t given[32], uint32_t duration, const RCSERVO_MOVE_t* move,
                       RCSERVO_TIMING_t* timing, bool report) {
    const RCSERVO_MOVE_t linear{RCSERVO_PROFILE_LINEAR, nullptr, 0, nullptr, 0};
    // The move plans the poses it will play: every width within its channel's range.
    RCSERVO_MOVE_t how = move != nullptr ? *move : linear;
    Pose target;
    Pose next;
    Pose after;
    const uint32_t* widths = ranged(given, &target, report);
    how.next = ranged(how.next, &next, false);
    how.after = ranged(how.after, &after, false);
    const uint32_t requested = scale_time(duration, report);
    const bool carried = flows_on(widths, requested, how);
    // The move the one before flowed into goes on from that move's end time, not from whenever
    // the engine noticed the end: the curve keeps its pace through every frame.
    PlannedMove planned{0, carried && RCSERVO_flowPending, RCSERVO_curaction_endtime};
    RCSERVO_flowPending = false;
    for (int32_t ch = 0; ch < 32; ++ch) {
        RCSERVO_lastaction[ch] = RCSERVO_curaction[ch];
        if (widths[ch] != 0) RCSERVO_curaction[ch] = widths[ch];
    }
    planned.time = plan_move(how, requested, carried, timing, report);
    return planned;
}

void place_move(const PlannedMove& planned, uint32_t now) {
    const bool fromEnd = planned.continued && now - planned.previousEnd < planned.time;
    RCSERVO_curaction_starttime = fromEnd ? planned.previousEnd : now;
    RCSERVO_curaction_nexttime = RCSERVO_curaction_starttime + RCSERVO_playInterval;
    RCSERVO_curaction_endtime = RCSERVO_curaction_starttime + planned.time;
    RCSERVO_playState = RCSERVO_ACTION_PLAYING;
}

UpdateSend update_move(uint32_t elapsed, uint32_t (*stop)(void* context, uint32_t elapsed), void* context) {
    const uint32_t start = RCSERVO_curaction_starttime;
    const uint32_t total = RCSERVO_curaction_endtime - start;
    if (elapsed >= total && RCSERVO_carry) {
        // Flowing on: the pulses keep the last update until the next move's first.
        RCSERVO_flowPending = true;
        RCSERVO_playState = RCSERVO_ACTION_FINISHED;
        return UpdateSend::nothing;
    }
    if (elapsed >= total) {
        RCSERVO_midaction = RCSERVO_curaction;
        RCSERVO_playState = RCSERVO_ACTION_FINISHED;
        return UpdateSend::pose;
    }
    if (RCSERVO_curaction_nexttime - start > elapsed) return UpdateSend::nothing;
    elapsed = stop(context, elapsed);
    if (elapsed >= total && !RCSERVO_carry) {
        RCSERVO_midaction = RCSERVO_curaction;
        RCSERVO_playState = RCSERVO_ACTION_FINISHED;
    } else {
        compute_midaction(total, elapsed);
        if (elapsed >= total) {
            RCSERVO_flowPending = true;
            RCSERVO_playState = RCSERVO_ACTION_FINISHED;
        }
    }
    while (RCSERVO_curaction_nexttime - start <= elapsed) RCSERVO_curaction_nexttime += RCSERVO_playInterval;
    return UpdateSend::pose_after_stop;
}

}  // namespace kelvra::detail

void rcservo_EnterPlayMode() {
    rcservo_EnterCaptureMode();
    rcservo_ReadPositions_PlayMode(RCSERVO_curaction.data());
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (RCSERVO_svParams[ch].kind != RCSERVO_KIND_FB) RCSERVO_validChannels &= ~(1u << ch);
    }
    start_playing();
}

void rcservo_EnterPlayMode_NOFB(const uint32_t widths[32]) {
    rcservo_EnterCaptureMode();
    rcservo_ReadPositions_PlayMode(RCSERVO_curaction.data());
    for (int32_t ch = 0; ch < 32; ++ch) {
        const uint32_t kind = RCSERVO_svParams[ch].kind;
        if (kind == RCSERVO_KIND_NOFB) RCSERVO_curaction[ch] = widths[ch];
        if (kind == RCSERVO_KIND_NONE) RCSERVO_validChannels &= ~(1u << ch);
    }
    start_playing();
}

void rcservo_EnterPlayMode_HOME(const uint32_t widths[32]) {
    rcservo_EnterCaptureMode();
    RCSERVO_validChannels = RCSERVO_usedChannels;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (RCSERVO_svParams[ch].kind == RCSERVO_KIND_NONE) {
            RCSERVO_validChannels &= ~(1u << ch);
        } else {
            RCSERVO_curaction[ch] = widths[ch];
        }
    }
    start_playing();
}

void rcservo_SetMove(const uint32_t given[32], uint32_t duration, const RCSERVO_MOVE_t* move,
                     RCSERVO_TIMING_t* timing) {
    if (RCSERVO_playState != RCSERVO_ACTION_FINISHED) rcservo_StopAction();
    err_EndMove();
    const PlannedMove planned = begin_move(given, duration, move, timing, true);
    place_move(planned, timer_nowtime());
    plat_move_started(planned.time);
}

void rcservo_SetAction(const uint32_t widths[32], uint32_t duration) {
    rcservo_SetMove(widths, duration, nullptr, nullptr);
}

int32_t rcservo_PlayAction() {
    if (RCSERVO_playState != RCSERVO_ACTION_PLAYING) {
        // A flowing move ended without its target sent, and no flowing move took it on: hold it.
        if (RCSERVO_playState == RCSERVO_ACTION_FINISHED && RCSERVO_flowPending) {
            RCSERVO_flowPending = false;
            RCSERVO_midaction = RCSERVO_curaction;
            set_playmode_pulses(RCSERVO_midaction.data());
        }
        return RCSERVO_playState;
    }
    // A mid-move update waits for the running pulse periods to end, up to one servo period.
    const auto stop = [](void*, uint32_t) {
        stop_playmode_pulses();
        return timer_nowtime() - RCSERVO_curaction_starttime;
    };
    switch (update_move(timer_nowtime() - RCSERVO_curaction_starttime, stop, nullptr)) {
    case UpdateSend::pose: set_playmode_pulses(RCSERVO_midaction.data()); break;
    case UpdateSend::pose_after_stop: set_playmode_pulses2(RCSERVO_midaction.data()); break;
    case UpdateSend::nothing: break;
    }
    if (RCSERVO_playState == RCSERVO_ACTION_FINISHED) err_EndMove();
    return RCSERVO_playState;
}

bool rcservo_NextUpdate(uint32_t* ms) {
    if (RCSERVO_playState != RCSERVO_ACTION_PLAYING) return false;
    const uint32_t start = RCSERVO_curaction_starttime;
    *ms = start + std::min(RCSERVO_curaction_nexttime - start, RCSERVO_curaction_endtime - start);
    return true;
}

bool rcservo_NextSend(uint64_t* tick) {
    uint32_t due = 0;
    if (!rcservo_NextUpdate(&due)) return false;
    *tick = rcservo_stop_tick(timer_tick_of(due));
    return true;
}

void rcservo_PauseAction() {
    if (RCSERVO_playState != RCSERVO_ACTION_PLAYING) return;
    RCSERVO_pausedtime = timer_nowtime();
    RCSERVO_playState = RCSERVO_ACTION_PAUSED;
}

void rcservo_ReleaseAction() {
    if (RCSERVO_playState != RCSERVO_ACTION_PAUSED) return;
    const uint32_t paused = timer_nowtime() - RCSERVO_pausedtime;
    RCSERVO_curaction_starttime += paused;
    RCSERVO_curaction_endtime += paused;
    RCSERVO_curaction_nexttime += paused;
    RCSERVO_playState = RCSERVO_ACTION_PLAYING;
}

void rcservo_StopAction() {
    if (rcservo_PlayAction() == RCSERVO_ACTION_FINISHED) return;
    if (RCSERVO_playState == RCSERVO_ACTION_PAUSED) rcservo_ReleaseAction();
    RCSERVO_curaction = RCSERVO_midaction;
    RCSERVO_carry = false;  // the next flowing move starts at rest
    RCSERVO_playState = RCSERVO_ACTION_FINISHED;
}

void rcservo_GetAction(uint32_t widths[32]) {
    for (int32_t ch = 0; ch < 32; ++ch) widths[ch] = bit(RCSERVO_validChannels, ch) ? RCSERVO_midaction[ch] : 0;
}

void rcservo_MoveTo(const uint32_t widths[32], uint32_t duration) {
    rcservo_SetAction(widths, duration);
    uint32_t due = 0;
    while (rcservo_PlayAction() != RCSERVO_ACTION_FINISHED) {
        if (rcservo_NextUpdate(&due)) plat_sleep_until(timer_tick_of(due));
    }
}

void rcservo_MoveOne(int32_t channel, uint32_t width, uint32_t duration) {
    if (channel < 0 || channel > 31 || !bit(RCSERVO_usedChannels, channel)) return;
    std::array<uint32_t, 32> pose{};
    pose[channel] = width;
    rcservo_MoveTo(pose.data(), duration);
}

void rcservo_SetFPS(int32_t fps) {
    if (fps < 1 || fps > 1000) {
        errmsg("WARNING: %s() receives invalid FPS: %d!\n", "rcservo_SetFPS", fps);
        return;
    }
    RCSERVO_playInterval = 1000 / static_cast<uint32_t>(fps);
}

void rcservo_SendCMD(int32_t channel, int32_t command) {
    if (RCSERVO_operationMode != RCSERVO_MODE_CAPTURE) return;
    if (channel < 0 || channel > 31 || !bit(RCSERVO_usedChannels, channel)) return;
    if (command < 0 || command > 7) return;
    const SVPARAM_t& p = RCSERVO_svParams[channel];
    rcservo_set_pulse(channel, p.period, p.cmdPulse[command]);
    pwmdx_SetPulseCount(channel, 1);
    rcservo_wait_count0(channel, "rcservo_SendCMD");
}
