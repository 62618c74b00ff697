// The RC servo library ("RCSERVO lib"): per-channel servo parameters and the servo-type
// catalogue, opening and closing, operating modes and pulse trains, position feedback reading,
// the play engine, mixed playing and the spare GPIO pins of the servo header.
//
// Channel n drives pin S(n+1); a channel mask has bit n for channel n. Widths and times are
// microseconds unless said otherwise, play-engine times are milliseconds of timer_nowtime().
// Pose arrays always hold 32 entries, one per channel.
//
// Failures of the set-up calls are recorded with err_SetMsg (codes 4xx here, 3xx/1xx/8xx from the
// layers below) and reported by a false return. Readings and the play engine record no error
// code: they return RCSERVO_NOPOS or skip, and write a WARNING line to the diagnostic stream.
//
// Pulse timing: the controller takes a new high or low time at once, even in mid-period, which
// would leave a torn pulse on the pin. Every call here that changes the pulses of a running
// channel first lets it finish its current period and stop, then writes the new shape: the mode
// changes, the Send... calls, rcservo_StopPWM, the play entries, rcservo_PlayAction,
// rcservo_PlayActionMix and rcservo_Close. Those calls therefore wait up to one servo period (each
// wait is bounded: twice the period plus 1 ms, after which a warning is written and the call goes
// on). Users of lib/pwm.h or lib/pwmdx.h on an open servo library bypass this.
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
// A mix value of RCSERVO_MIXWIDTH + w (w in 0..RCSERVO_MIXWIDTH_MAX us) puts width w in place of
// the channel's, brought into the channel's range as an offset's sum is.
inline constexpr int32_t RCSERVO_MIXWIDTH = 0x40000000;
inline constexpr int32_t RCSERVO_MIXWIDTH_MAX = 0xFFFF;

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

// Catalogue and setters. They change only the library's records, never a pulse already running;
// the pulses, readings and waits that follow use the new values. On failure they record the reason
// and return false, and the record is unchanged. The checks run in this order: the library open
// (where refused: error 400), channel outside 0..31 (error 462 "unsupported channel"), then the
// values (error 463 "invalid parameters", or 461 for an unknown type). A record no call has
// configured yet first takes the DEFAULT type, so no record is ever half-filled.

// Gives the channel the whole record of a catalogue type (0x00 DEFAULT, 0x01 DEFAULT_NOFB,
// 0x10..0x15, 0x20, 0x22, 0x31, 0x41, 0x51, 0x52, 0x61, 0x62, 0x71..0x73). Refused while open.
bool rcservo_SetServo(int32_t channel, int32_t type);
// rcservo_SetServo for each channel of the mask, channel 0 first; stops at the first failure,
// the channels before it keep their new type.
bool rcservo_SetServos(uint32_t mask, int32_t type);
// Stores any kind and reading mode (RCSERVO_KIND_*, RCSERVO_READ_* bits); allowed while open.
bool rcservo_SetServoType(int32_t channel, uint32_t kind, uint32_t readMode);
// period 1..1000000 us; minWidth and maxWidth 1..period-1 us. Allowed while open.
bool rcservo_SetServoParams1(int32_t channel, uint32_t period, uint32_t minWidth, uint32_t maxWidth);
// Line idle and low times, 1..1000000 us each. Refused while open.
bool rcservo_SetServoParams2(int32_t channel, uint32_t idleTime, uint32_t lowTime);
// gap 1..100000 us, guard 1..100000 us, longest reply 1..1000000 us. Refused while open.
bool rcservo_SetReadFBParams1(int32_t channel, uint32_t gap, uint32_t guard, uint32_t maxWidth);
// Sampling period 1..1000 tenths of a us; offset at most 100000 (us, may be negative). Refused
// while open.
bool rcservo_SetReadFBParams2(int32_t channel, uint32_t sampleUnit, int32_t offset);
// Failed measurements before a reading gives up, 1..1000; samples of a denoised reading,
// 1..100. Allowed while open.
bool rcservo_SetReadFBParams3(int32_t channel, int32_t failLimit, int32_t samples);
// Command pulse index 0..7, width 1..1000000 us. Allowed while open.
bool rcservo_SetCmdPulse(int32_t channel, int32_t index, uint32_t width);
// The command (0..7) that reads the pose when play mode is entered. Allowed while open.
bool rcservo_SetPlayModeCMD(int32_t channel, int32_t index);

// ---- Lifecycle, operating modes, pulse trains ---------------------------------------------

