// The hash tables of frames, actions and commands, the cross-references between them, and the
// loading of a demo directory or of one frame file for replay.
#include "motion/demo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "motion/errcode.h"

namespace {

// Frames and actions are keyed by their number and commands by their key code; search, find and
// build_table reach the key only through these overloads, so one template serves all three node
// types.
int32_t key_of(const _FRM_NODE* node) { return node->number; }
int32_t key_of(const _ACT_NODE* node) { return node->number; }
int32_t key_of(const _CMD_NODE* node) { return node->key; }

// Walks one bucket's chain and returns the first node with the key, or null at the chain's end;
// since build_table refuses repeated keys, the first match is the only one in a table.
template <typename Node>
Node* search(Node* chain, int32_t key) {
    while (chain != nullptr && key_of(chain) != key) chain = chain->next;
    return chain;
}

// Keys are never negative (numbers are digit strings, key codes positive); a negative key, such as
// the end marker's -1, is in no table.
template <typename Node>
Node* find(Node* const* table, int32_t key, int32_t size) {
    if (table == nullptr || size <= 0 || key < 0) return nullptr;
    // The guard above means HashFun only ever sees key >= 0 and size > 0, which keeps the bucket
    // index within [0, size).
    return search(table[HashFun(key, size)], key);
}

// Allocates the buckets and pushes each taken node at the head of its chain. A key met twice is
// recorded through report and gives repeatCode.
template <typename Node, typename Take, typename Report>
int32_t build_table(Node*** table, Node* pool, int32_t count, int32_t size, Take take,
                    Report report, int32_t repeatCode) {
    // An empty pool gives size 0 (table_size(0) is prime(0), which is 0); no buckets are
    // allocated, *table is left as it was, and find treats size 0 as an empty table.
    if (size == 0) return 0;
    // *table is assigned before the null check, so when allocation fails the caller's table is
    // null and every later find on it returns null.
    auto** buckets = static_cast<Node**>(motion_alloc(static_cast<size_t>(size) * sizeof(Node*)));
    *table = buckets;
    if (buckets == nullptr) return ERR_NOMEMORY;
    for (int32_t i = 0; i < size; i++) buckets[i] = nullptr;
    for (int32_t i = 0; i < count; i++) {
        Node* node = &pool[i];
        if (!take(node)) continue;
        int32_t key = key_of(node);
        // Negative keys, such as the action end marker's -1, are left out so that no lookup can
        // ever reach them.
        if (key < 0) continue;
        int32_t b = HashFun(key, size);
        // The repeat check runs before the push; on a repeat the nodes pushed so far stay in the
        // table, the key goes to report for the message, and repeatCode is returned.
        if (search(buckets[b], key) != nullptr) {
            report(key);
            return repeatCode;
        }
        // Each node is pushed at the head of its chain, so a chain lists its nodes newest first;
        // with unique keys the order never changes a lookup's result.
        node->next = buckets[b];
        buckets[b] = node;
    }
    return 0;
}

// Wanted size trunc(1.5 x count), as its table size.
int32_t table_size(int32_t count) {
    // For example, count 4 wants 6 and prime(6) gives 7; count 0 wants 0 and gives size 0.
    double wanted = std::trunc(1.5 * static_cast<double>(count));
    if (wanted > INT32_MAX) wanted = INT32_MAX;
    return prime(static_cast<int32_t>(wanted));
}

}  // namespace

// With key >= 0 and size > 0 the XOR is also non-negative, so the remainder lies in [0, size); for
// key 10 and size 7, 10 ^ 7 = 13 and 13 % 7 = 6.
int32_t HashFun(int32_t key, int32_t size) { return (key ^ size) % size; }

