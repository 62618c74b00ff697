// Hash tables, cross-references, the replay loader and the example demo.
#include <string>
#include <vector>

#include "motion/errcode.h"
#include "motion_fixture.h"

namespace {

// Each table size is at least its count, and a count of 0 gives an empty table; the pairs pin the
// exact sizes, so a change to prime() shows up here first.
TEST(Tables, SizeRule) {
    const std::pair<int32_t, int32_t> sizes[] = {{0, 0},  {1, 1},  {3, 3},  {4, 5},    {6, 7},
                                                 {9, 11}, {15, 16}, {24, 25}, {30, 31}, {75, 79},
                                                 {150, 151}};
    for (const auto& [n, size] : sizes) EXPECT_EQ(prime(n), size) << n;
}

// In a table of 17, even keys land on their own bucket and odd keys two buckets lower, wrapping
// round: key 3 goes to 1 and key 1 to 16.
TEST(Tables, BucketsOfSize17) {
    const int32_t buckets[] = {0, 16, 2, 1, 4, 3, 6, 5, 8, 7};
    for (int32_t key = 0; key < 10; key++) EXPECT_EQ(HashFun(key, 17), buckets[key]) << key;
}

// A definition with `frames` frames numbered 0.. and the actions given by their step counts.
void fill(DEF_t* def, int32_t frames, const std::vector<int>& actions) {
    // The pools must be set up by tool_InitDEF before anything is inserted.
    ASSERT_EQ(tool_InitDEF(def), 0);
    // Each node is written into the next free slot and then committed by the insert, which takes
    // the pool's address; the slot is re-read from the pool each time instead of held across
    // inserts.
    for (int32_t i = 0; i < frames; i++) {
        def->frmPool[def->frmCount].number = i;
        ASSERT_EQ(frm_InsertPool(&def->frmPool, &def->frmCount), 0);
    }
    for (size_t a = 0; a < actions.size(); a++) {
        _ACT_NODE* header = &def->actPool[def->actCount];
        header->type = ACT_HEADER;
        header->number = static_cast<int32_t>(a);
        ASSERT_EQ(act_InsertPool(&def->actPool, &def->actCount), 0);
        for (int s = 0; s < actions[a]; s++) {
            _ACT_NODE* step = &def->actPool[def->actCount];
            step->type = ACT_PAUSE;
            step->time = s;
            ASSERT_EQ(act_InsertPool(&def->actPool, &def->actCount), 0);
        }
    }
    // An action header numbered -1 closes the action pool; the replay tests walk steps until they
    // reach a header, and this one ends the last action.
    def->actPool[def->actCount].type = ACT_HEADER;
    def->actPool[def->actCount].number = -1;
    ASSERT_EQ(act_InsertPool(&def->actPool, &def->actCount), 0);
}

// Frame tables are sized for half again as many frames: 10 frames ask prime(15), giving 16, and
// 100 frames ask prime(150), giving 151.
TEST(Tables, SizesAndLookups) {
    const std::pair<int32_t, int32_t> frameSizes[] = {{10, 16}, {16, 25}, {20, 31}, {100, 151}};
    for (const auto& [frames, size] : frameSizes) {
        Def def;
        fill(def.get(), frames, {1});
        ASSERT_EQ(InsertTable(def.get()), 0);
        EXPECT_EQ(def->frmHashSize, size) << frames;
        for (int32_t i = 0; i < frames; i++)
            EXPECT_EQ(map_FindFRMNode(def->frmTable, i, def->frmHashSize), &def->frmPool[i]);
        // A number one past the last frame is not in the table.
        EXPECT_EQ(map_FindFRMNode(def->frmTable, frames, def->frmHashSize), nullptr);
    }
    Def def;
    // Looking up an action gives the node just after its header: action 0 gives its first step at
    // slot 1, and the empty action 1 gives slot 4, which is action 2's header, so it ends at once.
    fill(def.get(), 0, {2, 0, 1});  // pool: H0 s s H1 H2 s end
    ASSERT_EQ(InsertTable(def.get()), 0);
    EXPECT_EQ(def->actHashSize, 5);
    // With no frames or commands the tables have size 0, and lookups in them come back null.
    EXPECT_EQ(def->frmHashSize, 0);
    EXPECT_EQ(def->cmdHashSize, 0);
    EXPECT_EQ(tool_FindACTNode(def->actTable, 0, def->actHashSize), &def->actPool[1]);
    EXPECT_EQ(tool_FindACTNode(def->actTable, 1, def->actHashSize), &def->actPool[4]);
    EXPECT_EQ(tool_FindACTNode(def->actTable, 2, def->actHashSize), &def->actPool[5]);
    EXPECT_EQ(tool_FindACTNode(def->actTable, -1, def->actHashSize), nullptr);
    EXPECT_EQ(tool_FindACTNode(def->actTable, 3, def->actHashSize), nullptr);
    EXPECT_EQ(map_FindFRMNode(def->frmTable, 0, def->frmHashSize), nullptr);
    EXPECT_EQ(tool_FindCMDNode(def->cmdTable, 65, def->cmdHashSize), nullptr);

    Def one;
    fill(one.get(), 0, {0});
    ASSERT_EQ(InsertTable(one.get()), 0);
    EXPECT_EQ(one->actHashSize, 1);
    EXPECT_EQ(tool_FindACTNode(one->actTable, 0, 1), &one->actPool[1]);  // the end marker
}

// Frame number 5 appears in slots 0 and 2; InsertTable fails and leaves the repeated number in
// errfrm.
TEST(Tables, RepeatedFrameIsRecorded) {
    Def def;
    fill(def.get(), 3, {});
    def->frmPool[2].number = 5;
    def->frmPool[0].number = 5;
    EXPECT_EQ(InsertTable(def.get()), ERR_MAP_REPEATFRAME);
    EXPECT_EQ(errfrm, 5);
}

// Each channel entry holds its pin, a mode and an offset; SetFrame moves a frame's width from the
// channel's index to its pin's and adds the offset only to a nonzero width, for each of the 2
// frames. Channel 0 on pin 5 with offset 10 turns 1500 into 1510 on pin 5, and channel 3's offset
// of -20 turns 1000 into 980.
TEST(SetFrame, MovesWidthsToPinsWithOffsets) {
    _CH_t ch[DEF_CHANNELS];
    for (_CH_t& c : ch) c = _CH_t{-1, 0, 0};
    ch[0] = _CH_t{5, 0, 10};
    ch[5] = _CH_t{0, 0, 0};
    ch[2] = _CH_t{2, 0, 7};     // given no width: stays 0, no offset
    ch[3] = _CH_t{3, 0, -20};
    _FRM_NODE frames[2];
    for (_FRM_NODE& f : frames) frm_InitFRM(&f);
    frames[0].width[0] = 1500;
    frames[0].width[5] = 1200;
    frames[0].width[3] = 1000;
    frames[0].width[9] = 777;  // no channel on pin 9: kept as the file gave it
    frames[1].width[0] = 900;
    SetFrame(frames, ch, 2);
    EXPECT_EQ(frames[0].width[5], 1510u);
    EXPECT_EQ(frames[0].width[0], 1200u);
    EXPECT_EQ(frames[0].width[2], 0u);
    EXPECT_EQ(frames[0].width[3], 980u);
    EXPECT_EQ(frames[0].width[9], 777u);
    EXPECT_EQ(frames[1].width[5], 910u);
    EXPECT_EQ(frames[1].width[0], 0u);  // channel 5 gave frame 1 no width
}

// Frame 4 is the home frame and frame 9 is the one a step names; both are missing, and the home
// frame is the one reported.
TEST(Mapping, HomeFrameIsCheckedFirst) {
    Def def;
    fill(def.get(), 1, {1});
    def->actPool[1].type = ACT_MOVETOFRAME;
    def->actPool[1].frame = 9;  // also missing, but the home frame is reported
    def->homeFrame = 4;
    ASSERT_EQ(InsertTable(def.get()), 0);
    EXPECT_EQ(map_MappingDEF(def.get()), ERR_MAP_HOMEFRAME);
    EXPECT_EQ(errfrm, 4);
}

TEST(Replay, FramesInFileOrder) {
    TempDir dir;
    std::string path = dir.write("r.frm", "[Frame 3]\nch0 = 300\n[Frame 1]\nch0 = 100\n[Frame 2]\nch0 = 200\n");
    Def def;
    // Mask 0x5 sets bits 0 and 2, so only channels 0 and 2 get pins, each on its own index, with
    // the mode given; every other channel has pin -1.
    ASSERT_TRUE(tool_InitReplay(def.get(), path.c_str(), 250, 2, 0, 0x5u));
    EXPECT_EQ(def->ch[0].pin, 0);
    EXPECT_EQ(def->ch[0].mode, 2);
    EXPECT_EQ(def->ch[1].pin, -1);
    EXPECT_EQ(def->ch[2].pin, 2);
    _ACT_NODE* step = tool_FindACTNode(def->actTable, 0, def->actHashSize);
    ASSERT_NE(step, nullptr);
    std::vector<uint32_t> widths;
    // One 250 ms move per frame, in the order the file lists them (3, 1, 2), not by frame number.
    for (; step->type != ACT_HEADER; step++) {
        EXPECT_EQ(step->type, ACT_MOVETOFRAME);
        EXPECT_EQ(step->time, 250);
        widths.push_back(step->frameWidth[0]);
    }
    EXPECT_EQ(widths, (std::vector<uint32_t>{300, 100, 200}));
    EXPECT_EQ(step->number, -1);
}

TEST(Replay, FileWithoutFramesGivesAnEmptyAction) {
    TempDir dir;
    std::string path = dir.write("r.frm", "; nothing captured\n");
    Def def;
    // Only the header of action 0 and the end marker are in the pool, so the lookup lands on the
    // end marker.
    ASSERT_TRUE(tool_InitReplay(def.get(), path.c_str(), 250, 0, 0, 0xFFu));
    ASSERT_EQ(def->actCount, 2);
    _ACT_NODE* step = tool_FindACTNode(def->actTable, 0, def->actHashSize);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->type, ACT_HEADER);
    EXPECT_EQ(step->number, -1);
}

