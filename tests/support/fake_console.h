// A console for the tests: the bytes a test queues are what kbhit()/getch() deliver.
#pragma once

#include <vector>

void fake_console_set(const std::vector<int>& bytes);
int fake_console_left();     // bytes not read yet
int fake_console_overrun();  // reads past the queued bytes (each answered with Esc)
