// The loaded definition: settings, channel entries and the pools of frames, action nodes and
// commands, with the parsers of the definition, frame, action, command and offset text files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "motion/fileio.h"

inline constexpr int DEF_CHANNELS = 32;
inline constexpr int CMD_NAME_SIZE = 260;
inline constexpr int FILEDIR_SIZE = 256;      // directory prefix: 255 characters
inline constexpr int FULLFILEDIR_SIZE = 512;  // full path: 511 characters
inline constexpr int DEF_NAME_SIZE = 255;     // definition file name: 254 characters
inline constexpr int CH_NAME_SIZE = 48;       // a channel's name from [Names]: 47 characters
inline constexpr int32_t DEF_DEFAULT_BOARDVER = 2;  // ZKVer row used when no "zentrak" item is given

enum : int32_t { ACT_HEADER = 0, ACT_PAUSE = 1, ACT_MOVETOFRAME = 2, ACT_PLAYSND = 3 };

// The motion words of a move: how the servos go to its frame.
enum : int32_t { MOTION_LINEAR = 0, MOTION_SMOOTH = 1, MOTION_FLOW = 2 };
// Their words in the motion files, by MOTION_* value.
inline constexpr const char* MOTION_WORDS[] = {"linear", "smooth", "flow"};
static_assert(std::size(MOTION_WORDS) == MOTION_FLOW + 1);

struct _CH_t {
    int32_t pin;     // PWM pin index 0..31; -1 = channel not used
    int32_t mode;    // row index into Servo
    int32_t offset;  // signed width offset in microseconds
};

struct _FRM_NODE {
    int32_t number;                  // frame number; -1 when blank
    uint32_t width[DEF_CHANNELS];    // microseconds; 0 = no width given
    _FRM_NODE* next;                 // frame table chain
};

// One node of the flat action list: header, steps, header, steps, ..., end marker (number -1).
// Fresh nodes read as type 0, so an uncommitted node also ends a walk.
struct _ACT_NODE {
    int32_t type;          // ACT_HEADER (also the end marker), ACT_PAUSE, ACT_MOVETOFRAME, ACT_PLAYSND
    int32_t time;          // milliseconds; -1 when blank
    int32_t number;        // action number of a header; -1 for the end marker
    uint32_t* frameWidth;  // MoveToFrame: the target frame's widths, set by the mapping
    int32_t frame;         // MoveToFrame: target frame number; -1 when blank
    int32_t profile;       // MoveToFrame: MOTION_* given by its word; -1: the demo's
    char* sound;           // playsnd: heap copy of the sound file name, owned by the node
    _ACT_NODE* next;       // action table chain
};

struct _CMD_NODE {
    int32_t key;               // key code; -1 when blank
    int32_t action;            // action number; -1 when blank
    char name[CMD_NAME_SIZE];  // shown in the command list
    _ACT_NODE* actNode;        // first step of the bound action, set by the mapping
    _CMD_NODE* next;           // command table chain
};

// Pools: the first count nodes are committed; the node at index count always exists and is blank
// or being filled. A pointer into a pool is valid only until the next commit to that pool.
struct DEF_t {
    int32_t boardVer;          // ZKVer row
    int32_t initAction;        // -1 = none
    _ACT_NODE* initActNode;
    int32_t homeFrame;         // -1 = none
    int32_t homeFrameMode;     // 0: readings replace the home widths; 1: home frame as written
    uint32_t usedPins;
    uint32_t* homeWidth;
    int32_t motion;            // MOTION_* of the moves that name none ("motion =")
    uint32_t limitSpeed[DEF_CHANNELS];  // [Limits] per channel of the definition: us/s, 0 = none
    uint32_t limitAccel[DEF_CHANNELS];  // us/s^2, 0 = none
    uint32_t rangeLow[DEF_CHANNELS];    // [Limits] width range per channel, us; both 0 = none
    uint32_t rangeHigh[DEF_CHANNELS];
    char name[DEF_CHANNELS][CH_NAME_SIZE];  // [Names] per channel; "" = none
    int32_t mirror[DEF_CHANNELS];       // [Mirror] the channel's partner (itself for a middle one); -1 = none
    uint32_t centre[DEF_CHANNELS];      // the width a mirror reflects the channel's about, us
    uint32_t loudLow[DEF_CHANNELS];     // [Sound] the widths of silence and of the loudest, us;
    uint32_t loudHigh[DEF_CHANNELS];    // both 0 = the channel does not follow the sound
    _CH_t ch[DEF_CHANNELS];
    int32_t actCount;
    int32_t actHashSize;
    _ACT_NODE* actPool;
    _ACT_NODE** actTable;
    int32_t frmCount;
    int32_t frmHashSize;
    _FRM_NODE* frmPool;
    _FRM_NODE** frmTable;
    int32_t cmdCount;
    int32_t cmdHashSize;
    _CMD_NODE* cmdPool;
    _CMD_NODE** cmdTable;
};

