// Motion profiles of the play engine: planning a move (its profile, the stretch the channels'
// limits ask for, the playback speed) and the pose along it at a given time.
#include "lib/common.h"
#include "lib/rcservo_internal.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double SMOOTH_PEAK_SPEED = 1.875;             // times the mean speed
constexpr double SMOOTH_PEAK_ACCEL = 5.773502691896258;  // 10 / sqrt(3), times distance / time^2
constexpr double MS_PER_S = 1000.0;
constexpr uint32_t MAX_LIMIT = 100000000;
constexpr int32_t MIN_PLAY_SPEED = 10;
constexpr int32_t MAX_PLAY_SPEED = 400;
// A stretch that the closed forms cannot give (ramped and flowing moves) is searched for; each
// round lengthens the move by at least this factor, and the search gives up after so many rounds.
constexpr double MIN_STRETCH = 1.01;
constexpr int32_t MAX_STRETCH_ROUNDS = 200;


// Limits of a channel in us per ms and us per ms^2; 0 for none.
double speed_limit(int32_t ch) { return RCSERVO_maxSpeed[ch] / MS_PER_S; }
double accel_limit(int32_t ch) { return RCSERVO_maxAccel[ch] / (MS_PER_S * MS_PER_S); }

double distance(int32_t ch) {
    return std::fabs(static_cast<double>(RCSERVO_curaction[ch]) - static_cast<double>(RCSERVO_lastaction[ch]));
}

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

// Where the stretch of a move stands: the time it needs and the channel that asks most.
struct Stretch {
    double time;
    int32_t channel = -1;
    void need(double t, int32_t ch) {
        if (t > time) {
            time = t;
            channel = ch;
        }
    }
};

// A profile shared by every channel, with peak speed and acceleration factors cv and ca: the
// shortest time within every channel's limits.
void stretch_shared(uint32_t valid, double cv, double ca, Stretch& s) {
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        const double d = distance(ch);
        if (RCSERVO_maxSpeed[ch] != 0) s.need(cv * d / speed_limit(ch), ch);
        if (RCSERVO_maxAccel[ch] != 0 && ca > 0) s.need(std::sqrt(ca * d / accel_limit(ch)), ch);
    }
}

// The largest distance over acceleration limit among the channels with such a limit (ms^2), 0
// when none of them moves; channel receives the channel that has it.
double ramp_demand(uint32_t valid, int32_t& channel) {
    double demand = 0;
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch) || RCSERVO_maxAccel[ch] == 0) continue;
        const double d = distance(ch) / accel_limit(ch);
        if (d <= demand) continue;
        demand = d;
        channel = ch;
    }
    return demand;
}

// The ramp fraction that keeps every channel within its acceleration limit over `time`.
double ramp_for(double demand, double time) {
    const double k = demand / (time * time);  // r (1 - r) must reach k
    return k >= 0.25 ? 0.5 : (1.0 - std::sqrt(1.0 - 4.0 * k)) / 2.0;
}

// A linear move on channels with acceleration limits (their ramp demand, and the channel that
// has it): ramps, and the time stretched until both the ramps' acceleration and the top speed fit.
void plan_ramp(uint32_t valid, double demand, int32_t channel, Stretch& s) {
    s.need(std::sqrt(4.0 * demand), channel);  // a ramp fraction of at most one half
    for (int32_t round = 0; round < MAX_STRETCH_ROUNDS; ++round) {
        const double r = ramp_for(demand, s.time);
        const double before = s.time;
        stretch_shared(valid, 1.0 / (1.0 - r), 0.0, s);
        if (s.time <= before) break;
    }
}

