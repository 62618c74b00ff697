// The servo library's state, all in one place.
#include "lib/rcservo_internal.h"

namespace {
// A parameter record with every field zero-initialized and kind set to RCSERVO_KIND_NONE, which
// marks a channel as not configured.
constexpr SVPARAM_t unconfigured_record() {
    SVPARAM_t record{};
    record.kind = RCSERVO_KIND_NONE;
    return record;
}

// All 32 channels unconfigured; gives both the initial value of RCSERVO_svParams and the value
// rcservo_reset_state restores.
constexpr std::array<SVPARAM_t, 32> unconfigured_table() {
    std::array<SVPARAM_t, 32> table{};
    for (SVPARAM_t& record : table) record = unconfigured_record();
    return table;
}

constexpr uint32_t DEFAULT_PLAY_INTERVAL_MS = 25;  // 40 frames per second
}  // namespace

namespace kelvra::detail {

// Channel parameters: never reset, kept across closing and reopening.
std::array<SVPARAM_t, 32> RCSERVO_svParams = unconfigured_table();

// Lifecycle and operating mode.
bool RCSERVO_inUse = false;
uint32_t RCSERVO_usedChannels = 0;
// Bit ch set for each channel the play engine drives; the preview sets a channel's bit only when
// its starting width is nonzero, and records 0 for channels without a bit.
uint32_t RCSERVO_validChannels = 0;
int32_t RCSERVO_operationMode = RCSERVO_MODE_CAPTURE;
std::array<uint8_t, 4> RCSERVO_oldGPIO{};
std::array<uint8_t, 4> RCSERVO_oldGPIODIR{};

// Feedback reading.
bool RCSERVO_ReadPOS_MPOS = false;

// Play engine.
std::array<uint32_t, 32> RCSERVO_curaction{};
std::array<uint32_t, 32> RCSERVO_lastaction{};
// The pose computed partway through a move by compute_midaction; at rest it equals
// RCSERVO_curaction.
std::array<uint32_t, 32> RCSERVO_midaction{};
// Times in ms on the engine's clock: a move lasts endtime minus starttime, and its next update is
// due nexttime minus starttime after its start.
uint32_t RCSERVO_curaction_starttime = 0;
uint32_t RCSERVO_curaction_endtime = 0;
uint32_t RCSERVO_curaction_nexttime = 0;
uint32_t RCSERVO_pausedtime = 0;
// Moves are played while this reads RCSERVO_ACTION_PLAYING; RCSERVO_ACTION_FINISHED is the state
// at rest.
int32_t RCSERVO_playState = RCSERVO_ACTION_FINISHED;
uint32_t RCSERVO_playInterval = DEFAULT_PLAY_INTERVAL_MS;

// Motion profiles, limits and playback speed.
int32_t RCSERVO_motion = RCSERVO_MOTION_LINEAR;
double RCSERVO_ramp = 0.0;
std::array<double, 32> RCSERVO_flowStart{};
std::array<double, 32> RCSERVO_flowEnd{};
std::array<double, 32> RCSERVO_carrySpeed{};
// While set, a move's pose keeps being computed past its end, so the preview samples one extra
// play interval after a move that has a duration.
bool RCSERVO_carry = false;
std::array<uint32_t, 32> RCSERVO_carryNext{};
uint32_t RCSERVO_carryDuration = 0;
uint32_t RCSERVO_carryTime = 0;
bool RCSERVO_flowPending = false;
std::array<double, 32> RCSERVO_flowAfterStart{};
std::array<double, 32> RCSERVO_flowAfterEnd{};
uint32_t RCSERVO_flowAfterTime = 0;
std::array<uint32_t, 32> RCSERVO_maxSpeed{};
std::array<uint32_t, 32> RCSERVO_maxAccel{};
std::array<uint32_t, 32> RCSERVO_rangeLow{};
std::array<uint32_t, 32> RCSERVO_rangeHigh{};
int32_t RCSERVO_playSpeed = 100;

// Mixed playing: the time of the last rest refresh, once set.
uint32_t RCSERVO_mixLasttime = 0;
// False until RCSERVO_mixLasttime holds a real time, so that its initial 0 is not taken for one.
bool RCSERVO_mixLasttimeUsed = false;

// The period (ns) the library last programmed on each channel; it bounds the waits on it.
std::array<uint64_t, 32> RCSERVO_periodNs{};

// Puts every variable of this file back to its initializer, RCSERVO_svParams included; a variable
// added above also needs a line here, or it keeps its old value across a reset.
void rcservo_reset_state() {
    RCSERVO_svParams = unconfigured_table();
    RCSERVO_inUse = false;
    RCSERVO_usedChannels = 0;
    RCSERVO_validChannels = 0;
    RCSERVO_operationMode = RCSERVO_MODE_CAPTURE;
    RCSERVO_oldGPIO.fill(0);
    RCSERVO_oldGPIODIR.fill(0);
    RCSERVO_ReadPOS_MPOS = false;
    RCSERVO_curaction.fill(0);
    RCSERVO_lastaction.fill(0);
    RCSERVO_midaction.fill(0);
    RCSERVO_curaction_starttime = 0;
    RCSERVO_curaction_endtime = 0;
    RCSERVO_curaction_nexttime = 0;
    RCSERVO_pausedtime = 0;
    RCSERVO_playState = RCSERVO_ACTION_FINISHED;
    RCSERVO_playInterval = DEFAULT_PLAY_INTERVAL_MS;
    RCSERVO_motion = RCSERVO_MOTION_LINEAR;
    RCSERVO_ramp = 0.0;
    RCSERVO_flowStart.fill(0.0);
    RCSERVO_flowEnd.fill(0.0);
    RCSERVO_carrySpeed.fill(0.0);
    RCSERVO_carry = false;
    RCSERVO_carryNext.fill(0);
    RCSERVO_carryDuration = 0;
    RCSERVO_carryTime = 0;
    RCSERVO_flowPending = false;
    RCSERVO_flowAfterStart.fill(0.0);
    RCSERVO_flowAfterEnd.fill(0.0);
    RCSERVO_flowAfterTime = 0;
    RCSERVO_maxSpeed.fill(0);
    RCSERVO_maxAccel.fill(0);
    RCSERVO_rangeLow.fill(0);
    RCSERVO_rangeHigh.fill(0);
    RCSERVO_playSpeed = 100;
    RCSERVO_mixLasttime = 0;
    RCSERVO_mixLasttimeUsed = false;
    RCSERVO_periodNs.fill(0);
}

}  // namespace kelvra::detail
