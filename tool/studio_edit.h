// The studio's editor of the motion files' text: the steps of one action written back into the
// text of its action file, every line it does not change kept as it was, and a frame added to the
// text of a frame file. The files are read and saved through tool/file_save.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "motion/parse.h"

// A step of an action as the page edits it.
struct ActionStep {
    int32_t type;          // ACT_MOVETOFRAME, ACT_PAUSE or ACT_PLAYSND
    int32_t frame = -1;
    int32_t time = -1;
    int32_t profile = -1;  // MOTION_*, or -1: none named
    std::string sound;
};

// The action file `old` with the steps of [Action `action`] replaced by `steps`. Every other line
// stays as it was; in the action's group each step line that keeps its step (as `nodes`, the
// steps loaded up to the next ACT_HEADER, say) stays as it was, a changed one is written anew
// (keeping its comment), a removed one goes, and new steps follow the last one. False when the
// file has no such group.
bool action_edited_text(const std::string& old, int32_t action, const std::vector<ActionStep>& steps,
                        const _ACT_NODE* nodes, std::string* text);

// The action file `old` with [Action `action`] and its steps added at its end, after a blank line.
std::string action_added_text(const std::string& old, int32_t action, const std::vector<ActionStep>& steps);

// The frame file `old` with the widths of the channels in `channels` (bit c for channel c) of
// [Frame `frame`] replaced by values[c]: each channel's line keeps its name and comment, a
// channel the frame has no line for gets one after its last. Every other line stays as it was.
// False when the file has no such group.
bool frame_edited_text(const std::string& old, int32_t frame, uint32_t channels, const uint32_t values[DEF_CHANNELS],
                       std::string* text);

// The frame file `old` with frame blocks (as capture writes them) added at its end, after a line
// break where the file's last line has none.
std::string frame_added_text(const std::string& old, const std::string& block);
