// Motion profiles of the play engine: planning a move (its profile, the stretch the channels'
// limits ask for, the playback speed) and the pose along it at a given time.
#include "lib/common.h"
#include "lib/rcservo_internal.h"

#include <algorithm>
#include <cmath>

using namespace kelvra::detail;

namespace {
constexpr double SMOOTH_PEAK_SPEED = 1.875;             // times the mean speed
constexpr double SMOOTH_PEAK_ACCEL = 5.773502691896258;  // 10 / sqrt(3), times distance / time^2
constexpr double MS_PER_S = 1000.0;
constexpr uint32_t MAX_LIMIT = 100000000;
constexpr int32_t MIN_PLAY_SPEED = 10;
constexpr int32_t MAX_PLAY_SPEED = 400;
// The longest move a stretch may give (ms), and the slack of a comparison with a limit.
constexpr uint32_t MAX_STRETCH_MS = 0x7FFFFFFF;
constexpr double SLACK = 1e-9;
// A monotone cubic keeps to its segment while neither end speed exceeds three times the mean.
constexpr double MONOTONE_END = 3.0;

// Limits of a channel in us per ms and us per ms^2; 0 for none.
double speed_limit(int32_t ch) { return RCSERVO_maxSpeed[ch] / MS_PER_S; }
double accel_limit(int32_t ch) { return RCSERVO_maxAccel[ch] / (MS_PER_S * MS_PER_S); }
bool limited(int32_t ch) { return RCSERVO_maxSpeed[ch] != 0 || RCSERVO_maxAccel[ch] != 0; }

double signed_distance(int32_t ch) {
    return static_cast<double>(RCSERVO_curaction[ch]) - static_cast<double>(RCSERVO_lastaction[ch]);
}
double distance(int32_t ch) { return std::fabs(signed_distance(ch)); }

uint32_t whole_ms(double ms) { return static_cast<uint32_t>(std::min(std::ceil(ms - 1e-9), 4294967295.0)); }

double smooth_fraction(double t) { return t * t * t * (10.0 + t * (-15.0 + 6.0 * t)); }

// Linear with ramps of fraction r of the time at both ends, at constant acceleration.
double ramp_fraction(double t, double r) {
    const double top = 1.0 / (1.0 - r);  // the speed between the ramps
    if (t < r) return top * t * t / (2.0 * r);
    if (t > 1.0 - r) return 1.0 - top * (1.0 - t) * (1.0 - t) / (2.0 * r);
    return top * (t - r / 2.0);
}

double hermite(double a, double b, double m0, double m1, double t) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * b + (t3 - t2) * m1;
}

// The peak |speed| (us per move) and |acceleration| (us per move^2) of a Hermite segment.
void hermite_peaks(double d, double m0, double m1, double* speed, double* accel) {
    const double q0 = m0;
    const double q1 = 6 * d - 4 * m0 - 2 * m1;
    const double q2 = -6 * d + 3 * m0 + 3 * m1;
    double peak = std::max(std::fabs(q0), std::fabs(q0 + q1 + q2));
    if (q2 != 0) {
        const double vertex = -q1 / (2 * q2);
        if (vertex > 0 && vertex < 1) peak = std::max(peak, std::fabs(q0 + vertex * (q1 + vertex * q2)));
    }
    *speed = peak;
    *accel = std::max(std::fabs(q1), std::fabs(q1 + 2 * q2));
}

uint32_t rounded_width(double x) { return x <= 0 ? 0 : static_cast<uint32_t>(std::lround(x)); }

// The shortest whole time from `low` on for which fits(time) holds. `high` is a time known to
// fit (0: none known; the search doubles until one does). Between the two the search halves the
// gap, so it finds the shortest time where fitting holds from some time on, and whatever it
// returns fits.
template <typename Fits>
uint32_t shortest_time(uint32_t low, uint32_t high, const Fits& fits) {
    if (fits(low)) return low;
    if (high <= low || !fits(high)) {
        high = std::max(low, 1u);
        while (high < MAX_STRETCH_MS && !fits(high)) high = high > MAX_STRETCH_MS / 2 ? MAX_STRETCH_MS : 2 * high;
    }
    uint32_t below = low;  // does not fit
    while (high - below > 1) {
        const uint32_t mid = below + (high - below) / 2;
        if (fits(mid)) {
            high = mid;
        } else {
            below = mid;
        }
    }
    return high;
}

