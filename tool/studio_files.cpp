// The studio's requests that change the demo's files: a new frame from the pose read, an
// action's new steps. Each file is saved whole, with a backup, and the demo is loaded again.
// Their fields are checked already (studio_protocol.cpp); the steps one by one here.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "console/userio.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "motion/errcode.h"
#include "motion/fileio.h"
#include "tool/file_save.h"
#include "tool/modes.h"
#include "tool/sound.h"
#include "tool/studio.h"
#include "tool/studio_edit.h"
#include "tool/studio_net.h"
#include "tool/studio_protocol.h"

namespace {

constexpr int64_t STEP_TIME_MAX_MS = INT32_MAX;
constexpr size_t SOUND_NAME_MAX = 200;

// The files the definition names under [Files] for an item ("frame", "act"), with their paths.
std::vector<std::string> named_files(const char* item) {
    std::vector<std::string> paths;
    bool inFiles = false;
    def_ReadItems(DefName, ERR_DEF_OPEN, [&](INI_ITEM_t& line) -> int32_t {
        if (line.type == INI_GROUP)
            inFiles = ini_IsGroup(&line, "Files") != 0;
        else if (inFiles && line.type == INI_ITEM && ini_IsItem(&line, item))
            if (const char* path = GetPath(line.value)) paths.emplace_back(path);
        return 0;
    });
    return paths;
}

// The message the loader shows for a code, without its line ends.
std::string load_message(int32_t code) {
    std::string message = errcode_Message(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

bool same_channels(const DEF_t& a, const DEF_t& b) {
    if (a.usedPins != b.usedPins || a.boardVer != b.boardVer) return false;
    for (int c = 0; c < DEF_CHANNELS; c++)
        if (a.ch[c].pin != b.ch[c].pin || a.ch[c].mode != b.ch[c].mode) return false;
    return true;
}

// Loads the directory again after a change of its files; the definition in use is replaced only
// when the new one loads and drives the same servos. No step may be in use.
bool reload(Studio& st, std::string* error) {
    DEF_t fresh;
    const int32_t code = tool_LoadDemo(&fresh, st.directory.c_str());
    if (code != 0) {
        *error = load_message(code);
        tool_FreeDEF(&fresh);
        return false;
    }
    if (!same_channels(fresh, st.def)) {
        *error = "the definition's channels changed: start the studio again";
        tool_FreeDEF(&fresh);
        return false;
    }
    // The sounds the steps name are decoded now, so that a sound first named in the editor plays;
    // when one cannot be, the old ones are decoded again.
    const int32_t soundCode = sound_load(&fresh);
    if (soundCode != 0) {
        *error = load_message(soundCode);
        tool_FreeDEF(&fresh);
        sound_load(&st.def);
        return false;
    }
    tool_FreeDEF(&st.def);
    st.def = fresh;
    set_limits(&st.def);
    studio_net_broadcast(hello(st));
    return true;
}

// Replaces the text of one of the demo's files by `after` and loads the demo again. A failed
// write leaves the file as it was; a load that fails puts `before` back. Only a save that loads
// keeps `before` as the file's newest backup. The reply, with `what` on the console on success.
json save_and_reload(Studio& st, const std::string& path, const std::string& before, const std::string& after,
                     const std::string& what) {
    std::string reason;
    if (!file_replace(path, after, &reason)) return reply(false, "cannot write " + path + ": " + reason);
    std::string error;
    if (!reload(st, &error)) {
        if (!file_replace(path, before, &reason)) {
            showerror("ERROR: cannot put back the old %s: %s\n", path.c_str(), reason.c_str());
            error += " (and the old file could not be put back: " + reason + ")";
        }
        return reply(false, error);
    }
    showmsg("%s\n", what.c_str());
    if (!file_keep_backup(path, before, &reason)) {
        showerror("WARNING: %s saved, but no backup of the old one was made: %s\n", path.c_str(), reason.c_str());
        return reply(true, {}, {{"warning", "saved, but no backup of the old file was made: " + reason}});
    }
    return reply(true);
}

bool sound_name_ok(const std::string& name) {
    if (name.empty() || name.size() > SOUND_NAME_MAX || name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ';') return false;
    return true;
}

// A file the speaker may play, by its name's extension: WAV, FLAC or Ogg.
bool sound_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "wav" || extension == "flac" || extension == "ogg" || extension == "oga";
}

// The sounds named by `steps` must be among `sounds` (sorted).
bool steps_from(const json& list, const std::vector<std::string>& sounds, std::vector<ActionStep>* steps,
                std::string* error) {
    for (const json& item : list) {
        const std::string at = "step " + std::to_string(steps->size() + 1) + ": ";
        if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
            *error = at + "no type";
            return false;
        }
        const std::string type = item["type"].get<std::string>();
        ActionStep step{};
        if (type == "move") {
            step.type = ACT_MOVETOFRAME;
            if (!item.contains("frame") || !studio_integer_in(item["frame"], 0, INT32_MAX)) {
                *error = at + "frame: not a frame number";
                return false;
            }
            step.frame = item["frame"].get<int32_t>();
            if (item.contains("profile")) {
                const json& word = item["profile"];
                for (int32_t p = 0; p < static_cast<int32_t>(std::size(MOTION_WORDS)); p++)
                    if (word.is_string() && word.get<std::string>() == MOTION_WORDS[p]) step.profile = p;
                if (step.profile == -1) {
                    *error = at + "profile: not linear, smooth or flow";
                    return false;
                }
            }
        } else if (type == "pause") {
            step.type = ACT_PAUSE;
        } else if (type == "sound") {
            step.type = ACT_PLAYSND;
            if (!item.contains("file") || !item["file"].is_string() ||
                !sound_name_ok(item["file"].get<std::string>())) {
                *error = at + "file: not a sound file name";
                return false;
            }
            step.sound = item["file"].get<std::string>();
            if (!std::binary_search(sounds.begin(), sounds.end(), step.sound)) {
                *error = at + "file: not one of the demo's sound files";
                return false;
            }
        } else {
            *error = at + "type: not move, pause or sound";
            return false;
        }
        if (step.type != ACT_PLAYSND) {
            if (!item.contains("time") || !studio_integer_in(item["time"], 0, STEP_TIME_MAX_MS)) {
                *error = at + "time: not 0.." + std::to_string(STEP_TIME_MAX_MS) + " ms";
                return false;
            }
            step.time = item["time"].get<int32_t>();
        }
        steps->push_back(step);
    }
    return true;
}

// The first frame number after every frame of the demo; -1 when none is left.
int32_t next_frame_number(const DEF_t& def) {
    int32_t number = 0;
    for (int i = 0; i < def.frmCount; i++) number = std::max(number, def.frmPool[i].number + 1);
    return number;
}

// Replaces the text of the frame file at path by edit(before) and loads the demo again; edit
// gives false (and the reply) when the file cannot take the change. `doing` names the change in
// the reply when the file cannot be opened ("add to").
template <typename Edit>
json change_frame_file(Studio& st, const std::string& path, const char* doing, const Edit& edit,
                       const std::string& what) {
    // Held as every writer of frame files holds it, so that no capture writes it meanwhile.
    bool created = false;
    FRAMEFILE_ERROR why = FRAMEFILE_ERROR::NONE;
    FILE* lock = fileio_OpenFrameFile(path.c_str(), &created, &why);
    if (lock == nullptr)
        return reply(false, std::string("cannot ") + doing + " " + path + ": " + fileio_FrameFileReason(why, errno));
    std::string before;
    std::string after;
    json answer;
    if (!text_file_read(path, &before))
        answer = reply(false, "cannot read " + path + ": " + strerror(errno));
    else if (edit(before, &after, &answer))
        answer = save_and_reload(st, path, before, after, what);
    if (created && !answer["ok"].get<bool>()) unlink(path.c_str());
    fclose(lock);
    return answer;
}

// Adds frame blocks at the end of the frame file at path and loads the demo again.
json add_frames(Studio& st, const std::string& path, const std::string& blocks, const std::string& what) {
    const auto add = [&](const std::string& before, std::string* after, json*) {
        *after = frame_added_text(before, blocks);
        return true;
    };
    return change_frame_file(st, path, "add to", add, what);
}

}  // namespace

