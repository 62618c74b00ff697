// The parsers of the five file kinds, the definition record and its pools, and the load-error
// messages, through the demo's loading steps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "motion/errcode.h"
#include "motion_fixture.h"

namespace {

// Builds demo directories in a temporary directory and loads them through tool_LoadDemo and
// tool_ReadFile. The tests check the code each malformed file gives, the message errcode_ShowErr
// prints for it, and the records filled from accepted files. Each load compares open descriptors
// before and after, so no error return may leave a file open. Later tests cover the record's
// initial state, pool growth, out-of-memory paths through the MOTION_realloc hook, path limits,
// and the refusal of non-regular files. PROMPT ends every shown message and is all that a code
// without a message prints.
constexpr const char* PROMPT = "\nPress any key to quit\n";

// A demo directory "demo" with a definition naming the files each case provides.
const char* const DEF_FILES =
    "[Files]\nframe = demo.frm\nact = demo.act\ncmd = demo.cmd\noffset = demo.txt\n";
// Minimal valid files. GOOD_ACT moves only to frame 0, and GOOD_CMD points to action 0, so a case
// can replace one file while the others still load and cross-check.
const char* const GOOD_FRM = "[Frame 0]\nchannel0 = 1500\n[Frame 1]\nchannel0 = 1200\n";
const char* const GOOD_ACT = "[Action 0]\nMoveToFrame = 0, 100\n[Action 1]\nPause = 10\n";
const char* const GOOD_CMD = "[command]\ncommand = A\nname = a\naction = 0\n";
const char* const GOOD_TXT = "CH0 = 5\n";

// A null def means DEF_FILES is used. Any other null file is simply not written, so its open fails
// when the definition names it. A message without a trailing newline is printed directly before
// PROMPT, which begins with its own newline.
struct BadCase {
    int32_t code;
    const char* def;  // null: the standard definition naming all four files
    const char* frm;
    const char* act;
    const char* cmd;
    const char* txt;
    const char* message;  // printed before the prompt
};

// Across the table, the hundreds pick the file or group and the last two digits the kind of fault:
// 00 is an open failure, 01 an unknown line, 02 a bad group, 03 an item before any group, 04 a bad
// item name and 05 a bad value. For example, 1205 is a bad value in [Limits], and 1100-1106 are
// cross-file checks made after every file has loaded.
const BadCase BAD_CASES[] = {
    {100, "", nullptr, nullptr, nullptr, nullptr, "Open def file fail\n"},
    {101, "[Files]\nnonsense\n", nullptr, nullptr, nullptr, nullptr, "def file : unknown line : nonsense\n"},
    {102, "[Stuff]\n", nullptr, nullptr, nullptr, nullptr, "def file : invalid group : [Stuff]\n"},
    {103, "x = 1\n", nullptr, nullptr, nullptr, nullptr, "def file : no group item : x = 1\n"},
    {204, "[Settings]\nspeed = 3\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item name appears in group Setting : speed = 3"},
    {205, "[Settings]\nzentrak = ZK_M9\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Setting : zentrak = ZK_M9"},
    {206, "[Settings]\nhomeframe = , true\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid frame number appears in group Setting : homeframe = , true"},
    {207, "[Settings]\nhomeframe = 5, yes\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid initial frame mode appears in group Setting : homeframe = 5, yes"},
    {305, "[Channels]\nCH0 = S1\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Channels : CH0 = S1"},
    {306, "[Channels]\nCH32 = S1, DEFAULT\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Channels : CH32 = S1, DEFAULT"},
    {307, "[Channels]\nCH3 = S4, DEFAULT\nCH3 = S5, DEFAULT\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat channel appears in group Channels : CH3 = S5, DEFAULT"},
    {308, "[Channels]\nCH0 = S33, DEFAULT\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid pin appears in group Channels : CH0 = S33, DEFAULT"},
    {309, "[Channels]\nCH0 = S1, DEFAULT\nCH1 = s1, DEFAULT\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat pin appears in group Channels : CH1 = s1, DEFAULT"},
    {310, "[Channels]\nCH0 = S1, SERVO9\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid servo mode appears in group Channels : CH0 = S1, SERVO9"},
    {404, "[Files]\nsound = a.wav\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item name appears in group Files : sound = a.wav"},
    {500, nullptr, GOOD_FRM, GOOD_ACT, nullptr, GOOD_TXT, "Open cmd file fail\n"},
    {501, nullptr, GOOD_FRM, GOOD_ACT, "[command]\njust text\n", GOOD_TXT,
     "cmd file : unknown line : just text\n"},
    {502, nullptr, GOOD_FRM, GOOD_ACT, "[cmd]\n", GOOD_TXT, "cmd file : invalid group : [cmd]\n"},
    {503, nullptr, GOOD_FRM, GOOD_ACT, "command = A\n", GOOD_TXT,
     "cmd file : no group item : command = A\n"},
    {504, nullptr, GOOD_FRM, GOOD_ACT, "[command]\nkey = A\n", GOOD_TXT,
     "cmd file : invalid item name appears : key = A\n"},
    {505, nullptr, GOOD_FRM, GOOD_ACT, "[command]\ncommand = 1\n", GOOD_TXT,
     "cmd file : invalid item value appears : command = 1\n"},
    {506, nullptr, GOOD_FRM, GOOD_ACT, "[command]\n[command]\ncommand = A\n", GOOD_TXT,
     "cmd file : a command don't define active number\n"},
    {507, nullptr, GOOD_FRM, GOOD_ACT, "[command]\naction = 0\n", GOOD_TXT,
     "cmd file : a command don't define command key\n"},
    {508, nullptr, GOOD_FRM, GOOD_ACT, "[command]\naction = 0\ncommand = A\nname =\n", GOOD_TXT,
     "cmd file : a command don't define command name\n"},
    {600, nullptr, GOOD_FRM, nullptr, GOOD_CMD, GOOD_TXT, "Open act file fail\n"},
    {601, nullptr, GOOD_FRM, "[Action 0]\nwave\n", GOOD_CMD, GOOD_TXT,
     "act file : unknown line : wave\n"},
    {602, nullptr, GOOD_FRM, "[Act 1]\n", GOOD_CMD, GOOD_TXT, "act file : invalid group : [Act 1]\n"},
    {603, nullptr, GOOD_FRM, "Pause = 10\n", GOOD_CMD, GOOD_TXT,
     "act file : no group item : Pause = 10\n"},
    {604, nullptr, GOOD_FRM, "[Action 0]\nJump = 1\n", GOOD_CMD, GOOD_TXT,
     "act file : invalid item name appears in group [Action 0] : Jump = 1"},
    {605, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 3\n", GOOD_CMD, GOOD_TXT,
     "act file : invalid item value appears in group [Action 0] : MoveToFrame = 3"},
    {606, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = x, 250\n", GOOD_CMD, GOOD_TXT,
     "act file : invalid frame number in group [Action 0] : MoveToFrame = x, 250"},
    {607, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 3, 250 s\n", GOOD_CMD, GOOD_TXT,
     "act file : incalid time appears in group [Action 0] : MoveToFrame = 3, 250 s"},
    // A time no step can take is refused, not cut to 2147483647 ms.
    {607, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 1, 99999999999999\n", GOOD_CMD, GOOD_TXT,
     "act file : incalid time appears in group [Action 0] : MoveToFrame = 1, 99999999999999"},
    {607, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 1, 2147483648 ms\n", GOOD_CMD, GOOD_TXT,
     "act file : incalid time appears in group [Action 0] : MoveToFrame = 1, 2147483648 ms"},
    {605, nullptr, GOOD_FRM, "[Action 0]\nPause = 99999999999\n", GOOD_CMD, GOOD_TXT,
     "act file : invalid item value appears in group [Action 0] : Pause = 99999999999"},
    {605, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 3, 250ms, fast\n", GOOD_CMD, GOOD_TXT,
     "act file : invalid item value appears in group [Action 0] : MoveToFrame = 3, 250ms, fast"},
    {607, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 3, 250 s, flow\n", GOOD_CMD, GOOD_TXT,
     "act file : incalid time appears in group [Action 0] : MoveToFrame = 3, 250 s, flow"},
    {205, "[Settings]\nmotion = jerky\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Setting : motion = jerky"},
    {1205, "[Limits]\nCH0 = 3000us/s, 20000us/s\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 3000us/s, 20000us/s"},
    {1205, "[Limits]\nCH0 = 3000\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 3000"},
    {1205, "[Limits]\nCH0 = 100000001us/s\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 100000001us/s"},
    // A part given twice, even when the first says 0.
    {1205, "[Limits]\nCH0 = 0us/s, 4000us/s\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 0us/s, 4000us/s"},
    {1205, "[Limits]\nCH0 = 0us/s, 0us/s2\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 0us/s, 0us/s2"},
    {1206, "[Limits]\nCH32 = 3000us/s\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Limits : CH32 = 3000us/s"},
    {1207, "[Limits]\nCH1 = 3000us/s\nCH1 = 20000us/s2\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat channel appears in group Limits : CH1 = 20000us/s2"},
    {1205, "[Limits]\nCH0 = 2100us..900us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 2100us..900us"},
    {1205, "[Limits]\nCH0 = 0us..900us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 0us..900us"},
    {1205, "[Limits]\nCH0 = 900..2100\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 900..2100"},
    {1205, "[Limits]\nCH0 = 900us..1000us, 1100us..2100us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 900us..1000us, 1100us..2100us"},
    {1205, "[Limits]\nCH0 = 3000us/s, 20000us/s2, 900us..2100us, 1us/s\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Limits : CH0 = 3000us/s, 20000us/s2, 900us..2100us, 1us/s"},
    {1207, "[Limits]\nCH1 = 900us..2100us\nCH1 = 20000us/s2\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat channel appears in group Limits : CH1 = 20000us/s2"},
    {1305, "[Names]\nCH0 = a name of more than forty-seven characters, which is too long\n", nullptr, nullptr,
     nullptr, nullptr,
     "def file : invalid item value appears in group Names : CH0 = a name of more than forty-seven characters, "
     "which is too long"},
    {1306, "[Names]\nCH32 = tail\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Names : CH32 = tail"},
    {1307, "[Names]\nCH2 = left hip\nCH2 = right hip\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat channel appears in group Names : CH2 = right hip"},
    {1405, "[Mirror]\nCH0 = CH3, 1500us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Mirror : CH0 = CH3, 1500us"},
    {1405, "[Mirror]\nCH2 = CH2, 1500us, 1500us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Mirror : CH2 = CH2, 1500us, 1500us"},
    {1405, "[Mirror]\nCH0 = CH3, 0us, 1500us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Mirror : CH0 = CH3, 0us, 1500us"},
    {1405, "[Mirror]\nCH0 = CH3, 1500, 1500\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Mirror : CH0 = CH3, 1500, 1500"},
    {1406, "[Mirror]\nCH0 = S3\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Mirror : CH0 = S3"},
    {1406, "[Mirror]\nCH32 = CH3\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Mirror : CH32 = CH3"},
    {1407, "[Mirror]\nCH0 = CH3\nCH4 = CH3\n", nullptr, nullptr, nullptr, nullptr,
     "def file : repeat channel appears in group Mirror : CH4 = CH3"},
    {1505, "[Sound]\nCH5 = loudness, 1000us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Sound : CH5 = loudness, 1000us"},
    {1505, "[Sound]\nCH5 = loudness, 1000us, 1400us, 1500us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Sound : CH5 = loudness, 1000us, 1400us, 1500us"},
    {1505, "[Sound]\nCH5 = volume, 1000us, 1400us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Sound : CH5 = volume, 1000us, 1400us"},
    {1505, "[Sound]\nCH5 = loudness, 1000, 1400\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Sound : CH5 = loudness, 1000, 1400"},
    {1505, "[Sound]\nCH5 = loudness, 0us, 1400us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid item value appears in group Sound : CH5 = loudness, 0us, 1400us"},
    {1506, "[Sound]\nCH32 = loudness, 1000us, 1400us\n", nullptr, nullptr, nullptr, nullptr,
     "def file : invalid channel appears in group Sound : CH32 = loudness, 1000us, 1400us"},
    {1507, "[Sound]\nCH5 = loudness, 1000us, 1400us\nCH5 = loudness, 1100us, 1300us\n", nullptr, nullptr, nullptr,
     nullptr, "def file : repeat channel appears in group Sound : CH5 = loudness, 1100us, 1300us"},
    {700, nullptr, nullptr, GOOD_ACT, GOOD_CMD, GOOD_TXT, "Open frm file fail\n"},
    {701, nullptr, "[Frame 0]\nchannel0\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "frm file : unknown line : channel0\n"},
    {702, nullptr, "[Pose 3]\n", GOOD_ACT, GOOD_CMD, GOOD_TXT, "frm file : invalid group : [Pose 3]\n"},
    {703, nullptr, "channel0 = 1500\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "frm file : no group item : channel0 = 1500\n"},
    {704, nullptr, "[Frame 0]\nchannel32 = 1500\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "frm file : invalid item name appears in group [Frame 0] : channel32 = 1500"},
    {705, nullptr, "[Frame 0]\nchannel1 = +1500\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "frm file : invalid item value appears in group [Frame 0] : channel1 = +1500"},
    {706, nullptr, "[Frame 3]\nchannel5 = 1500\nchannel5 = 1500\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "frm file : repeat channal in group [Frame 3] : channel5 = 1500"},
    {800, nullptr, GOOD_FRM, GOOD_ACT, GOOD_CMD, nullptr, "Open offset file fail\n"},
    {804, nullptr, GOOD_FRM, GOOD_ACT, GOOD_CMD, "CH40 = 5\n",
     "offset file : invalid item name appears : CH40 = 5"},
    {805, nullptr, GOOD_FRM, GOOD_ACT, GOOD_CMD, "CH3 = 1.5\n",
     "offset file : invalid item value appears : CH3 = 1.5"},
    {806, nullptr, GOOD_FRM, GOOD_ACT, GOOD_CMD, "CH3 = 1\nCH3 = 2\n",
     "offset file : repeat channal : CH3 = 2"},
    {1100, "[Files]\nframe = demo.frm\n[Settings]\nhomeframe = 9\n", GOOD_FRM, nullptr, nullptr,
     nullptr, "map : can't find initial frame : 9\n"},
    {1101, nullptr, GOOD_FRM, "[Action 0]\nMoveToFrame = 7, 100\n", GOOD_CMD, GOOD_TXT,
     "map : an act has an undefined frame : 7\n"},
    {1102, nullptr, "[Frame 5]\n[Frame 0]\n[Frame 5]\n", GOOD_ACT, GOOD_CMD, GOOD_TXT,
     "map : repeat frame number : 5\n"},
    {1103, "[Files]\nact = demo.act\n[Settings]\ninitaction = 4\n", nullptr, GOOD_ACT, nullptr,
     nullptr, "map : can't find initial action : 4\n"},
    {1104, nullptr, GOOD_FRM, GOOD_ACT, "[command]\ncommand = A\nname = a\naction = 9\n", GOOD_TXT,
     "map : a command point to an undefined act : 9\n"},
    {1105, nullptr, GOOD_FRM, "[Action 2]\n[Action 1]\n[Action 2]\n", GOOD_CMD, GOOD_TXT,
     "map : repeat action  number : 2\n"},
    {1106, nullptr, GOOD_FRM, GOOD_ACT,
     "[command]\ncommand = F5\nname = a\naction = 0\n[command]\ncommand = f5\nname = b\naction = 1\n",
     GOOD_TXT, "map : repeat command : F5\n"},
};

// Captures standard output so that a case can compare the exact text, including the prompt.
std::string show(int32_t code) {
    testing::internal::CaptureStdout();
    errcode_ShowErr(code);
    return testing::internal::GetCapturedStdout();
}

TEST(MalformedFiles, EachCodeAndItsMessage) {
    for (const BadCase& c : BAD_CASES) {
        SCOPED_TRACE(c.code);
        TempDir dir;
        // For the open-failure case no demo.def is written. other.def then makes the directory
        // exist while holding no file named after it, which shows that the definition is looked up
        // by the directory's name.
        if (c.code != ERR_DEF_OPEN) dir.write("demo/demo.def", c.def != nullptr ? c.def : DEF_FILES);
        const std::pair<const char*, const char*> files[] = {
            {"demo/demo.frm", c.frm}, {"demo/demo.act", c.act}, {"demo/demo.cmd", c.cmd},
            {"demo/demo.txt", c.txt}};
        for (const auto& [name, text] : files)
            if (text != nullptr) dir.write(name, text);
        if (c.code == ERR_DEF_OPEN) dir.write("demo/other.def", DEF_FILES);
        // Counted before the load, so an early error return that skips a close shows up as a
        // changed count.
        int fds = open_fds();
        Def def;
        EXPECT_EQ(tool_LoadDemo(def.get(), dir.path("demo").c_str()), c.code);
        EXPECT_EQ(open_fds(), fds) << "a file was left open";
        EXPECT_EQ(show(c.code), std::string(c.message) + PROMPT);
    }
}

// A sound's path stays in the demo's folder: nothing absolute, no ".." above it.
TEST(ActionSteps, SoundPathsStayInTheFolder) {
    const std::pair<const char*, int32_t> cases[] = {
        {"song.wav", 0},        {"sub/song.wav", 0},  {"./sub//song.wav", 0},
        {"sub/../song.wav", 0}, {"..song.wav", 0},    {"sub/..", 0},
        {"/tmp/song.wav", 605}, {"../song.wav", 605}, {"sub/../../song.wav", 605},
        {"./../song.wav", 605}, {"sub/./../..", 605}, {"", 605},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        char* copy = nullptr;
        // A path may use "..", provided it never climbs above the folder. For example,
        // "sub/./../.." goes sub, stays, back to the top, then one above it, so it is refused.
        // "..song.wav" is only a name. The empty path and absolute paths are refused.
        EXPECT_EQ(act_GetItemSnd(path, &copy), code);
        EXPECT_EQ(copy != nullptr, code == 0);
        if (copy != nullptr) {
            EXPECT_STREQ(copy, path);
        }
        // free on a null pointer does nothing, so refused cases need no branch.
        std::free(copy);
    }
}

TEST(ErrorMessages, CodesWithoutMessage) {
    // Each of these prints nothing but the prompt.
    for (int32_t code :
         {int32_t{ERR_NOMEMORY}, int32_t{ERR_INI_NOSEPARATOR}, 106, 208, 311, 406, 509, 609, 707, 807, 1107, 4200})
        EXPECT_EQ(show(code), PROMPT) << code;
}

// The console keeps its messages; standard error gets the reason, including where the console
// has none.
TEST(ErrorMessages, ReasonsOnStandardError) {
    // An open failure names the path and gives either the system reason or "it is no regular
    // file". A value error repeats the console message. Out of memory has its own line, and any
    // other code falls back to its number, as 903 shows here for ERR_INI_NOSEPARATOR.
    TempDir dir;
    dir.write("sub/x", "");
    const std::string missing = dir.path("missing.frm");
    const struct {
        std::string file;  // loaded as a replay; without one, the code is shown
        int32_t code;
        std::string reason;
    } cases[] = {
        {missing, ERR_FRM_OPEN, "ERROR: cannot open " + missing + ": No such file or directory\n"},
        {dir.path("sub"), ERR_FRM_OPEN, "ERROR: cannot open " + dir.path("sub") + ": it is no regular file\n"},
        {dir.write("bad.frm", "[Frame 0]\nchannel1 = +1500\n"), ERR_FRM_VALUE,
         "ERROR: frm file : invalid item value appears in group [Frame 0] : channel1 = +1500\n"},
        {"", ERR_NOMEMORY, "ERROR: out of memory while loading the motion files\n"},
        {"", ERR_INI_NOSEPARATOR, "ERROR: the motion files cannot be loaded (error 903)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        testing::internal::CaptureStderr();
        if (c.file.empty()) {
            show(c.code);
        } else {
            Def def;
            // The replay's console output is captured and discarded, so only standard error is
            // compared.
            testing::internal::CaptureStdout();
            EXPECT_FALSE(tool_InitReplay(def.get(), c.file.c_str(), 100, 0, 0, 0xFF));
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reason);
    }
}

TEST(ErrorMessages, RepeatedKeyNames) {
    const std::pair<int32_t, const char*> keys[] = {{65, "A"}, {90, "Z"}, {116, "F5"}, {13, "ENTER"}};
    for (const auto& [key, name] : keys) {
        // errcode_SetErrCMD stores the name that the repeat-command message prints for a key.
        errcode_SetErrCMD(key);
        EXPECT_EQ(show(ERR_MAP_REPEATCMD), std::string("map : repeat command : ") + name + "\n" + PROMPT);
    }
    errcode_SetErrCMD(0x1B);  // no name: the last one stays
    EXPECT_STREQ(errcmd, "ENTER");
}

// The accepted examples of each file kind, loaded as one demo.
TEST(AcceptedFiles, LoadToTheirRecords) {
    TempDir dir;
    // Exercises the accepted forms: free text under [Info], blank lines, "ChannelN" or "CHN"
    // names, any case in pin letters, and spaces around commas.
    dir.write("walk/walk.def",
              "[Info]\nwalking demo, second version\n\n[Files]\nframe = walk.frm\nact = walk.act\n"
              "cmd = walk.cmd\noffset = walk.txt\n\n[Channels]\nCH0 = S1, KONDO_KRS786\n"
              "CH1 = S2, KONDO_KRS786\nChannel2 = s10 , DEFAULT\n\n[Settings]\nzentrak = ZK_M1\n"
              "initaction = 0\nhomeframe = 0, false\n");
    dir.write("walk/walk.frm",
              "[Frame 0]\nchannel0 = 1500\nchannel1 = 1320\nchannel2 = 0\n\n; arms raised\n"
              "[ frame 1 ]\nCH1 = 980     ; left shoulder\nChannel0=1500\n");
    dir.write("walk/walk.act",
              "[Action 0]\nMoveToFrame = 0, 1000ms      ; stand up\n\n[Action 1]\n"
              "MoveToFrame = 1, 500ms\npause = 200\nmovetoframe = 2 , 500 ms\nplaysnd = hello.wav\n");
    dir.write("walk/walk.cmd",
              "[command]\ncommand = A\nname = stand up\naction = 0\n\n[Command]\nCommand = F1\n"
              "action = 1\nname = walk forward ; shown as: walk forward\n");
    dir.write("walk/walk.txt", "; trims\nCH0 = 15\nCH1 = -20\nChannel2 = + 5\n");
    Def def;
    // tool_InitDEF prepares the record before tool_ReadFile fills it.
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ReadFile(dir.path("walk/").c_str(), def.get()), 0);
    // The trailing slash given is not doubled: FileDir ends with exactly one.
    EXPECT_EQ(std::string(FileDir), dir.path("walk") + "/");

    // "zentrak = ZK_M1" gives boardVer 3, and "homeframe = 0, false" gives mode 0.
    EXPECT_EQ(def->boardVer, 3);
    EXPECT_EQ(def->initAction, 0);
    EXPECT_EQ(def->homeFrame, 0);
    EXPECT_EQ(def->homeFrameMode, 0);
    // A pin is one less than its S number, so S1, S2 and s10 set bits 0, 1 and 9.
    EXPECT_EQ(def->usedPins, (1u << 0) | (1u << 1) | (1u << 9));
    // KONDO_KRS786 gives mode 2 and DEFAULT gives mode 0. The offsets come from walk.txt, where "+
    // 5" is read as 5.
    const _CH_t want[3] = {{0, 2, 15}, {1, 2, -20}, {9, 0, 5}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(def->ch[i].pin, want[i].pin) << i;
        EXPECT_EQ(def->ch[i].mode, want[i].mode) << i;
        EXPECT_EQ(def->ch[i].offset, want[i].offset) << i;
    }
    // A channel named in no file keeps pin -1.
    EXPECT_EQ(def->ch[3].pin, -1);

    // "[ frame 1 ]" matches in any case with spaces. Frame 1 sets no channel2, so that width stays
    // 0.
    ASSERT_EQ(def->frmCount, 2);
    EXPECT_EQ(def->frmPool[0].number, 0);
    EXPECT_EQ(def->frmPool[0].width[0], 1500u);
    EXPECT_EQ(def->frmPool[0].width[1], 1320u);
    EXPECT_EQ(def->frmPool[1].number, 1);
    EXPECT_EQ(def->frmPool[1].width[0], 1500u);
    EXPECT_EQ(def->frmPool[1].width[1], 980u);
    EXPECT_EQ(def->frmPool[1].width[2], 0u);

    struct Node {
        int32_t type, number, frame, time;
        const char* sound;
    };
    // Each action opens with an ACT_HEADER that carries its number, followed by its steps, with -1
    // in the fields a step does not use. A header numbered -1 ends the pool, so there are 8 nodes:
    // 2 headers, 5 steps and the end marker. tool_ReadFile accepts the step to frame 2, which no
    // frame defines; the undefined-frame check (1101) comes from tool_LoadDemo.
    const Node nodes[] = {
        {ACT_HEADER, 0, -1, -1, nullptr},        {ACT_MOVETOFRAME, -1, 0, 1000, nullptr},
        {ACT_HEADER, 1, -1, -1, nullptr},        {ACT_MOVETOFRAME, -1, 1, 500, nullptr},
        {ACT_PAUSE, -1, -1, 200, nullptr},       {ACT_MOVETOFRAME, -1, 2, 500, nullptr},
        {ACT_PLAYSND, -1, -1, -1, "hello.wav"},  {ACT_HEADER, -1, -1, -1, nullptr},
    };
    ASSERT_EQ(def->actCount, 8);
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        const _ACT_NODE& n = def->actPool[i];
        EXPECT_EQ(n.type, nodes[i].type);
        EXPECT_EQ(n.number, nodes[i].number);
        EXPECT_EQ(n.frame, nodes[i].frame);
        EXPECT_EQ(n.time, nodes[i].time);
        if (nodes[i].sound != nullptr) {
            EXPECT_STREQ(n.sound, nodes[i].sound);
        }
    }

    // "[Command]" and "Command" match in any case. The comment after "walk forward" is dropped
    // from the name, and F1 is stored as 112.
    ASSERT_EQ(def->cmdCount, 2);
    EXPECT_EQ(def->cmdPool[0].key, 65);
    EXPECT_STREQ(def->cmdPool[0].name, "stand up");
    EXPECT_EQ(def->cmdPool[0].action, 0);
    EXPECT_EQ(def->cmdPool[1].key, 112);
    EXPECT_STREQ(def->cmdPool[1].name, "walk forward");
    EXPECT_EQ(def->cmdPool[1].action, 1);
}

TEST(AcceptedFiles, SettingsAndOffsetVariants) {
    struct Case {
        const char* value;
        int32_t code, frame, mode;
    };
    // The mode is optional and may be given in any case. When the mode part is bad or the frame is
    // not a number, homeFrame stays -1, so nothing is stored.
    const Case homeframes[] = {{"5", 0, 5, 0}, {"5, TRUE", 0, 5, 1}, {"5,false", 0, 5, 0},
                               {"5,", ERR_SET_FRAMEMODE, -1, 0}, {"x", ERR_SET_FRAME, -1, 0}};
    for (const Case& c : homeframes) {
        TempDir dir;
        dir.write("d/d.def", std::string("[SETTINGS]\nHomeFrame = ") + c.value + "\n");
        Def def;
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), c.code) << c.value;
        EXPECT_EQ(def->homeFrame, c.frame) << c.value;
        EXPECT_EQ(def->homeFrameMode, c.mode) << c.value;
    }
    const std::pair<const char*, int32_t> offsets[] = {
        {"-12", -12}, {"- 12", -12}, {"+12", 12}, {"12", 12}, {"+\t7", 7}};
    for (const auto& [text, offset] : offsets) {
        TempDir dir;
        dir.write("d/d.def", "[files]\nOFFSET = t.txt\n");
        dir.write("d/t.txt", std::string("CH3 = ") + text + "\n");
        Def def;
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), 0) << text;
        EXPECT_EQ(def->ch[3].offset, offset) << text;
        EXPECT_EQ(def->ch[3].pin, -1);
    }
}

TEST(AcceptedFiles, MotionWordsAndLimits) {
    TempDir dir;
    dir.write("d/d.def",
              "[Files]\nact = d.act\n[Settings]\nmotion = Smooth\n[Limits]\nCH0 = 3000us/s, 20000us/s2\n"
              "Channel5 = 40000 us/S2 , 2500us/s\nCH31 = 1200us/s\n");
    dir.write("d/d.act",
              "[Action 0]\nMoveToFrame = 1, 400ms, flow\nMoveToFrame = 2, 300 , LINEAR\n"
              "MoveToFrame = 3, 200ms,smooth\nMoveToFrame = 4, 100ms\n");
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), 0);
    EXPECT_EQ(def->motion, MOTION_SMOOTH);
    const struct {
        int channel;
        uint32_t speed, accel;
    } limits[] = {{0, 3000, 20000}, {5, 2500, 40000}, {31, 1200, 0}, {1, 0, 0}};
    for (const auto& l : limits) {
        EXPECT_EQ(def->limitSpeed[l.channel], l.speed) << l.channel;
        EXPECT_EQ(def->limitAccel[l.channel], l.accel) << l.channel;
    }
    const struct {
        int32_t frame, time, profile;
    } steps[] = {{1, 400, MOTION_FLOW}, {2, 300, MOTION_LINEAR}, {3, 200, MOTION_SMOOTH},
                 {4, 100, -1}};
    for (size_t i = 0; i < 4; ++i) {
        const _ACT_NODE& node = def->actPool[i + 1];
        EXPECT_EQ(node.frame, steps[i].frame);
        EXPECT_EQ(node.time, steps[i].time);
        EXPECT_EQ(node.profile, steps[i].profile) << "step " << i;
    }
}

