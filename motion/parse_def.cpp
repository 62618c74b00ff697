// The definition file: the demo's files, channels and settings.
#include <strings.h>

#include <cstring>

#include "motion/errcode.h"
#include "motion/parse.h"
#include "console/const.h"

namespace {

enum class DefGroup { None, Info, Files, Channels, Settings, Limits };

constexpr uint32_t MAX_LIMIT = 100000000;

// A limit's value and whether it was given.
struct LimitPart {
    uint32_t value = 0;
    bool given = false;
};

// One part of a limit: "<n>us/s2" (acceleration) or "<n>us/s" (speed); each part once, 0 included.
bool parse_limit(char* text, LimitPart* speed, LimitPart* accel) {
    char* unit = text + strspn(text, "0123456789");
    const char* word = ini_RemoveSpace(unit);
    LimitPart* into = strcasecmp(word, "us/s2") == 0 ? accel : strcasecmp(word, "us/s") == 0 ? speed : nullptr;
    *unit = '\0';
    int32_t value = 0;
    if (into == nullptr || into->given || ini_GetValue(text, &value) != 0) return false;
    if (static_cast<uint32_t>(value) > MAX_LIMIT) return false;
    into->value = static_cast<uint32_t>(value);
    into->given = true;
    return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

char DefName[DEF_NAME_SIZE];

int32_t tool_ReadFile(const char* directory, DEF_t* def) {
    FileDir[0] = '\0';
    DefName[0] = '\0';
    if (directory == nullptr) return ERR_DEF_OPEN;
    size_t length = strlen(directory);
    // Trailing separators name the same directory: "demos/walk/" reads demos/walk/walk.def.
    while (length > 0 && is_separator(directory[length - 1])) length--;
    if (length == 0 || length + 1 >= sizeof FileDir) return ERR_DEF_OPEN;
    size_t start = length;
    while (start > 0 && !is_separator(directory[start - 1])) start--;
    size_t component = length - start;
    static constexpr char EXTENSION[] = ".def";
    if (component + sizeof EXTENSION > sizeof DefName) return ERR_DEF_OPEN;
    memcpy(DefName, directory + start, component);
    memcpy(DefName + component, EXTENSION, sizeof EXTENSION);
    memcpy(FileDir, directory, length);
    FileDir[length] = '/';
    FileDir[length + 1] = '\0';
    return def_ParseFile_DEF(DefName, def);
}

int32_t def_ParseFile_DEF(const char* name, DEF_t* def) {
    DefGroup group = DefGroup::None;
    int32_t result = def_ReadItems(name, ERR_DEF_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        if (item.type == INI_GROUP) {
            if (ini_IsGroup(&item, "Info")) group = DefGroup::Info;
            else if (ini_IsGroup(&item, "Files")) group = DefGroup::Files;
            else if (ini_IsGroup(&item, "Channels")) group = DefGroup::Channels;
            else if (ini_IsGroup(&item, "Settings")) group = DefGroup::Settings;
            else if (ini_IsGroup(&item, "Limits")) group = DefGroup::Limits;
            else return ERR_DEF_GROUP;
        } else if (item.type == INI_ITEM) {
            switch (group) {
            case DefGroup::None: return ERR_DEF_NOGROUP;
            case DefGroup::Info: return 0;
            case DefGroup::Files: return def_ParseItem_File(def, &item);
            case DefGroup::Channels: return def_ParseItem_Channels(def, &item);
            case DefGroup::Settings: return def_ParseItem_Settings(def, &item);
            case DefGroup::Limits: return def_ParseItem_Limits(def, &item);
            }
        } else if (group != DefGroup::Info) {
            return ERR_DEF_UNKNOWNLINE;
        }
        return 0;
    });
    if (result == 0) {
        _ACT_NODE* end = &def->actPool[def->actCount];
        end->type = ACT_HEADER;
        end->number = -1;
        result = act_InsertPool(&def->actPool, &def->actCount);
    }
    return result;
}

int32_t def_ParseItem_File(DEF_t* def, INI_ITEM_t* item) {
    if (ini_IsItem(item, "cmd")) return def_ParseFile_CMD(def, item->value);
    if (ini_IsItem(item, "act")) return def_ParseFile_ACT(def, item->value);
    if (ini_IsItem(item, "frame")) return def_ParseFile_FRM(def, item->value);
    if (ini_IsItem(item, "offset")) return def_ParseFile_TXT(def, item->value);
    return ERR_FILES_NAME;
}

int32_t def_GetCH(char* text, int32_t* channel) {
    return ini_GetCH(text, channel) == 0 ? 0 : ERR_CH_CHANNEL;
}

int32_t def_GetPINS(char* text, int32_t* pin) {
    int32_t number = 0;
    if (ini_ParseNumber_pre(text, "S", &number) != 0 || number < 1 || number > DEF_CHANNELS)
        return ERR_CH_PIN;
    *pin = number - 1;
    return 0;
}

int32_t def_ParseItem_Channels(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (def_GetCH(item->name, &channel) != 0) return ERR_CH_CHANNEL;
    char* pinText = nullptr;
    char* typeText = nullptr;
    // A value without its comma, or with an empty pin or type part, is an invalid value of the
    // group: it gets that message instead of the line reader's code, which has none.
    if (ini_DivideString(item->value, &pinText, &typeText, ",") != 0) return ERR_CH_VALUE;
    int32_t pin = 0;
    if (def_GetPINS(pinText, &pin) != 0) return ERR_CH_PIN;
    int32_t mode = 0;
    if (def_GetMode(typeText, &mode) != 0) return ERR_CH_MODE;
    if (def->ch[channel].pin != -1) return ERR_CH_REPEATCH;
    if (def_SeeChannel(&def->usedPins, pin, ERR_CH_REPEATPIN) != 0) return ERR_CH_REPEATPIN;
    def->ch[channel].pin = pin;
    def->ch[channel].mode = mode;
    return 0;
}

int32_t def_GetValueFrmMode(const char* text, int32_t* mode) {
    if (strcasecmp(text, "true") == 0) *mode = 1;
    else if (strcasecmp(text, "false") == 0) *mode = 0;
    else return ERR_SET_FRAMEMODE;
    return 0;
}

int32_t def_GetItemInitFrm(char* text, int32_t* frame, int32_t* mode) {
    char* comma = strchr(text, ',');
    const char* modeText = nullptr;
    if (comma != nullptr) {
        *comma = '\0';
        modeText = ini_RemoveSpace(comma + 1);
    }
    int32_t number = 0;
    if (ini_GetValue(ini_RemoveSpace(text), &number) != 0) return ERR_SET_FRAME;
    int32_t frameMode = 0;
    if (modeText != nullptr && def_GetValueFrmMode(modeText, &frameMode) != 0)
        return ERR_SET_FRAMEMODE;
    *frame = number;
    *mode = frameMode;
    return 0;
}

int32_t def_ParseItem_Settings(DEF_t* def, INI_ITEM_t* item) {
    if (ini_IsItem(item, "initaction"))
        return ini_GetValue(item->value, &def->initAction) == 0 ? 0 : ERR_SET_VALUE;
    if (ini_IsItem(item, "homeframe"))
        return def_GetItemInitFrm(item->value, &def->homeFrame, &def->homeFrameMode);
    if (ini_IsItem(item, "zentrak"))
        return def_GetItemZKVer(item->value, &def->boardVer) == 0 ? 0 : ERR_SET_VALUE;
    if (ini_IsItem(item, "motion")) {
        const int32_t profile = def_GetProfile(item->value);
        if (profile == -1) return ERR_SET_VALUE;
        def->motion = profile;
        return 0;
    }
    return ERR_SET_NAME;
}

int32_t def_GetProfile(const char* text) {
    for (int32_t profile = 0; profile < static_cast<int32_t>(std::size(MOTION_WORDS)); profile++)
        if (strcasecmp(text, MOTION_WORDS[profile]) == 0) return profile;
    return -1;
}

int32_t def_ParseItem_Limits(DEF_t* def, INI_ITEM_t* item) {
    int32_t channel = 0;
    if (ini_GetCH(item->name, &channel) != 0) return ERR_LIM_CHANNEL;
    if (def->limitSpeed[channel] != 0 || def->limitAccel[channel] != 0) return ERR_LIM_REPEATCH;
    LimitPart speed;
    LimitPart accel;
    char* first = item->value;
    char* second = nullptr;
    const bool two = ini_DivideString(item->value, &first, &second, ",") != ERR_INI_NOSEPARATOR;
    if (!parse_limit(first, &speed, &accel)) return ERR_LIM_VALUE;
    if (two && !parse_limit(second, &speed, &accel)) return ERR_LIM_VALUE;
    if (speed.value == 0 && accel.value == 0) return ERR_LIM_VALUE;
    def->limitSpeed[channel] = speed.value;
    def->limitAccel[channel] = accel.value;
    return 0;
}
