// The studio's action editor on disk.
#include "tool/studio_edit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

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

// What a line of the action file is, as the action reader sees it.
enum class LineKind { blank, group, item };

LineKind kind_of(std::string line, int32_t* number) {
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a CR ends a line for the reader too
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    char* s = ini_RemoveSpace(ini_RemoveComment(text.data()));
    const size_t length = strlen(s);
    if (length == 0) return LineKind::blank;
    if (s[0] == '[' && s[length - 1] == ']') {
        s[length - 1] = '\0';
        if (act_GetGroupACT(ini_RemoveSpace(s + 1), number) != 0) *number = -1;
        return LineKind::group;
    }
    return LineKind::item;
}

}  // namespace

bool action_edited_text(const std::string& old, int32_t action, const std::vector<ActionStep>& steps,
                        const _ACT_NODE* nodes, std::string* text) {
    std::vector<std::string> lines;
    std::istringstream in(old);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const bool endsWithNewline = !old.empty() && old.back() == '\n';
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string eol = crlf ? "\r\n" : "\n";

    bool found = false;
    bool inside = false;
    size_t next = 0;        // the next of the new steps to write
    const _ACT_NODE* loaded = nodes;  // its loaded step; the header after the last one
    size_t lastStep = 0;    // index in out after the action's last step line (or its header)
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        int32_t number = -1;
        const LineKind kind = kind_of(line, &number);
        if (kind == LineKind::group) {
            inside = !found && number == action;
            if (inside) {
                found = true;
                out.push_back(line);
                lastStep = out.size();
                continue;
            }
        }
        if (!inside || kind == LineKind::blank) {
            out.push_back(line);
            continue;
        }
        if (next < steps.size()) {
            const ActionStep& step = steps[next];
            if (same_step(step, *loaded)) {
                out.push_back(line);
            } else {
                std::string fresh = step_line(step);
                const size_t comment = line.find(';');
                if (comment != std::string::npos) fresh += "  " + line.substr(comment);
                out.push_back(fresh);
            }
            lastStep = out.size();
        }
        next++;
        if (loaded->type != ACT_HEADER) loaded++;
    }
    if (!found) return false;
    std::vector<std::string> added;
    for (size_t i = next; i < steps.size(); i++) added.push_back(step_line(steps[i]));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(lastStep), added.begin(), added.end());
    text->clear();
    for (size_t i = 0; i < out.size(); i++) {
        std::string line = out[i];
        if (crlf && !line.empty() && line.back() == '\r') line.pop_back();
        *text += line;
        if (i + 1 < out.size() || endsWithNewline) *text += eol;
    }
    return true;
}

bool text_file_read(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return !in.bad();
}

bool text_file_write(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    bool done = fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0 &&
                fsync(fileno(file)) == 0;
    int error = errno;
    if (fclose(file) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (done) error = errno;
    remove(temporary.c_str());
    errno = error;
    return false;
}
