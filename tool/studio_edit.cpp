// The studio's editor of the action and frame files' text.
#include "tool/studio_edit.h"

#include "motion/fileio.h"

namespace {

bool same_step(const ActionStep& step, const _ACT_NODE& node) {
    if (step.type != node.type) return false;
    if (step.type == ACT_PLAYSND) return step.sound == node.sound;
    return step.time == node.time &&
           (step.type != ACT_MOVETOFRAME || (step.frame == node.frame && step.profile == node.profile));
}

std::string step_line(const ActionStep& step) {
    if (step.type == ACT_MOVETOFRAME)
        return "MoveToFrame = " + std::to_string(step.frame) + ", " + std::to_string(step.time) + "ms" +
               (step.profile >= 0 ? std::string(", ") + MOTION_WORDS[step.profile] : "");
    if (step.type == ACT_PAUSE) return "Pause = " + std::to_string(step.time);
    return "playsnd = " + step.sound;
}

// A line of the text being written: its characters and its line end.
struct OutLine {
    std::string text;
    std::string end;
};

OutLine kept_line(const std::string& old, const INI_TEXT_LINE& line) {
    return {old.substr(line.begin, line.length), old.substr(line.begin + line.length, line.endLength)};
}

// Whether a line is a group's header; its number as `parse` reads it (act_GetGroupACT,
// frm_GetGroupFRM) in *number, -1 when it reads none.
bool group_line(const INI_TEXT_LINE& line, int32_t (*parse)(char*, int32_t*), int32_t* number) {
    if (line.blank || line.item.type != INI_GROUP) return false;
    INI_ITEM_t group = line.item;
    if (parse(group.name, number) != 0) *number = -1;
    return true;
}

// The line end new lines take: the file's first, else LF.
std::string first_line_end(const std::string& old, const std::vector<INI_TEXT_LINE>& lines) {
    for (const INI_TEXT_LINE& line : lines)
        if (line.endLength > 0) return old.substr(line.begin + line.length, line.endLength);
    return "\n";
}

// The text of the lines of `old` (as ini_TextLines found them) written anew as `out`: every line
// but the last ends (with eol where it had no end), the last ends as the file's last line did.
std::string joined(const std::string& old, const std::vector<INI_TEXT_LINE>& lines, std::vector<OutLine>& out,
                   const std::string& eol) {
    const bool openEnd = !lines.empty() && lines.back().endLength == 0;
    for (OutLine& line : out)
        if (line.end.empty()) line.end = eol;
    if (openEnd && !out.empty()) out.back().end.clear();
    std::string text = old.substr(0, lines.empty() ? old.size() : lines.front().begin);
    for (const OutLine& line : out) text += line.text + line.end;
    return text;
}

}  // namespace

bool action_edited_text(const std::string& old, int32_t action, const std::vector<ActionStep>& steps,
                        const _ACT_NODE* nodes, std::string* text) {
    // The lines as the loader reads them, so that the editor and the loader agree on every line.
    const std::vector<INI_TEXT_LINE> lines = ini_TextLines(old);
    const std::string eol = first_line_end(old, lines);

    bool found = false;
    bool inside = false;
    size_t next = 0;        // the next of the new steps to write
    const _ACT_NODE* loaded = nodes;  // its loaded step; the header after the last one
    size_t lastStep = 0;    // index in out after the action's last step line (or its header)
    std::vector<OutLine> out;
    for (const INI_TEXT_LINE& line : lines) {
        OutLine kept = kept_line(old, line);
        int32_t number = -1;
        if (group_line(line, act_GetGroupACT, &number)) {
            inside = !found && number == action;
            if (inside) {
                found = true;
                out.push_back(kept);
                lastStep = out.size();
                continue;
            }
        }
        if (!inside || line.blank) {
            out.push_back(kept);
            continue;
        }
        if (next < steps.size()) {
            const ActionStep& step = steps[next];
            if (!same_step(step, *loaded)) {
                std::string fresh = step_line(step);
                const size_t comment = kept.text.find(';');
                if (comment != std::string::npos) fresh += "  " + kept.text.substr(comment);
                kept.text = fresh;
            }
            out.push_back(kept);
            lastStep = out.size();
        }
        next++;
        if (loaded->type != ACT_HEADER) loaded++;
    }
    if (!found) return false;
    std::vector<OutLine> added;
    for (size_t i = next; i < steps.size(); i++) added.push_back({step_line(steps[i]), eol});
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(lastStep), added.begin(), added.end());
    *text = joined(old, lines, out, eol);
    return true;
}

bool frame_edited_text(const std::string& old, int32_t frame, uint32_t channels, const uint32_t values[DEF_CHANNELS],
                       std::string* text) {
    const std::vector<INI_TEXT_LINE> lines = ini_TextLines(old);
    const std::string eol = first_line_end(old, lines);
    bool found = false;
    bool inside = false;
    size_t lastItem = 0;  // index in out after the frame's last line (or its header)
    uint32_t written = 0;
    std::vector<OutLine> out;
    for (const INI_TEXT_LINE& line : lines) {
        OutLine kept = kept_line(old, line);
        int32_t number = -1;
        if (group_line(line, frm_GetGroupFRM, &number)) {
            inside = !found && number == frame;
            found = found || inside;
            out.push_back(kept);
            if (inside) lastItem = out.size();
            continue;
        }
        if (inside && !line.blank) {
            INI_ITEM_t item = line.item;
            int32_t channel = -1;
            int32_t width = 0;
            if (frm_GetItemCH(&item, &channel, &width) == 0 && (channels & (1u << channel)) != 0) {
                const size_t equals = kept.text.find('=');
                const size_t comment = kept.text.find(';', equals);
                kept.text = kept.text.substr(0, equals + 1) + " " + std::to_string(values[channel]) +
                            (comment != std::string::npos ? "  " + kept.text.substr(comment) : "");
                written |= 1u << channel;
            }
            out.push_back(kept);
            lastItem = out.size();
            continue;
        }
        out.push_back(kept);
    }
    if (!found) return false;
    std::vector<OutLine> added;
    for (int c = 0; c < DEF_CHANNELS; c++)
        if ((channels & ~written & (1u << c)) != 0)
            added.push_back({"channel" + std::to_string(c) + " = " + std::to_string(values[c]), eol});
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(lastItem), added.begin(), added.end());
    *text = joined(old, lines, out, eol);
    return true;
}

std::string frame_added_text(const std::string& old, const std::string& block) {
    // A last line without its line end, as the loader reads the lines, would run into the
    // frame's header.
    const std::vector<INI_TEXT_LINE> lines = ini_TextLines(old);
    const bool open = !lines.empty() && lines.back().endLength == 0;
    return old + (open ? "\n" : "") + block;
}

std::string action_added_text(const std::string& old, int32_t action, const std::vector<ActionStep>& steps) {
    const std::vector<INI_TEXT_LINE> lines = ini_TextLines(old);
    const std::string eol = first_line_end(old, lines);
    std::string block = eol + "[Action " + std::to_string(action) + "]" + eol;
    for (const ActionStep& step : steps) block += step_line(step) + eol;
    const bool open = !lines.empty() && lines.back().endLength == 0;
    return old + (open ? eol : "") + block;
}