// ---- Record and pools ----
int32_t tool_InitDEF(DEF_t* def);  // 0 or 1000
void tool_FreeDEF(DEF_t* def);     // releases everything, sound-name copies included
void frm_InitFRM(_FRM_NODE* node);
void act_InitACT(_ACT_NODE* node);  // leaves type as it is
void cmd_InitCMD(_CMD_NODE* node);  // leaves actNode as it is
// Commit the current node: 0, or 1000 with the pool released, null and its count 0.
int32_t frm_InsertPool(_FRM_NODE** pool, int32_t* count);
int32_t act_InsertPool(_ACT_NODE** pool, int32_t* count);
int32_t cmd_InsertPool(_CMD_NODE** pool, int32_t* count);
int32_t tool_InsertACTPool(_ACT_NODE** pool, int32_t* count);
// Number of nodes a pool holding count committed nodes has room for (at least count + 1).
size_t pool_Capacity(int32_t count);
int32_t cmd_CheckCMD(const _CMD_NODE* node);             // 0, 506, 507 or 508
int32_t cmd_InsertCMD(DEF_t* def, const _CMD_NODE* node);

// Allocator of the motion layer (pools, buckets, sound names, sieve). Replaceable so that the
// out-of-memory paths can be exercised.
using motion_realloc_t = void* (*)(void* pointer, size_t size);
extern motion_realloc_t MOTION_realloc;
void* motion_alloc(size_t size);

// ---- Paths ----
extern char FileDir[FILEDIR_SIZE];
extern char FullFileDir[FULLFILEDIR_SIZE];
// FileDir + name in FullFileDir; null when the path does not fit (the caller's open then fails).
char* GetPath(const char* name);
// Marks a channel (or a pin) as given in the mask *seen: 0, or repeated when it was given already.
int32_t def_SeeChannel(uint32_t* seen, int32_t channel, int32_t repeated);
// Reads the motion file name (under FileDir) line by line: each classified line goes to take, in
// file order, until take returns non-zero or the file ends, and the file is closed. Gives
// openError when the file cannot be opened, else the first non-zero result of take, or 0.
template <typename Take>
int32_t def_ReadItems(const char* name, int32_t openError, Take take) {
    FILE* file = ini_FileOpen(GetPath(name));
    if (file == nullptr) return openError;
    int32_t result = 0;
    INI_ITEM_t item;
    while (result == 0 && ini_ReadNextItem(file, &item) == 0) result = take(item);
    ini_FileClose(file);
    return result;
}

