// Mixed playing: the play engine with a per-channel offset or command pulse applied to every pose
// it sends, and the held pose refreshed once per frame interval at rest.
#include "lib/common.h"
#include "lib/rcservo_internal.h"

#include <algorithm>

using namespace kelvra::detail;

void kelvra::detail::add_mixwidth(uint32_t widths[32], const int32_t mix[32]) {
    if (widths == nullptr || mix == nullptr) return;
    for (int32_t ch = 0; ch < 32; ++ch) {
        const SVPARAM_t& p = RCSERVO_svParams[ch];
        const int32_t m = mix[ch];
        // A command-pulse value replaces the width even when the pose sets no width for that
        // channel.
        if (m >= RCSERVO_MIXCMD0 && m <= RCSERVO_MIXCMD7) {
            widths[ch] = p.cmdPulse[m - RCSERVO_MIXCMD0];
            continue;
        }
        // Widths outside the servo's minWidth..maxWidth, such as 0 or a command pulse, pass
        // through unchanged.
        if (widths[ch] < p.minWidth || widths[ch] > p.maxWidth) continue;  // command pulses and unset widths
        // The channel's own range narrows the servo's.
        const uint32_t low = std::max(p.minWidth, RCSERVO_rangeLow[ch]);
        // For example, with servo limits 500..2500 and a channel range of 800..2200, the result is
        // clamped to 800..2200.
        const uint32_t high = RCSERVO_rangeHigh[ch] != 0 ? std::min(p.maxWidth, RCSERVO_rangeHigh[ch]) : p.maxWidth;
        // Values from RCSERVO_MIXWIDTH to RCSERVO_MIXWIDTH + RCSERVO_MIXWIDTH_MAX give an absolute
        // width rather than an offset.
        const bool replaced = m >= RCSERVO_MIXWIDTH && m <= RCSERVO_MIXWIDTH + RCSERVO_MIXWIDTH_MAX;
        // In 64 bits: no wrap-around for offsets near the limits.
        const int64_t sum = replaced ? int64_t{m} - RCSERVO_MIXWIDTH : int64_t{widths[ch]} + m;
        // std::max(low, high) keeps clamp's bounds in order when the channel's range lies below
        // minWidth; every sum is then clamped to low.
        widths[ch] = static_cast<uint32_t>(std::clamp<int64_t>(sum, low, std::max(low, high)));
    }
}

int32_t rcservo_PlayActionMix(const int32_t mix[32]) {
    const uint32_t now = timer_nowtime();
    if (RCSERVO_playState == RCSERVO_ACTION_PLAYING) {
        const uint32_t start = RCSERVO_curaction_starttime;
        // Unsigned subtraction keeps durations correct when timer_nowtime wraps.
        const uint32_t total = RCSERVO_curaction_endtime - start;
        uint32_t elapsed = now - start;
        if (elapsed >= total) {
            RCSERVO_playState = RCSERVO_ACTION_FINISHED;
            // Setting the last refresh one interval back lets the rest check below pass at once,
            // so the end pose goes out in this same call.
            RCSERVO_mixLasttime = now - RCSERVO_playInterval;  // the rest refresh below sends the end pose
            RCSERVO_mixLasttimeUsed = true;
        } else if (RCSERVO_curaction_nexttime - start <= elapsed) {
            stop_playmode_pulses();
            // Stopping waits for the running periods to end, so the elapsed time is read again
            // afterwards.
            elapsed = timer_nowtime() - start;
            if (elapsed >= total) {
                RCSERVO_midaction = RCSERVO_curaction;
                RCSERVO_playState = RCSERVO_ACTION_FINISHED;
                // The end pose is sent just below, so the rest refresh waits a full interval from
                // now.
                RCSERVO_mixLasttime = now;
                RCSERVO_mixLasttimeUsed = true;
            } else {
                compute_midaction(total, elapsed);
            }
            add_mixwidth(RCSERVO_midaction.data(), mix);
            // The pulses were already stopped above, so the form that does not stop them is used.
            set_playmode_pulses2(RCSERVO_midaction.data());
            while (RCSERVO_curaction_nexttime - start <= elapsed) RCSERVO_curaction_nexttime += RCSERVO_playInterval;
        }
    }
    if (RCSERVO_playState != RCSERVO_ACTION_FINISHED) return RCSERVO_playState;

    if (!RCSERVO_mixLasttimeUsed) {
        RCSERVO_mixLasttime = now - RCSERVO_playInterval;
        RCSERVO_mixLasttimeUsed = true;
    }
    // At rest, the held pose is sent again at most once per frame interval.
    if (now - RCSERVO_mixLasttime < RCSERVO_playInterval) return RCSERVO_ACTION_FINISHED;
    RCSERVO_midaction = RCSERVO_curaction;
    add_mixwidth(RCSERVO_midaction.data(), mix);
    set_playmode_pulses(RCSERVO_midaction.data());
    while (now - RCSERVO_mixLasttime >= RCSERVO_playInterval) RCSERVO_mixLasttime += RCSERVO_playInterval;
    return RCSERVO_ACTION_FINISHED;
}