int32_t prime(int32_t n) {
    if (n < 0) return 0;
    // The two loops correct the double square root so that k is exactly trunc(sqrt n); every
    // composite below m = (k+1)^2 has a factor no greater than k.
    auto k = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (k * k > n) k--;
    while ((k + 1) * (k + 1) <= n) k++;
    int64_t m = (k + 1) * (k + 1);
    auto* marked = static_cast<unsigned char*>(motion_alloc(static_cast<size_t>(m)));
    // Without room for the sieve the wanted size itself serves: any size works, a prime spreads
    // keys best.
    if (marked == nullptr) return n;
    memset(marked, 0, static_cast<size_t>(m));
    // Multiples of each unmarked i up to k are marked from 2i on; 0 and 1 are never marked, so
    // prime(0) is 0 and prime(1) is 1, while n = 6 gives k = 2, m = 9, marks 4, 6 and 8, and
    // returns 7.
    for (int64_t i = 2; i <= k; i++)
        if (!marked[i])
            for (int64_t j = 2 * i; j < m; j += i) marked[j] = 1;
    // When no unmarked number lies in [n, m), the bound m itself becomes the size.
    int64_t found = m;
    for (int64_t i = n; i < m; i++) {
        if (!marked[i]) {
            found = i;
            break;
        }
    }
    std::free(marked);
    // m can pass INT32_MAX when n is close to it, hence the clamp.
    return found > INT32_MAX ? INT32_MAX : static_cast<int32_t>(found);
}

int32_t GetTotalACT(const _ACT_NODE* pool, int32_t count) {
    int32_t total = 0;
    // The pool's last node is the end marker, a header with number -1, so the loop stops one node
    // short to leave it uncounted; pools of 0 or 1 nodes count 0.
    for (int32_t i = 0; i + 1 < count; i++)
        if (pool[i].type == ACT_HEADER) total++;
    return total;
}

int32_t InsertFRM(_FRM_NODE*** table, _FRM_NODE* pool, int32_t count, int32_t size) {
    return build_table(
        table, pool, count, size, [](const _FRM_NODE*) { return true; },
        [](int32_t key) { errcode_SetErrFRM(key); }, ERR_MAP_REPEATFRAME);
}

int32_t InsertACT(_ACT_NODE*** table, _ACT_NODE* pool, int32_t count, int32_t size) {
    // The last node is the end marker and stays out of the table.
    return build_table(
        table, pool, count > 0 ? count - 1 : 0, size,
        [](const _ACT_NODE* node) { return node->type == ACT_HEADER; },
        [](int32_t key) { errcode_SetErrACT(key); }, ERR_MAP_REPEATACTION);
}

int32_t InsertCMD(_CMD_NODE*** table, _CMD_NODE* pool, int32_t count, int32_t size) {
    return build_table(
        table, pool, count, size, [](const _CMD_NODE*) { return true; },
        [](int32_t key) { errcode_SetErrCMD(key); }, ERR_MAP_REPEATCMD);
}

int32_t InsertTable(DEF_t* def) {
    // All three sizes are stored before any table is built; the tables are then built for actions,
    // commands and frames in turn, and the first nonzero code stops the rest.
    def->actHashSize = table_size(GetTotalACT(def->actPool, def->actCount));
    def->cmdHashSize = table_size(def->cmdCount);
    def->frmHashSize = table_size(def->frmCount);
    int32_t result = InsertACT(&def->actTable, def->actPool, def->actCount, def->actHashSize);
    if (result == 0)
        result = InsertCMD(&def->cmdTable, def->cmdPool, def->cmdCount, def->cmdHashSize);
    if (result == 0)
        result = InsertFRM(&def->frmTable, def->frmPool, def->frmCount, def->frmHashSize);
    return result;
}

_FRM_NODE* SearchFRM(_FRM_NODE* chain, int32_t number) { return search(chain, number); }
_ACT_NODE* SearchACT(_ACT_NODE* chain, int32_t number) { return search(chain, number); }
_CMD_NODE* SearchCMD(_CMD_NODE* chain, int32_t key) { return search(chain, key); }

