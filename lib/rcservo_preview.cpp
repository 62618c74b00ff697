// The preview of moves: the play engine's own planning and updates run on a clock of its own,
// without the board, and the engine's state put back afterwards.
#include "lib/common.h"
#include "lib/rcservo_internal.h"

#include <algorithm>
#include <tuple>

using namespace kelvra::detail;

namespace {

// Every piece of the engine's state that planning a move and updating it may change.
auto engine_state() {
    return std::tie(RCSERVO_validChannels, RCSERVO_curaction, RCSERVO_lastaction, RCSERVO_midaction,
                    RCSERVO_curaction_starttime, RCSERVO_curaction_endtime, RCSERVO_curaction_nexttime,
                    RCSERVO_playState, RCSERVO_motion, RCSERVO_ramp, RCSERVO_flowStart, RCSERVO_flowEnd,
                    RCSERVO_carrySpeed, RCSERVO_carry, RCSERVO_carryNext, RCSERVO_carryDuration, RCSERVO_carryTime,
                    RCSERVO_flowPending, RCSERVO_flowAfterStart, RCSERVO_flowAfterEnd, RCSERVO_flowAfterTime);
}

// The engine at rest holding a pose, as a play entry leaves it, on a clock at 0.
void hold(const uint32_t from[32]) {
    RCSERVO_validChannels = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        RCSERVO_curaction[ch] = ranged_width(ch, from[ch], false);
        if (from[ch] != 0) RCSERVO_validChannels |= 1u << ch;
    }
    RCSERVO_lastaction = RCSERVO_curaction;
    RCSERVO_midaction = RCSERVO_curaction;
    RCSERVO_carry = false;
    RCSERVO_flowPending = false;
    RCSERVO_motion = RCSERVO_MOTION_LINEAR;
    RCSERVO_curaction_starttime = 0;
    RCSERVO_curaction_endtime = 0;
    RCSERVO_curaction_nexttime = 0;
    RCSERVO_playState = RCSERVO_ACTION_FINISHED;
}

// The pulses of the preview: every valid channel repeats periods of the longest of their periods,
// begun anew by each pose sent. A pose is sent once the running periods end, as the engine's stop
// waits for them, and the engine's clock reads the whole ms.
struct Pulses {
    uint64_t period = 0;  // us
    uint64_t from = 0;    // us of the preview's clock: the periods running began then

    // The whole ms of the preview's clock at which the periods running at `now` (ms) end.
    uint32_t end(uint32_t now) const {
        const uint64_t at = uint64_t{now} * 1000;
        if (period == 0 || at <= from) return now;
        return static_cast<uint32_t>((from + (at - from + period - 1) / period * period) / 1000);
    }
    void sent(uint32_t now) {
        const uint64_t at = uint64_t{now} * 1000;
        if (period != 0 && at > from) from += (at - from + period - 1) / period * period;
    }
};

// The stop of a mid-move update: the elapsed time once the running periods have ended.
uint32_t stop_at_period_end(void* context, uint32_t elapsed) {
    const uint32_t start = RCSERVO_curaction_starttime;
    return static_cast<Pulses*>(context)->end(start + elapsed) - start;
}

// The move just placed, sampled at every whole ms of its time into the preview's curve. The
// engine's own update computes the pose the same way; its state is left as it was.
void sample_curve(RCSERVO_PREVIEW_MOVE_t& m, RCSERVO_PREVIEW_t* preview) {
    m.curveFrom = preview->curveCount;
    m.curveLength = 0;
    if (preview->curve == nullptr) return;
    const uint32_t total = RCSERVO_curaction_endtime - RCSERVO_curaction_starttime;
    const bool goesOn = RCSERVO_carry && total > 0;
    const uint32_t last = goesOn ? total + preview->interval : total;
    if (static_cast<int64_t>(last) + 1 > preview->curveCapacity - preview->curveCount) {
        preview->cut = true;
        return;
    }
    const std::array<uint32_t, 32> held = RCSERVO_midaction;
    for (uint32_t e = 0; e <= last; ++e) {
        if (e < total || goesOn) {
            compute_midaction(total, e);
        } else {
            RCSERVO_midaction = RCSERVO_curaction;
        }
        for (int32_t ch = 0; ch < 32; ++ch)
            preview->curve[preview->curveCount][ch] = bit(RCSERVO_validChannels, ch) ? RCSERVO_midaction[ch] : 0;
        ++preview->curveCount;
        ++m.curveLength;
    }
    RCSERVO_midaction = held;
}

// Plays one move to its end from `now`; records each update that sends a pose while there is
// room, and goes straight to the move's end once there is none. The time it ends.
uint32_t play(RCSERVO_PREVIEW_MOVE_t& m, uint32_t now, Pulses& pulses, RCSERVO_PREVIEW_t* preview) {
    const PlannedMove planned = begin_move(m.widths, m.duration, &m.move, &m.timing, false);
    place_move(planned, now);
    m.start = RCSERVO_curaction_starttime;
    m.continued = planned.continued;
    sample_curve(m, preview);
    while (RCSERVO_playState == RCSERVO_ACTION_PLAYING) {
        const uint32_t start = RCSERVO_curaction_starttime;
        const uint32_t total = RCSERVO_curaction_endtime - start;
        const bool room = preview->count < preview->capacity;
        // The update due next, as rcservo_NextUpdate gives it.
        const uint32_t elapsed = room ? std::min(RCSERVO_curaction_nexttime - start, total) : total;
        now = start + elapsed;
        const UpdateSend send = update_move(elapsed, stop_at_period_end, &pulses);
        if (send == UpdateSend::nothing) continue;
        // The pose goes out once the running periods end (a mid-move update waited for that already).
        now = send == UpdateSend::pose ? pulses.end(now) : start + stop_at_period_end(&pulses, elapsed);
        pulses.sent(now);
        if (!room) {
            preview->cut = true;
            continue;
        }
        preview->times[preview->count] = now;
        for (int32_t ch = 0; ch < 32; ++ch)
            preview->widths[preview->count][ch] = bit(RCSERVO_validChannels, ch) ? RCSERVO_midaction[ch] : 0;
        ++preview->count;
    }
    m.end = now;
    return now;
}

}  // namespace

void rcservo_PreviewMoves(const uint32_t from[32], RCSERVO_PREVIEW_MOVE_t* moves, int32_t count,
                          RCSERVO_PREVIEW_t* preview) {
    // A copy of the state, put back at the end.
    const auto saved = std::apply([](const auto&... piece) { return std::make_tuple(piece...); }, engine_state());
    hold(from);
    preview->count = 0;
    preview->curveCount = 0;
    preview->cut = false;
    // The pose held was sent at the start: its periods begin then.
    Pulses pulses;
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(RCSERVO_validChannels, ch))
            pulses.period = std::max<uint64_t>(pulses.period, RCSERVO_svParams[ch].period);
    preview->interval = std::max<uint32_t>(RCSERVO_playInterval, static_cast<uint32_t>((pulses.period + 999) / 1000));
    uint32_t now = 0;
    for (int32_t i = 0; i < count; ++i) now = play(moves[i], now, pulses, preview);
    engine_state() = saved;
}
