// The frame file: [Frame n] groups of "channel c = width" items.
#include "motion/errcode.h"
#include "motion/parse.h"

int32_t frm_GetGroupFRM(char* groupName, int32_t* number) {
    return ini_ParseNumber_pre(groupName, "Frame", number) == 0 ? 0 : ERR_FRM_GROUP;
}

int32_t tool_GetGroupFRM(char* groupName, int32_t* number) {
    return frm_GetGroupFRM(groupName, number);
}

int32_t frm_GetItemCH(INI_ITEM_t* item, int32_t* channel, int32_t* width) {
    if (ini_GetCH(item->name, channel) != 0) return ERR_FRM_NAME;
    if (ini_GetValue(item->value, width) != 0) return ERR_FRM_VALUE;
    return 0;
}

int32_t tool_ParseFile_FRM(DEF_t* def, const char* path) {
    FileDir[0] = '\0';
    return def_ParseFile_FRM(def, path);
}

// A file without any frame group loads no frame: the replay of such a file has no step.
int32_t def_ParseFile_FRM(DEF_t* def, const char* name) {
    FILE* file = ini_FileOpen(GetPath(name));
    if (file == nullptr) return ERR_FRM_OPEN;
    bool groupSeen = false;
    uint32_t channelsSeen = 0;
    int32_t result = 0;
    INI_ITEM_t item;
    while (result == 0 && ini_ReadNextItem(file, &item) == 0) {
        if (item.type == INI_GROUP) {
            if (groupSeen) result = frm_InsertPool(&def->frmPool, &def->frmCount);
            groupSeen = true;
            channelsSeen = 0;
            if (result == 0)
                result = frm_GetGroupFRM(item.name, &def->frmPool[def->frmCount].number);
        } else if (item.type == INI_ITEM) {
            if (!groupSeen) {
                result = ERR_FRM_NOGROUP;
                break;
            }
            int32_t channel = 0;
            int32_t width = 0;
            result = frm_GetItemCH(&item, &channel, &width);
            if (result != 0) break;
            uint32_t bit = 1u << channel;
            if ((channelsSeen & bit) != 0) {
                result = ERR_FRM_REPEATCH;
                break;
            }
            def->frmPool[def->frmCount].width[channel] = static_cast<uint32_t>(width);
            channelsSeen |= bit;
        } else {
            result = ERR_FRM_UNKNOWNLINE;
        }
    }
    ini_FileClose(file);
    if (result == 0 && groupSeen) result = frm_InsertPool(&def->frmPool, &def->frmCount);
    return result;
}
