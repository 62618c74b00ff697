// The load-error context and the console messages of each error code.
#include "motion/errcode.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "console/const.h"
#include "motion/fileio.h"
// The motion files' one call up into the console, and only from this file: errcode_PrintErr shows
// a load error's message and errcode_ShowErr waits for a key. Key names come from the name tables.
#include "console/userio.h"

// The context of the last load error: ErrLine, ErrGroup and ErrFile hold the texts the parser rows
// print, errfrm, erract and errcmd the value the map rows print. The setters below fill them and
// the show functions only read them, so the setters must run before a code is formatted.
char ErrLine[ERR_LINE_SIZE];
char ErrGroup[ERR_GROUP_SIZE];
char ErrFile[ERR_FILE_SIZE];
int32_t errfrm;
int32_t erract;
char errcmd[ERR_CMD_SIZE];

namespace {

// Copies length characters of text into a fixed buffer, cut to the buffer's size.
void copy_cut(char* to, size_t size, const char* from, size_t length) {
    // At most size - 1 characters are copied and the text always ends in a NUL; size 8 with length
    // 20 keeps 7 characters. size must be at least 1, or size - 1 wraps.
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

void copy_cut(char* to, size_t size, const char* from) {
    // A null text is kept as the empty string.
    if (from == nullptr) from = "";
    // strnlen reads no more than size - 1 characters, so a source longer than the buffer is cut
    // without being read to its end.
    copy_cut(to, size, from, strnlen(from, size - 1));
}

// The message of the last code formatted, as the console shows it (cut as showmsg cuts), repeated
// with its reason on standard error.
char ERR_shown[SHOWMSG_MAX + 1];

template <typename... Args>
void keep_message(const char* format, Args... args) {
    // snprintf cuts the message to SHOWMSG_MAX characters and always terminates it.
    snprintf(ERR_shown, sizeof ERR_shown, format, args...);
}

// Which context texts a row prints after the file word.
enum class Args { F, FL, FGL };

// The row is picked by code % 100 and rows 0 to 5 are shared by the parser tables; code 302, for
// example, reaches CH_ROWS row 2, the invalid group row.
constexpr const char* ROW_OPEN = "Open %s file fail\n";
constexpr const char* ROW_UNKNOWN = "%s file : unknown line : %s\n";
constexpr const char* ROW_GROUP = "%s file : invalid group : %s\n";
constexpr const char* ROW_NOGROUP = "%s file : no group item : %s\n";
// These two rows end without a newline; show_reason adds one when it repeats them on standard
// error.
constexpr const char* ROW_NAME_IN = "%s file : invalid item name appears in group %s : %s";
constexpr const char* ROW_VALUE_IN = "%s file : invalid item value appears in group %s : %s";

constexpr std::array<const char*, 6> DEF_ROWS = {ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP,
                                                 ROW_NAME_IN, ROW_VALUE_IN};
constexpr std::array<const char*, 8> SET_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP, ROW_NAME_IN, ROW_VALUE_IN,
    "%s file : invalid frame number appears in group %s : %s",
    "%s file : invalid initial frame mode appears in group %s : %s",
};
constexpr std::array<const char*, 11> CH_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP, ROW_NAME_IN, ROW_VALUE_IN,
    "%s file : invalid channel appears in group %s : %s",
    "%s file : repeat channel appears in group %s : %s",
    "%s file : invalid pin appears in group %s : %s",
    "%s file : repeat pin appears in group %s : %s",
    "%s file : invalid servo mode appears in group %s : %s",
};
// The Files group uses the same six rows as the definition file itself.
constexpr std::array<const char*, 6> FILES_ROWS = DEF_ROWS;
// LIM_ROWS also serve the Names, Mirror and Sound groups.
constexpr std::array<const char*, 8> LIM_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP, ROW_NAME_IN, ROW_VALUE_IN,
    "%s file : invalid channel appears in group %s : %s",
    "%s file : repeat channel appears in group %s : %s",
};
// Rows 4 and 5 print no group and rows 6 to 8 only the file word, which args_cmd matches.
constexpr std::array<const char*, 9> CMD_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP,
    "%s file : invalid item name appears : %s\n",
    "%s file : invalid item value appears : %s\n",
    "%s file : a command don't define active number\n",
    "%s file : a command don't define command key\n",
    "%s file : a command don't define command name\n",
};
// Under args_grouped row 8 gets the file word, ErrGroup and ErrLine, so whatever ErrGroup holds
// fills the sound slot.
constexpr std::array<const char*, 9> ACT_ROWS = {
    ROW_OPEN,
    ROW_UNKNOWN,
    ROW_GROUP,
    ROW_NOGROUP,
    ROW_NAME_IN,
    ROW_VALUE_IN,
    "%s file : invalid frame number in group %s : %s",
    "%s file : incalid time appears in group %s : %s",
    "%s file : the sound %s cannot be played : %s\n",
};
constexpr std::array<const char*, 7> FRM_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP, ROW_NAME_IN, ROW_VALUE_IN,
    "%s file : repeat channal in group %s : %s",
};
constexpr std::array<const char*, 7> TXT_ROWS = {
    ROW_OPEN, ROW_UNKNOWN, ROW_GROUP, ROW_NOGROUP,
    "%s file : invalid item name appears : %s",
    "%s file : invalid item value appears : %s",
    "%s file : repeat channal : %s",
};
// Rows 0 to 2 print errfrm, 3 to 5 erract and 6 errcmd; code 1102 from InsertFRM is row 2, the
// repeat frame with errfrm.
constexpr std::array<const char*, 7> MAP_ROWS = {
    "map : can't find initial frame : %d\n",
    "map : an act has an undefined frame : %d\n",
    "map : repeat frame number : %d\n",
    "map : can't find initial action : %d\n",
    "map : a command point to an undefined act : %d\n",
    "map : repeat action  number : %d\n",
    "map : repeat command : %s\n",
};

