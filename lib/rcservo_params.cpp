// The servo-type catalogue and the setters of the per-channel parameters.
#include "lib/common.h"
#include "lib/rcservo_internal.h"

namespace {
constexpr const char* MSG_TYPE_OPEN = "can only set the servo type before initializing RCSERVO lib";
constexpr const char* MSG_PARAMS_OPEN = "can only set the parameters before initializing RCSERVO lib";

bool channel_ok(int32_t channel) {
    if (channel >= 0 && channel <= 31) return true;
    err_SetMsg(ERR_RCSERVO_BADCHANNEL, "unsupported channel");
    return false;
}

bool refuse_while_open(const char* message) {
    if (!RCSERVO_inUse) return false;
    err_SetMsg(ERR_RCSERVO_ALREADYOPEN, "%s", message);
    return true;
}

bool bad_params() {
    err_SetMsg(ERR_RCSERVO_BADPARAMS, "invalid parameters");
    return false;
}

// A record that no setter has configured yet takes the DEFAULT type before a setter writes its
// own fields, so no record is ever half-filled.
void configure_if_needed(int32_t channel) {
    if (RCSERVO_svParams[channel].kind == RCSERVO_KIND_NONE) rcservo_SetServo(channel, 0x00);
}

SVPARAM_t& record(int32_t channel) { return RCSERVO_svParams[channel]; }

struct BaseType {
    uint32_t readMode;
    uint32_t period, minWidth, maxWidth;
    uint32_t idleTime, lowTime;
    uint32_t gap, guard, maxReply;
    uint32_t sampleUnit;
    int32_t offset;
    int32_t failLimit, samples;
    std::array<uint32_t, 8> cmdPulse;
    int32_t playModeCmd;
};

constexpr BaseType DEFAULT_BASE{2, 20000, 350, 4000, 5000, 1000, 50, 500, 4500, 10, 25, 3, 3,
                                {50, 100, 150, 200, 250, 300, 50, 50}, 0};
constexpr BaseType KONDO_BASE{0, 10000, 600, 2400, 5000, 500, 35, 200, 2800, 10, 25, 3, 3,
                              {50, 100, 150, 200, 50, 50, 50, 50}, 1};
constexpr BaseType HITEC_BASE{0, 10000, 500, 2600, 5000, 500, 25, 250, 2800, 10, 25, 3, 3,
                              {50, 100, 150, 200, 50, 50, 50, 50}, 0};

void apply_base(int32_t channel, const BaseType& base) {
    record(channel).kind = RCSERVO_KIND_FB;
    record(channel).readMode = base.readMode;
    rcservo_SetServoParams1(channel, base.period, base.minWidth, base.maxWidth);
    rcservo_SetServoParams2(channel, base.idleTime, base.lowTime);
    rcservo_SetReadFBParams1(channel, base.gap, base.guard, base.maxReply);
    rcservo_SetReadFBParams2(channel, base.sampleUnit, base.offset);
    rcservo_SetReadFBParams3(channel, base.failLimit, base.samples);
    for (int32_t index = 0; index < 8; ++index) rcservo_SetCmdPulse(channel, index, base.cmdPulse[index]);
    rcservo_SetPlayModeCMD(channel, base.playModeCmd);
}

// A model without feedback: DEFAULT's reading parameters (never used) and its own range.
void apply_nofb(int32_t channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth) {
    rcservo_SetServo(channel, 0x01);
    rcservo_SetServoParams1(channel, period, minWidth, maxWidth);
}

// A KONDO model of the 78x and 4024 lines: the family base, then its own range, line times and
// reply timing.
void apply_kondo(int32_t channel, uint32_t minWidth, uint32_t maxWidth) {
    rcservo_SetServo(channel, 0x10);
    rcservo_SetServoParams1(channel, 8000, minWidth, maxWidth);
    rcservo_SetServoParams2(channel, 3000, 200);
    rcservo_SetReadFBParams1(channel, 35, 150, 2800);
}
}  // namespace

const SVPARAM_t* rcservo_GetServoParams(int32_t channel) {
    if (channel < 0 || channel > 31) return nullptr;
    return &RCSERVO_svParams[channel];
}

