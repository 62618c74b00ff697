// What the board core tells the trace: a fresh start and every edge of a pin's resolved line;
// and the servo report: a fresh start.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "sim/sim.h"

void simtrace_restart(uint64_t t_ns, const std::array<bool, SIM_PINS>& levels);
void simtrace_edge(int pin, uint64_t t_ns, bool level);
void simreport_restart(uint64_t t_ns);
// The speaker's marks: a stretch of sound heard from t_ns (on) or no more (off); whether marks are
// recorded at all.
void simtrace_sound(uint64_t t_ns, bool on);
void simtrace_marks(bool on);
// The report's list of the sounds played, times from base_ns; nothing when none was.
void simspeaker_write_report(FILE* f, uint64_t base_ns);
