// The studio's editor of the motion files' text: an action's steps written back into its action
// file, every line the edit does not change kept byte for byte, with the loader's own reading of
// what a line is (LF, CR LF and a lone CR end one); and a frame added to a frame file. Each
// result is loaded again, and the loader must find exactly the steps or frames asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/motion/motion_fixture.h"
#include "tool/modes.h"
#include "tool/studio_edit.h"

namespace {

ActionStep move(int32_t frame, int32_t time, int32_t profile = -1) { return {ACT_MOVETOFRAME, frame, time, profile, {}}; }
ActionStep pause(int32_t time) { return {ACT_PAUSE, -1, time, -1, {}}; }
ActionStep sound(const std::string& file) { return {ACT_PLAYSND, -1, -1, -1, file}; }
const ActionStep MOVE1 = move(1, 400);
const ActionStep MOVE2 = move(2, 400);
const ActionStep PAUSE = pause(100);

// Loads a motion file's text with its parser.
void load(Def& def, int32_t (*parser)(DEF_t*, const char*), const std::string& text) {
    TempDir dir;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    EXPECT_EQ(parser(def.get(), dir.write("file", text).c_str()), 0) << text;
}

// The first loaded step of [Action 1] (the end marker of the pool when there is none).
const _ACT_NODE* action_1(Def& def) {
    int i = 0;
    while (i < def->actCount && !(def->actPool[i].type == ACT_HEADER && def->actPool[i].number == 1)) i++;
    return &def->actPool[std::min(i + 1, def->actCount)];
}

// The steps the loader finds in [Action 1] of an action file's text.
std::vector<ActionStep> loaded_steps(const std::string& text) {
    Def def;
    load(def, def_ParseFile_ACT, text);
    std::vector<ActionStep> steps;
    for (const _ACT_NODE* n = action_1(def); n->type != ACT_HEADER; n++)
        steps.push_back(n->type == ACT_PLAYSND ? sound(n->sound)
                        : n->type == ACT_PAUSE ? pause(n->time)
                                               : move(n->frame, n->time, n->profile));
    return steps;
}

bool same(const std::vector<ActionStep>& a, const std::vector<ActionStep>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].type != b[i].type) return false;
        if (a[i].type == ACT_PLAYSND ? a[i].sound != b[i].sound : a[i].time != b[i].time) return false;
        if (a[i].type == ACT_MOVETOFRAME && (a[i].frame != b[i].frame || a[i].profile != b[i].profile)) return false;
    }
    return true;
}

// Edits [Action 1] of `old` as the studio does: the loader's nodes of the old text stand for the
// steps the page was shown.
std::string edited(const std::string& old, const std::vector<ActionStep>& steps) {
    Def def;
    load(def, def_ParseFile_ACT, old);
    std::string text;
    if (!action_edited_text(old, 1, steps, action_1(def), &text)) return "<refused>";
    return text;
}