bool rcservo_SetServo(int32_t channel, int32_t type) {
    if (refuse_while_open(MSG_TYPE_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    switch (type) {
        case 0x00: apply_base(channel, DEFAULT_BASE); break;
        case 0x10: apply_base(channel, KONDO_BASE); break;
        case 0x20: apply_base(channel, HITEC_BASE); break;
        case 0x01:
            rcservo_SetServo(channel, 0x00);
            record(channel).kind = RCSERVO_KIND_NOFB;
            break;
        case 0x11:
        case 0x12:
        case 0x13: apply_kondo(channel, 500, 2500); break;
        case 0x15: apply_kondo(channel, 630, 2380); break;
        case 0x14:
            rcservo_SetServo(channel, 0x10);
            record(channel).readMode = RCSERVO_READ_FAST;
            rcservo_SetServoParams1(channel, 8000, 450, 2500);
            rcservo_SetServoParams2(channel, 3500, 200);
            rcservo_SetReadFBParams1(channel, 50, 250, 2800);
            rcservo_SetReadFBParams2(channel, 10, 15);
            break;
        case 0x22:
            rcservo_SetServo(channel, 0x20);
            rcservo_SetServoParams1(channel, 10000, 550, 2450);
            rcservo_SetServoParams2(channel, 3500, 200);
            break;
        case 0x31: apply_nofb(channel, 10000, 450, 2350); break;
        case 0x41: apply_nofb(channel, 4000, 600, 2350); break;
        case 0x51:
        case 0x52: apply_nofb(channel, 3500, 800, 2200); break;
        case 0x61: apply_nofb(channel, 4000, 700, 2280); break;
        case 0x62: apply_nofb(channel, 4000, 670, 2230); break;
        case 0x71: apply_nofb(channel, 3500, 600, 2350); break;
        case 0x72:
        case 0x73: apply_nofb(channel, 3500, 580, 2540); break;
        default:
            err_SetMsg(ERR_RCSERVO_BADTYPE, "can't recognize the servo type");
            return false;
    }
    return true;
}

bool rcservo_SetServos(uint32_t mask, int32_t type) {
    for (int32_t channel = 0; channel < 32; ++channel) {
        if ((mask & (1u << channel)) != 0 && !rcservo_SetServo(channel, type)) return false;
    }
    return true;
}

bool rcservo_SetServoType(int32_t channel, uint32_t kind, uint32_t readMode) {
    if (!channel_ok(channel)) return false;
    configure_if_needed(channel);  // refused while open: the other fields then stay as they were
    record(channel).kind = kind;
    record(channel).readMode = readMode;
    return true;
}

bool rcservo_SetServoParams1(int32_t channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth) {
    if (!channel_ok(channel)) return false;
    if (period < 1 || period > 1000000 || minWidth < 1 || minWidth >= period || maxWidth < 1 ||
        maxWidth >= period) {
        return bad_params();
    }
    configure_if_needed(channel);
    record(channel).period = period;
    record(channel).minWidth = minWidth;
    record(channel).maxWidth = maxWidth;
    return true;
}

bool rcservo_SetServoParams2(int32_t channel, uint32_t idleTime, uint32_t lowTime) {
    if (refuse_while_open(MSG_PARAMS_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    if (idleTime < 1 || idleTime > 1000000 || lowTime < 1 || lowTime > 1000000) return bad_params();
    configure_if_needed(channel);
    record(channel).lineIdleTime = idleTime;
    record(channel).lineLowTime = lowTime;
    return true;
}

bool rcservo_SetReadFBParams1(int32_t channel, uint32_t gap, uint32_t guard, uint32_t maxWidth) {
    if (refuse_while_open(MSG_PARAMS_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    if (gap < 1 || gap > 100000 || guard < 1 || guard > 100000 || maxWidth < 1 || maxWidth > 1000000) {
        return bad_params();
    }
    configure_if_needed(channel);
    record(channel).fbCmdGap = gap;
    record(channel).fbGuardTime = guard;
    record(channel).fbMaxWidth = maxWidth;
    return true;
}

bool rcservo_SetReadFBParams2(int32_t channel, uint32_t sampleUnit, int32_t offset) {
    if (refuse_while_open(MSG_PARAMS_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    if (sampleUnit < 1 || sampleUnit > 1000 || offset > 100000) return bad_params();
    configure_if_needed(channel);
    record(channel).fbSampleUnit = sampleUnit;
    record(channel).fbOffset = offset;
    return true;
}

bool rcservo_SetReadFBParams3(int32_t channel, int32_t failLimit, int32_t samples) {
    if (!channel_ok(channel)) return false;
    if (failLimit < 1 || failLimit > 1000 || samples < 1 || samples > 100) return bad_params();
    configure_if_needed(channel);
    record(channel).failLimit = static_cast<uint32_t>(failLimit);
    record(channel).dnSamples = static_cast<uint32_t>(samples);
    return true;
}

bool rcservo_SetCmdPulse(int32_t channel, int32_t index, uint32_t width) {
    if (!channel_ok(channel)) return false;
    if (index < 0 || index > 7 || width < 1 || width > 1000000) return bad_params();
    configure_if_needed(channel);
    record(channel).cmdPulse[index] = width;
    return true;
}

bool rcservo_SetPlayModeCMD(int32_t channel, int32_t index) {
    if (!channel_ok(channel)) return false;
    if (index < 0 || index > 7) return bad_params();
    configure_if_needed(channel);
    record(channel).playModeCmd = static_cast<uint32_t>(index);
    return true;
}
