// The border between the virtual board's core (clock, chip, PWM controller, GPIO, trace) and its
// servo models. The core resolves every pin's line and runs the events of all devices in time
// order; the servo models only see their line and drive it while they reply.
//
// Implemented by the servo models (servo.cpp), called by the core:
#pragma once

#include <cstdint>
#include <string>

#include "sim/servo_config.h"

// The resolved level of pin's line changed at virtual time t_ns (nanoseconds). Called for every
// edge, in time order, whoever drives the line (a servo also sees the edges of its own reply).
void simservo_line(int pin, uint64_t t_ns, bool level);

// The earliest virtual time at which the servo on pin changes what it drives onto the line, or
// UINT64_MAX when nothing is pending. The core calls simservo_fire(pin, t) when that time comes.
uint64_t simservo_next_event(int pin);
void simservo_fire(int pin, uint64_t t_ns);

// Puts every servo back in its start state (called when the virtual board is reset).
void simservo_reset();

// Offers one command-line option of kelvra-sim (an argument beginning with "--sim-") to the
// servo models; returns true when they took it. When it is theirs but cannot be taken, *error says
// why: what the option takes, or more where there is more to say (a file that cannot be read). For
// a word that is no servo option, *error is left as it was.
bool simservo_option(const char* arg, std::string* error);
// The lines of the help text that describe those options, the servo types and the faults.
std::string simservo_options_help();

// Whether the servo on pin pulls the line high now. It matters only while the board releases the
// line (the pin is a GPIO input); otherwise the board's driver wins and the reply is lost.
bool simservo_drives_high(int pin);

// Called by the servo models, implemented by the core:

// Records a servo's position (microseconds of equivalent pulse width) in the trace.
void simtrace_position(int pin, uint64_t t_ns, uint32_t position_us);

// A valid pulse of width_us that rose at rise_ns ended on pin (now) while the servo, of the given
// type, stood at position_us: one sample of the servo report.
void simreport_pulse(int pin, uint64_t rise_ns, uint32_t width_us, uint32_t position_us, const SimServoType& type);

// Whether the board currently drives pin's line (PWM function, or GPIO output).
bool simboard_drives(int pin);

// Tells the core that the servo on pin changed what it drives or when it next acts, outside
// simservo_line and simservo_fire (for example after an option or a scripted hand move).
void simboard_servo_changed(int pin);
