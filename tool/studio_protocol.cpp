// The studio's table of requests and the check of a page's message against it.
#include "tool/studio_protocol.h"

#include <array>
#include <climits>

#include "lib/rcservo.h"

namespace {

// The longest move time, in ms, that frame and pose take; it fills {high} in their refusals, which
// read "time: not 0..60000 ms".
constexpr int64_t FRAME_TIME_MAX_MS = 60000;  // a move to a stored frame
// play's from runs 0..STEPS_MAX-1 (0..999), while saveAction's steps may hold up to STEPS_MAX
// (1000) entries.
constexpr int64_t STEPS_MAX = 1000;

// Channel comes before width on purpose: refusal_of returns at the first field that fails, and
// range_of reads the message's channel to find the width's range. A missing, non-integer or
// unassigned channel is refused before that read can happen.
const StudioField MOVE[] = {
    {.name = "channel",
     .kind = FieldKind::channel,
     .refusal = "not a channel of the definition",
     .low = 0,
     .high = DEF_CHANNELS - 1,
     .meaning = "The channel whose servo moves"},
    {.name = "width",
     .kind = FieldKind::width,
     .refusal = "not in the channel's range {low}..{high} us",
     .meaning = "Where it goes, in us, within the servo's range and the channel's own; it travels 1000 us in half a second"},
};
// The table checks only that the frame is an integer in 0..INT32_MAX. Whether such a frame exists
// is left to on_frame. An absent time passes the check untouched.
const StudioField FRAME[] = {
    {.name = "frame",
     .kind = FieldKind::integer,
     .refusal = "not a frame number",
     .low = 0,
     .high = INT32_MAX,
     .meaning = "The number of a frame of the demo"},
    {.name = "time",
     .kind = FieldKind::integer,
     .refusal = "not {low}..{high} ms",
     .low = 0,
     .high = FRAME_TIME_MAX_MS,
     .required = false,
     .meaning = "The move's time in ms; 1000 when not given"},
};
// Because of unless = "command", action is not looked at when the message has a command member,
// whatever action holds. Without a command, action is required. The command is checked only as a
// string here, not against the definition's keys.
const StudioField PLAY[] = {
    {.name = "command",
     .kind = FieldKind::text,
     .refusal = "no such command",
     .required = false,
     .meaning = "The key of a command (as the definition shows it, e.g. \"F1\")"},
    {.name = "action",
     .kind = FieldKind::integer,
     .refusal = "not an action number",
     .low = 0,
     .high = INT32_MAX,
     .unless = "command",
     .meaning = "The number of an action of the demo"},
    {.name = "from",
     .kind = FieldKind::integer,
     .refusal = "not a step of the action",
     .low = 0,
     .high = STEPS_MAX - 1,
     .required = false,
     .meaning = "The step it starts at (0 for the first, as `hello` lists them); the first when not given"},
};
// Each item of keep is checked only against 0..DEF_CHANNELS-1, not against the channels' pins. An
// empty list fits.
const StudioField ADD_FRAME[] = {
    {.name = "keep",
     .kind = FieldKind::channels,
     .refusal = "not a list of channels",
     .low = 0,
     .high = DEF_CHANNELS - 1,
     .required = false,
     .meaning = "Channels the frame leaves unchanged (written 0), such as those whose servo did not answer"},
};
// Only the steps list's type and length are checked here (an array of at most 1000 entries). What
// each step holds is left to on_save_action.
const StudioField SAVE_ACTION[] = {
    {.name = "action",
     .kind = FieldKind::integer,
     .refusal = "not an action number",
     .low = 0,
     .high = INT32_MAX,
     .meaning = "The number of an action of the demo"},
    {.name = "steps",
     .kind = FieldKind::steps,
     .refusal = "not a list of at most {high} steps",
     .high = STEPS_MAX,
     .meaning = "Its new steps, as `hello` shows an action's steps"},
};

// One required action number, checked only for range; the action's existence is left to
// on_mirror_action.
const StudioField MIRROR_ACTION[] = {
    {.name = "action",
     .kind = FieldKind::integer,
     .refusal = "not an action number",
     .low = 0,
     .high = INT32_MAX,
     .meaning = "The number of the action to mirror"},
};

// The action's number, as saveAction takes it, and whether to give each move's curve.
const StudioField TIMELINE[] = {
    SAVE_ACTION[0],
    {.name = "curve",
     .kind = FieldKind::flag,
     .refusal = "not true or false",
     .required = false,
     .meaning = "true gives each move's curve as well: the widths an update sends when it comes at each whole ms of "
                "the move's time (updates come late by what the servos' periods and the clock's ms make them wait)"},
};

// The frame's number, as frame takes it, and its new widths.
const StudioField SAVE_FRAME[] = {
    FRAME[0],
    {.name = "widths",
     .kind = FieldKind::widths,
     .refusal = "not an object of widths keyed by channel number",
     .meaning = "The channels' new widths in us as they are sent (the channel's offset included), keyed by channel "
                "number, each within the servo's range and the channel's own; the other channels keep theirs"},
};

// Where several channels go, and in what time.
const StudioField POSE[] = {
    {.name = "widths",
     .kind = FieldKind::widths,
     .refusal = "not an object of widths keyed by channel number",
     .meaning = "Where the channels go, in us as they are sent, keyed by channel number, each within the servo's "
                "range and the channel's own; the other channels hold where they are"},
    {.name = "time",
     .kind = FieldKind::integer,
     .refusal = "not {low}..{high} ms",
     .low = 0,
     .high = FRAME_TIME_MAX_MS,
     .required = false,
     .meaning = "The move's time in ms, stretched by the channels' limits; 20 (one period) when not given"},
};
// on is required and must be a JSON boolean; 1 or "true" are refused with "on: not true or false".
const StudioField RECORD[] = {
    {.name = "on",
     .kind = FieldKind::flag,
     .refusal = "not true or false",
     .meaning = "true starts recording, false ends it and saves what was recorded"},
};

// The handler of a steering request.
template <Steer what>
json steer(Studio& st, const json&) {
    // One instance per Steer value, so each steering op in the table gets a handler with the plain
    // (Studio&, const json&) signature; the message, already checked against an empty field list,
    // is ignored.
    return on_steer(st, what);
}

// answer_to scans this table in order and takes the first entry whose op matches. An empty field
// list ({}) lets every message through to the handler. The fourth string describes the reply's
// extra members and is shown through studio_requests(). The array's declared size must equal the
// number of entries.
const std::array<StudioRequest, 18> REQUESTS{{
    {"move", "Moves one servo outside any action (a slider); a move on its way goes on", MOVE, "", on_move},
    {"frame", "Moves every servo to a stored frame outside any action", FRAME, "", on_frame},
    {"stop", "Ends what plays and releases every servo", {}, "", on_stop},
    {"play", "Plays a command's or an action's steps; during an action, switches to it at the next step", PLAY, "",
     on_play},
    {"pause", "Holds the action playing where it is", {}, "", steer<Steer::pause>},
    {"resume", "Goes on with the action paused", {}, "", steer<Steer::resume>},
    {"step", "Ends the step playing at once, the next starts", {}, "", steer<Steer::step>},
    {"back", "Goes back to the previous step, which plays again (the first step restarts)", {}, "", steer<Steer::back>},
    {"end", "Ends the action at once, the servos holding the pose last sent", {}, "", steer<Steer::end>},
    {"read",
     "Releases every servo and reads the pose",
     {},
     "`positions` (keyed by channel number, null where none was read), `unread` (a list of {channel, pin}); "
     "not ok when a servo did not answer, with the same members",
     on_read},
    {"addFrame", "Adds the pose read as a new frame to the demo's frame file and loads the demo again", ADD_FRAME,
     "`frame`: its number; `warning` when no backup of the old file was made", on_add_frame},
    {"saveAction", "Replaces an action's steps in the action file that holds it and loads the demo again", SAVE_ACTION,
     "`warning` when no backup of the old file was made", on_save_action},
    {"mirrorPose",
     "Moves to the pose held mirrored: each width reflected about its channel's centre and given to the channel's "
     "partner ([Mirror]), kept to the partner's range",
     {},
     "`pose`: the widths it moves to, keyed by channel number",
     on_mirror_pose},
    {"mirrorAction",
     "Adds a mirrored copy of an action: each frame it moves to, mirrored, as a new frame of the frame file, and a "
     "new action of the same steps on them at the end of the action file; loads the demo again",
     MIRROR_ACTION, "`action`: the new action's number; `frames`: the new frames' numbers", on_mirror_action},
    {"timeline",
     "Gives the widths the engine will send at each of its updates while an action plays from the pose held (the "
     "home pose when the servos are released), planned by the engine itself without moving anything; at most 1500 "
     "updates (30 s at 20-ms servo periods), the rest cut; refused (\"busy: ...\") while the servos move",
     TIMELINE,
     "`action`; `period`, the ms between the engine's updates; `duration`, the ms the action takes; `from`, the pose "
     "it starts from; `steps`, one per step: `index`, `type`, `frame`, `time`, `profile`, `file` as the step has "
     "them, `start` and `end` (ms from the action's start; a sound's `length` in ms instead of `end`, null when "
     "not known), `limitedBy`, the channel whose limits stretched the move; `times`, the ms of every update; "
     "`lanes`, the widths sent at those times by channel number; `cut`: true when the action had more updates; "
     "with `curve`, each move step also gives `played`, its time in ms as the engine plans it, `continued`, true "
     "when its time counts from the end of the move before, and `curve`, the widths of its updates at each whole ms "
     "from 0 to `played` (one period more when it flows on), by channel number (at most 10000 ms of curves, then "
     "`cut`)",
     on_timeline},
    {"saveFrame", "Replaces some channels' widths of a frame in the frame file that holds it and loads the demo again",
     SAVE_FRAME, "`warning` when no backup of the old file was made", on_save_frame},
    {"pose",
     "Moves several servos together outside any action (a gamepad, a scrub of the timeline), through the engine "
     "with its limits and ranges; a move on its way is replaced by this one, an action playing ends",
     POSE, "", on_pose},
    {"record",
     "Records the widths the engine sends, one pose per period (20 ms), at most 3000 (a minute; the recording "
     "stops taking poses then); refused while an action plays or the servos are released. Ended with on=false, the "
     "poses are added as new frames at the end of the frame file and a new action at the end of the action file "
     "that moves to each in turn, linear, in 10 ms (each is then sent for one period, as recorded), and the demo is "
     "loaded again; a recording that cannot be saved is kept for another on=false. `stop`, or any release of the "
     "servos, ends a recording and discards it",
     RECORD,
     "on=false: `frames`, the first and last new frame's numbers; `action`, the new action's number; `count`, the "
     "frames; `warning` when no backup of an old file was made",
     on_record},
}};

// The range of a field: the table's, or the servo's for a width (the channel is checked first).
void range_of(const Studio& st, const StudioField& field, const json& request, int64_t* low, int64_t* high) {
    *low = field.low;
    *high = field.high;
    // Only a width's range depends on the message. at("channel") succeeds here because MOVE's
    // channel field is checked first and refused when absent or invalid. A stray call would throw
    // json::exception, which studio_answer catches.
    if (field.kind == FieldKind::width) width_range(st, static_cast<int>(request.at("channel").get<int64_t>()), low, high);
}

// What is wrong with an object of widths by channel: the first entry that is no channel of the
// definition or out of its channel's range, named; empty when every entry fits.
std::string widths_refusal(const Studio& st, const json& widths) {
    // Checks entries in the object's own iteration order and stops at the first that fails, so
    // only one problem is named.
    for (const auto& [key, value] : widths.items()) {
        int channel = -1;
        // A key matches only as the exact decimal text of a channel with a pin: "7" names channel
        // 7, but "07" or " 7" name none.
        for (int c = 0; c < DEF_CHANNELS; c++)
            if (key == std::to_string(c) && st.def.ch[c].pin != -1) channel = c;
        // The key is cut to 8 characters so a long key cannot swell the refusal.
        if (channel == -1) return "\"" + key.substr(0, 8) + "\" is not a channel of the definition";
        int64_t low = 0;
        int64_t high = 0;
        width_range(st, channel, &low, &high);
        // For example, with a range of 900..2100, {"3": 2500} yields "<label of 3>: not in the
        // channel's range 900..2100 us".
        if (!studio_integer_in(value, low, high))
            return channel_label(st.def, channel) + ": not in the channel's range " + std::to_string(low) + ".." +
                   std::to_string(high) + " us";
    }
    return {};
}

bool fits(const Studio& st, const StudioField& field, const json& value, int64_t low, int64_t high) {
    switch (field.kind) {
    case FieldKind::integer:
    case FieldKind::width: return studio_integer_in(value, low, high);
    // The && order matters: the range check keeps the value within 0..DEF_CHANNELS-1 before it
    // indexes ch[], and a channel with pin -1 is refused like one out of range.
    case FieldKind::channel: return studio_integer_in(value, low, high) && st.def.ch[value.get<int64_t>()].pin != -1;
    case FieldKind::text: return value.is_string();
    case FieldKind::channels:
        if (!value.is_array()) return false;
        for (const json& item : value)
            if (!studio_integer_in(item, low, high)) return false;
        return true;
    // high is STEPS_MAX here, so a list of 1001 entries is refused.
    case FieldKind::steps: return value.is_array() && value.size() <= static_cast<uint64_t>(high);
    // An empty object is refused, so a pose or saveFrame always names at least one channel.
    case FieldKind::widths: return value.is_object() && !value.empty() && widths_refusal(st, value).empty();
    case FieldKind::flag: return value.is_boolean();
    }
    return false;
}

void replace_all(std::string& text, const std::string& word, const std::string& by) {
    // The search resumes past the inserted text, so a replacement containing the word is not
    // replaced again. For example, "not {low}..{high} ms" becomes "not 0..60000 ms".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
}

// The refusal of the first field the request gets wrong; empty when every field fits.
std::string refusal_of(const Studio& st, const StudioRequest& request, const json& message) {
    for (const StudioField& field : request.fields) {
        // A field excused by unless is skipped entirely, even when it is present and malformed.
        if (field.unless != nullptr && message.contains(field.unless)) continue;
        const auto it = message.find(field.name);
        // An absent optional field passes. An absent required field falls through, because it
        // equals end, and gets the table's refusal.
        if (it == message.end() && !field.required) continue;
        int64_t low = 0;
        int64_t high = 0;
        range_of(st, field, message, &low, &high);
        if (it != message.end() && fits(st, field, *it, low, high)) continue;
        // A non-empty object of widths is refused with the offending entry named by
        // widths_refusal. A non-object or empty object gets the table's general refusal instead.
        if (field.kind == FieldKind::widths && it != message.end() && it->is_object() && !it->empty())
            return std::string(field.name) + ": " + widths_refusal(st, *it);
        std::string refusal = std::string(field.name) + ": " + field.refusal;
        replace_all(refusal, "{low}", std::to_string(low));
        replace_all(refusal, "{high}", std::to_string(high));
        return refusal;
    }
    return {};
}

// The reply to a request, without its id; the refusal of a message with no op names the id, null
// when there is none.
json answer_to(Studio& st, const json& message) {
    // A message without a string op has its id put into this reply directly, as null when the
    // message has none. For example, {"id": 4} answers ok false with "op: missing" and id 4.
    if (!message.contains("op") || !message["op"].is_string())
        return reply(false, "op: missing", {{"id", message.contains("id") ? message["id"] : json()}});
    const std::string op = message["op"].get<std::string>();
    for (const StudioRequest& request : REQUESTS) {
        if (op != request.op) continue;
        const std::string refusal = refusal_of(st, request, message);
        // A handler runs only once every field of its entry fits; otherwise the first refusal is
        // the whole reply.
        return refusal.empty() ? request.handler(st, message) : reply(false, refusal);
    }
    return reply(false, "op: unknown");
}

}  // namespace

std::span<const StudioRequest> studio_requests() { return REQUESTS; }

// Both ends are inclusive. A float such as 3.0 is not an integer to the JSON library and is
// refused.
bool studio_integer_in(const json& value, int64_t low, int64_t high) {
    // An unsigned value above INT64_MAX, such as 2^63, is refused here rather than wrapping
    // negative in the get<int64_t> below.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX)) return false;
    const int64_t v = value.get<int64_t>();
    return v >= low && v <= high;
}

std::string studio_answer(Studio& st, std::string_view text) {
    // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
    // Non-object JSON such as [1] or 5 is refused with the same reply.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return text_of(reply(false, "not a JSON object"));
    // The JSON library reports misuse by exceptions; none may reach the network's loop.
    try {
        json answer = answer_to(st, message);
        // The request's id is echoed whenever it is present and not null, so a client can match a
        // reply to its request. A null id is left out here.
        if (message.contains("id") && !message["id"].is_null()) answer["id"] = message["id"];
        return text_of(answer);
    } catch (const json::exception& error) {
        // Type errors from get or at on malformed members, thrown in any handler, end as an ok
        // false reply naming the library's message.
        return text_of(reply(false, std::string("bad request: ") + error.what()));
    }
}