// ---- Definition file ----
// The definition file's name, without its directory, as the last tool_ReadFile read it.
extern char DefName[DEF_NAME_SIZE];
int32_t tool_ReadFile(const char* directory, DEF_t* def);
int32_t def_ParseFile_DEF(const char* name, DEF_t* def);
int32_t def_ParseItem_File(DEF_t* def, INI_ITEM_t* item);
int32_t def_ParseItem_Channels(DEF_t* def, INI_ITEM_t* item);
int32_t def_ParseItem_Settings(DEF_t* def, INI_ITEM_t* item);
int32_t def_GetCH(char* text, int32_t* channel);                       // 0 or 306
int32_t def_GetPINS(char* text, int32_t* pin);                         // 0 or 308
int32_t def_GetItemInitFrm(char* text, int32_t* frame, int32_t* mode); // 0, 206 or 207
int32_t def_GetValueFrmMode(const char* text, int32_t* mode);          // 0 or 207
// A motion word: linear, smooth or flow (any letter case); -1 for anything else.
int32_t def_GetProfile(const char* text);
// [Limits]: "CHn = <speed>us/s, <accel>us/s2, <low>us..<high>us", any of the parts, in any order.
int32_t def_ParseItem_Limits(DEF_t* def, INI_ITEM_t* item);           // 0 or 1204..1207
// [Names]: "CHn = <text>", the channel's name on the page and the console.
int32_t def_ParseItem_Names(DEF_t* def, INI_ITEM_t* item);            // 0 or 1305..1307
// "CHn" with the channel's name after it when it has one: "CH3 (left hip)". Into a buffer of
// CHANNEL_LABEL_SIZE characters; returns it.
inline constexpr int CHANNEL_LABEL_SIZE = CH_NAME_SIZE + 16;
const char* def_ChannelLabel(const DEF_t* def, int32_t channel, char* into);
// [Mirror]: "CHa = CHb[, <centre a>us, <centre b>us]", or "CHa = CHa[, <centre>us]" for a channel
// in the middle; a centre not given is 1500us.
int32_t def_ParseItem_Mirror(DEF_t* def, INI_ITEM_t* item);           // 0 or 1405..1407
// [Sound]: "CHn = loudness, <low>us, <high>us": while a sound plays the channel's width follows its
// loudness, low at silence and high at its loudest (low may be the larger).
int32_t def_ParseItem_Sound(DEF_t* def, INI_ITEM_t* item);            // 0 or 1505..1507
inline constexpr uint32_t MIRROR_CENTRE_US = 1500;
// The pose mirrored by the definition's [Mirror] pairs, by channel: each width reflected about
// its channel's centre and given to the channel's partner, then kept to the partner's range. A
// width 0 (none) stays 0, on the partner; a channel in no pair keeps its width. out may be widths.
void def_MirrorPose(const DEF_t* def, const uint32_t widths[DEF_CHANNELS], uint32_t out[DEF_CHANNELS]);

// ---- Frame file ----
int32_t tool_ParseFile_FRM(DEF_t* def, const char* path);
int32_t def_ParseFile_FRM(DEF_t* def, const char* name);
int32_t frm_GetGroupFRM(char* groupName, int32_t* number);  // 0 or 702
int32_t tool_GetGroupFRM(char* groupName, int32_t* number);
int32_t frm_GetItemCH(INI_ITEM_t* item, int32_t* channel, int32_t* width);  // 0, 704 or 705

// ---- Action file ----
int32_t def_ParseFile_ACT(DEF_t* def, const char* name);
int32_t act_GetGroupACT(char* groupName, int32_t* number);  // 0 or 602
int32_t act_ParseItem(DEF_t* def, INI_ITEM_t* item);
// "frame, time[, word]": the word (linear, smooth or flow) sets profile, else it stays -1.
int32_t act_GetItemMTF(char* value, int32_t* frame, int32_t* time, int32_t* profile);  // 0, 605..607
int32_t act_GetItemPause(char* value, int32_t* time);                // 0 or 605
// A sound file's path, relative to the demo's folder: an absolute one or one that leaves the folder
// through ".." gives 605.
int32_t act_GetItemSnd(const char* value, char** sound);             // 0, 605 or 1000

// ---- Command file and offset text file ----
int32_t def_ParseFile_CMD(DEF_t* def, const char* name);
int32_t cmd_GetItemACT(const char* value, int32_t* action);  // 0 or 505
int32_t def_ParseFile_TXT(DEF_t* def, const char* name);
int32_t txt_GetItemCH(INI_ITEM_t* item, int32_t* channel, int32_t* offset);  // 0, 804 or 805