// Opens the library on the channels of the mask that the board has (the used channels);
// unconfigured ones take defaultType. Opens the PWM driver (50 MHz clock), leaves the lines
// released for the longest idle time, gives the pins to PWM, holds them low for the longest low
// time, sends each feedback servo one command-0 pulse in a doubled period (and waits for it) and
// the others nothing; saves the GPIO data and direction of the used pins and makes them inputs.
// Ends in capture mode. Errors: 401 while the PWM driver is open on its own, 400 when already
// open, or the PWM driver's (pwm_Init2); nothing is touched then.
bool rcservo_Init2(uint32_t mask, int32_t defaultType);
bool rcservo_Initialize(uint32_t mask);  // unconfigured channels become DEFAULT
bool rcservo_Init(uint32_t mask);        // unconfigured channels become DEFAULT_NOFB
// Stops all pulses on a period boundary (PWM mode), sends each feedback servo one command-0 pulse
// in a doubled period and waits for it, puts back the saved GPIO state of the used pins, returns
// them to GPIO and closes the PWM driver. The operating mode stays PWM. Nothing if not open.
void rcservo_Close();
bool rcservo_InUse();

// Leave play or PWM mode: the running pulses end on a period boundary (play: every valid channel
// finishes its period, all waited for together; PWM: each used channel's train is cut to its
// current period and waited for), then the mode is set. In capture mode no pulses run and
// positions may be read.
void rcservo_EnterCaptureMode();
void rcservo_EnterPWMMode();

// Pulse trains on one used channel, period and duty (high time) in us. Neither tests the
// operating mode: in play mode they replace that channel's play pulses. Both first stop the
// channel's running output on a period boundary (rcservo_StopPWM, which waits up to one period)
// and only then write the new shape, so no torn pulse is emitted; the new train starts at once
// and the call returns without waiting for it. A channel outside 0..31 or not used: true, nothing
// sent. A shape the driver refuses (duty >= period): false with error 311, nothing sent.
//
// rcservo_SendPWM: a counted train of `count` periods (1..0x0FFFFFFF), then the output stays low.
// Errors 430: "zero period or duty or count", "too large pulse count".
bool rcservo_SendPWM(int32_t channel, uint32_t period, uint32_t duty, uint32_t count);
// The same operation as rcservo_SendPWM, under the name the closing sequence uses.
bool rcservo_SendPWMPulses(int32_t channel, uint32_t period, uint32_t duty, uint32_t count);
// Continuous pulses until rcservo_StopPWM, a mode change or closing. Error 430 "zero period or
// duty".
bool rcservo_SendCPWM(int32_t channel, uint32_t period, uint32_t duty);
// Periods still to be sent on a used channel: 0xFFFFFFFF while continuous, 0 once a counted train
// has ended, and 0 for a channel outside 0..31 or not used. Does not wait.
uint32_t rcservo_CheckPWM(int32_t channel);
// rcservo_CheckPWM(channel) == 0.
bool rcservo_IsPWMCompleted(int32_t channel);
// Ends a used channel's output after at most one more period and waits until it has stopped.
// Nothing for other channels.
void rcservo_StopPWM(int32_t channel);

// ---- Position feedback --------------------------------------------------------------------

// A reading sends the command pulse `command` (0..7), releases the line and times the servo's
// reply; the result is the reply's width in us (plus fbOffset), clamped to [minWidth, maxWidth],
// or RCSERVO_NOPOS. It works only in capture mode on a used feedback channel; interrupts are
// masked during each measurement and the pin is GPIO for its duration, PWM again afterwards.
// Without reply within the start budget, or with a reply longer than fbMaxWidth, a measurement
// fails; a reading retries up to failLimit failures. A wrong mode or command gives a warning and
// RCSERVO_NOPOS; any other channel gives RCSERVO_NOPOS silently.

