// The action file: [Action n] groups of MoveToFrame, Pause and playsnd steps.
#include <cstring>

#include "motion/errcode.h"
#include "motion/parse.h"

namespace {
// Whether the digits of a time (spaces around them allowed) stand for more than 2147483647 ms,
// which no step can take: such a time is refused rather than cut.
bool beyond_int32(const char* text) {
    text += strspn(text, " \t");
    text += strspn(text, "0");
    const size_t digits = strspn(text, "0123456789");
    return digits > 10 || (digits == 10 && strncmp(text, "2147483647", 10) > 0);
}

// A time in ms ("<n>" or "<n>ms"); false for anything else and for a time beyond 2147483647.
bool parse_time(char* text, int32_t* ms) {
    if (ini_ParseNumber_post(text, "ms", ms) != 0) return false;
    return !beyond_int32(text);
}
}  // namespace

int32_t act_GetGroupACT(char* groupName, int32_t* number) {
    return ini_ParseNumber_pre(groupName, "Action", number) == 0 ? 0 : ERR_ACT_GROUP;
}

int32_t act_GetItemMTF(char* value, int32_t* frame, int32_t* time, int32_t* profile) {
    char* frameText = nullptr;
    char* timeText = nullptr;
    if (ini_DivideString(value, &frameText, &timeText, ",") == ERR_INI_NOSEPARATOR)
        return ERR_ACT_VALUE;
    int32_t number = 0;
    if (ini_GetValue(frameText, &number) != 0) return ERR_ACT_FRAME;
    // An optional third field names the move's profile.
    int32_t word = -1;
    char* wordText = nullptr;
    if (ini_DivideString(timeText, &timeText, &wordText, ",") != ERR_INI_NOSEPARATOR) {
        word = def_GetProfile(wordText);
        if (word == -1) return ERR_ACT_VALUE;
    }
    int32_t ms = 0;
    if (!parse_time(timeText, &ms)) return ERR_ACT_TIME;
    *frame = number;
    *time = ms;
    *profile = word;
    return 0;
}

int32_t act_GetItemPause(char* value, int32_t* time) {
    return parse_time(value, time) ? 0 : ERR_ACT_VALUE;
}

namespace {
// Whether a sound's path stays inside the demo's folder: not absolute, and no ".." leads above it.
bool inside_folder(const char* path) {
    if (path[0] == '/') return false;
    int depth = 0;
    for (const char* part = path; *part != '\0';) {
        const size_t length = strcspn(part, "/");
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (--depth < 0) return false;
        } else if (length != 0 && !(length == 1 && part[0] == '.')) {
            depth++;
        }
        part += length + (part[length] == '/' ? 1 : 0);
    }
    return true;
}
}  // namespace

int32_t act_GetItemSnd(const char* value, char** sound) {
    if (value[0] == '\0' || !inside_folder(value)) return ERR_ACT_VALUE;
    size_t size = strlen(value) + 1;
    auto* copy = static_cast<char*>(motion_alloc(size));
    if (copy == nullptr) return ERR_NOMEMORY;
    memcpy(copy, value, size);
    *sound = copy;
    return 0;
}

int32_t act_ParseItem(DEF_t* def, INI_ITEM_t* item) {
    _ACT_NODE* node = &def->actPool[def->actCount];
    int32_t result = 0;
    if (ini_IsItem(item, "MoveToFrame")) {
        node->type = ACT_MOVETOFRAME;
        result = act_GetItemMTF(item->value, &node->frame, &node->time, &node->profile);
    } else if (ini_IsItem(item, "Pause")) {
        node->type = ACT_PAUSE;
        result = act_GetItemPause(item->value, &node->time);
    } else if (ini_IsItem(item, "playsnd")) {
        node->type = ACT_PLAYSND;
        result = act_GetItemSnd(item->value, &node->sound);
    } else {
        return ERR_ACT_NAME;
    }
    if (result != 0) return result;
    return act_InsertPool(&def->actPool, &def->actCount);
}

int32_t def_ParseFile_ACT(DEF_t* def, const char* name) {
    bool groupSeen = false;
    return def_ReadItems(name, ERR_ACT_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        if (item.type == INI_GROUP) {
            groupSeen = true;
            _ACT_NODE* node = &def->actPool[def->actCount];
            const int32_t result = act_GetGroupACT(item.name, &node->number);
            if (result != 0) return result;
            node->type = ACT_HEADER;
            return act_InsertPool(&def->actPool, &def->actCount);
        }
        if (item.type == INI_ITEM) return groupSeen ? act_ParseItem(def, &item) : ERR_ACT_NOGROUP;
        return ERR_ACT_UNKNOWNLINE;
    });
}
