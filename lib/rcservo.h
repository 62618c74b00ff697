// The RC servo library ("RCSERVO lib"): per-channel servo parameters and the servo-type
// catalogue, opening and closing, operating modes and pulse trains, position feedback reading,
// the play engine, mixed playing and the spare GPIO pins of the servo header.
//
// Channel n drives pin S(n+1); a channel mask has bit n for channel n. Widths and times are
// microseconds unless said otherwise, play-engine times are milliseconds of timer_nowtime().
// Pose arrays always hold 32 entries, one per channel.
#pragma once

#include <array>
#include <cstdint>

// ---- Servo kinds, reading modes, operating modes, play states ----------------------------

enum : uint32_t {
    RCSERVO_KIND_FB = 1,       // the position can be read back through the signal wire
    RCSERVO_KIND_NOFB = 2,     // no feedback
    RCSERVO_KIND_NONE = 0xFFFF,  // channel not configured
};

enum : uint32_t {
    RCSERVO_READ_FAST = 1,     // fast measurement (no wait for the line after the reply)
    RCSERVO_READ_DENOISE = 2,  // a reading is the median of several samples
};

enum : int32_t {
    RCSERVO_MODE_CAPTURE = 0,  // no pulses; positions may be read back
    RCSERVO_MODE_PLAY = 1,     // every valid channel receives its pulse continuously
    RCSERVO_MODE_PWM = 2,      // the caller sends pulse trains
};

enum : int32_t {
    RCSERVO_ACTION_FINISHED = 0,
    RCSERVO_ACTION_PLAYING = 1,
    RCSERVO_ACTION_PAUSED = 2,
};

// Mix values that replace a channel's width by one of its command pulses.
enum : int32_t {
    RCSERVO_MIXCMD0 = 0x7FFFFF00,
    RCSERVO_MIXCMD1,
    RCSERVO_MIXCMD2,
    RCSERVO_MIXCMD3,
    RCSERVO_MIXCMD4,
    RCSERVO_MIXCMD5,
    RCSERVO_MIXCMD6,
    RCSERVO_MIXCMD7,
};

// A reading that obtained no position.
inline constexpr uint32_t RCSERVO_NOPOS = 0xFFFFFFFF;

// ---- Per-channel parameters ---------------------------------------------------------------

struct SVPARAM_t {
    uint32_t kind;          // RCSERVO_KIND_*
    uint32_t period;        // servo signal period
    uint32_t minWidth;      // shortest accepted width; lower clamp of readings and mixes
    uint32_t maxWidth;      // longest accepted width; upper clamp
    uint32_t lineIdleTime;  // line left released before take-over and after a normal reading
    uint32_t lineLowTime;   // line held low before the PWM output takes it back
    uint32_t readMode;      // RCSERVO_READ_* bits
    uint32_t failLimit;     // failed measurements after which one reading gives up
    uint32_t dnSamples;     // samples of one denoised reading
    std::array<uint32_t, 8> cmdPulse;  // command pulse widths, index 0..7
    uint32_t playModeCmd;   // command used to read the pose when play mode is entered
    uint32_t fbCmdGap;      // low time after the command pulse before the line is released
    uint32_t fbGuardTime;   // part of the reply's start allowance; fast hold-low time
    uint32_t fbMaxWidth;    // longest reply accepted
    uint32_t fbSampleUnit;  // sampling period, tenths of a microsecond
    int32_t fbOffset;       // added to the counted reply width
};
static_assert(sizeof(SVPARAM_t) == 23 * sizeof(uint32_t));

// The record of a channel (0..31), or null for any other channel number.
const SVPARAM_t* rcservo_GetServoParams(int32_t channel);

// Catalogue and setters. On failure they record the reason (err_SetMsg) and return false, and
// the record is unchanged.
bool rcservo_SetServo(int32_t channel, int32_t type);
bool rcservo_SetServos(uint32_t mask, int32_t type);
bool rcservo_SetServoType(int32_t channel, uint32_t kind, uint32_t readMode);
bool rcservo_SetServoParams1(int32_t channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth);
bool rcservo_SetServoParams2(int32_t channel, uint32_t idleTime, uint32_t lowTime);
bool rcservo_SetReadFBParams1(int32_t channel, uint32_t gap, uint32_t guard, uint32_t maxWidth);
bool rcservo_SetReadFBParams2(int32_t channel, uint32_t sampleUnit, int32_t offset);
bool rcservo_SetReadFBParams3(int32_t channel, int32_t failLimit, int32_t samples);
bool rcservo_SetCmdPulse(int32_t channel, int32_t index, uint32_t width);
bool rcservo_SetPlayModeCMD(int32_t channel, int32_t index);

// ---- Lifecycle, operating modes, pulse trains ---------------------------------------------

bool rcservo_Init2(uint32_t mask, int32_t defaultType);
bool rcservo_Initialize(uint32_t mask);  // unconfigured channels become DEFAULT
bool rcservo_Init(uint32_t mask);        // unconfigured channels become DEFAULT_NOFB
void rcservo_Close();
bool rcservo_InUse();

void rcservo_EnterCaptureMode();
void rcservo_EnterPWMMode();

bool rcservo_SendPWM(int32_t channel, uint32_t period, uint32_t duty, uint32_t count);
bool rcservo_SendPWMPulses(int32_t channel, uint32_t period, uint32_t duty, uint32_t count);
bool rcservo_SendCPWM(int32_t channel, uint32_t period, uint32_t duty);
uint32_t rcservo_CheckPWM(int32_t channel);
bool rcservo_IsPWMCompleted(int32_t channel);
void rcservo_StopPWM(int32_t channel);

// ---- Position feedback --------------------------------------------------------------------

uint32_t rcservo_ReadPosition(int32_t channel, int32_t command);
uint32_t rcservo_ReadPositionDN(int32_t channel, int32_t command);
void rcservo_ReadPositions(uint32_t mask, int32_t command, uint32_t widths[32]);
void rcservo_ReadPositionsDN(uint32_t mask, int32_t command, uint32_t widths[32]);
uint32_t rcservo_CapOne(int32_t channel);
bool rcservo_CapAll(uint32_t widths[32]);
void rcservo_EnableMPOS();
void rcservo_DisableMPOS();

// ---- Play engine --------------------------------------------------------------------------

void rcservo_EnterPlayMode();
void rcservo_EnterPlayMode_NOFB(const uint32_t widths[32]);
void rcservo_EnterPlayMode_HOME(const uint32_t widths[32]);
void rcservo_SetAction(const uint32_t widths[32], uint32_t duration);
int32_t rcservo_PlayAction();
void rcservo_PauseAction();
void rcservo_ReleaseAction();
void rcservo_StopAction();
void rcservo_GetAction(uint32_t widths[32]);
void rcservo_MoveTo(const uint32_t widths[32], uint32_t duration);
void rcservo_MoveOne(int32_t channel, uint32_t width, uint32_t duration);
void rcservo_SetFPS(int32_t fps);
void rcservo_SendCMD(int32_t channel, int32_t command);

// ---- Mixed playing ------------------------------------------------------------------------

int32_t rcservo_PlayActionMix(const int32_t mix[32]);

// ---- Spare GPIO pins ----------------------------------------------------------------------

uint32_t rcservo_InPort(uint32_t mask);
void rcservo_OutPort(uint32_t mask, uint32_t levels);
bool rcservo_InPin(int32_t pin);
void rcservo_OutPin(int32_t pin, int32_t level);