// Denoised (median of dnSamples) when the channel's readMode has RCSERVO_READ_DENOISE, else the
// first successful measurement.
uint32_t rcservo_ReadPosition(int32_t channel, int32_t command);
// Always denoised.
uint32_t rcservo_ReadPositionDN(int32_t channel, int32_t command);
// Reads each used feedback channel of the mask, channel 0 first; 0 for the other channels.
void rcservo_ReadPositions(uint32_t mask, int32_t command, uint32_t widths[32]);
void rcservo_ReadPositionsDN(uint32_t mask, int32_t command, uint32_t widths[32]);
// Reads the used feedback channels of the mask all at once, in the time one channel takes: the
// command pulses of all of them go out from their own generators in one burst (channels whose
// command pulse or line reset differ are read one such set after another), every line is released
// by one write, and one polling loop over the GPIO data ports times each reply's rise and fall
// against one shared time base (the generator of one of the channels counting tenths of a
// microsecond). Each channel keeps its own start and width budgets, clamping, failLimit and, by
// its readMode, the denoised (median of dnSamples) or the robust reading. The channels that have
// not failed are measured together, one measurement each per round; a channel that fails is
// measured again on its own once they are done, so it holds none of them back. Interrupts are
// masked for each round and unmasked between rounds. The results are those of
// rcservo_ReadPositions: 0 for channels outside the mask, unused or without feedback, and
// RCSERVO_NOPOS for a channel that failed. A wrong mode or command gives one warning naming
// rcservo_ReadPositionsAtOnce and RCSERVO_NOPOS for every channel it would have read.
// A polling pass reads each data port that still holds a channel being timed (0.5 us an access on
// the board) and the time base only after a read that shows an edge, so an edge is dated within
// one pass: a width is within 1 us with the channels in one port, within 2 us across all four.
void rcservo_ReadPositionsAtOnce(uint32_t mask, int32_t command, uint32_t widths[32]);
// rcservo_ReadPosition with command 0.
uint32_t rcservo_CapOne(int32_t channel);
// Reads every used channel with command 0; false when a feedback channel gave RCSERVO_NOPOS.
bool rcservo_CapAll(uint32_t widths[32]);
// Set and clear a flag that the multi-channel readings clear for their duration; no measurement
// depends on it.
void rcservo_EnableMPOS();
void rcservo_DisableMPOS();

// ---- Play engine --------------------------------------------------------------------------

// In play mode every valid channel receives continuous pulses of its period at the width of the
// pose last sent. A width outside [minWidth, maxWidth] that is none of the channel's command
// pulses is skipped with a warning (the channel keeps no pulses then). Each pose is sent on a
// period boundary: all play pulses are stopped together first, then the new shapes are written.

// Enters capture mode, reads the pose of the used feedback channels with their play-mode command
// and holds it; the valid channels are those that answered (a warning names each that did not).
void rcservo_EnterPlayMode();
// As rcservo_EnterPlayMode, but used channels without feedback stay valid and take widths[ch].
void rcservo_EnterPlayMode_NOFB(const uint32_t widths[32]);
// Reads nothing: every used configured channel is valid and takes widths[ch].
void rcservo_EnterPlayMode_HOME(const uint32_t widths[32]);
// Starts a motion from the current target pose to `widths` (0 keeps a channel's target) over
// `duration` ms; a motion in progress is stopped first. Sends nothing by itself. A LINEAR
// rcservo_SetMove: the playback speed and the channels' limits apply (see below).
void rcservo_SetAction(const uint32_t widths[32], uint32_t duration);
// Advances the motion; call it often. Once per frame interval it sends the interpolated pose
// (waiting up to one servo period for the stop), and the target pose at the end. Returns
// RCSERVO_ACTION_PLAYING, _PAUSED or _FINISHED; does nothing unless playing.
int32_t rcservo_PlayAction();
// While a motion plays: the time (ms of timer_nowtime) at which rcservo_PlayAction next has
// something to send, and true; false when it has nothing due (no motion, or paused). A caller's
// loop may wait until then for its other events instead of calling it without rest.
bool rcservo_NextUpdate(uint32_t* ms);
// While a motion plays: the tick count (uclock) by which the update due next must begin, and true;
// false as rcservo_NextUpdate. An update takes its widths once the running pulse periods end, and
// it must begin a little before they do to catch that end (3 ms, which leaves 2 ms for a caller
// that wakes up late); until then a caller's loop may serve its other events, and call
// rcservo_PlayAction at this tick rather than at the update's time to send the same widths with
// little waiting inside it. The update's own time when the library does not
// know when the periods end (the first update after a pose was sent another way).
bool rcservo_NextSend(uint64_t* tick);
// Pause freezes the motion's time (the pose last sent keeps being pulsed); release resumes it
// where it was. Each acts only from the matching state.
void rcservo_PauseAction();
void rcservo_ReleaseAction();
// Ends the motion at the pose last sent, which becomes the target.
void rcservo_StopAction();
// The pose last sent for the valid channels, 0 for the others.
void rcservo_GetAction(uint32_t widths[32]);
// rcservo_SetAction, then rcservo_PlayAction until finished: blocks for `duration` ms.
void rcservo_MoveTo(const uint32_t widths[32], uint32_t duration);
// rcservo_MoveTo with only this (used) channel's width; nothing for another channel.
void rcservo_MoveOne(int32_t channel, uint32_t width, uint32_t duration);
// Frame interval = 1000 / fps ms (integer division), fps 1..1000; otherwise a warning and no
// change. 25 ms (40 frames per second) at start.
void rcservo_SetFPS(int32_t fps);
// Capture mode, used channel, command 0..7: sends one command pulse in the channel's period and
// waits for it. Does nothing otherwise.
void rcservo_SendCMD(int32_t channel, int32_t command);