_FRM_NODE* map_FindFRMNode(_FRM_NODE* const* table, int32_t number, int32_t size) {
    return find(table, number, size);
}

_CMD_NODE* map_FindCMDNode(_CMD_NODE* const* table, int32_t key, int32_t size) {
    return find(table, key, size);
}

_ACT_NODE* map_FindACTNode(_ACT_NODE* const* table, int32_t number, int32_t size) {
    _ACT_NODE* header = find(table, number, size);
    // The node right after the header is returned, since FRMToACT and the pool layout keep an
    // action's steps after its header; the header itself is never handed out.
    return header == nullptr ? nullptr : header + 1;
}

_CMD_NODE* tool_FindCMDNode(_CMD_NODE* const* table, int32_t key, int32_t size) {
    return map_FindCMDNode(table, key, size);
}

_ACT_NODE* tool_FindACTNode(_ACT_NODE* const* table, int32_t number, int32_t size) {
    return map_FindACTNode(table, number, size);
}

void SetFrame(_FRM_NODE* frames, const _CH_t ch[DEF_CHANNELS], int32_t count) {
    for (int32_t f = 0; f < count; f++) {
        uint32_t* width = frames[f].width;
        uint32_t copy[DEF_CHANNELS];
        // The widths are read from a copy because a pin may name a slot whose own logical width
        // has not been moved yet, and writing in place would overwrite it first. Slots that no
        // channel's pin names keep their old contents, and a second call would move the widths and
        // add the offsets again.
        memcpy(copy, width, sizeof copy);
        for (int r = 0; r < DEF_CHANNELS; r++) {
            int32_t pin = ch[r].pin;
            if (pin < 0 || pin >= DEF_CHANNELS) continue;
            // 0 means "no width given": the engine keeps that servo's target, so no offset.
            width[pin] = copy[r] == 0 ? 0 : copy[r] + static_cast<uint32_t>(ch[r].offset);
        }
    }
}

int32_t map_MappingACT(_FRM_NODE* const* frmTable, _ACT_NODE* pool, int32_t count,
                       int32_t frmHashSize) {
    for (int32_t i = 0; i < count; i++) {
        _ACT_NODE* node = &pool[i];
        // Only MoveToFrame steps name a frame; each gets a pointer to that frame's width array, so
        // later edits to the frame's widths show through the action.
        if (node->type != ACT_MOVETOFRAME) continue;
        _FRM_NODE* frame = map_FindFRMNode(frmTable, node->frame, frmHashSize);
        if (frame == nullptr) {
            errcode_SetErrFRM(node->frame);
            return ERR_MAP_ACTFRAME;
        }
        node->frameWidth = frame->width;
    }
    return 0;
}

int32_t map_MappingCMD(_ACT_NODE* const* actTable, _CMD_NODE* cmds, int32_t count,
                       int32_t actHashSize) {
    for (int32_t i = 0; i < count; i++) {
        // Each command is linked to its action's first step, not to the header, as map_FindACTNode
        // returns it.
        _ACT_NODE* first = map_FindACTNode(actTable, cmds[i].action, actHashSize);
        if (first == nullptr) {
            errcode_SetErrACT(cmds[i].action);
            return ERR_MAP_CMDACTION;
        }
        cmds[i].actNode = first;
    }
    return 0;
}

int32_t map_MappingDEF(DEF_t* def) {
    // A value of -1 means no home frame is set, as below it means no initial action; any other
    // value must be found, or loading stops with its own error code.
    if (def->homeFrame != -1) {
        _FRM_NODE* home = map_FindFRMNode(def->frmTable, def->homeFrame, def->frmHashSize);
        if (home == nullptr) {
            errcode_SetErrFRM(def->homeFrame);
            return ERR_MAP_HOMEFRAME;
        }
        def->homeWidth = home->width;
    }
    if (def->initAction != -1) {
        def->initActNode = map_FindACTNode(def->actTable, def->initAction, def->actHashSize);
        if (def->initActNode == nullptr) {
            errcode_SetErrACT(def->initAction);
            return ERR_MAP_INITACTION;
        }
    }
    int32_t result = map_MappingACT(def->frmTable, def->actPool, def->actCount, def->frmHashSize);
    if (result != 0) return result;
    return map_MappingCMD(def->actTable, def->cmdPool, def->cmdCount, def->actHashSize);
}