TEST(AcceptedFiles, NamesAndRanges) {
    TempDir dir;
    dir.write("d/d.def",
              "[Names]\nCH0 = left hip\nChannel7 =   right knee  \n[Limits]\nCH0 = 900us..2100us\n"
              "CH3 = 3000us/s, 1000 us .. 1800 US , 20000us/s2\nCH5 = 1500us..1500us\n");
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), 0);
    const struct {
        int channel;
        uint32_t low, high, speed, accel;
        const char* label;
    } channels[] = {{0, 900, 2100, 0, 0, "CH0 (left hip)"},
                    {3, 1000, 1800, 3000, 20000, "CH3"},
                    {5, 1500, 1500, 0, 0, "CH5"},
                    {7, 0, 0, 0, 0, "CH7 (right knee)"},
                    {1, 0, 0, 0, 0, "CH1"}};
    for (const auto& c : channels) {
        EXPECT_EQ(def->rangeLow[c.channel], c.low) << c.channel;
        EXPECT_EQ(def->rangeHigh[c.channel], c.high) << c.channel;
        EXPECT_EQ(def->limitSpeed[c.channel], c.speed) << c.channel;
        EXPECT_EQ(def->limitAccel[c.channel], c.accel) << c.channel;
        char label[CHANNEL_LABEL_SIZE];
        // The label is "CHn (name)" for a named channel and "CHn" otherwise.
        EXPECT_STREQ(def_ChannelLabel(def.get(), c.channel, label), c.label);
    }
}