// ---- Motion profiles, limits per channel, playback speed -----------------------------------

// How a move goes from its start pose to its target. Every channel of a move follows the same
// profile, so the pose stays coherent.
enum : int32_t {
    // Constant speed from start to end (the speed jumps at both ends). Widths as interpolate
    // gives them: exactly the engine's historical moves.
    RCSERVO_PROFILE_LINEAR = 0,
    // Minimum jerk: the fraction 10t^3 - 15t^4 + 6t^5 of the way at time fraction t. Zero speed
    // and acceleration at both ends, peak speed 1.875 times the mean, peak acceleration 5.77 times
    // the distance over the squared time.
    RCSERVO_PROFILE_SMOOTH = 1,
    // Through the target without stopping: per channel a cubic Hermite curve that starts with the
    // speed the previous flowing move ended with (at rest otherwise) and reaches the target with
    // the speed its neighbours give it, or at rest when no next pose is given. That speed is the
    // weighted harmonic mean of the mean speeds of this move and the next (0 where the frames
    // turn or repeat), never more than three times either: each curve is monotone between its
    // frames, so it neither overshoots a frame nor leaves [minWidth, maxWidth]. A move that the
    // previous flowing move planned to flow into (same pose and time) takes on that move's end
    // speed and, when it follows at once, its end time as its start, so that the curve keeps its
    // pace through the frame whatever the updates' timing; the previous move then leaves its
    // target to be passed on the way (rcservo_PlayAction sends it if nothing flows on).
    RCSERVO_PROFILE_FLOW = 2,
};

// One move for rcservo_SetMove.
struct RCSERVO_MOVE_t {
    int32_t profile;        // RCSERVO_PROFILE_*; an unknown value plays as LINEAR
    // FLOW only: the pose the motion goes on to after this move's target (32 widths, 0 keeps a
    // channel's width) and that next move's time in ms as given (before the playback speed); a
    // null pointer ends the move at rest.
    const uint32_t* next;
    uint32_t nextDuration;
    // FLOW with a next pose only: the pose the next move goes on to, and its time, when that move
    // flows on too (else null). With it the engine plans the next move's curve ahead and follows
    // it at an update that comes after this move's end.
    const uint32_t* after;
    uint32_t afterDuration;
};

// What the engine made of a move.
struct RCSERVO_TIMING_t {
    uint32_t requested;     // the given time scaled by the playback speed, ms
    uint32_t duration;      // the time the move takes: requested, stretched by the limits, ms
    int32_t limitChannel;   // the channel whose limit set duration; -1 when nothing stretched it
};

// Starts a motion as rcservo_SetAction does, along the move's profile. The time is first scaled
// by the playback speed; then, when a channel of the move would change its width faster than its
// speed or acceleration limit (rcservo_SetLimits), the whole move is stretched to the shortest
// whole ms at which no channel does (every channel keeps moving together). A LINEAR move on a
// channel with an acceleration limit ramps its speed up and down at a constant acceleration (a
// trapezoid of speed, shared by all channels, its time in closed form) instead of jumping. timing (may be null) receives what was decided; the caller
// may report a stretch. Allocation-free; the per-update cost of a profile is a few arithmetic
// operations per valid channel.
void rcservo_SetMove(const uint32_t widths[32], uint32_t duration, const RCSERVO_MOVE_t* move,
                     RCSERVO_TIMING_t* timing);

// One move of a preview (rcservo_PreviewMoves), given as rcservo_SetMove takes it (a pause is a
// LINEAR move to a pose of 0 widths, which holds every channel), and what the preview made of it.
struct RCSERVO_PREVIEW_MOVE_t {
    const uint32_t* widths;  // the target: 32 widths, 0 keeps a channel's width
    uint32_t duration;       // ms as given, before the playback speed
    RCSERVO_MOVE_t move;
    // Filled by the preview: its start and end in ms from the preview's start, and its timing.
    uint32_t start;
    uint32_t end;
    RCSERVO_TIMING_t timing;
    // Whether it goes on from the end of the move before (its time counts from that end, not from
    // when it is started), and with a curve (RCSERVO_PREVIEW_t): where its own poses lie, curveLength
    // of them from curveFrom.
    bool continued;
    int32_t curveFrom;
    int32_t curveLength;
};