// The first valid channel with limits that does not fit alone at `time`: the channel that
// stretched a move to time + 1.
template <typename FitsChannel>
int32_t limiting_channel(uint32_t valid, uint32_t time, const FitsChannel& fits) {
    int32_t first = -1;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch) || !limited(ch)) continue;
        if (!fits(ch, time)) return ch;
        if (first == -1) first = ch;
    }
    return first;
}

// A profile shared by every channel, with peak speed and acceleration factors cv and ca: the
// shortest time within every channel's limits, and the channel that asks most.
double stretch_shared(uint32_t valid, double cv, double ca, double time, int32_t* channel) {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        const double d = distance(ch);
        double need = 0;
        if (RCSERVO_maxSpeed[ch] != 0) need = cv * d / speed_limit(ch);
        if (RCSERVO_maxAccel[ch] != 0) need = std::max(need, std::sqrt(ca * d / accel_limit(ch)));
        if (need > time) {
            time = need;
            *channel = ch;
        }
    }
    return time;
}

// ---- Linear moves: constant speed, or a trapezoid of speed where accelerations are limited ----

// The largest distance over acceleration limit among the channels with such a limit (ms^2), 0
// when none of them moves.
double ramp_demand(uint32_t valid) {
    double demand = 0;
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(valid, ch) && RCSERVO_maxAccel[ch] != 0) demand = std::max(demand, distance(ch) / accel_limit(ch));
    return demand;
}

// The ramp fraction that keeps every channel within its acceleration limit over `time`.
double ramp_for(double demand, double time) {
    const double k = demand / (time * time);  // r (1 - r) must reach k
    return k >= 0.25 ? 0.5 : (1.0 - std::sqrt(1.0 - 4.0 * k)) / 2.0;
}

// Whether a linear move of `time` ms with the ramps `demand` asks for keeps the channels within
// their limits: the ramps' acceleration, and the top speed between them.
bool ramp_fits(uint32_t valid, double demand, uint32_t time, int32_t only = -1) {
    if (time == 0) {
        for (int32_t ch = 0; ch < 32; ++ch)
            if (bit(valid, ch) && limited(ch) && (only == -1 || ch == only) && distance(ch) != 0) return false;
        return true;
    }
    const double t = time;
    if (demand > 0 && demand / (t * t) > 0.25 + SLACK) return false;
    const double top = 1.0 / (t * (1.0 - (demand > 0 ? ramp_for(demand, t) : 0.0)));
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch) || RCSERVO_maxSpeed[ch] == 0 || (only != -1 && ch != only)) continue;
        if (distance(ch) * top > speed_limit(ch) * (1 + SLACK)) return false;
    }
    return true;
}

// The shortest time of a trapezoid (or triangle) of speed over d us within speed v and
// acceleration a (us/ms, us/ms^2; 0 for none).
double trapezoid_time(double d, double v, double a) {
    if (a == 0) return v == 0 ? 0.0 : d / v;
    if (v == 0 || d <= v * v / a) return 2.0 * std::sqrt(d / a);
    return d / v + v / a;
}

// A linear move: the closed form of each channel's trapezoid, then (when channels with different
// limits share the ramps) the shortest time from there on that fits them all.
uint32_t plan_linear(uint32_t valid, uint32_t requested, int32_t* channel) {
    const double demand = ramp_demand(valid);
    RCSERVO_motion = demand > 0 ? RCSERVO_MOTION_RAMP : RCSERVO_MOTION_LINEAR;
    double least = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        const double a = RCSERVO_maxAccel[ch] != 0 ? accel_limit(ch) : 0.0;
        // A channel without its own acceleration limit still rides the shared ramps.
        least = std::max(least, trapezoid_time(distance(ch), RCSERVO_maxSpeed[ch] != 0 ? speed_limit(ch) : 0.0, a));
    }
    const auto fits = [&](uint32_t time) { return ramp_fits(valid, demand, time); };
    const uint32_t duration = shortest_time(std::max(requested, whole_ms(least)), 0, fits);
    if (duration > requested) {
        *channel = limiting_channel(valid, duration - 1, [&](int32_t ch, uint32_t time) {
            const double own = RCSERVO_maxAccel[ch] != 0 ? distance(ch) / accel_limit(ch) : 0.0;
            return ramp_fits(valid, own, time, ch);
        });
    }
    if (demand > 0) RCSERVO_ramp = ramp_for(demand, duration);
    return duration;
}