TEST(AcceptedFiles, MirrorReflectsAboutCentresSwapsPairsAndKeepsToRanges) {
    TempDir dir;
    // With no centre given, a pair reflects about 1500. One centre serves both sides, and two give
    // each side its own.
    dir.write("d/d.def",
              "[Mirror]\nCH0 = CH3\nChannel1 = CH4, 1400us, 1600 us\nCH2 = CH2, 1450us\n"
              "[Limits]\nCH3 = 1300us..1700us\n");
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), 0);
    uint32_t pose[DEF_CHANNELS] = {};
    const struct {
        int channel;
        uint32_t width, mirrored;
    } cases[] = {
        {0, 1200, 1500},  // takes CH3's 1500 about the same centre
        {3, 1500, 1700},  // CH0's 1200 reflects to 1800, kept to CH3's range
        {1, 1300, 1500},  // CH4's 1500 is 100 below its 1600: 100 above CH1's 1400
        {4, 1500, 1700},  // CH1's 1300 is 100 below its 1400: 100 above CH4's 1600
        {2, 1500, 1400},  // about its own centre
        {5, 1234, 1234},  // in no pair
        {6, 0, 0},        // in no pair, no width
    };
    for (const auto& c : cases) pose[c.channel] = c.width;
    uint32_t mirrored[DEF_CHANNELS];
    // Each paired channel takes its partner's width reflected: its own centre plus the partner's
    // centre minus the partner's width, then kept to its own range. For example, CH2 gives 1450 +
    // 1450 - 1500 = 1400. Unpaired widths are copied through.
    def_MirrorPose(def.get(), pose, mirrored);
    for (const auto& c : cases) EXPECT_EQ(mirrored[c.channel], c.mirrored) << "CH" << c.channel;
    // Twice is the pose again where no range cut it; in place.
    def_MirrorPose(def.get(), mirrored, mirrored);
    // CH0 and CH3 are left out because the range cut 1800 to 1700, so the second pass gives CH0
    // 1500 + 1500 - 1700 = 1300, not 1200.
    for (int c : {1, 2, 4, 5}) EXPECT_EQ(mirrored[c], pose[c]) << "CH" << c;
    // A width missing on one side is missing on the other.
    pose[4] = 0;
    def_MirrorPose(def.get(), pose, mirrored);
    EXPECT_EQ(mirrored[1], 0u);
    EXPECT_EQ(mirrored[4], 1700u);
}