int32_t FRMToACT(DEF_t* def, const char* fileName, int32_t actionNumber, int32_t time) {
    FILE* file = ini_FileOpen(fileName);
    if (file == nullptr) return ERR_FRM_OPEN;
    // Each node, the header here and later the steps and end marker, is filled in the slot at
    // actCount before tool_InsertACTPool is called.
    _ACT_NODE* header = &def->actPool[def->actCount];
    header->type = ACT_HEADER;
    header->number = actionNumber;
    int32_t result = tool_InsertACTPool(&def->actPool, &def->actCount);
    INI_ITEM_t item;
    // Only group items make steps, one per group in file order; other items are skipped, and any
    // nonzero return from ini_ReadNextItem ends the loop as the end of the file.
    while (result == 0 && ini_ReadNextItem(file, &item) == 0) {
        if (item.type != INI_GROUP) continue;
        _ACT_NODE* step = &def->actPool[def->actCount];
        int32_t frame = 0;
        result = tool_GetGroupFRM(item.name, &frame);
        if (result != 0) break;
        step->type = ACT_MOVETOFRAME;
        step->time = time;
        step->frame = frame;
        result = tool_InsertACTPool(&def->actPool, &def->actCount);
    }
    // The file is closed on both the success and the error path.
    ini_FileClose(file);
    if (result != 0) return result;
    _ACT_NODE* end = &def->actPool[def->actCount];
    end->type = ACT_HEADER;
    // Number -1 keeps the end marker out of the action table, since build_table skips negative
    // keys and find refuses them.
    end->number = -1;
    return tool_InsertACTPool(&def->actPool, &def->actCount);
}

namespace {

int32_t load_replay(DEF_t* def, const char* fileName, int32_t time, int32_t servoMode,
                    int32_t actionNumber, uint32_t channels) {
    int32_t result = tool_InitDEF(def);
    if (result != 0) return result;
    // Only channels whose bit is set in channels are filled; 0x5 fills channels 0 and 2, each from
    // {i, servoMode, 0}.
    for (int i = 0; i < DEF_CHANNELS; i++)
        if ((channels >> i) & 1u) def->ch[i] = _CH_t{i, servoMode, 0};
    result = tool_ParseFile_FRM(def, fileName);
    // The frame file is read twice: once by tool_ParseFile_FRM for the frames, then by FRMToACT
    // for the order of its groups.
    if (result == 0) result = FRMToACT(def, fileName, actionNumber, time);
    if (result == 0) result = InsertTable(def);
    if (result == 0)
        result = map_MappingACT(def->frmTable, def->actPool, def->actCount, def->frmHashSize);
    return result;
}

}  // namespace

bool tool_InitReplay(DEF_t* def, const char* fileName, int32_t time, int32_t servoMode,
                     int32_t actionNumber, uint32_t channels) {
    int32_t result = load_replay(def, fileName, time, servoMode, actionNumber, channels);
    if (result == 0) return true;
    // errcode_ShowErr prints the message and waits for a key before false is returned.
    errcode_ShowErr(result);
    return false;
}

int32_t tool_LoadDemo(DEF_t* def, const char* directory) {
    int32_t result = tool_InitDEF(def);
    if (result == 0) result = tool_ReadFile(directory, def);
    // SetFrame runs once, before the tables are built; it changes the frame pool's widths in
    // place.
    if (result == 0) SetFrame(def->frmPool, def->ch, def->frmCount);
    if (result == 0) result = InsertTable(def);
    if (result == 0) result = map_MappingDEF(def);
    return result;
}