// ---- Flowing moves: monotone cubic Hermite curves through the frames ----------------------

// The speed (us/ms) at a frame between a segment of mean speed s0 over h0 ms and one of mean
// speed s1 over h1 ms: 0 where the frames turn or repeat, else the weighted harmonic mean, which
// never exceeds three times either mean, so that neither curve overshoots its frames.
double frame_speed(double s0, double s1, double h0, double h1) {
    if (s0 * s1 <= 0) return 0.0;
    const double w0 = 2 * h1 + h0;
    const double w1 = h1 + 2 * h0;
    return (w0 + w1) / (w0 / s0 + w1 / s1);
}

// Whether a Hermite curve over d us in `time` ms with end speeds m0, m1 (us/ms) keeps to the
// channel's limits.
bool curve_fits(int32_t ch, double d, double time, double m0, double m1) {
    double speed = 0;
    double accel = 0;
    hermite_peaks(d, m0 * time, m1 * time, &speed, &accel);
    if (RCSERVO_maxSpeed[ch] != 0 && speed / time > speed_limit(ch) * (1 + SLACK)) return false;
    if (RCSERVO_maxAccel[ch] != 0 && accel / (time * time) > accel_limit(ch) * (1 + SLACK)) return false;
    return true;
}

// The largest speed a frame may get on a channel next to a segment over d us in `time` ms.
double speed_cap(int32_t ch, double d, double time) {
    double cap = MONOTONE_END * std::fabs(d) / time;
    if (RCSERVO_maxSpeed[ch] != 0) cap = std::min(cap, speed_limit(ch));
    return std::copysign(cap, d);
}

// Whether a flowing segment over d us in `time` ms fits the channel's limits whatever speeds its
// frames get (each between 0 and its cap): the curves of the four corners bound all others.
bool any_curve_fits(int32_t ch, double d, uint32_t time) {
    if (time == 0) return d == 0;
    const double cap = speed_cap(ch, d, time);
    for (const double m0 : {0.0, cap})
        for (const double m1 : {0.0, cap})
            if (!curve_fits(ch, d, time, m0, m1)) return false;
    return true;
}

// One flowing segment to plan: per channel its distance, the speed it starts with and, when a
// segment follows, that one's distance; its requested time, and a time known to fit (0: none).
struct Segment {
    uint32_t valid;
    std::array<double, 32> distance{};
    std::array<double, 32> start{};  // us/ms, carried or 0
    std::array<double, 32> after{};  // us
    bool next = false;
    uint32_t requested = 0;
    uint32_t nextRequested = 0;
    uint32_t high = 0;
};

// What the planning made of it: its time, its end speeds, and the longest the next may take.
struct SegmentPlan {
    uint32_t duration = 0;
    std::array<double, 32> end{};  // us/ms
    uint32_t nextTime = 0;
};

double end_speed(const Segment& g, uint32_t nextTime, int32_t ch, uint32_t time) {
    if (!g.next || time == 0 || nextTime == 0) return 0.0;
    double v = frame_speed(g.distance[ch] / time, g.after[ch] / nextTime, time, nextTime);
    if (RCSERVO_maxSpeed[ch] != 0) v = std::clamp(v, -speed_limit(ch), speed_limit(ch));
    return v;
}

bool segment_fits_channel(const Segment& g, uint32_t nextTime, int32_t ch, uint32_t time) {
    const double d = g.distance[ch];
    if (time == 0) return d == 0 || !limited(ch);
    // The carried speed must leave the curve monotone; the time the move before planned for
    // this one keeps it so.
    if (std::fabs(g.start[ch]) * time > MONOTONE_END * std::fabs(d) * (1 + SLACK)) return false;
    return !limited(ch) || curve_fits(ch, d, time, g.start[ch], end_speed(g, nextTime, ch, time));
}