TEST(AcceptedFiles, SoundBindsChannelsToLoudnessEitherWayRound) {
    TempDir dir;
    // The bounds are stored in the order given, so CH7's low of 1800 may exceed its high of 1200.
    // An unbound channel stays 0.
    dir.write("d/d.def", "[Sound]\nCH5 = Loudness , 1000 us, 1400us\nCH7 = loudness, 1800us, 1200us\n");
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), 0);
    EXPECT_EQ(def->loudLow[5], 1000u);
    EXPECT_EQ(def->loudHigh[5], 1400u);
    EXPECT_EQ(def->loudLow[7], 1800u);
    EXPECT_EQ(def->loudHigh[7], 1200u);
    EXPECT_EQ(def->loudHigh[6], 0u);
}

TEST(AcceptedFiles, CaptureBlockLoadsAsOneFrame) {
    TempDir dir;
    std::string path = dir.path("cap.frm");
    FILE* file = fopen(path.c_str(), "w");
    const int number = 12;
    fprintf(file, "[Frame %d]\n", number);
    // Writes all 32 channels, each with width 1000 + 10c, so channel 31 gets 1310. The file is
    // loaded directly with tool_ParseFile_FRM, without any definition.
    for (int c = 0; c < 32; c++) fprintf(file, "channel%d = %lu\n", c, 1000ul + static_cast<unsigned long>(c) * 10);
    fprintf(file, "\n");
    fclose(file);
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    ASSERT_EQ(tool_ParseFile_FRM(def.get(), path.c_str()), 0);
    ASSERT_EQ(def->frmCount, 1);
    EXPECT_EQ(def->frmPool[0].number, 12);
    for (int c = 0; c < 32; c++) EXPECT_EQ(def->frmPool[0].width[c], 1000u + c * 10u) << c;
}