std::vector<std::string> sound_choices(const Studio& st) {
    std::set<std::string> names;
    if (DIR* folder = opendir(st.directory.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            struct stat info {};
            if (!sound_extension(name) || !sound_name_ok(name)) continue;
            if (stat((st.directory + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.insert(name);
        }
        closedir(folder);
    }
    for (int i = 0; i < st.def.actCount; i++)
        if (st.def.actPool[i].type == ACT_PLAYSND) names.insert(st.def.actPool[i].sound);
    return {names.begin(), names.end()};
}

json on_add_frame(Studio& st, const json& request) {
    if (!st.haveReading) return reply(false, "read a pose first");
    const std::vector<std::string> files = named_files("frame");
    if (files.empty()) return reply(false, "the definition names no frame file");
    const int32_t number = next_frame_number(st.def);
    if (number < 0) return reply(false, "no frame number is left");
    // Channels the page asks to leave unchanged when the frame plays (written 0).
    uint32_t keep = 0;
    for (const json& channel : request.value("keep", json::array())) keep |= 1u << channel.get<int>();
    // The file holds widths by channel, before the channel's offset. A servo that did not answer
    // is no pose: the frame is refused unless the page keeps that channel unchanged.
    uint32_t values[32] = {};
    std::string missing;
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const _CH_t& entry = st.def.ch[c];
        if (entry.pin == -1 || (keep & (1u << c)) != 0) continue;
        const uint32_t read = st.reading[entry.pin];
        if (read == RCSERVO_NOPOS)
            missing += (missing.empty() ? "" : ", ") + channel_label(st.def, c) + " (S" +
                       std::to_string(entry.pin + 1) + ")";
        else
            values[c] = stored_width(entry, read);
    }
    if (!missing.empty())
        return reply(false,
                     "the servo of " + missing + " was not read: read the pose again, or keep that channel unchanged");
    end_motion(st);
    json answer = add_frames(st, files.front(), tool_FrameText(values, number),
                             "[Frame " + std::to_string(number) + "] added to " + files.front());
    if (answer["ok"].get<bool>()) answer["frame"] = number;
    return answer;
}

json on_save_frame(Studio& st, const json& request) {
    const auto number = request["frame"].get<int32_t>();
    if (map_FindFRMNode(st.def.frmTable, number, st.def.frmHashSize) == nullptr)
        return reply(false, "frame: no frame " + std::to_string(number));
    // The widths come as sent; the file holds them before the channel's offset.
    uint32_t channels = 0;
    uint32_t values[DEF_CHANNELS] = {};
    for (const auto& [key, width] : request["widths"].items()) {
        const int c = std::stoi(key);
        channels |= 1u << c;
        values[c] = stored_width(st.def.ch[c], width.get<uint32_t>());
    }
    const std::string group = "[Frame " + std::to_string(number) + "]";
    for (const std::string& path : named_files("frame")) {
        std::string text;
        if (!text_file_read(path, &text) || !frame_edited_text(text, number, channels, values, &text)) continue;
        end_motion(st);
        const auto edit = [&](const std::string& before, std::string* after, json* answer) {
            if (frame_edited_text(before, number, channels, values, after)) return true;
            std::string gone = path;
            gone.append(" no longer holds ").append(group);
            *answer = reply(false, gone);
            return false;
        };
        std::string saved = group;
        saved.append(" saved to ").append(path);
        return change_frame_file(st, path, "write", edit, saved);
    }
    return reply(false, "no frame file holds " + group);
}

json on_save_action(Studio& st, const json& request) {
    const auto number = request["action"].get<int32_t>();
    const _ACT_NODE* nodes = tool_FindACTNode(st.def.actTable, number, st.def.actHashSize);
    if (nodes == nullptr) return reply(false, "action: no action " + std::to_string(number));
    std::vector<ActionStep> steps;
    std::string error;
    if (!steps_from(request["steps"], sound_choices(st), &steps, &error)) return reply(false, error);

    for (const std::string& path : named_files("act")) {
        std::string before;
        if (!text_file_read(path, &before)) continue;
        std::string after;
        if (!action_edited_text(before, static_cast<int32_t>(number), steps, nodes, &after)) continue;
        end_motion(st);
        return save_and_reload(st, path, before, after, "[Action " + std::to_string(number) + "] saved to " + path);
    }
    return reply(false, "no action file holds [Action " + std::to_string(number) + "]");
}

json on_mirror_action(Studio& st, const json& request) {
    const auto number = request["action"].get<int32_t>();
    const _ACT_NODE* nodes = tool_FindACTNode(st.def.actTable, number, st.def.actHashSize);
    if (nodes == nullptr) return reply(false, "action: no action " + std::to_string(number));
    int32_t frame = 0;
    int32_t action = 0;
    next_numbers(st.def, &frame, &action);
    // Each frame the action moves to, mirrored once as a new frame: widths as sent (the frame's
    // with the channel's offset), mirrored, then written back before the offset.
    std::vector<std::pair<int32_t, int32_t>> renamed;  // old frame, new frame
    std::vector<ActionStep> steps;
    std::string blocks;
    for (const _ACT_NODE* node = nodes; node->type != ACT_HEADER; node++) {
        ActionStep step{node->type, node->frame, node->time, node->profile, node->sound != nullptr ? node->sound : ""};
        if (node->type == ACT_MOVETOFRAME) {
            auto seen = std::find_if(renamed.begin(), renamed.end(), [&](const auto& r) { return r.first == node->frame; });
            if (seen == renamed.end()) {
                if (frame < 0 || action < 0) return reply(false, "no frame or action number is left");
                uint32_t pose[DEF_CHANNELS] = {};
                for (int c = 0; c < DEF_CHANNELS; c++)
                    if (st.def.ch[c].pin != -1) pose[c] = node->frameWidth[st.def.ch[c].pin];
                def_MirrorPose(&st.def, pose, pose);
                for (int c = 0; c < DEF_CHANNELS; c++) pose[c] = stored_width(st.def.ch[c], pose[c]);
                blocks += tool_FrameText(pose, frame);
                seen = renamed.insert(renamed.end(), {node->frame, frame++});
            }
            step.frame = seen->second;
        }
        steps.push_back(step);
    }
    json frames = json::array();
    for (const auto& r : renamed) frames.push_back(r.second);
    return add_frames_and_action(
        st, blocks, action, steps, frames,
        "[Action " + std::to_string(number) + "] mirrored as [Action " + std::to_string(action) + "]");
}

void next_numbers(const DEF_t& def, int32_t* frame, int32_t* action) {
    *frame = next_frame_number(def);
    *action = 0;
    for (int i = 0; i < def.actCount; i++) *action = std::max(*action, def.actPool[i].number + 1);
}

json add_frames_and_action(Studio& st, const std::string& blocks, int32_t action, const std::vector<ActionStep>& steps,
                           const json& frames, const std::string& what) {
    const std::vector<std::string> frameFiles = named_files("frame");
    const std::vector<std::string> actionFiles = named_files("act");
    if (frameFiles.empty() || actionFiles.empty()) return reply(false, "the definition names no frame or action file");
    end_motion(st);
    if (!blocks.empty()) {
        json added = add_frames(st, frameFiles.front(), blocks, what + ": its frames added to " + frameFiles.front());
        if (!added["ok"].get<bool>()) return added;
    }
    const std::string& path = actionFiles.front();
    std::string before;
    if (!text_file_read(path, &before)) return reply(false, "cannot read " + path + ": " + strerror(errno));
    json answer = save_and_reload(st, path, before, action_added_text(before, action, steps), what + " in " + path);
    if (answer["ok"].get<bool>()) {
        answer["action"] = action;
        answer["frames"] = frames;
    }
    return answer;
}
