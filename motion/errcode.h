// Load errors of the motion files: the code scheme, the error context the reader and the table
// builders fill in, and the console messages.
//
// A code is 100 x group + index. The group picks a message table and the file word printed with
// it; the index picks the row. 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    ERR_OK = 0,
    // definition file, general
    ERR_DEF_OPEN = 100, ERR_DEF_UNKNOWNLINE = 101, ERR_DEF_GROUP = 102, ERR_DEF_NOGROUP = 103,
    // definition file, Settings
    ERR_SET_NAME = 204, ERR_SET_VALUE = 205, ERR_SET_FRAME = 206, ERR_SET_FRAMEMODE = 207,
    // definition file, Channels
    ERR_CH_VALUE = 305, ERR_CH_CHANNEL = 306, ERR_CH_REPEATCH = 307, ERR_CH_PIN = 308,
    ERR_CH_REPEATPIN = 309, ERR_CH_MODE = 310,
    // definition file, Files
    ERR_FILES_NAME = 404,
    // command file
    ERR_CMD_OPEN = 500, ERR_CMD_UNKNOWNLINE = 501, ERR_CMD_GROUP = 502, ERR_CMD_NOGROUP = 503,
    ERR_CMD_NAME = 504, ERR_CMD_VALUE = 505, ERR_CMD_NOACTION = 506, ERR_CMD_NOKEY = 507,
    ERR_CMD_NOTEXT = 508,
    // action file
    ERR_ACT_OPEN = 600, ERR_ACT_UNKNOWNLINE = 601, ERR_ACT_GROUP = 602, ERR_ACT_NOGROUP = 603,
    ERR_ACT_NAME = 604, ERR_ACT_VALUE = 605, ERR_ACT_FRAME = 606, ERR_ACT_TIME = 607,
    // frame file
    ERR_FRM_OPEN = 700, ERR_FRM_UNKNOWNLINE = 701, ERR_FRM_GROUP = 702, ERR_FRM_NOGROUP = 703,
    ERR_FRM_NAME = 704, ERR_FRM_VALUE = 705, ERR_FRM_REPEATCH = 706,
    // offset text file
    ERR_TXT_OPEN = 800, ERR_TXT_NAME = 804, ERR_TXT_VALUE = 805, ERR_TXT_REPEATCH = 806,
    // definition file, Limits
    ERR_LIM_VALUE = 1205, ERR_LIM_CHANNEL = 1206, ERR_LIM_REPEATCH = 1207,
    // definition file, Names
    ERR_NAMES_VALUE = 1305, ERR_NAMES_CHANNEL = 1306, ERR_NAMES_REPEATCH = 1307,
    // definition file, Mirror
    ERR_MIR_VALUE = 1405, ERR_MIR_CHANNEL = 1406, ERR_MIR_REPEATCH = 1407,
    // definition file, Sound
    ERR_SND_VALUE = 1505, ERR_SND_CHANNEL = 1506, ERR_SND_REPEATCH = 1507,
    // line reader (never returned by a loader)
    ERR_INI_END = 900, ERR_INI_NOTNUMBER = 902, ERR_INI_NOSEPARATOR = 903,
    ERR_INI_EMPTYLEFT = 904, ERR_INI_EMPTYRIGHT = 905, ERR_INI_CHANNEL = 907,
    ERR_INI_PRE_NOTEXT = 908, ERR_INI_AFFIX = 909, ERR_INI_NUMBER = 910, ERR_INI_POST_NOTEXT = 911,
    // memory
    ERR_NOMEMORY = 1000,
    // tables and cross-references
    ERR_MAP_HOMEFRAME = 1100, ERR_MAP_ACTFRAME = 1101, ERR_MAP_REPEATFRAME = 1102,
    ERR_MAP_INITACTION = 1103, ERR_MAP_CMDACTION = 1104, ERR_MAP_REPEATACTION = 1105,
    ERR_MAP_REPEATCMD = 1106,
};

// Action file: a sound file that cannot be played; its name stands as the group, why as the line.
inline constexpr int32_t ERR_ACT_SOUND = 608;

inline constexpr int ERR_LINE_SIZE = 1025;   // one line of 1024 characters and its terminator
inline constexpr int ERR_GROUP_SIZE = 256;
inline constexpr int ERR_FILE_SIZE = 256;
inline constexpr int ERR_CMD_SIZE = 16;

// The error context. Texts are cut to their buffers.
extern char ErrLine[ERR_LINE_SIZE];
extern char ErrGroup[ERR_GROUP_SIZE];
extern char ErrFile[ERR_FILE_SIZE];
extern int32_t errfrm;
extern int32_t erract;
extern char errcmd[ERR_CMD_SIZE];

void errcode_SetErrStr(const char* line);
void errcode_SetErrGroup(const char* groupLine);
// The same for a text of known length (not NUL-terminated), as the line reader has it.
void errcode_SetErrStrN(const char* line, size_t length);
void errcode_SetErrGroupN(const char* groupLine, size_t length);
void errcode_SetErrFRM(int32_t frame);
void errcode_SetErrACT(int32_t action);
void errcode_SetErrCMD(int32_t key);

// The message of the code as the console shows it, without printing it; "" for a code that has
// none. The text stays until the next call.
const char* errcode_Message(int32_t code);
// Prints the message of the code.
void errcode_PrintErr(int32_t code);
// Prints the message of the code, then "\nPress any key to quit\n", waits for a key and returns it.
int errcode_ShowErr(int32_t code);

// Per-table formatters of the message, used by errcode_Message.
void def_ErrShow(int32_t code);
void def_SetErrShow(int32_t code);
void def_CHErrShow(int32_t code);
void def_FileErrShow(int32_t code);
void cmd_ErrShow(int32_t code);
void act_ErrShow(int32_t code);
void frm_ErrShow(int32_t code);
void txt_ErrShow(int32_t code);
void map_ErrShow(int32_t code);
void def_LimErrShow(int32_t code);
void def_NamesErrShow(int32_t code);
void def_MirrorErrShow(int32_t code);
void def_SoundErrShow(int32_t code);