// Arguments of the definition, Settings, Channels, Files, action and frame tables.
Args args_grouped(int index) { return index == 0 ? Args::F : index <= 3 ? Args::FL : Args::FGL; }
// args_grouped gives F for row 0, FL for 1 to 3 and FGL from 4 on; commands print the file word
// only for rows 0 and 6 to 8, and the offset rows print the line for every row but 0.
Args args_cmd(int index) { return index == 0 || index >= 6 ? Args::F : Args::FL; }
Args args_txt(int index) { return index == 0 ? Args::F : Args::FL; }

void show_row(std::span<const char* const> rows, int32_t code, const char* fileWord,
              const char* groupText, Args (*rule)(int)) {
    // ErrFile is always replaced by the table's word, but ErrGroup only when a fixed group name is
    // passed; otherwise it keeps the group text the parser set.
    copy_cut(ErrFile, sizeof ErrFile, fileWord);
    if (groupText != nullptr) copy_cut(ErrGroup, sizeof ErrGroup, groupText);
    int index = code % 100;
    // A negative code or an index past the table leaves the message empty, since errcode_Message
    // cleared it.
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    const char* format = rows[static_cast<size_t>(index)];
    // The rule hands the format exactly as many texts as it has %s slots.
    switch (rule(index)) {
    case Args::F: keep_message(format, ErrFile); break;
    case Args::FL: keep_message(format, ErrFile, ErrLine); break;
    case Args::FGL: keep_message(format, ErrFile, ErrGroup, ErrLine); break;
    }
}

}  // namespace

void errcode_SetErrStr(const char* line) { copy_cut(ErrLine, sizeof ErrLine, line); }
void errcode_SetErrGroup(const char* groupLine) { copy_cut(ErrGroup, sizeof ErrGroup, groupLine); }
void errcode_SetErrStrN(const char* line, size_t length) {
    copy_cut(ErrLine, sizeof ErrLine, line, length);
}
void errcode_SetErrGroupN(const char* groupLine, size_t length) {
    copy_cut(ErrGroup, sizeof ErrGroup, groupLine, length);
}
void errcode_SetErrFRM(int32_t frame) { errfrm = frame; }
void errcode_SetErrACT(int32_t action) { erract = action; }

// A capital letter is its own name; any other code is looked up in SKey, and a code found in
// neither leaves errcmd as it was.
void errcode_SetErrCMD(int32_t key) {
    if (key >= 'A' && key <= 'Z') {
        errcmd[0] = static_cast<char>(key);
        errcmd[1] = '\0';
        return;
    }
    for (int i = 0; i < SKEY_ROWS; i++) {
        if (SKey[i].code == key) {
            copy_cut(errcmd, sizeof errcmd, SKey[i].name);
            return;
        }
    }
}