TEST(ActionEdit, KeepsEveryLineItDoesNotChangeAndLoadsAsAsked) {
    const std::string lf = "; actions\n[Action 0]\nPause = 5\n\n[Action 1]\nMoveToFrame = 1, 400ms\n; c\nMoveToFrame = 2, 400ms ; right\nPause = 100\n";
    const struct {
        const char* name;
        std::string old;
        std::vector<ActionStep> steps;
        std::string expected;
    } cases[] = {
        {"LF, the same steps", lf, {MOVE1, MOVE2, PAUSE}, lf},
        {"LF, a changed time keeps the comment", lf, {MOVE1, move(2, 500), PAUSE},
         "; actions\n[Action 0]\nPause = 5\n\n[Action 1]\nMoveToFrame = 1, 400ms\n; c\nMoveToFrame = 2, 500ms  ; right\nPause = 100\n"},
        {"lone CR line ends, the same steps", "[Action 1]\rMoveToFrame = 1, 400ms\rMoveToFrame = 2, 400ms\rPause = 100\r",
         {MOVE1, MOVE2, PAUSE}, "[Action 1]\rMoveToFrame = 1, 400ms\rMoveToFrame = 2, 400ms\rPause = 100\r"},
        {"lone CR line ends, a changed step", "[Action 1]\rMoveToFrame = 1, 400ms\rPause = 100\r",
         {MOVE1, pause(250)}, "[Action 1]\rMoveToFrame = 1, 400ms\rPause = 250\r"},
        {"lone CR line ends, a new step takes a CR", "[Action 1]\rMoveToFrame = 1, 400ms\r[Action 2]\rPause = 1\r",
         {MOVE1, PAUSE}, "[Action 1]\rMoveToFrame = 1, 400ms\rPause = 100\r[Action 2]\rPause = 1\r"},
        {"a lone CR inside an LF file is a line end too", "[Action 1]\nMoveToFrame = 1, 400ms\rPause = 100\n",
         {MOVE1, PAUSE}, "[Action 1]\nMoveToFrame = 1, 400ms\rPause = 100\n"},
        {"a group after a lone CR is found", "[Action 0]\nPause = 1\r[Action 1]\nPause = 100\n",
         {pause(7)}, "[Action 0]\nPause = 1\r[Action 1]\nPause = 7\n"},
        {"CR LF, a removed step takes its line end along", "[Action 1]\r\nMoveToFrame = 1, 400ms\r\nPause = 100\r\n\r\n[Action 2]\r\nPause = 1\r\n",
         {MOVE1}, "[Action 1]\r\nMoveToFrame = 1, 400ms\r\n\r\n[Action 2]\r\nPause = 1\r\n"},
        {"a byte-order mark stays", "\xEF\xBB\xBF[Action 1]\r\nPause = 100\r\n", {PAUSE, MOVE2},
         "\xEF\xBB\xBF[Action 1]\r\nPause = 100\r\nMoveToFrame = 2, 400ms\r\n"},
        {"no line end at the end: a new step comes on a line of its own", "[Action 1]\nPause = 100",
         {PAUSE, sound("beep.wav")}, "[Action 1]\nPause = 100\nplaysnd = beep.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = edited(c.old, c.steps);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(same(loaded_steps(text), c.steps));
    }
}

// The loader's frames of a frame file's text, by number.
std::vector<int32_t> loaded_frames(const std::string& text) {
    Def def;
    load(def, def_ParseFile_FRM, text);
    std::vector<int32_t> numbers;
    for (int i = 0; i < def->frmCount; i++) numbers.push_back(def->frmPool[i].number);
    return numbers;
}

TEST(FrameAdd, TheNewFrameStartsOnALineOfItsOwn) {
    const uint32_t widths[32] = {1500, 1600};
    const std::string block = tool_FrameText(widths, 6);
    ASSERT_EQ(block.substr(0, 10), "[Frame 6]\n");
    const struct {
        const char* name;
        std::string old;
        std::string expected;
        std::vector<int32_t> frames;
    } cases[] = {
        {"an empty file", "", block, {6}},
        {"a file that ends its last line", "[Frame 5]\nchannel0 = 1\n", "[Frame 5]\nchannel0 = 1\n" + block, {5, 6}},
        {"a file whose last line has no end", "[Frame 5]\nchannel0 = 1", "[Frame 5]\nchannel0 = 1\n" + block, {5, 6}},
        {"a last line ended by a lone CR", "[Frame 5]\rchannel0 = 1\r", "[Frame 5]\rchannel0 = 1\r" + block, {5, 6}},
        {"CR LF line ends", "[Frame 5]\r\nchannel0 = 1\r\n", "[Frame 5]\r\nchannel0 = 1\r\n" + block, {5, 6}},
        {"a byte-order mark is no line", "\xEF\xBB\xBF", "\xEF\xBB\xBF" + block, {6}},
        {"a last comment without its end",
         "[Frame 5]\nchannel0 = 1\n; end",
         "[Frame 5]\nchannel0 = 1\n; end\n" + block,
         {5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = frame_added_text(c.old, block);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(loaded_frames(text), c.frames);
    }
}

TEST(FrameEdit, ChangesOnlyTheGivenChannelsOfItsFrame) {
    // Channels 0 and 6 of frame 5 become 1400 and 1510.
    uint32_t values[32] = {};
    values[0] = 1400;
    values[6] = 1510;
    const uint32_t channels = (1u << 0) | (1u << 6);
    const struct {
        const char* name;
        std::string old;
        std::string expected;  // empty: the file has no such frame
    } cases[] = {
        {"a line kept with its name and comment, a missing channel added after the frame's last line",
         "[Frame 4]\nchannel0 = 1\n[Frame 5]\n; pose\nCH0=1350 ; hip\nchannel1 = 1600\n\n[Frame 6]\nchannel0 = 2\n",
         "[Frame 4]\nchannel0 = 1\n[Frame 5]\n; pose\nCH0= 1400  ; hip\nchannel1 = 1600\nchannel6 = 1510\n\n[Frame 6]\n"
         "channel0 = 2\n"},
        {"CR LF line ends and a last line without its end", "[Frame 5]\r\nchannel6 = 1\r\nchannel0 = 2",
         "[Frame 5]\r\nchannel6 = 1510\r\nchannel0 = 1400"},
        {"an empty frame at the end", "[Frame 5]\n", "[Frame 5]\nchannel0 = 1400\nchannel6 = 1510\n"},
        {"no such frame", "[Frame 4]\nchannel0 = 1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(frame_edited_text(c.old, 5, channels, values, &text), !c.expected.empty());
        if (c.expected.empty()) continue;
        EXPECT_EQ(text, c.expected);
        // The loader reads the new widths.
        Def def;
        load(def, def_ParseFile_FRM, text);
        const auto* frame =
            std::find_if(def->frmPool, def->frmPool + def->frmCount, [](const auto& f) { return f.number == 5; });
        ASSERT_NE(frame, def->frmPool + def->frmCount);
        EXPECT_EQ(frame->width[0], 1400u);
        EXPECT_EQ(frame->width[6], 1510u);
    }
}

}  // namespace
