// What the board core tells the trace: a fresh start and every edge of a pin's resolved line;
// and the servo report: a fresh start.
#pragma once

#include <array>
#include <cstdint>

#include "sim/sim.h"

void simtrace_restart(uint64_t t_ns, const std::array<bool, SIM_PINS>& levels);
void simtrace_edge(int pin, uint64_t t_ns, bool level);
void simreport_restart(uint64_t t_ns);
