// What the studio's page is shown: the definition when it connects or the demo is loaded again,
// the live state many times a second, and the replies to its requests.
#include <algorithm>
#include <iterator>

#include "console/const.h"
#include "lib/common.h"
#include "lib/rcservo.h"
#include "motion/demo.h"
#include "tool/modes.h"
#include "tool/studio.h"

// Dumps compactly. Invalid UTF-8 in any string, such as a file or joint name, becomes U+FFFD
// instead of making the dump throw.
std::string text_of(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// The caller's fields are kept, but type and ok always overwrite any of the same name. An error is
// added only to a reply that is not ok.
json reply(bool ok, const std::string& error, json extra) {
    extra["type"] = "reply";
    extra["ok"] = ok;
    if (!ok) extra["error"] = error;
    return extra;
}

namespace {
// Walks the nodes after an action's header up to the next ACT_HEADER. Steps of any other type are
// left out. A move whose profile falls outside MOTION_WORDS is listed without a profile.
json steps_of(const _ACT_NODE* step) {
    json steps = json::array();
    for (; step->type != ACT_HEADER; step++) {
        if (step->type == ACT_MOVETOFRAME) {
            json move = {{"type", "move"}, {"frame", step->frame}, {"time", step->time}};
            if (step->profile >= 0 && step->profile < static_cast<int32_t>(std::size(MOTION_WORDS)))
                move["profile"] = MOTION_WORDS[step->profile];
            steps.push_back(move);
        } else if (step->type == ACT_PAUSE)
            steps.push_back({{"type", "pause"}, {"time", step->time}});
        else if (step->type == ACT_PLAYSND)
            steps.push_back({{"type", "sound"}, {"file", step->sound}});
    }
    return steps;
}
}  // namespace

// For example, channel 3 named "elbow" gives "CH3 elbow", and an unnamed channel 3 gives "CH3".
std::string channel_label(const DEF_t& def, int channel) {
    const std::string number = "CH" + std::to_string(channel);
    return def.name[channel][0] != '\0' ? number + " " + def.name[channel] : number;
}

// Starts from the servo's limits. A rangeHigh of 0 means the channel has no range of its own.
void width_range(const Studio& st, int channel, int64_t* low, int64_t* high) {
    const SVPARAM_t* params = rcservo_GetServoParams(st.def.ch[channel].pin);
    *low = params->minWidth;
    *high = params->maxWidth;
    if (st.def.rangeHigh[channel] == 0) return;
    *low = std::max<int64_t>(*low, st.def.rangeLow[channel]);
    *high = std::max(*low, std::min<int64_t>(*high, st.def.rangeHigh[channel]));
}

// Takes the channel's offset off a sent width. For example, sent 1500 with offset 20 stores 1480.
// Sent 0, or an offset of 1500 or more, stores 0.
uint32_t stored_width(const _CH_t& entry, uint32_t sent) {
    const int64_t width = int64_t{sent} - entry.offset;
    return sent == 0 || width <= 0 ? 0 : static_cast<uint32_t>(width);
}

std::string hello(const Studio& st) {
    const DEF_t& def = st.def;
    json channels = json::array();
    // Channels without a pin are left out. Every listed channel's name is its number alone, and
    // its joint name is a separate field.
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const _CH_t& entry = def.ch[c];
        if (entry.pin == -1) continue;
        int64_t low = 0;
        int64_t high = 0;
        width_range(st, c, &low, &high);
        json channel = {{"channel", c},     {"pin", entry.pin}, {"name", "CH" + std::to_string(c)},
                        {"servo", Servo[entry.mode].name}, {"min", low},       {"max", high}};
        if (def.name[c][0] != '\0') channel["joint"] = def.name[c];
        // Mirror and centre are sent only for a mirrored channel, where mirror is not -1.
        if (def.mirror[c] != -1) {
            channel["mirror"] = def.mirror[c];
            channel["centre"] = def.centre[c];
        }
        channels.push_back(channel);
    }
    json actions = json::array();
    for (int i = 0; i < def.actCount; i++) {
        const _ACT_NODE& node = def.actPool[i];
        // Lists only headers with a number of 0 or more. Their steps start at the node after the
        // header.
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
                        {"sounds", sound_choices(st)},
                        {"initAction", def.initAction},
                        {"idleTime", st.run.idleTime}});
}

// Empty until a reading has been taken. After that, it holds each pinned channel whose pin read
// RCSERVO_NOPOS.
std::vector<int> unread_channels(const Studio& st) {
    std::vector<int> unread;
    for (int c = 0; c < DEF_CHANNELS; c++)
        if (st.haveReading && st.def.ch[c].pin != -1 && st.reading[st.def.ch[c].pin] == RCSERVO_NOPOS)
            unread.push_back(c);
    return unread;
}

// Every pinned channel gets a key. Its value is null when there is no reading, or when the pin
// read 0 or RCSERVO_NOPOS.
json positions_of(const Studio& st) {
    json positions = json::object();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = st.def.ch[c].pin;
        if (pin == -1) continue;
        const uint32_t read = st.reading[pin];
        if (st.haveReading && read != 0 && read != RCSERVO_NOPOS)
            positions[std::to_string(c)] = read;
        else
            positions[std::to_string(c)] = nullptr;
    }
    return positions;
}

std::string state_of(const Studio& st) {
    uint32_t sent[32];
    rcservo_GetAction(sent);
    json widths = json::object();
    for (int c = 0; c < DEF_CHANNELS; c++) {
        const int32_t pin = st.def.ch[c].pin;
        // While the servos are released, every channel shows 0, whatever the board last held.
        if (pin != -1) widths[std::to_string(c)] = st.run.engaged ? sent[pin] : 0;
    }
    // playing is also true for a move made outside any action, while action is true only when the
    // loop is not waiting.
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