bool any_limit(uint32_t valid) {
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(valid, ch) && limited(ch)) return true;
    return false;
}

// A flowing segment: end speeds from the neighbouring frames, its time the shortest from the
// requested on within every channel's limits. The next segment's time is taken as the longest
// its own planning can choose, so that the speed handed on keeps its curve monotone too. The
// same inputs give the same plan, which lets a move plan the segment after it ahead.
SegmentPlan plan_segment(const Segment& g, int32_t* channel) {
    SegmentPlan plan;
    const bool limits = any_limit(g.valid);
    if (g.next) {
        // A 0-ms next step is a jump, unless limits give it a time.
        plan.nextTime = shortest_time(g.nextRequested == 0 && limits ? 1 : g.nextRequested, 0, [&](uint32_t time) {
            for (int32_t ch = 0; ch < 32; ++ch)
                if (bit(g.valid, ch) && limited(ch) && !any_curve_fits(ch, g.after[ch], time)) return false;
            return true;
        });
    }
    const auto fits = [&](uint32_t time) {
        for (int32_t ch = 0; ch < 32; ++ch)
            if (bit(g.valid, ch) && !segment_fits_channel(g, plan.nextTime, ch, time)) return false;
        return true;
    };
    plan.duration = shortest_time(g.requested == 0 && limits ? 1 : g.requested, g.high, fits);
    if (channel != nullptr && plan.duration > g.requested && plan.duration > 1) {
        *channel = limiting_channel(g.valid, plan.duration - 1, [&](int32_t ch, uint32_t t) {
            return segment_fits_channel(g, plan.nextTime, ch, t);
        });
    }
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(g.valid, ch) && plan.duration > 0) plan.end[ch] = end_speed(g, plan.nextTime, ch, plan.duration);
    return plan;
}

// The distances from a pose to the one a move goes on to (0 keeps a width).
std::array<double, 32> distances(const std::array<uint32_t, 32>& from, const uint32_t* to) {
    std::array<double, 32> d{};
    for (int32_t ch = 0; ch < 32; ++ch)
        d[ch] = to[ch] != 0 ? static_cast<double>(to[ch]) - static_cast<double>(from[ch]) : 0.0;
    return d;
}

// A flowing move: its own segment, planned with the speeds carried from the move before; and,
// when it flows on, the segment after it, planned as the next move will plan it (with the pose
// after that when the caller gives it), so that the curve can go on past this move's end before
// the next move begins. Leaves the Hermite tangents of both.
uint32_t plan_flow(uint32_t valid, const RCSERVO_MOVE_t& move, uint32_t requested, bool carried, bool report,
                   int32_t* channel) {
    Segment g{valid};
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        g.distance[ch] = signed_distance(ch);
        g.start[ch] = carried ? RCSERVO_carrySpeed[ch] : 0.0;
    }
    g.requested = requested;
    g.high = carried ? RCSERVO_carryTime : 0;
    g.next = move.next != nullptr;
    if (g.next) {
        g.after = distances(RCSERVO_curaction, move.next);
        g.nextRequested = scale_time(move.nextDuration, report);
    }
    const SegmentPlan plan = plan_segment(g, channel);
    // The segment after: from the next pose, on to the one after it.
    Segment h{valid};
    SegmentPlan after;
    std::array<uint32_t, 32> nextPose = RCSERVO_curaction;
    if (g.next) {
        for (int32_t ch = 0; ch < 32; ++ch)
            if (move.next[ch] != 0) nextPose[ch] = move.next[ch];
        h.distance = g.after;
        h.start = plan.end;
        h.requested = g.nextRequested;
        h.high = plan.nextTime;
        h.next = move.after != nullptr;
        if (h.next) {
            h.after = distances(nextPose, move.after);
            h.nextRequested = scale_time(move.afterDuration, report);
        }
        after = plan_segment(h, nullptr);
    }
    for (int32_t ch = 0; ch < 32; ++ch) {
        const bool on = bit(valid, ch) && plan.duration > 0;
        RCSERVO_flowStart[ch] = on ? g.start[ch] * plan.duration : 0.0;
        RCSERVO_flowEnd[ch] = on ? plan.end[ch] * plan.duration : 0.0;
        RCSERVO_carrySpeed[ch] = on ? plan.end[ch] : 0.0;
        RCSERVO_carryNext[ch] = g.next ? move.next[ch] : 0;
        RCSERVO_flowAfterStart[ch] = bit(valid, ch) ? h.start[ch] * after.duration : 0.0;
        RCSERVO_flowAfterEnd[ch] = bit(valid, ch) ? after.end[ch] * after.duration : 0.0;
    }
    RCSERVO_carryTime = plan.nextTime;
    RCSERVO_carryDuration = g.nextRequested;
    RCSERVO_flowAfterTime = after.duration;
    return plan.duration;
}
}  // namespace