// The updates of a preview: the caller gives room for `capacity` of them; the preview fills in
// `count`, and `cut` when the moves had more updates than that.
struct RCSERVO_PREVIEW_t {
    uint32_t* times;         // ms from the preview's start of each update that sends a pose
    uint32_t (*widths)[32];  // the pose that update sends; 0 for a channel the preview leaves out
    int32_t capacity;
    int32_t count;
    bool cut;
    // ms between two updates of a move: the frame interval (rcservo_SetFPS), or the servos' period
    // when that is longer, as each update waits for the running periods to end
    uint32_t interval;
    // Optional (null: none): each move's curve, the pose an update of the move sends when it comes
    // at each whole ms of the move's time, from 0 to its end (a flowing move that goes on: one
    // interval past it, along the next move's curve). Updates come late by what the servos' periods
    // and the clock's whole ms make them wait; the curve gives the pose for whenever they come. Room
    // for curveCapacity poses, curveCount filled; a move without room keeps none, and sets `cut`.
    uint32_t (*curve)[32];
    int32_t curveCapacity;
    int32_t curveCount;
};

// Plays `count` moves one after the other, as rcservo_SetMove and rcservo_PlayAction would play
// them (each starting when the one before finishes, the playback speed, limits, ranges and
// profiles applying, a flowing move going on from the end of the one before), from the pose
// `from` held at rest (the channels with a width not 0 take part), on a clock of its own that
// starts at 0 with updates exactly on their frame times. Nothing is sent, read or reported, and
// the engine is left as it was: a motion playing goes on unchanged. Once the room for updates is
// full, the later moves are still planned (their start, end and timing filled) but their updates
// are not kept.
void rcservo_PreviewMoves(const uint32_t from[32], RCSERVO_PREVIEW_MOVE_t* moves, int32_t count,
                          RCSERVO_PREVIEW_t* preview);

// A channel's limits: the largest width change per second (us/s) and per second squared
// (us/s^2); 0 lifts that limit. Both 0 at start. Allowed while open; they apply to the moves
// started afterwards (rcservo_SetAction, rcservo_MoveTo and rcservo_MoveOne included). Errors:
// 462 for a channel outside 0..31, 463 for a limit above 100000000.
bool rcservo_SetLimits(int32_t channel, uint32_t maxSpeed, uint32_t maxAccel);
// The limits of a channel (0 where none or for a channel outside 0..31).
void rcservo_GetLimits(int32_t channel, uint32_t* maxSpeed, uint32_t* maxAccel);

// A channel's safe range of widths (us), low..high; 0..0 lifts it (none at start). Every width
// the play engine is given or sends on the channel afterwards (moves, home and feedback poses,
// mixes) is brought into it: a move plans and plays the widths so clamped, and each width clamped
// is reported once per move. The channel's command pulses are sent as they are. Errors: 462 for a
// channel outside 0..31, 463 for low above high or one of them 0 alone.
bool rcservo_SetRange(int32_t channel, uint32_t low, uint32_t high);
// The range of a channel (0..0 where none or for a channel outside 0..31).
void rcservo_GetRange(int32_t channel, uint32_t* low, uint32_t* high);

// Playback speed in percent, 10..400 (100 at start): every move's time is multiplied by
// 100 / percent, rounded to the nearest ms. Outside the range: a warning and no change.
void rcservo_SetPlaySpeed(int32_t percent);
int32_t rcservo_GetPlaySpeed();
// A time (ms) scaled by the playback speed as moves are; for the caller's own pauses.
uint32_t rcservo_ScaleTime(uint32_t ms);

// ---- Mixed playing ------------------------------------------------------------------------

// rcservo_PlayAction with a mix applied to every pose sent: a RCSERVO_MIXCMDn entry replaces the
// channel's width by its command pulse n, a RCSERVO_MIXWIDTH entry a width inside the channel's
// range by its own, any other entry is added (us) to a width inside the channel's range; both
// clamped to that range. At rest it sends the target pose with the mix once
// per frame interval. Returns the play state.
int32_t rcservo_PlayActionMix(const int32_t mix[32]);

// ---- Spare GPIO pins ----------------------------------------------------------------------

// Spare pins are those the board has and the open library does not use; requests for other pins
// are ignored (read as 0 / false). Pin n is channel n's pin. The direction changes at once.

// Makes the spare pins of the mask inputs; their levels, bit n for pin n.
uint32_t rcservo_InPort(uint32_t mask);
// Makes the spare pins of the mask outputs driving the matching bits of levels.
void rcservo_OutPort(uint32_t mask, uint32_t levels);
bool rcservo_InPin(int32_t pin);
void rcservo_OutPin(int32_t pin, int32_t level);
