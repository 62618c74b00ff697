// The three modes of the tool and the pieces they share. Each mode runs to its end, releases
// what it opened and returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "motion/parse.h"
#include "tool/options.h"

void mode_captureframes(_PLAY* play);
void mode_replayframes(_PLAY* play);
void mode_playdemo(char* directory, uint32_t idleTime);
// The studio: the demo directory served as a web page on `listen` ("ADDR:PORT").
void mode_studio(char* directory, uint32_t idleTime, const char* listen);

// ---- Servo library set-up ----
// Opens the servo library for the used entries of ch (pin -1: unused), the pin mask and a ZKVer
// row, printing one progress line per step; true when the library is open.
bool init_rcservo(const _CH_t ch[DEF_CHANNELS], uint32_t mask, int32_t boardVerRow);
void close_rcservo();
// With the library open: names on the console, on standard error and in the log every width of
// the loaded frames (in pin order) that the servo of its pin cannot take; a move through such a
// width leaves the servo without pulses while the width is out of its range.
void check_frame_widths(const DEF_t* def);
// The same for the pose of one frame as a move to it starts, on standard error and in the log.
void report_frame_widths(const _CH_t ch[DEF_CHANNELS], const uint32_t widths[DEF_CHANNELS], int32_t frame);
// Once play mode has begun from the positions read: calls report(pin) for each used pin of ch
// (pin -1: unused) whose servo did not answer, in channel order; such a servo gets no pulses.
void for_each_unread(const _CH_t ch[DEF_CHANNELS], void (*report)(int pin));

// ---- Capture ----
// Channel entries of capture and replay: every selected channel i drives pin i.
bool tool_InitCapture(_CH_t ch[DEF_CHANNELS], uint32_t channels, int32_t servoMode);
// Appends one "[Frame n]" block of 32 channel lines; false when it could not be written.
bool writefile_frame(FILE* file, const uint32_t values[DEF_CHANNELS], int32_t number);
// One "[Frame n]" block of 32 channel lines as writefile_frame writes it.
std::string tool_FrameText(const uint32_t values[DEF_CHANNELS], int32_t number);
// Reads the current positions of every pin the definition uses (indexed by pin; others 0).
void captureinitfrm(const DEF_t* def, uint32_t values[DEF_CHANNELS]);

// ---- Demo ----
bool tool_InitDemo(DEF_t* def, const char* directory);
void init_play(const DEF_t* def, const _ACT_NODE* firstStep);
bool FindHomeFRM(const DEF_t* def, const _ACT_NODE* firstStep, uint32_t out[DEF_CHANNELS]);
// Display name of a command key; a one-character name lives in a buffer the next call reuses.
const char* cmdtostr(unsigned key);