uint32_t rcservo_ScaleTime(uint32_t ms) { return scale_time(ms, true); }

void rcservo_SetPlaySpeed(int32_t percent) {
    if (percent < MIN_PLAY_SPEED || percent > MAX_PLAY_SPEED) {
        errmsg("WARNING: %s() receives invalid playback speed: %d!\n", "rcservo_SetPlaySpeed", percent);
        return;
    }
    RCSERVO_playSpeed = percent;
}

int32_t rcservo_GetPlaySpeed() { return RCSERVO_playSpeed; }

namespace {
// The checks of a per-channel setter: the channel, then whether its values are `fit`; false (with
// the error set) where one fails.
bool setter_accepts(int32_t channel, bool fit) {
    if (channel < 0 || channel > 31) {
        err_SetMsg(ERR_RCSERVO_BADCHANNEL, "unsupported channel");
        return false;
    }
    if (!fit) err_SetMsg(ERR_RCSERVO_BADPARAMS, "invalid parameters");
    return fit;
}
}  // namespace

bool rcservo_SetLimits(int32_t channel, uint32_t maxSpeed, uint32_t maxAccel) {
    if (!setter_accepts(channel, maxSpeed <= MAX_LIMIT && maxAccel <= MAX_LIMIT)) return false;
    RCSERVO_maxSpeed[channel] = maxSpeed;
    RCSERVO_maxAccel[channel] = maxAccel;
    return true;
}

void rcservo_GetLimits(int32_t channel, uint32_t* maxSpeed, uint32_t* maxAccel) {
    const bool known = channel >= 0 && channel <= 31;
    if (maxSpeed != nullptr) *maxSpeed = known ? RCSERVO_maxSpeed[channel] : 0;
    if (maxAccel != nullptr) *maxAccel = known ? RCSERVO_maxAccel[channel] : 0;
}

bool rcservo_SetRange(int32_t channel, uint32_t low, uint32_t high) {
    if (!setter_accepts(channel, low <= high && (low == 0) == (high == 0))) return false;
    RCSERVO_rangeLow[channel] = low;
    RCSERVO_rangeHigh[channel] = high;
    return true;
}

void rcservo_GetRange(int32_t channel, uint32_t* low, uint32_t* high) {
    const bool known = channel >= 0 && channel <= 31;
    if (low != nullptr) *low = known ? RCSERVO_rangeLow[channel] : 0;
    if (high != nullptr) *high = known ? RCSERVO_rangeHigh[channel] : 0;
}

