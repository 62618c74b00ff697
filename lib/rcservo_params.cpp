// The servo-type catalogue and the setters of the per-channel parameters.
#include "lib/common.h"
#include "lib/rcservo_catalogue.h"
#include "lib/rcservo_internal.h"

using namespace kelvra::detail;

namespace {
constexpr const char* MSG_TYPE_OPEN = "can only set the servo type before initializing RCSERVO lib";
constexpr const char* MSG_PARAMS_OPEN = "can only set the parameters before initializing RCSERVO lib";

// Accepts channels 0 to 31, one per bit of a 32-bit mask; any other value sets
// ERR_RCSERVO_BADCHANNEL and returns false.
bool channel_ok(int32_t channel) {
    if (channel >= 0 && channel <= 31) return true;
    err_SetMsg(ERR_RCSERVO_BADCHANNEL, "unsupported channel");
    return false;
}

// Returns true, meaning the caller must refuse, once RCSERVO_inUse is set. Callers check this
// before the channel, so an open library reports ALREADYOPEN even for a bad channel.
bool refuse_while_open(const char* message) {
    if (!RCSERVO_inUse) return false;
    // The message is passed as the argument of "%s", so a '%' in it is never read as a conversion.
    err_SetMsg(ERR_RCSERVO_ALREADYOPEN, "%s", message);
    return true;
}

// Always returns false, so a setter can end with `return bad_params();` and leave the record
// untouched.
bool bad_params() {
    err_SetMsg(ERR_RCSERVO_BADPARAMS, "invalid parameters");
    return false;
}

// A record that no setter has configured yet takes the DEFAULT type before a setter writes its
// own fields, so no record is ever half-filled.
void configure_if_needed(int32_t channel) {
    if (RCSERVO_svParams[channel].kind == RCSERVO_KIND_NONE) rcservo_SetServo(channel, 0x00);
}

// Does no bounds check of its own; every caller validates the channel first.
SVPARAM_t& record(int32_t channel) { return RCSERVO_svParams[channel]; }

using rcservo_catalogue::CATALOGUE;
using rcservo_catalogue::CatalogueRow;

// Copies the row field by field, mapping the catalogue's short names onto the record's fields. Any
// record field not listed here stays zero from the value-initialisation of r.
constexpr SVPARAM_t to_record(const CatalogueRow& row) {
    SVPARAM_t r{};
    r.kind = row.kind;
    r.period = row.period;
    r.minWidth = row.minWidth;
    r.maxWidth = row.maxWidth;
    r.lineIdleTime = row.idleTime;
    r.lineLowTime = row.lowTime;
    r.readMode = row.readMode;
    r.failLimit = row.failLimit;
    r.dnSamples = row.samples;
    r.cmdPulse = row.cmdPulse;
    r.playModeCmd = row.playModeCmd;
    r.fbCmdGap = row.gap;
    r.fbGuardTime = row.guard;
    r.fbMaxWidth = row.maxReply;
    r.fbSampleUnit = row.sampleUnit;
    r.fbOffset = row.offset;
    return r;
}

// Linear search over the catalogue, where the first row with a matching code wins. Returns nullptr
// when no row matches, which rcservo_SetServo reports as a bad type.
const CatalogueRow* find_type(int32_t code) {
    for (const CatalogueRow& row : CATALOGUE) {
        if (row.code == code) return &row;
    }
    return nullptr;
}
}  // namespace

// Unlike channel_ok, an out-of-range channel gives nullptr here without setting an error message.
const SVPARAM_t* rcservo_GetServoParams(int32_t channel) {
    if (channel < 0 || channel > 31) return nullptr;
    return &RCSERVO_svParams[channel];
}

// Checks run in order: open library, then channel, then type. Any failure leaves the record as it
// was. On success the whole record is replaced, so values from the field setters are discarded.
bool rcservo_SetServo(int32_t channel, int32_t type) {
    if (refuse_while_open(MSG_TYPE_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    const CatalogueRow* row = find_type(type);
    if (row == nullptr) {
        err_SetMsg(ERR_RCSERVO_BADTYPE, "can't recognize the servo type");
        return false;
    }
    record(channel) = to_record(*row);
    return true;
}

bool rcservo_SetServos(uint32_t mask, int32_t type) {
    // Walks bits from low to high. For example, mask 0x5 sets channel 0 and then channel 2. A
    // failure stops the loop, and channels already set keep their new type. Mask 0 changes nothing
    // and returns true.
    for (int32_t channel = 0; channel < 32; ++channel) {
        if ((mask & (1u << channel)) != 0 && !rcservo_SetServo(channel, type)) return false;
    }
    return true;
}

bool rcservo_SetServoType(int32_t channel, uint32_t kind, uint32_t readMode) {
    if (!channel_ok(channel)) return false;
    configure_if_needed(channel);  // refused while open: the other fields then stay as they were
    // kind and readMode are stored as given, without a range check.
    record(channel).kind = kind;
    record(channel).readMode = readMode;
    return true;
}

bool rcservo_SetServoParams1(int32_t channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth) {
    if (!channel_ok(channel)) return false;
    // Each width must lie in 1..period-1. For example, period 20000 accepts widths 500 and 2500
    // but rejects 20000.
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
    // Both times must lie in 1..1000000.
    if (idleTime < 1 || idleTime > 1000000 || lowTime < 1 || lowTime > 1000000) return bad_params();
    configure_if_needed(channel);
    record(channel).lineIdleTime = idleTime;
    record(channel).lineLowTime = lowTime;
    return true;
}

bool rcservo_SetReadFBParams1(int32_t channel, uint32_t gap, uint32_t guard, uint32_t maxWidth) {
    if (refuse_while_open(MSG_PARAMS_OPEN)) return false;
    if (!channel_ok(channel)) return false;
    // gap and guard are capped at 100000, while the reply width may reach 1000000.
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
    // The cast makes the bound signed, so the comparison with samples stays signed and a negative
    // count fails the lower bound.
    if (failLimit < 1 || failLimit > 1000 || samples < 1 || samples > int32_t{RCSERVO_MAX_DN_SAMPLES}) {
        return bad_params();
    }
    configure_if_needed(channel);
    // After the range check both values are positive, so the unsigned stores keep them unchanged.
    record(channel).failLimit = static_cast<uint32_t>(failLimit);
    record(channel).dnSamples = static_cast<uint32_t>(samples);
    return true;
}

bool rcservo_SetCmdPulse(int32_t channel, int32_t index, uint32_t width) {
    if (!channel_ok(channel)) return false;
    // index selects one of the eight command-pulse slots, 0 to 7.
    if (index < 0 || index > 7 || width < 1 || width > 1000000) return bad_params();
    configure_if_needed(channel);
    record(channel).cmdPulse[index] = width;
    return true;
}

bool rcservo_SetPlayModeCMD(int32_t channel, int32_t index) {
    if (!channel_ok(channel)) return false;
    if (index < 0 || index > 7) return bad_params();
    configure_if_needed(channel);
    // Stores a slot index into cmdPulse, not a width.
    record(channel).playModeCmd = static_cast<uint32_t>(index);
    return true;
}
