// Inside the servo library: the state its source files share and the helpers they call on one
// another. Only the library's own sources and its tests include this header; users of the library
// see lib/rcservo.h alone, and all of this lies in kelvra::detail so that no name here can meet
// one of theirs at link time. The state is written by the library; tests may set it up directly
// and put it back with rcservo_reset_state().
#pragma once

#include <array>
#include <cstdint>

#include "lib/rcservo.h"

namespace kelvra::detail {

// ---- State ----------------------------------------------------------------------------------

// Channel parameters: never reset by closing, kept across closing and reopening.
extern std::array<SVPARAM_t, 32> RCSERVO_svParams;

// Lifecycle and operating mode. Used: the channels opened (mask cut to the board); valid: the
// channels the play engine sends to (a play entry drops those it could not read or that are not
// configured). The GPIO data and direction bits of the used pins are saved at opening and put
// back at closing.
extern bool RCSERVO_inUse;
extern uint32_t RCSERVO_usedChannels;
extern uint32_t RCSERVO_validChannels;
extern int32_t RCSERVO_operationMode;  // RCSERVO_MODE_*
extern std::array<uint8_t, 4> RCSERVO_oldGPIO;
extern std::array<uint8_t, 4> RCSERVO_oldGPIODIR;

// Feedback reading: set by rcservo_EnableMPOS, cleared while a mask of channels is read.
extern bool RCSERVO_ReadPOS_MPOS;

// Play engine: the pose being moved from (last), to (cur) and the pose last sent (mid); the
// motion's start, end and next frame times and the time a pause began, in ms of timer_nowtime();
// the frame interval in ms.
extern std::array<uint32_t, 32> RCSERVO_curaction;
extern std::array<uint32_t, 32> RCSERVO_lastaction;
extern std::array<uint32_t, 32> RCSERVO_midaction;
extern uint32_t RCSERVO_curaction_starttime;
extern uint32_t RCSERVO_curaction_endtime;
extern uint32_t RCSERVO_curaction_nexttime;
extern uint32_t RCSERVO_pausedtime;
extern int32_t RCSERVO_playState;  // RCSERVO_ACTION_*
extern uint32_t RCSERVO_playInterval;

// Motion profiles: how the current move computes its widths (RCSERVO_MOTION_*), the ramp
// fraction of a ramped linear move, and per channel the start and end speeds of a flowing move
// (us per whole move, the Hermite tangents). A flowing move that reaches its end hands its end
// speed (us/ms) on to the next flowing move; anything else starts at rest.
enum : int32_t {
    RCSERVO_MOTION_LINEAR = 0,  // interpolate
    RCSERVO_MOTION_SMOOTH = 1,  // minimum jerk
    RCSERVO_MOTION_FLOW = 2,    // cubic Hermite per channel
    RCSERVO_MOTION_RAMP = 3,    // linear with constant-acceleration ramps
};
extern int32_t RCSERVO_motion;
extern double RCSERVO_ramp;
extern std::array<double, 32> RCSERVO_flowStart;
extern std::array<double, 32> RCSERVO_flowEnd;
extern std::array<double, 32> RCSERVO_carrySpeed;
extern bool RCSERVO_carry;
// What a flowing move that flows on planned for the next: its pose as given (0 keeps a width),
// its requested time (after the playback speed) and the longest time it may take, which keeps the
// carried speed from overshooting. A move that ended at its end time without sending its target
// (the next flowing move takes the curve on from that time) leaves RCSERVO_flowPending set.
extern std::array<uint32_t, 32> RCSERVO_carryNext;
extern uint32_t RCSERVO_carryDuration;
extern uint32_t RCSERVO_carryTime;
extern bool RCSERVO_flowPending;
// The segment after a flowing move that flows on, as the next move will plan it: its tangents
// (us per segment) and time (ms). An update that comes after the move's end takes its widths there.
extern std::array<double, 32> RCSERVO_flowAfterStart;
extern std::array<double, 32> RCSERVO_flowAfterEnd;
extern uint32_t RCSERVO_flowAfterTime;
// Limits per channel (us/s, us/s^2; 0: none) and the playback speed in percent.
extern std::array<uint32_t, 32> RCSERVO_maxSpeed;
extern std::array<uint32_t, 32> RCSERVO_maxAccel;
// The width range per channel that every pose sent keeps to (us; both 0: none).
extern std::array<uint32_t, 32> RCSERVO_rangeLow;
extern std::array<uint32_t, 32> RCSERVO_rangeHigh;
extern int32_t RCSERVO_playSpeed;

// Mixed playing: the time of the last refresh of the held pose, once set.
extern uint32_t RCSERVO_mixLasttime;
extern bool RCSERVO_mixLasttimeUsed;

// The period (ns) the library last programmed on each channel; it bounds the waits on it.
extern std::array<uint64_t, 32> RCSERVO_periodNs;

// Puts every variable above back to its value at program start: an unconfigured channel table,
// the library closed, capture mode, no motion, 40 frames per second. Only for tests; it touches
// no register, so the board must be reset along with it.
void rcservo_reset_state();

// ---- The servo header's pins in the GPIO ports ------------------------------------------------
// Pins 8i..8i+7 (channels of the same numbers) are bits 0..7 of GPIO port i; ports 0..2 sit at
// 0x78..0x7A, the port of pins 24..31 at 0x7C. A direction bit of 1 makes the pin an output.

// Whether a channel mask holds the channel.
inline constexpr bool bit(uint32_t mask, int32_t channel) { return (mask & (1u << channel)) != 0; }

inline constexpr int32_t GPIO_PINS_PER_PORT = 8;
inline constexpr int32_t GPIO_HIGH_PORT = 3;  // index of the port of pins 24..31

inline constexpr std::array<uint16_t, 4> GPIO_port{0x78, 0x79, 0x7A, 0x7C};
inline constexpr std::array<uint16_t, 4> GPIO_dirPort{0x98, 0x99, 0x9A, 0x9C};

// ---- Time units of the waits and of the feedback timing --------------------------------------
// fbSampleUnit counts tenths of a microsecond, as do the ticks of the 10 MHz base clock; a tick of
// the 50 MHz clock is 20 ns, five to a tenth.

inline constexpr uint32_t TENTHS_PER_US = 10;
inline constexpr uint32_t TICKS_50MHZ_PER_TENTH = 5;
inline constexpr uint64_t NS_PER_US = 1000;
inline constexpr uint64_t NS_PER_TENTH = 100;
inline constexpr uint64_t NS_PER_TICK_50MHZ = 20;
// The most samples one denoised reading takes (the setter's upper bound for dnSamples).
inline constexpr uint32_t RCSERVO_MAX_DN_SAMPLES = 100;
// A line time is timed by one period of (time + 2 us) with a 1 us high phase.
inline constexpr uint32_t LINE_WAIT_EXTRA_US = 2;

// ---- Helpers shared by the library's source files -------------------------------------------

// The channels the board has (bit n for channel n); 0 while the PWM driver is closed.
uint32_t rcservo_board_mask();

// Ends the continuous pulses of every valid channel on a period boundary: each finishes its
// current period and stops; returns once all have stopped (or a limit ran out). The caller may
// then reprogram the channels without a torn pulse.
void stop_playmode_pulses();
// Sends each valid channel its width as continuous pulses of the channel's period; a width
// outside the channel's range that is none of its command pulses is skipped with a warning.
// In play mode the running pulses are first stopped on a period boundary; the ...2 form does not
// stop them (its caller has).
void set_playmode_pulses(const uint32_t widths[32]);
void set_playmode_pulses2(const uint32_t widths[32]);
// The width `elapsed` ms into a move of `total` ms from a to b; b when total is 0.
uint32_t interpolate(uint32_t a, uint32_t b, uint32_t total, uint32_t elapsed);
// Fills RCSERVO_midaction for the valid channels with the current move's pose `elapsed` ms into
// its `total` ms, along the move's profile (elapsed < total; past the end only for a flowing move
// that flows on, whose curve goes on toward the next frame).
void compute_midaction(uint32_t total, uint32_t elapsed);
// Whether a move (widths as given, time after the playback speed) is the one the flowing move
// before planned to flow on into, so that it takes on that move's end speeds.
bool flows_on(const uint32_t widths[32], uint32_t requested, const RCSERVO_MOVE_t& move);
// Chooses how the move from RCSERVO_lastaction to RCSERVO_curaction goes (RCSERVO_motion and its
// shape) and returns its time in ms: `requested`, stretched to the shortest time within every
// channel's limits. A flowing move that is `carried` starts with the end speeds of the one
// before. Fills timing when not null. `report`: a next time cut by the playback speed is reported.
uint32_t plan_move(const RCSERVO_MOVE_t& move, uint32_t requested, bool carried, RCSERVO_TIMING_t* timing, bool report);
// rcservo_ScaleTime, the cut of a time beyond 32 bits reported only when `report` is set.
uint32_t scale_time(uint32_t ms, bool report);

// The engine's move and update, shared by rcservo_SetMove and rcservo_PlayAction and by the
// preview (rcservo_PreviewMoves), which runs them on a clock of its own.
// A move planned by begin_move, not yet placed on the clock: its time (ms) and whether it goes on
// along the curve of the flowing move before, from that move's end time previousEnd.
struct PlannedMove {
    uint32_t time;
    bool continued;
    uint32_t previousEnd;
};
// The planning part of rcservo_SetMove on the engine's state: the poses ranged (reported when
// `report`), the time scaled by the playback speed, the move taken on from the flowing move before
// when it flows on, the target set and the profile planned (plan_move).
PlannedMove begin_move(const uint32_t given[32], uint32_t duration, const RCSERVO_MOVE_t* move,
                       RCSERVO_TIMING_t* timing, bool report);
// Starts a planned move at `now` (ms of the engine's clock), or at the end of the move before when
// it goes on from there and that end is less than its time ago.
void place_move(const PlannedMove& planned, uint32_t now);
// What an update of rcservo_PlayAction sends: nothing, a pose (stopping the pulses first), or a
// pose after stop() stopped them.
enum class UpdateSend { nothing, pose, pose_after_stop };
// The update of the move playing `elapsed` ms into it, by rcservo_PlayAction's rules: the end of
// the move (its target, or nothing for a flowing move that flows on), or at a frame time the
// pose along the profile; the pose to send is left in RCSERVO_midaction, the state and the next
// frame time moved on. Before a frame time's pose, stop(context, elapsed) ends the running pulses
// and gives the elapsed time once they have ended.
UpdateSend update_move(uint32_t elapsed, uint32_t (*stop)(void* context, uint32_t elapsed), void* context);
// Applies a mix to a pose: a RCSERVO_MIXCMDn value replaces the width by command pulse n; any
// other value is added to a width inside the channel's range, clamped to that range.
void add_mixwidth(uint32_t widths[32], const int32_t mix[32]);
// A width of a pose brought into the channel's range (rcservo_SetRange); 0 (no width) and the
// channel's command pulses stay as they are. A width it changes is reported (once per move) when
// `report` is set.
uint32_t ranged_width(int32_t ch, uint32_t width, bool report);

// One measurement of the reply width (us), resetting the line fast or normally afterwards;
// RCSERVO_NOPOS on failure. No checks of channel, mode or command.
uint32_t rcservo_ReadPosition_fast(int32_t channel, int32_t command);
uint32_t rcservo_ReadPosition_normal(int32_t channel, int32_t command);
// Reads the pose of the used feedback channels with their play-mode command; sets the valid mask
// to the used channels less those that could not be read (their width is 0).
void rcservo_ReadPositions_PlayMode(uint32_t widths[32]);
void InsertionSort(uint32_t* values, int32_t count);

// The pieces both feedback readings share. The budgets of one measurement, in sample periods:
// the time allowed for the reply to begin once the line is released, and for it to end once it
// has begun.
uint32_t rcservo_start_budget(const SVPARAM_t& p);
uint32_t rcservo_width_budget(const SVPARAM_t& p);
// A measured width clamped to the channel's range.
uint32_t rcservo_clamp_width(const SVPARAM_t& p, uint32_t width);
// The checks of a public reading of channels in the current mode with the command; false (with
// the warning naming `operation`) when it may not go ahead.
bool rcservo_reading_mode_ok(int32_t command, const char* operation);
// The channels of a mask that a reading of many channels reads: used, of the feedback kind.
uint32_t rcservo_feedback_channels(uint32_t mask);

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
// The limit of a wait expected to take expected_ns: twice that, plus 1 ms.
uint64_t rcservo_wait_limit_ns(uint64_t expected_ns);

// Pulse shapes: the pwm_SetPulse family, remembering each channel's period for the limits.
bool rcservo_set_pulse(int32_t channel, uint32_t period, uint32_t duty);
bool rcservo_set_pulse_50mhz(int32_t channel, uint32_t period, uint32_t duty);
bool rcservo_set_pulse_10mhz(int32_t channel, uint32_t period, uint32_t duty);
// The limit of a wait for the channel's generator to finish its current period.
uint64_t rcservo_period_limit_ns(int32_t channel);
// Waits until the channel's pulse count reads 0; false (and a warning) when the limit runs out.
bool rcservo_wait_count0(int32_t channel, const char* operation);
// Waits until the FLAG bits of `running` are all set, the channels having been cut to their
// current periods, within limit_ns; false (and a warning per late channel) when it runs out. It
// sleeps until shortly before the periods can end when the channels were sent by the play engine
// right after such a wait: rcservo_periods_started tells it, after each send of play pulses,
// whether a wait for the end of the periods before came right before (after_stop).
bool rcservo_wait_periods_end(uint32_t running, uint64_t limit_ns, const char* operation);
void rcservo_periods_started(bool after_stop);
// The tick by which a stop of the valid channels' pulses must begin to end them with the period
// that is running at tick `due`; `due` itself when that is later or unknown.
uint64_t rcservo_stop_tick(uint64_t due);

}  // namespace kelvra::detail