namespace kelvra::detail {

uint32_t scale_time(uint32_t ms, bool report) {
    const auto percent = static_cast<uint64_t>(RCSERVO_playSpeed);
    const uint64_t scaled = (uint64_t{ms} * 100 + percent / 2) / percent;
    if (scaled > 0xFFFFFFFFu) {
        if (report)
            errmsg("WARNING: %s() cuts a time of %llu ms to %lu ms!\n", "rcservo_ScaleTime",
                   static_cast<unsigned long long>(scaled), 0xFFFFFFFFul);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(scaled);
}

uint32_t ranged_width(int32_t ch, uint32_t width, bool report) {
    const uint32_t low = RCSERVO_rangeLow[ch];
    const uint32_t high = RCSERVO_rangeHigh[ch];
    if (width == 0 || high == 0 || (width >= low && width <= high)) return width;
    const std::array<uint32_t, 8>& commands = RCSERVO_svParams[ch].cmdPulse;
    if (std::find(commands.begin(), commands.end(), width) != commands.end()) return width;
    const uint32_t ranged = std::clamp(width, low, high);
    if (report)
        errmsg_channel(ch, "WARNING: width %lu of channel %d is outside its range %lu..%lu us; %lu is sent\n",
                       static_cast<unsigned long>(width), ch, static_cast<unsigned long>(low),
                       static_cast<unsigned long>(high), static_cast<unsigned long>(ranged));
    return ranged;
}

bool flows_on(const uint32_t widths[32], uint32_t requested, const RCSERVO_MOVE_t& move) {
    if (!RCSERVO_carry || move.profile != RCSERVO_PROFILE_FLOW || requested != RCSERVO_carryDuration) return false;
    return std::equal(RCSERVO_carryNext.begin(), RCSERVO_carryNext.end(), widths);
}

uint32_t plan_move(const RCSERVO_MOVE_t& move, uint32_t requested, bool carried, RCSERVO_TIMING_t* timing,
                   bool report) {
    const uint32_t valid = RCSERVO_validChannels;
    int32_t channel = -1;
    uint32_t duration = requested;
    RCSERVO_ramp = 0.0;
    switch (move.profile) {
    case RCSERVO_PROFILE_SMOOTH:
        RCSERVO_motion = RCSERVO_MOTION_SMOOTH;
        duration = std::max(requested, whole_ms(stretch_shared(valid, SMOOTH_PEAK_SPEED, SMOOTH_PEAK_ACCEL,
                                                               requested, &channel)));
        break;
    case RCSERVO_PROFILE_FLOW:
        RCSERVO_motion = RCSERVO_MOTION_FLOW;
        duration = plan_flow(valid, move, requested, carried, report, &channel);
        break;
    default: duration = plan_linear(valid, requested, &channel); break;
    }
    // A flowing move hands its end speeds on to the next when it has one and takes time.
    RCSERVO_carry = RCSERVO_motion == RCSERVO_MOTION_FLOW && move.next != nullptr && duration > 0;
    if (timing != nullptr) {
        timing->requested = requested;
        timing->duration = duration;
        timing->limitChannel = duration > requested ? channel : -1;
    }
    return duration;
}

void compute_midaction(uint32_t total, uint32_t elapsed) {
    const double t = static_cast<double>(elapsed) / static_cast<double>(total);
    // Read once: for the compiler, the loop's writes to RCSERVO_midaction may change them.
    const int32_t motion = RCSERVO_motion;
    const uint32_t valid = RCSERVO_validChannels;
    double fraction = 0;
    if (motion == RCSERVO_MOTION_SMOOTH) fraction = smooth_fraction(t);
    if (motion == RCSERVO_MOTION_RAMP) fraction = ramp_fraction(t, RCSERVO_ramp);
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        const uint32_t a = RCSERVO_lastaction[ch];
        const uint32_t b = RCSERVO_curaction[ch];
        switch (motion) {
        case RCSERVO_MOTION_LINEAR: RCSERVO_midaction[ch] = interpolate(a, b, total, elapsed); break;
        case RCSERVO_MOTION_FLOW: {
            double x = hermite(a, b, RCSERVO_flowStart[ch], RCSERVO_flowEnd[ch], t);
            if (t > 1) {
                // Past the frame, on the way to the next: along the segment after, as planned.
                const double after = RCSERVO_carryNext[ch] != 0 ? RCSERVO_carryNext[ch] : b;
                const double into = elapsed - total;
                x = into >= RCSERVO_flowAfterTime ? after
                                                  : hermite(b, after, RCSERVO_flowAfterStart[ch], RCSERVO_flowAfterEnd[ch],
                                                            into / RCSERVO_flowAfterTime);
            }
            RCSERVO_midaction[ch] = rounded_width(x);
            break;
        }
        default: RCSERVO_midaction[ch] = rounded_width(a + (static_cast<double>(b) - a) * fraction); break;
        }
    }
}

}  // namespace kelvra::detail
