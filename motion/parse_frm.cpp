// The frame file: [Frame n] groups of "channel c = width" items.
#include "motion/errcode.h"
#include "motion/parse.h"

// Any group name that does not read as "Frame" and a number gives ERR_FRM_GROUP.
int32_t frm_GetGroupFRM(char* groupName, int32_t* number) {
    return ini_ParseNumber_pre(groupName, "Frame", number) == 0 ? 0 : ERR_FRM_GROUP;
}

// Gives the same result as frm_GetGroupFRM.
int32_t tool_GetGroupFRM(char* groupName, int32_t* number) {
    return frm_GetGroupFRM(groupName, number);
}

int32_t frm_GetItemCH(INI_ITEM_t* item, int32_t* channel, int32_t* width) {
    if (ini_GetCH(item->name, channel) != 0) return ERR_FRM_NAME;
    if (ini_GetValue(item->value, width) != 0) return ERR_FRM_VALUE;
    return 0;
}

int32_t tool_ParseFile_FRM(DEF_t* def, const char* path) {
    // With FileDir empty, GetPath resolves the path exactly as given instead of under a demo's
    // folder.
    FileDir[0] = '\0';
    return def_ParseFile_FRM(def, path);
}

// A file without any frame group loads no frame: the replay of such a file has no step.
int32_t def_ParseFile_FRM(DEF_t* def, const char* name) {
    bool groupSeen = false;
    // Reset at each group, so a channel may appear once in every frame but not twice in one.
    uint32_t channelsSeen = 0;
    int32_t result = def_ReadItems(name, ERR_FRM_OPEN, [&](INI_ITEM_t& item) -> int32_t {
        if (item.type == INI_GROUP) {
            // The previous group's frame is committed when the next group opens. The first group
            // has nothing to commit yet.
            if (groupSeen) {
                const int32_t inserted = frm_InsertPool(&def->frmPool, &def->frmCount);
                if (inserted != 0) return inserted;
            }
            groupSeen = true;
            channelsSeen = 0;
            // The number goes into the pool's current node, which the commit at the next group or
            // at the end keeps.
            return frm_GetGroupFRM(item.name, &def->frmPool[def->frmCount].number);
        }
        if (item.type != INI_ITEM) return ERR_FRM_UNKNOWNLINE;
        if (!groupSeen) return ERR_FRM_NOGROUP;
        int32_t channel = 0;
        int32_t width = 0;
        int32_t result = frm_GetItemCH(&item, &channel, &width);
        if (result == 0) result = def_SeeChannel(&channelsSeen, channel, ERR_FRM_REPEATCH);
        // The width goes into the current frame's node, in the slot of its channel.
        if (result == 0) def->frmPool[def->frmCount].width[channel] = static_cast<uint32_t>(width);
        return result;
    });
    // The last frame is committed only when the read succeeded and at least one group was seen.
    if (result == 0 && groupSeen) result = frm_InsertPool(&def->frmPool, &def->frmCount);
    return result;
}
