// Studio mode: a demo directory served as a web page. The page shows every channel live, moves
// servos with sliders, releases them all with its stop button, reads and stores poses, plays the
// demo's actions and commands and edits an action's steps. The console keys work as in the demo.
//
// The mode's loop owns the board: it waits for the first of a key, something the pages ask (the
// network runs on a thread of its own) and the engine's next send; answers the pages for a bounded
// time whatever the clients send; and pumps the play engine as the demo's loop does.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/const.h"
#include "console/userio.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "motion/errcode.h"
#include "motion/fileio.h"
#include "motion/parse.h"
#include "platform/platform.h"
#include "tool/demo_loop.h"
#include "tool/file_save.h"
#include "tool/modes.h"
#include "tool/studio_edit.h"
#include "tool/studio_net.h"

namespace {

using json = nlohmann::json;

constexpr uint32_t SLIDER_US_PER_MS = 2;      // a slider's servo travels 1000 us in half a second
constexpr uint32_t SLIDER_MIN_MS = 20;
constexpr int64_t FRAME_TIME_MAX_MS = 60000;  // a move to a stored frame
constexpr int64_t STEP_TIME_MAX_MS = INT32_MAX;
constexpr size_t STEPS_MAX = 1000;
constexpr size_t SOUND_NAME_MAX = 200;

struct Studio {
    DEF_t def;
    std::string directory;
    DemoRun run;
    bool moving = false;   // a slider's or a frame's move outside any action
    uint32_t target[32] = {};  // by pin: where that move goes (0: the pin is not moved by it)
    uint32_t moveEnd = 0;      // when it ends (timer_nowtime)
    int pendingKey = 0;    // a steering key the page pressed, taken on the next pass
    bool haveReading = false;
    uint32_t readTime = 0;      // when the last pose was read (timer_nowtime)
    uint32_t reading[32] = {};  // by pin: the last pose read (0: not read, RCSERVO_NOPOS: failed)
};

// The names of the files may hold bytes that are no UTF-8: they are sent replaced, not refused.
std::string text_of(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

json reply(bool ok, const std::string& error = {}, json extra = json::object()) {
    extra["type"] = "reply";
    extra["ok"] = ok;
    if (!ok) extra["error"] = error;
    return extra;
}

// ---- What the page is shown ----

json steps_of(const _ACT_NODE* step) {
    json steps = json::array();
    for (; step->type != ACT_HEADER; step++) {
        if (step->type == ACT_MOVETOFRAME) {
            json move = {{"type", "move"}, {"frame", step->frame}, {"time", step->time}};
            if (step->profile >= 0 && step->profile < static_cast<int32_t>(std::size(MOTION_WORDS)))
                move["profile"] = MOTION_WORDS[step->profile];
            steps.push_back(move);
        }
        else if (step->type == ACT_PAUSE)
            steps.push_back({{"type", "pause"}, {"time", step->time}});
        else if (step->type == ACT_PLAYSND)
            steps.push_back({{"type", "sound"}, {"file", step->sound}});
    }
    return steps;
}

std::string hello(const Studio& st) {
    const DEF_t& def = st.def;
    json channels = json::array();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const _CH_t& entry = def.ch[c];
        if (entry.pin == -1) continue;
        const SVPARAM_t* params = rcservo_GetServoParams(entry.pin);
        channels.push_back({{"channel", c},
                            {"pin", entry.pin},
                            {"name", "CH" + std::to_string(c)},
                            {"servo", Servo[entry.mode].name},
                            {"min", params->minWidth},
                            {"max", params->maxWidth}});
    }
    json actions = json::array();
    for (int i = 0; i < def.actCount; i++) {
        const _ACT_NODE& node = def.actPool[i];
        if (node.type == ACT_HEADER && node.number >= 0)
            actions.push_back({{"number", node.number}, {"steps", steps_of(&node + 1)}});
    }
    json commands = json::array();
    for (int i = 0; i < def.cmdCount; i++) {
        const _CMD_NODE& command = def.cmdPool[i];
        commands.push_back({{"key", cmdtostr(static_cast<unsigned>(command.key))},
                            {"name", command.name},
                            {"action", command.action}});
    }
    json frames = json::array();
    for (int i = 0; i < def.frmCount; i++) frames.push_back(def.frmPool[i].number);
    return text_of(json{{"type", "hello"},
                {"directory", st.directory},
                {"channels", channels},
                {"actions", actions},
                {"commands", commands},
                {"frames", frames},
                {"initAction", def.initAction},
                {"idleTime", st.run.idleTime}});
}

// The channels of the definition whose servo did not answer the last reading.
std::vector<int> unread_channels(const Studio& st) {
    std::vector<int> unread;
    for (int c = 0; c < DEF_CHANNELS; c++)
        if (st.haveReading && st.def.ch[c].pin != -1 && st.reading[st.def.ch[c].pin] == RCSERVO_NOPOS)
            unread.push_back(c);
    return unread;
}

// The positions of the last reading by channel of the definition; null where none was read.
json positions_of(const Studio& st) {
    json positions = json::array();
    for (const _CH_t& entry : st.def.ch) {
        if (entry.pin == -1) continue;
        const uint32_t read = st.reading[entry.pin];
        if (st.haveReading && read != 0 && read != RCSERVO_NOPOS)
            positions.push_back(read);
        else
            positions.push_back(nullptr);
    }
    return positions;
}

std::string state_of(const Studio& st) {
    uint32_t sent[32];
    rcservo_GetAction(sent);
    json widths = json::array();
    for (const _CH_t& entry : st.def.ch)
        if (entry.pin != -1) widths.push_back(st.run.engaged ? sent[entry.pin] : 0);
    return json{{"type", "state"},
                {"time", timer_nowtime()},
                {"widths", widths},
                {"positions", positions_of(st)},
                {"positionsTime", st.readTime},
                {"unread", unread_channels(st)},
                {"playing", st.run.state != LoopState::waiting || st.moving},
                {"action", st.run.state != LoopState::waiting},
                {"paused", st.run.paused},
                {"engaged", st.run.engaged}}
        .dump();  // numbers and flags only
}

// ---- The demo's files ----

// The files the definition names under [Files] for an item ("frame", "act"), with their paths.
std::vector<std::string> named_files(const char* item) {
    std::vector<std::string> paths;
    bool inFiles = false;
    def_ReadItems(DefName, ERR_DEF_OPEN, [&](INI_ITEM_t& line) -> int32_t {
        if (line.type == INI_GROUP) inFiles = ini_IsGroup(&line, "Files") != 0;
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
    tool_FreeDEF(&st.def);
    st.def = fresh;
    studio_net_broadcast(hello(st));
    return true;
}

// ---- The motions ----

// Ends an action or a move in progress, holding the pose last sent.
void end_motion(Studio& st) {
    if (st.run.state != LoopState::waiting || st.moving) {
        rcservo_StopAction();
        if (st.run.state != LoopState::waiting) showmsg("Stop\n");
    }
    st.run.state = LoopState::waiting;
    st.run.step = nullptr;
    st.run.paused = false;
    st.moving = false;
    std::fill(std::begin(st.target), std::end(st.target), 0u);
    st.pendingKey = 0;
    st.run.releaseTime = timer_nowtime() + st.run.idleTime;
}

// Every servo released on a period boundary, as the idle release does.
void release_all(Studio& st) {
    end_motion(st);
    rcservo_EnterCaptureMode();
    st.run.engaged = false;
}

// Moves to a pose (pin order; 0 keeps a servo's target) outside any action, engaging the
// servos first as a command does.
void move_to(Studio& st, const uint32_t pose[32], uint32_t duration) {
    end_motion(st);
    if (!st.run.engaged) {
        init_play(st.run.def, nullptr);
        st.run.engaged = true;
    }
    rcservo_SetAction(pose, duration);
    st.moving = true;
    std::copy(pose, pose + 32, st.target);
    st.moveEnd = timer_nowtime() + duration;
    st.run.releaseTime = st.moveEnd + st.run.idleTime;
}

// ---- Requests ----

bool integer_of(const json& message, const char* name, int64_t low, int64_t high, int64_t* value) {
    auto it = message.find(name);
    if (it == message.end() || !it->is_number_integer()) return false;
    const int64_t v = it->get<int64_t>();
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

json on_move(Studio& st, const json& message) {
    int64_t channel = 0;
    if (!integer_of(message, "channel", 0, DEF_CHANNELS - 1, &channel) || st.def.ch[channel].pin == -1)
        return reply(false, "channel: not a channel of the definition");
    const int32_t pin = st.def.ch[channel].pin;
    const SVPARAM_t* params = rcservo_GetServoParams(pin);
    int64_t width = 0;
    if (!integer_of(message, "width", params->minWidth, params->maxWidth, &width))
        return reply(false, "width: not in the servo's range " + std::to_string(params->minWidth) + ".." +
                                std::to_string(params->maxWidth) + " us");
    uint32_t sent[32];
    rcservo_GetAction(sent);
    const uint32_t from = st.run.engaged && sent[pin] != 0 ? sent[pin] : static_cast<uint32_t>(width);
    const uint32_t distance = from > width ? from - static_cast<uint32_t>(width) : static_cast<uint32_t>(width) - from;
    uint32_t duration = std::max(SLIDER_MIN_MS, distance / SLIDER_US_PER_MS);
    // A move outside an action that is still on its way goes on: the servos it moves keep their
    // targets and arrive no later than they would have, this one joins them.
    uint32_t pose[32] = {};
    if (st.moving && st.run.state == LoopState::waiting) {
        std::copy(std::begin(st.target), std::end(st.target), pose);
        const uint32_t now = timer_nowtime();
        if (static_cast<int32_t>(st.moveEnd - now) > 0) duration = std::max(duration, st.moveEnd - now);
    }
    pose[pin] = static_cast<uint32_t>(width);
    move_to(st, pose, duration);
    return reply(true);
}

json on_frame(Studio& st, const json& message) {
    int64_t number = 0;
    if (!integer_of(message, "frame", 0, INT32_MAX, &number)) return reply(false, "frame: not a frame number");
    int64_t time = 1000;
    if (message.contains("time") && !integer_of(message, "time", 0, FRAME_TIME_MAX_MS, &time))
        return reply(false, "time: not 0.." + std::to_string(FRAME_TIME_MAX_MS) + " ms");
    const _FRM_NODE* frame = map_FindFRMNode(st.def.frmTable, static_cast<int32_t>(number), st.def.frmHashSize);
    if (frame == nullptr) return reply(false, "frame: no frame " + std::to_string(number));
    move_to(st, frame->width, static_cast<uint32_t>(time));
    return reply(true);
}

const _CMD_NODE* command_named(const DEF_t& def, const std::string& key) {
    for (int i = 0; i < def.cmdCount; i++)
        if (key == cmdtostr(static_cast<unsigned>(def.cmdPool[i].key))) return &def.cmdPool[i];
    return nullptr;
}

json on_play(Studio& st, const json& message) {
    const _ACT_NODE* steps = nullptr;
    std::string name;
    if (auto it = message.find("command"); it != message.end()) {
        const _CMD_NODE* command = it->is_string() ? command_named(st.def, it->get<std::string>()) : nullptr;
        if (command == nullptr) return reply(false, "command: no such command");
        steps = command->actNode;
        name = command->name;
    } else {
        int64_t number = 0;
        if (!integer_of(message, "action", 0, INT32_MAX, &number)) return reply(false, "action: not an action number");
        steps = tool_FindACTNode(st.def.actTable, static_cast<int32_t>(number), st.def.actHashSize);
        if (steps == nullptr) return reply(false, "action: no action " + std::to_string(number));
        name = "action " + std::to_string(number);
    }
    if (st.moving) {
        rcservo_StopAction();
        st.moving = false;
    }
    if (st.run.state == LoopState::waiting) {
        showmsg("Playing %s\n", name.c_str());
        demo_begin(st.run, steps);
    } else {
        demo_switch(st.run, name.c_str(), steps);
    }
    return reply(true);
}

// Pause, resume, step on, step back and stop of a running action, as the demo's keys.
json on_steer(Studio& st, const std::string& op) {
    if (st.run.state != LoopState::playing) return reply(false, "no action is playing");
    if (op == "pause" || op == "resume") {
        if (st.run.paused == (op == "pause")) return reply(false, op == "pause" ? "already paused" : "not paused");
        st.pendingKey = KEY_SPACE;
    } else if (op == "step") {
        st.pendingKey = KEY_PGDN;
    } else if (op == "back") {
        st.pendingKey = KEY_PGUP;
    } else {
        st.pendingKey = KEY_END;
    }
    return reply(true);
}

json on_read(Studio& st) {
    release_all(st);
    captureinitfrm(&st.def, st.reading);
    st.haveReading = true;
    st.readTime = timer_nowtime();
    // A servo that did not answer is named as capture names it, and the answer says so.
    std::string missing;
    json unread = json::array();
    for (int c : unread_channels(st)) {
        const int32_t pin = st.def.ch[c].pin;
        showerror("ERROR: fail to read the position of channel %d (PIN S%d) !\n", c, pin + 1);
        missing += (missing.empty() ? "" : ", ") + std::string("CH") + std::to_string(c) + " (S" + std::to_string(pin + 1) + ")";
        unread.push_back({{"channel", c}, {"pin", pin}});
    }
    json extra = {{"positions", positions_of(st)}, {"unread", unread}};
    if (!missing.empty()) return reply(false, "no answer from the servo of " + missing, extra);
    showmsg("Pose read.\n");
    return reply(true, {}, extra);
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

json on_add_frame(Studio& st, const json& message) {
    if (!st.haveReading) return reply(false, "read a pose first");
    const std::vector<std::string> files = named_files("frame");
    if (files.empty()) return reply(false, "the definition names no frame file");
    int32_t number = 0;
    for (int i = 0; i < st.def.frmCount; i++) number = std::max(number, st.def.frmPool[i].number + 1);
    if (number < 0) return reply(false, "no frame number is left");
    // Channels the page asks to leave unchanged when the frame plays (written 0).
    uint32_t keep = 0;
    if (auto it = message.find("keep"); it != message.end()) {
        if (!it->is_array()) return reply(false, "keep: not a list of channels");
        for (const json& channel : *it) {
            if (!channel.is_number_integer() || channel.get<int64_t>() < 0 || channel.get<int64_t>() >= DEF_CHANNELS)
                return reply(false, "keep: not a list of channels");
            keep |= 1u << channel.get<int64_t>();
        }
    }
    // The file holds widths by channel, before the channel's offset. A servo that did not answer
    // is no pose: the frame is refused unless the page keeps that channel unchanged.
    uint32_t values[32] = {};
    std::string missing;
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const _CH_t& entry = st.def.ch[c];
        if (entry.pin == -1 || (keep & (1u << c)) != 0) continue;
        const uint32_t read = st.reading[entry.pin];
        if (read == RCSERVO_NOPOS)
            missing += (missing.empty() ? "" : ", ") + std::string("CH") + std::to_string(c) + " (S" + std::to_string(entry.pin + 1) + ")";
        if (read == 0 || read == RCSERVO_NOPOS) continue;
        const int64_t width = int64_t{read} - entry.offset;
        values[c] = width > 0 ? static_cast<uint32_t>(width) : 0;
    }
    if (!missing.empty())
        return reply(false, "the servo of " + missing + " was not read: read the pose again, or keep that channel unchanged");
    end_motion(st);
    const std::string& path = files.front();
    // Held as every writer of frame files holds it, so that no capture writes it meanwhile.
    bool created = false;
    FRAMEFILE_ERROR why = FRAMEFILE_ERROR::NONE;
    FILE* lock = fileio_OpenFrameFile(path.c_str(), &created, &why);
    if (lock == nullptr) return reply(false, "cannot add the frame to " + path + ": " + fileio_FrameFileReason(why, errno));
    std::string before;
    json answer;
    if (!text_file_read(path, &before)) {
        answer = reply(false, "cannot read " + path + ": " + strerror(errno));
    } else {
        answer = save_and_reload(st, path, before, frame_added_text(before, tool_FrameText(values, number)),
                                 "[Frame " + std::to_string(number) + "] added to " + path);
        if (answer["ok"].get<bool>()) answer["frame"] = number;
    }
    if (created && !answer["ok"].get<bool>()) unlink(path.c_str());
    fclose(lock);
    return answer;
}

// ---- Editing an action ----

bool sound_name_ok(const std::string& name) {
    if (name.empty() || name.size() > SOUND_NAME_MAX || name.front() == ' ' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ';') return false;
    return true;
}

bool steps_from(const json& list, std::vector<ActionStep>* steps, std::string* error) {
    if (!list.is_array() || list.size() > STEPS_MAX) {
        *error = "steps: not a list of at most " + std::to_string(STEPS_MAX) + " steps";
        return false;
    }
    for (const json& item : list) {
        const std::string at = "step " + std::to_string(steps->size() + 1) + ": ";
        if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
            *error = at + "no type";
            return false;
        }
        const std::string type = item["type"].get<std::string>();
        ActionStep step{};
        int64_t value = 0;
        if (type == "move") {
            step.type = ACT_MOVETOFRAME;
            if (!integer_of(item, "frame", 0, INT32_MAX, &value)) {
                *error = at + "frame: not a frame number";
                return false;
            }
            step.frame = static_cast<int32_t>(value);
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
            if (!item.contains("file") || !item["file"].is_string() || !sound_name_ok(item["file"].get<std::string>())) {
                *error = at + "file: not a sound file name";
                return false;
            }
            step.sound = item["file"].get<std::string>();
        } else {
            *error = at + "type: not move, pause or sound";
            return false;
        }
        if (step.type != ACT_PLAYSND) {
            if (!integer_of(item, "time", 0, STEP_TIME_MAX_MS, &value)) {
                *error = at + "time: not 0.." + std::to_string(STEP_TIME_MAX_MS) + " ms";
                return false;
            }
            step.time = static_cast<int32_t>(value);
        }
        steps->push_back(step);
    }
    return true;
}

json on_save_action(Studio& st, const json& message) {
    int64_t number = 0;
    if (!integer_of(message, "action", 0, INT32_MAX, &number)) return reply(false, "action: not an action number");
    const _ACT_NODE* nodes = tool_FindACTNode(st.def.actTable, static_cast<int32_t>(number), st.def.actHashSize);
    if (nodes == nullptr) return reply(false, "action: no action " + std::to_string(number));
    std::vector<ActionStep> steps;
    std::string error;
    if (!steps_from(message.contains("steps") ? message["steps"] : json(), &steps, &error)) return reply(false, error);

    for (const std::string& path : named_files("act")) {
        std::string before;
        if (!text_file_read(path, &before)) continue;
        std::string after;
        if (!action_edited_text(before, static_cast<int32_t>(number), steps, nodes, &after)) continue;
        end_motion(st);
        return save_and_reload(st, path, before, after,
                               "[Action " + std::to_string(number) + "] saved to " + path);
    }
    return reply(false, "no action file holds [Action " + std::to_string(number) + "]");
}

// The reply to a request, without its id; the refusal of a message with no op names the id, null
// when there is none.
json answer_to(Studio& st, const json& message) {
    if (!message.contains("op") || !message["op"].is_string())
        return reply(false, "op: missing", {{"id", message.contains("id") ? message["id"] : json()}});
    const std::string op = message["op"].get<std::string>();
    if (op == "move") return on_move(st, message);
    if (op == "frame") return on_frame(st, message);
    if (op == "stop") {
        release_all(st);
        showmsg("Stopped: every servo released.\n");
        return reply(true);
    }
    if (op == "play") return on_play(st, message);
    if (op == "pause" || op == "resume" || op == "step" || op == "back" || op == "end") return on_steer(st, op);
    if (op == "read") return on_read(st);
    if (op == "addFrame") return on_add_frame(st, message);
    if (op == "saveAction") return on_save_action(st, message);
    return reply(false, "op: unknown");
}

// The reply to a page's message, with the message's id when it has one.
std::string on_message(Studio& st, std::string_view text) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return text_of(reply(false, "not a JSON object"));
    // The JSON library reports misuse by exceptions; none may reach the network's loop.
    try {
        json answer = answer_to(st, message);
        if (message.contains("id") && !message["id"].is_null()) answer["id"] = message["id"];
        return text_of(answer);
    } catch (const json::exception& error) {
        return text_of(reply(false, std::string("bad request: ") + error.what()));
    }
}

// When the loop has something due besides keys and the pages: the engine's next send while a
// motion plays (an action's or a slider's), or at once when the motion has ended or was stopped
// (a page's request may stop it); the release of the servos while it waits with them engaged;
// UINT64_MAX when nothing is.
uint64_t next_due(const Studio& st) {
    const bool playing = st.run.state == LoopState::playing;
    const uint64_t due = playing ? UINT64_MAX : demo_next_due(st.run);
    if (!playing && !st.moving) return due;
    uint64_t send = 0;
    if (rcservo_NextSend(&send)) return std::min(due, send);
    return playing && st.run.paused ? due : 0;
}

}  // namespace

void mode_studio(char* directory, uint32_t idleTime, const char* listen) {
    const uint32_t releaseTime = timer_nowtime();
    Studio st;
    st.directory = directory;
    if (!open_demo(&st.def, directory)) return;
    st.run = DemoRun{&st.def, idleTime, releaseTime};

    const std::string token = studio_net_token();
    std::string address;
    uint16_t port = 0;
    std::string bound;
    std::string error = "no random bytes for the token";
    const STUDIO_ANSWERS_t answers{[&st](std::string_view text) { return on_message(st, text); },
                                   [&st] { return hello(st); }, [&st] { return state_of(st); }};
    if (token.empty() || !studio_net_parse_listen(listen, &address, &port) ||
        !studio_net_open(address, port, token, answers, &bound, &error)) {
        showmsg("ERROR: the studio cannot listen on %s (%s)\n", listen, error.c_str());
        showreason("ERROR: the studio cannot listen on %s: %s\n", listen, error.c_str());
        tool_FreeDEF(&st.def);
        close_rcservo();
        return;
    }
    show_commands(&st.def);
    showmsg("\nStudio: http://%s/#token=%s\n", bound.c_str(), token.c_str());

    std::deque<int> held;  // keys read between two steps
    for (;;) {
        const bool stepping = st.run.state == LoopState::next_step;
        const uint64_t due = stepping ? 0 : next_due(st);
        int key = stepping ? keyboard_getkey() : keyboard_getkey_until(due, studio_net_wakeup());
        if (key == KEY_ESC) break;
        studio_net_serve();
        key = in_order(held, key, !stepping);
        if (key == 0) key = st.pendingKey;
        st.pendingKey = 0;
        // Woken by a page before the engine's send: an update now would wait inside the engine for
        // the periods to end, with the pages unanswered.
        if (key == 0 && !stepping && uclock() < due) continue;
        if (st.moving && rcservo_PlayAction() == RCSERVO_ACTION_FINISHED) st.moving = false;
        switch (st.run.state) {
        case LoopState::waiting: on_waiting(st.run, key); break;
        case LoopState::next_step: on_next_step(st.run); break;
        case LoopState::playing: on_playing(st.run, key); break;
        }
    }

    studio_net_close();
    if (st.run.state == LoopState::playing) showmsg("\n");
    tool_FreeDEF(&st.def);
    close_rcservo();
}