// The speeds (us/ms) a flowing move of `time` ms may have at its ends on one channel: a curve's
// convex hull (start, start + m0/3, end - m1/3, end) inside the width range keeps the curve in it.
void clamp_tangents(int32_t ch, double time, double& v0, double& v1) {
    const SVPARAM_t& p = RCSERVO_svParams[ch];
    const double a = RCSERVO_lastaction[ch];
    const double b = RCSERVO_curaction[ch];
    const double lo = p.minWidth;
    const double hi = p.maxWidth;
    if (a < lo || a > hi || b < lo || b > hi || time <= 0) {
        v0 = v1 = 0;
        return;
    }
    v0 = std::clamp(v0, 3 * (lo - a) / time, 3 * (hi - a) / time);
    v1 = std::clamp(v1, 3 * (b - hi) / time, 3 * (b - lo) / time);
}

// A flowing move: end speeds from the neighbours (at its start, the speeds carried from the move
// before when `carried`), then the time stretched until every channel's curve keeps to its
// limits. Leaves the Hermite tangents of the chosen time.
void plan_flow(uint32_t valid, const RCSERVO_MOVE_t& move, double nextTime, bool carried, Stretch& s) {
    std::array<double, 32> v0{};
    std::array<double, 32> v1{};
    for (int32_t ch = 0; ch < 32; ++ch) {
        if (!bit(valid, ch)) continue;
        v0[ch] = carried ? RCSERVO_carrySpeed[ch] : 0.0;
        if (move.next != nullptr && s.time + nextTime > 0) {
            const double after = move.next[ch] != 0 ? move.next[ch] : RCSERVO_curaction[ch];
            v1[ch] = (after - static_cast<double>(RCSERVO_lastaction[ch])) / (s.time + nextTime);
        }
        if (RCSERVO_maxSpeed[ch] != 0) {
            const double v = speed_limit(ch);
            v0[ch] = std::clamp(v0[ch], -v, v);
            v1[ch] = std::clamp(v1[ch], -v, v);
        }
    }
    // Every round shapes the curves for the time it tries, so a search that gives up still
    // leaves the tangents of the time it ends on.
    for (int32_t round = 0;; ++round) {
        const double time = s.time;
        double worst = 1.0;
        for (int32_t ch = 0; ch < 32; ++ch) {
            if (!bit(valid, ch)) continue;
            double a0 = v0[ch];
            double a1 = v1[ch];
            clamp_tangents(ch, time, a0, a1);
            RCSERVO_flowStart[ch] = a0 * time;
            RCSERVO_flowEnd[ch] = a1 * time;
            const double d = static_cast<double>(RCSERVO_curaction[ch]) - static_cast<double>(RCSERVO_lastaction[ch]);
            double speed = 0;
            double accel = 0;
            hermite_peaks(d, RCSERVO_flowStart[ch], RCSERVO_flowEnd[ch], &speed, &accel);
            if (time <= 0) continue;
            double ratio = 1.0;
            if (RCSERVO_maxSpeed[ch] != 0) ratio = std::max(ratio, speed / time / speed_limit(ch));
            if (RCSERVO_maxAccel[ch] != 0) ratio = std::max(ratio, std::sqrt(accel / (time * time) / accel_limit(ch)));
            if (ratio > worst + 1e-9) {
                worst = ratio;
                s.channel = ch;
            }
        }
        if (worst <= 1.0 + 1e-9 || round == MAX_STRETCH_ROUNDS) break;
        s.time = whole_ms(time * std::max(worst, MIN_STRETCH));
    }
}

// Flowing moves need a time to shape their curve: one of 0 ms becomes the shortest the limits
// allow, else stays a jump.
bool has_limits(uint32_t valid) {
    for (int32_t ch = 0; ch < 32; ++ch)
        if (bit(valid, ch) && (RCSERVO_maxSpeed[ch] != 0 || RCSERVO_maxAccel[ch] != 0)) return true;
    return false;
}
}  // namespace

uint32_t rcservo_ScaleTime(uint32_t ms) {
    const auto percent = static_cast<uint64_t>(RCSERVO_playSpeed);
    const uint64_t scaled = (uint64_t{ms} * 100 + percent / 2) / percent;
    return static_cast<uint32_t>(std::min<uint64_t>(scaled, 0xFFFFFFFFu));
}

