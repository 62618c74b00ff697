// The command file ([command] groups binding a key to an action) and the offset text file.
#include <cstring>

#include "motion/errcode.h"
#include "motion/parse.h"
#include "console/const.h"

// Any failure of ini_GetValue is reported as ERR_CMD_VALUE.
int32_t cmd_GetItemACT(const char* value, int32_t* action) {
    return ini_GetValue(value, action) == 0 ? 0 : ERR_CMD_VALUE;
}

// A file without any [command] group loads no command, like an empty action or offset file.
int32_t def_ParseFile_CMD(DEF_t* def, const char* name) {
    bool groupSeen = false;
    // Each [command] group fills the pool's current node. A group is handed to cmd_InsertCMD only
    // when the next group opens, or after the read for the last one. For example, three groups
    // give two inserts inside the loop and one at the end.
    int32_t result = def_ReadItems(name, ERR_CMD_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        // The node is looked up again for every line, because a pointer into the pool is valid
        // only until the next commit to it.
        _CMD_NODE* node = &def->cmdPool[def->cmdCount];
        if (item.type == INI_GROUP) {
            if (!ini_IsGroup(&item, "command")) return ERR_CMD_GROUP;
            // The first group has nothing to hand over yet; every later group first passes the
            // node the previous group filled.
            const bool first = !groupSeen;
            groupSeen = true;
            return first ? 0 : cmd_InsertCMD(def, node);
        }
        if (item.type != INI_ITEM) return ERR_CMD_UNKNOWNLINE;
        if (!groupSeen) return ERR_CMD_NOGROUP;
        if (ini_IsItem(&item, "name")) {
            memcpy(node->name, item.value, sizeof item.value);
            return 0;
        }
        // The "action" item stores only the action number; actNode stays for the mapping to set.
        if (ini_IsItem(&item, "action")) return cmd_GetItemACT(item.value, &node->action);
        if (ini_IsItem(&item, "command")) return cmd_GetItemCMD(item.value, &node->key);
        return ERR_CMD_NAME;
    });
    // The last group's node is handed over only when the whole read succeeded. A file with no
    // group inserts nothing.
    if (result == 0 && groupSeen) result = cmd_InsertCMD(def, &def->cmdPool[def->cmdCount]);
    return result;
}

// The sign is taken here, and the rest goes through ini_RemoveSpace before ini_GetValue reads the
// magnitude. For example, "-25" gives sign -1 and magnitude 25, so the offset is -25.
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
    // The bit mask of channels given so far in this file: a channel named twice gives
    // ERR_TXT_REPEATCH. A channel's offset is written only after both the line and the repeat
    // check pass.
    uint32_t channelsSeen = 0;
    return def_ReadItems(name, ERR_TXT_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        int32_t channel = 0;
        int32_t offset = 0;
        int32_t result = txt_GetItemCH(&item, &channel, &offset);
        if (result == 0) result = def_SeeChannel(&channelsSeen, channel, ERR_TXT_REPEATCH);
        if (result == 0) def->ch[channel].offset = offset;
        return result;
    });
}
