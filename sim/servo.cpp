// Servo models of the virtual board. This first version has no servo on any pin: nothing is
// driven onto a line and nothing answers a command pulse.
#include "sim/servo_hooks.h"

void simservo_line(int, uint64_t, bool) {}
uint64_t simservo_next_event(int) { return UINT64_MAX; }
void simservo_fire(int, uint64_t) {}
bool simservo_drives_high(int) { return false; }
void simservo_reset() {}
bool simservo_option(const char*) { return false; }