TEST(OpenChoices, EmptyFilesLoadNothing) {
    TempDir dir;
    dir.write("d/d.def", "[Files]\nframe = f.frm\nact = a.act\ncmd = c.cmd\noffset = t.txt\n");
    for (const char* name : {"d/f.frm", "d/a.act", "d/c.cmd", "d/t.txt"}) dir.write(name, "; empty\n");
    Def def;
    ASSERT_EQ(tool_LoadDemo(def.get(), dir.path("d").c_str()), 0);
    EXPECT_EQ(def->frmCount, 0);
    EXPECT_EQ(def->cmdCount, 0);
    // With no commands, no table is made: the hash size is 0, the table is null, and a lookup in
    // it returns null.
    EXPECT_EQ(def->cmdHashSize, 0);
    EXPECT_EQ(def->cmdTable, nullptr);
    // Even an empty act file leaves the header numbered -1 that ends the pool.
    ASSERT_EQ(def->actCount, 1);  // the end marker alone
    EXPECT_EQ(def->actPool[0].number, -1);
    EXPECT_EQ(tool_FindCMDNode(def->cmdTable, 65, def->cmdHashSize), nullptr);
}

TEST(OpenChoices, ChannelsValueMissingAPart) {
    // A channel needs both its pin and its mode, so a value missing either fails with
    // ERR_CHANNEL_VALUE.
    for (const char* value : {"S1", "S1,", ", DEFAULT", ","}) {
        TempDir dir;
        dir.write("d/d.def", std::string("[Channels]\nCH0 = ") + value + "\n");
        Def def;
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), ERR_CH_VALUE) << value;
    }
}