void rcservo_SetPlaySpeed(int32_t percent) {
    if (percent < MIN_PLAY_SPEED || percent > MAX_PLAY_SPEED) {
        errmsg("WARNING: %s() receives invalid playback speed: %d!\n", "rcservo_SetPlaySpeed", percent);
        return;
    }
    RCSERVO_playSpeed = percent;
}

int32_t rcservo_GetPlaySpeed() { return RCSERVO_playSpeed; }

bool rcservo_SetLimits(int32_t channel, uint32_t maxSpeed, uint32_t maxAccel) {
    if (channel < 0 || channel > 31) {
        err_SetMsg(ERR_RCSERVO_BADCHANNEL, "unsupported channel");
        return false;
    }
    if (maxSpeed > MAX_LIMIT || maxAccel > MAX_LIMIT) {
        err_SetMsg(ERR_RCSERVO_BADPARAMS, "invalid parameters");
        return false;
    }
    RCSERVO_maxSpeed[channel] = maxSpeed;
    RCSERVO_maxAccel[channel] = maxAccel;
    return true;
}

void rcservo_GetLimits(int32_t channel, uint32_t* maxSpeed, uint32_t* maxAccel) {
    const bool known = channel >= 0 && channel <= 31;
    if (maxSpeed != nullptr) *maxSpeed = known ? RCSERVO_maxSpeed[channel] : 0;
    if (maxAccel != nullptr) *maxAccel = known ? RCSERVO_maxAccel[channel] : 0;
}

// Plans the move from RCSERVO_lastaction to RCSERVO_curaction: its profile and its time.
uint32_t plan_move(const RCSERVO_MOVE_t& move, uint32_t requested, RCSERVO_TIMING_t* timing) {
    const uint32_t valid = RCSERVO_validChannels;
    Stretch s{static_cast<double>(requested)};
    double demand = 0;  // of the ramps of a linear move
    RCSERVO_ramp = 0.0;
    switch (move.profile) {
    case RCSERVO_PROFILE_SMOOTH:
        RCSERVO_motion = RCSERVO_MOTION_SMOOTH;
        stretch_shared(valid, SMOOTH_PEAK_SPEED, SMOOTH_PEAK_ACCEL, s);
        break;
    case RCSERVO_PROFILE_FLOW: {
        RCSERVO_motion = RCSERVO_MOTION_FLOW;
        if (requested == 0 && has_limits(valid)) s.time = 1;
        plan_flow(valid, move, rcservo_ScaleTime(move.nextDuration), RCSERVO_carry, s);
        if (move.next != nullptr) {
            for (int32_t ch = 0; ch < 32; ++ch)
                RCSERVO_carrySpeed[ch] = s.time > 0 && bit(valid, ch) ? RCSERVO_flowEnd[ch] / s.time : 0.0;
        }
        break;
    }
    default: {
        RCSERVO_motion = RCSERVO_MOTION_LINEAR;
        int32_t channel = -1;
        demand = ramp_demand(valid, channel);
        if (demand > 0) {
            RCSERVO_motion = RCSERVO_MOTION_RAMP;
            plan_ramp(valid, demand, channel, s);
        } else {
            stretch_shared(valid, 1.0, 0.0, s);
        }
        break;
    }
    }
    // A flowing move hands its end speeds on to the next when it has one.
    RCSERVO_carry = RCSERVO_motion == RCSERVO_MOTION_FLOW && move.next != nullptr;
    const uint32_t duration = std::max(requested, whole_ms(s.time));
    if (RCSERVO_motion == RCSERVO_MOTION_RAMP) RCSERVO_ramp = ramp_for(demand, duration);
    if (timing != nullptr) {
        timing->requested = requested;
        timing->duration = duration;
        timing->limitChannel = duration > requested ? s.channel : -1;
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
        case RCSERVO_MOTION_FLOW:
            RCSERVO_midaction[ch] = rounded_width(hermite(a, b, RCSERVO_flowStart[ch], RCSERVO_flowEnd[ch], t));
            break;
        default: RCSERVO_midaction[ch] = rounded_width(a + (static_cast<double>(b) - a) * fraction); break;
        }
    }
}
