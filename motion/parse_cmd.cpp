// The command file ([command] groups binding a key to an action) and the offset text file.
#include <cstring>

#include "motion/errcode.h"
#include "motion/parse.h"
#include "console/const.h"

int32_t cmd_GetItemACT(const char* value, int32_t* action) {
    return ini_GetValue(value, action) == 0 ? 0 : ERR_CMD_VALUE;
}

// A file without any [command] group loads no command, like an empty action or offset file.
int32_t def_ParseFile_CMD(DEF_t* def, const char* name) {
    FILE* file = ini_FileOpen(GetPath(name));
    if (file == nullptr) return ERR_CMD_OPEN;
    bool groupSeen = false;
    int32_t result = 0;
    INI_ITEM_t item;
    while (result == 0 && ini_ReadNextItem(file, &item) == 0) {
        _CMD_NODE* node = &def->cmdPool[def->cmdCount];
        if (item.type == INI_GROUP) {
            if (!ini_IsGroup(&item, "command")) {
                result = ERR_CMD_GROUP;
            } else {
                if (groupSeen) result = cmd_InsertCMD(def, node);
                groupSeen = true;
            }
        } else if (item.type == INI_ITEM) {
            if (!groupSeen) result = ERR_CMD_NOGROUP;
            else if (ini_IsItem(&item, "name")) memcpy(node->name, item.value, sizeof item.value);
            else if (ini_IsItem(&item, "action")) result = cmd_GetItemACT(item.value, &node->action);
            else if (ini_IsItem(&item, "command")) result = cmd_GetItemCMD(item.value, &node->key);
            else result = ERR_CMD_NAME;
        } else {
            result = ERR_CMD_UNKNOWNLINE;
        }
    }
    if (result == 0 && groupSeen) result = cmd_InsertCMD(def, &def->cmdPool[def->cmdCount]);
    ini_FileClose(file);
    return result;
}

int32_t txt_GetItemCH(INI_ITEM_t* item, int32_t* channel, int32_t* offset) {
    if (ini_GetCH(item->name, channel) != 0) return ERR_TXT_NAME;
    const char* number = item->value;
    int32_t sign = 1;
    if (number[0] == '-' || number[0] == '+') {
        sign = number[0] == '-' ? -1 : 1;
        number = ini_RemoveSpace(item->value + 1);
    }
    int32_t magnitude = 0;
    if (ini_GetValue(number, &magnitude) != 0) return ERR_TXT_VALUE;
    *offset = sign * magnitude;
    return 0;
}

int32_t def_ParseFile_TXT(DEF_t* def, const char* name) {
    FILE* file = ini_FileOpen(GetPath(name));
    if (file == nullptr) return ERR_TXT_OPEN;
    uint32_t channelsSeen = 0;
    int32_t result = 0;
    INI_ITEM_t item;
    while (result == 0 && ini_ReadNextItem(file, &item) == 0) {
        int32_t channel = 0;
        int32_t offset = 0;
        result = txt_GetItemCH(&item, &channel, &offset);
        if (result != 0) break;
        uint32_t bit = 1u << channel;
        if ((channelsSeen & bit) != 0) {
            result = ERR_TXT_REPEATCH;
            break;
        }
        def->ch[channel].offset = offset;
        channelsSeen |= bit;
    }
    ini_FileClose(file);
    return result;
}
