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

// ---- Inside the library: state and helpers shared by its source files ---------------------
// Read by the library's tests; written only by the library.

extern std::array<SVPARAM_t, 32> RCSERVO_svParams;
extern bool RCSERVO_inUse;
extern uint32_t RCSERVO_usedChannels;
extern uint32_t RCSERVO_validChannels;
extern int32_t RCSERVO_operationMode;
extern std::array<uint8_t, 4> RCSERVO_oldGPIO;
extern std::array<uint8_t, 4> RCSERVO_oldGPIODIR;
extern bool RCSERVO_ReadPOS_MPOS;

inline constexpr std::array<uint16_t, 4> GPIO_port{0x78, 0x79, 0x7A, 0x7C};
inline constexpr std::array<uint16_t, 4> GPIO_dirPort{0x98, 0x99, 0x9A, 0x9C};

extern std::array<uint32_t, 32> RCSERVO_curaction;
extern std::array<uint32_t, 32> RCSERVO_lastaction;
extern std::array<uint32_t, 32> RCSERVO_midaction;
extern uint32_t RCSERVO_curaction_starttime;
extern uint32_t RCSERVO_curaction_endtime;
extern uint32_t RCSERVO_curaction_nexttime;
extern uint32_t RCSERVO_pausedtime;
extern int32_t RCSERVO_playState;
extern uint32_t RCSERVO_playInterval;
extern uint32_t RCSERVO_mixLasttime;
extern bool RCSERVO_mixLasttimeUsed;
extern std::array<uint64_t, 32> RCSERVO_periodNs;

// The channels the board has (bit n for channel n); 0 while the PWM driver is closed.
uint32_t rcservo_board_mask();

void stop_playmode_pulses();
void stop_pwmmode_pulses();
void set_playmode_pulses(const uint32_t widths[32]);
void set_playmode_pulses2(const uint32_t widths[32]);
uint32_t interpolate(uint32_t a, uint32_t b, uint32_t total, uint32_t elapsed);
void add_mixwidth(uint32_t widths[32], const int32_t mix[32]);

uint32_t rcservo_ReadPosition_fast(int32_t channel, int32_t command);
uint32_t rcservo_ReadPosition_normal(int32_t channel, int32_t command);
uint32_t rcservo_ReadPOS_Robust(int32_t channel, int32_t command);
uint32_t rcservo_ReadPOS_Denoise(int32_t channel, int32_t command);
void rcservo_ReadPositions_PlayMode(uint32_t widths[32]);
void InsertionSort(uint32_t* values, int32_t count);

// Bounded waits. Every wait of the library on a generator or a line has a time limit; the limit
// of a wait for a generator to finish its current period is twice the period the library last
// programmed on that channel, plus 1 ms. A wait that runs out writes a warning naming the
// operation and the channel, and the operation goes on as after a failure.
struct rcservo_deadline_t {
    uint64_t tick;  // platform tick count (uclock) at which the wait gives up
};
rcservo_deadline_t rcservo_deadline_ns(uint64_t ns);
bool rcservo_expired(rcservo_deadline_t deadline);
void rcservo_warn_timeout(const char* operation, int32_t channel);

// Pulse shapes: the pwm_SetPulse family, remembering each channel's period for the limits.
bool rcservo_set_pulse(int32_t channel, uint32_t period, uint32_t duty);
bool rcservo_set_pulse_50mhz(int32_t channel, uint32_t period, uint32_t duty);
bool rcservo_set_pulse_10mhz(int32_t channel, uint32_t period, uint32_t duty);
// The limit of a wait for the channel's generator to finish its current period.
uint64_t rcservo_period_limit_ns(int32_t channel);
// Waits until the channel's pulse count reads 0; false (and a warning) when the limit runs out.
bool rcservo_wait_count0(int32_t channel, const char* operation);
