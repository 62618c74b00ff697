// The studio's action editor on disk: the steps of one action written back into the text of its
// action file, every line it does not change kept as it was, and whole files read and written so
// that a failed write leaves the old file.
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

// A whole file as text; false when it cannot be read.
bool text_file_read(const std::string& path, std::string* text);
// Writes a whole file, synced, under a temporary name first and then renamed over `path`, so
// the file is either the old one or the new one, never a part. False with errno on a failure.
bool text_file_write(const std::string& path, const std::string& text);