TEST(Replay, FailureIsShown) {
    TempDir dir;
    Def def;
    testing::internal::CaptureStdout();
    // A missing file makes the loader return false after printing its message and the quit prompt
    // to stdout.
    EXPECT_FALSE(tool_InitReplay(def.get(), dir.path("none.frm").c_str(), 250, 0, 0, 1u));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open frm file fail\n\nPress any key to quit\n");
}

TEST(Examples, WalkDemoLoads) {
    Def def;
    ASSERT_EQ(tool_LoadDemo(def.get(), KELVRA_EXAMPLES "/walk"), 0);
    EXPECT_EQ(def->frmCount, 6);
    EXPECT_EQ(def->cmdCount, 4);
    // Bits 0 to 5, 8 and 9: pins S1 to S6, S9 and S10.
    EXPECT_EQ(def->usedPins, 0x33Fu);
    EXPECT_EQ(def->boardVer, 3);
    ASSERT_NE(def->homeWidth, nullptr);
    EXPECT_EQ(def->homeWidth[1], 1480u);  // CH1 trimmed by -20
    EXPECT_EQ(def->homeWidth[8], 1510u);  // CH6 on S9, trimmed by +10
    const _FRM_NODE* frame4 = map_FindFRMNode(def->frmTable, 4, def->frmHashSize);
    ASSERT_NE(frame4, nullptr);
    EXPECT_EQ(frame4->width[9], 900u);  // CH7 on S10
    EXPECT_EQ(frame4->width[8], 0u);    // CH6 not given: no width, no trim
    _CMD_NODE* wave = tool_FindCMDNode(def->cmdTable, 0x70, def->cmdHashSize);
    ASSERT_NE(wave, nullptr);
    EXPECT_STREQ(wave->name, "wave");
    EXPECT_EQ(wave->actNode->type, ACT_PLAYSND);
    EXPECT_STREQ(wave->actNode->sound, "hello.wav");
    // The step after the sound points at frame 4's own width array instead of a copy of it.
    EXPECT_EQ(wave->actNode[1].frameWidth, frame4->width);
    ASSERT_NE(def->initActNode, nullptr);
    EXPECT_EQ(def->initActNode->frame, 0);
}

TEST(Examples, FrameFileReplays) {
    Def def;
    ASSERT_TRUE(tool_InitReplay(def.get(), KELVRA_EXAMPLES "/sway.frm", 500, 0, 0, 0xFFu));
    EXPECT_EQ(def->frmCount, 4);
    // Six nodes: the header, one move for each of the 4 frames, and the end marker.
    EXPECT_EQ(def->actCount, 6);
}

}  // namespace