void def_ErrShow(int32_t code) { show_row(DEF_ROWS, code, "def", nullptr, args_grouped); }
void def_SetErrShow(int32_t code) { show_row(SET_ROWS, code, "def", "Setting", args_grouped); }
void def_CHErrShow(int32_t code) { show_row(CH_ROWS, code, "def", "Channels", args_grouped); }
void def_FileErrShow(int32_t code) { show_row(FILES_ROWS, code, "def", "Files", args_grouped); }
void def_LimErrShow(int32_t code) { show_row(LIM_ROWS, code, "def", "Limits", args_grouped); }
void def_NamesErrShow(int32_t code) { show_row(LIM_ROWS, code, "def", "Names", args_grouped); }
void def_MirrorErrShow(int32_t code) { show_row(LIM_ROWS, code, "def", "Mirror", args_grouped); }
void def_SoundErrShow(int32_t code) { show_row(LIM_ROWS, code, "def", "Sound", args_grouped); }
void cmd_ErrShow(int32_t code) { show_row(CMD_ROWS, code, "cmd", nullptr, args_cmd); }
void act_ErrShow(int32_t code) { show_row(ACT_ROWS, code, "act", nullptr, args_grouped); }
void frm_ErrShow(int32_t code) { show_row(FRM_ROWS, code, "frm", nullptr, args_grouped); }
void txt_ErrShow(int32_t code) { show_row(TXT_ROWS, code, "offset", nullptr, args_txt); }

void map_ErrShow(int32_t code) {
    // The index picks both the row and the saved value it prints; an index outside 0 to 6 leaves
    // the message empty.
    int index = code % 100;
    if (index < 0 || index >= static_cast<int>(MAP_ROWS.size())) return;
    const char* format = MAP_ROWS[static_cast<size_t>(index)];
    if (index <= 2) keep_message(format, errfrm);
    else if (index <= 5) keep_message(format, erract);
    else keep_message(format, errcmd);
}

namespace {
// The reason of a load error, for standard error and the log: the file that did not open and why,
// or the console's message, or what the console does not say.
void show_reason(int32_t code) {
    const char* name = nullptr;
    const char* reason = nullptr;
    const int group = code / 100;
    // Row 0 of tables 1 to 8 is the open failure; the file is named only then, and only if
    // ini_OpenFailure supplies a name and a reason.
    if (group >= 1 && group <= 8 && code % 100 == 0 && ini_OpenFailure(&name, &reason)) {
        // The name on one line; one too long for a message keeps its start and its end, so that
        // the reason fits.
        constexpr size_t KEPT = 100;
        const size_t length = strlen(name);
        // A name longer than 203 characters keeps its first and last 100 around "...": a
        // 250-character name becomes 203.
        const std::string kept = length > 2 * KEPT + 3 ? std::string(name, KEPT) + "..." + (name + length - KEPT) : name;
        char shown[4 * SHOWMSG_MAX + 1];
        name_visible(kept.c_str(), shown, sizeof shown);
        showreason("ERROR: cannot open %s: %s\n", shown, reason);
    } else if (ERR_shown[0] != '\0') {
        const size_t length = strlen(ERR_shown);
        // ERR_shown is non-empty here, so length - 1 is in range; a newline is added only when the
        // row lacks one.
        showreason("ERROR: %s%s", ERR_shown, ERR_shown[length - 1] == '\n' ? "" : "\n");
    } else if (code == ERR_NOMEMORY) {
        showreason("ERROR: out of memory while loading the motion files\n");
    } else {
        showreason("ERROR: the motion files cannot be loaded (error %d)\n", code);
    }
}
}  // namespace

const char* errcode_Message(int32_t code) {
    // Clearing first makes every code with no table (groups 0, 9, 10 and above 15, and negative
    // codes) return the empty string.
    ERR_shown[0] = '\0';
    switch (code / 100) {
    case 1: def_ErrShow(code); break;
    case 2: def_SetErrShow(code); break;
    case 3: def_CHErrShow(code); break;
    case 4: def_FileErrShow(code); break;
    case 5: cmd_ErrShow(code); break;
    case 6: act_ErrShow(code); break;
    case 7: frm_ErrShow(code); break;
    case 8: txt_ErrShow(code); break;
    case 11: map_ErrShow(code); break;
    case 12: def_LimErrShow(code); break;
    case 13: def_NamesErrShow(code); break;
    case 14: def_MirrorErrShow(code); break;
    case 15: def_SoundErrShow(code); break;
    default: break;
    }
    // The buffer is static, so the next call overwrites the text returned here.
    return ERR_shown;
}

void errcode_PrintErr(int32_t code) {
    const char* message = errcode_Message(code);
    // Passing the message as an argument keeps any % in the context texts from being read as a
    // format; an empty message shows nothing.
    if (message[0] != '\0') showmsg("%s", message);
}

int errcode_ShowErr(int32_t code) {
    errcode_PrintErr(code);
    // show_reason reads the ERR_shown that errcode_PrintErr just filled, so it must come after it.
    show_reason(code);
    // The caller abandons the load once the user has read the message.
    showmsg("\nPress any key to quit\n");
    // The key read is returned to the caller.
    return keyboard_waitkey();
}