// A named file that is no regular file fails at once as the kind's open failure, however it is
// reached.
TEST(OpenChoices, NamedFileIsNoRegularFile) {
    TempDir dir;
    dir.write("d/sub/x", "");
    ASSERT_EQ(mkfifo(dir.path("d/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.path("d/zero").c_str()), 0);
    const std::string d = dir.path("d");
    std::string up;
    // Adds one "../" per slash in the absolute path d, enough to reach "/". For example,
    // "/tmp/x/d" has 3 slashes, which gives "../../../dev/zero".
    for (auto depth = std::count(d.begin(), d.end(), '/'); depth > 0; depth--) up += "../";
    const std::pair<std::string, int32_t> cases[] = {
        {"frame = sub", ERR_FRM_OPEN},          {"frame = /dev/zero", ERR_FRM_OPEN},
        {"frame = " + up + "dev/zero", ERR_FRM_OPEN}, {"frame = zero", ERR_FRM_OPEN},
        {"frame = fifo", ERR_FRM_OPEN},         {"act = /dev/zero", ERR_ACT_OPEN},
        {"cmd = fifo", ERR_CMD_OPEN},           {"offset = zero", ERR_TXT_OPEN},
    };
    for (const auto& [line, code] : cases) {
        dir.write("d/d.def", "[Files]\n" + line + "\n");
        Def def;
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), code) << line;
    }
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    EXPECT_EQ(tool_ParseFile_FRM(def.get(), "/dev/zero"), ERR_FRM_OPEN);
}

// A definition (the directory's own file) that is a FIFO does not block the load.
TEST(OpenChoices, DefinitionIsAFifo) {
    TempDir dir;
    dir.write("d/x", "");
    ASSERT_EQ(mkfifo(dir.path("d/d.def").c_str(), 0600), 0);
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    // The FIFO is refused as an open failure at once, with no reader needed.
    EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), ERR_DEF_OPEN);
}

TEST(OpenChoices, Directories) {
    TempDir dir;
    dir.write("d/d.def", "[Info]\n");
    const std::pair<std::string, int32_t> cases[] = {
        {dir.path("d"), 0},       {dir.path("d") + "/", 0}, {dir.path("d") + "//", 0},
        {"", ERR_DEF_OPEN},       {"/", ERR_DEF_OPEN},      {dir.path("missing"), ERR_DEF_OPEN},
        {std::string(300, 'x'), ERR_DEF_OPEN},
    };
    for (const auto& [text, code] : cases) {
        Def def;
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        // Trailing slashes of any number are accepted. An empty name, the root, a missing
        // directory, a 300-character name and null (below) all fail as an open failure.
        EXPECT_EQ(tool_ReadFile(text.c_str(), def.get()), code) << text;
    }
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    EXPECT_EQ(tool_ReadFile(nullptr, def.get()), ERR_DEF_OPEN);
}

TEST(Paths, TooLongIsAnOpenFailure) {
    TempDir dir;
    std::string longName(500, 'f');
    dir.write("d/d.def", "[Files]\nframe = " + longName + "\n");
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    EXPECT_EQ(tool_ReadFile(dir.path("d").c_str(), def.get()), ERR_FRM_OPEN);
    EXPECT_EQ(tool_ParseFile_FRM(def.get(), ("/" + std::string(600, 'p')).c_str()), ERR_FRM_OPEN);
    // Clears any directory left by earlier loads, so GetPath returns the name unchanged.
    FileDir[0] = '\0';
    EXPECT_STREQ(GetPath("a.frm"), "a.frm");
    // GetPath hands back the FullFileDir buffer. 511 characters fit and 512 give null.
    EXPECT_EQ(GetPath(std::string(511, 'a').c_str()), FullFileDir);
    EXPECT_EQ(GetPath(std::string(512, 'a').c_str()), nullptr);
}

TEST(Record, InitialState) {
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    for (const _CH_t& ch : def->ch) {
        EXPECT_EQ(ch.pin, -1);
        EXPECT_EQ(ch.mode, 0);
        EXPECT_EQ(ch.offset, 0);
    }
    EXPECT_EQ(def->actCount + def->frmCount + def->cmdCount, 0);
    EXPECT_EQ(def->actTable, nullptr);
    EXPECT_EQ(def->frmTable, nullptr);
    EXPECT_EQ(def->cmdTable, nullptr);
    EXPECT_EQ(def->initAction, -1);
    EXPECT_EQ(def->homeFrame, -1);
    // Every channel starts with no pin, mode 0 and offset 0, and no action, frame or command is
    // loaded yet.
    EXPECT_EQ(def->boardVer, DEF_DEFAULT_BOARDVER);
}

TEST(Record, CommandChecksActionFirst) {
    _CMD_NODE node;
    // The checks run in a fixed order: action first, then key, then name, each reported until it
    // is set.
    cmd_InitCMD(&node);
    EXPECT_EQ(cmd_CheckCMD(&node), ERR_CMD_NOACTION);
    node.action = 0;
    EXPECT_EQ(cmd_CheckCMD(&node), ERR_CMD_NOKEY);
    node.key = 65;
    EXPECT_EQ(cmd_CheckCMD(&node), ERR_CMD_NOTEXT);
    strcpy(node.name, "n");
    EXPECT_EQ(cmd_CheckCMD(&node), 0);
}

TEST(Pools, GrowGeometricallyAndKeepTheCurrentNodeBlank) {
    Def def;
    ASSERT_EQ(tool_InitDEF(def.get()), 0);
    for (int32_t i = 0; i < 1000; i++) {
        // The node at index count is the one being filled, and it must arrive blank: number -1 and
        // widths 0.
        _FRM_NODE* current = &def->frmPool[def->frmCount];
        ASSERT_EQ(current->number, -1);
        ASSERT_EQ(current->width[31], 0u);
        current->number = i;
        current->width[31] = static_cast<uint32_t>(i);
        ASSERT_EQ(frm_InsertPool(&def->frmPool, &def->frmCount), 0);
    }
    for (int32_t i = 0; i < 1000; i++) ASSERT_EQ(def->frmPool[i].width[31], static_cast<uint32_t>(i));
    EXPECT_EQ(def->frmPool[1000].number, -1);
    const std::pair<int32_t, size_t> capacities[] = {{0, 2}, {1, 2}, {2, 4}, {3, 4}, {4, 8},
                                                     {7, 8}, {8, 16}, {1000, 1024}};
    // The capacity is the smallest power of two above count, and at least 2. For example, 3 gives
    // 4, 4 gives 8 and 1000 gives 1024.
    for (const auto& [count, capacity] : capacities) EXPECT_EQ(pool_Capacity(count), capacity) << count;
}

// Fails every allocation after the first `allowed` ones.
int allowed = 0;
void* failing_realloc(void* pointer, size_t size) {
    // Each call uses up one allowance, and once none are left every call returns null.
    if (allowed-- <= 0) return nullptr;
    return realloc(pointer, size);
}

// Installs the failing hook for a scope and puts realloc back on exit, even when an ASSERT leaves
// the test early.
struct FailingAlloc {
    explicit FailingAlloc(int n) {
        allowed = n;
        MOTION_realloc = failing_realloc;
    }
    ~FailingAlloc() { MOTION_realloc = realloc; }
};

TEST(Pools, OutOfMemory) {
    {
        Def def;
        FailingAlloc fail(3);  // the three pools of tool_InitDEF, then nothing
        ASSERT_EQ(tool_InitDEF(def.get()), 0);
        def->actPool[0].sound = static_cast<char*>(malloc(4));
        // Going from count 0 to 1 fits within capacity 2, so no allocation is needed. Going to 2
        // needs capacity 4, and that allocation fails.
        ASSERT_EQ(act_InsertPool(&def->actPool, &def->actCount), 0);
        EXPECT_EQ(act_InsertPool(&def->actPool, &def->actCount), ERR_NOMEMORY);
        // On failure the whole pool is released and the count reset.
        EXPECT_EQ(def->actPool, nullptr);
        EXPECT_EQ(def->actCount, 0);
        // Once the pool is null, a further insert keeps reporting ERR_NOMEMORY.
        EXPECT_EQ(act_InsertPool(&def->actPool, &def->actCount), ERR_NOMEMORY);
    }
    {
        Def def;
        FailingAlloc fail(1);
        // Only the first pool's allocation succeeds, so initialisation fails.
        EXPECT_EQ(tool_InitDEF(def.get()), ERR_NOMEMORY);
    }
    // Every allocation of a demo load failing in turn: 1000 each time, nothing leaked or left open.
    TempDir dir;
    dir.write("d/d.def", "[Files]\nframe = f.frm\nact = a.act\ncmd = c.cmd\n");
    // Three frames, two sounds and three commands force several pool growths and string copies,
    // which gives many separate points at which an allocation can fail.
    dir.write("d/f.frm", "[Frame 0]\n[Frame 1]\n[Frame 2]\n");
    dir.write("d/a.act", "[Action 0]\nplaysnd = a\nplaysnd = b\nMoveToFrame = 1, 5\n");
    dir.write("d/c.cmd", "[command]\ncommand = A\nname = a\naction = 0\n"
                         "[command]\ncommand = B\nname = b\naction = 0\n[command]\ncommand = C\nname = c\naction = 0\n");
    int fds = open_fds();
    // Run n lets the first n allocations succeed. The loop ends at the first load that completes,
    // so every failure point before it has been reached once.
    for (int n = 0;; n++) {
        Def def;
        FailingAlloc fail(n);
        int32_t code = tool_LoadDemo(def.get(), dir.path("d").c_str());
        EXPECT_EQ(open_fds(), fds);
        if (code == 0) {
            EXPECT_GT(n, 10);
            break;
        }
        ASSERT_EQ(code, ERR_NOMEMORY) << n;
    }
}

}  // namespace
