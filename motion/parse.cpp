// The definition record, its pools and the path prefix of the motion files.
#include "motion/parse.h"

#include <bit>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "motion/errcode.h"

// The allocator of every pool: motion_alloc calls it with null to get fresh memory, insert_pool
// calls it to grow a pool, and the memory is given back with std::free.
motion_realloc_t MOTION_realloc = std::realloc;

char FileDir[FILEDIR_SIZE];
char FullFileDir[FULLFILEDIR_SIZE];

namespace {

// A new pool holds two nodes: the committed nodes sit at indexes 0 to count - 1, and index count
// is the current node that a loader fills before committing it.
constexpr int32_t POOL_START = 2;

void blank(_FRM_NODE* node) { frm_InitFRM(node); }
// Action nodes are value-initialised before their fields are set; command nodes are zeroed byte by
// byte, so their name buffer holds no old text.
void blank(_ACT_NODE* node) {
    *node = _ACT_NODE{};
    act_InitACT(node);
}
void blank(_CMD_NODE* node) {
    memset(node, 0, sizeof *node);
    cmd_InitCMD(node);
}

void release_nodes(_FRM_NODE*, int32_t) {}
void release_nodes(_CMD_NODE*, int32_t) {}
// Only action nodes own memory, their sound text. It is freed here, and the pointer is cleared so
// that freeing the pool again cannot free it twice.
void release_nodes(_ACT_NODE* pool, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        std::free(pool[i].sound);
        pool[i].sound = nullptr;
    }
}

template <typename Node>
Node* new_pool() {
    // All POOL_START nodes are blanked, so the current node at index 0 is ready. The result is
    // null when the allocation fails.
    auto* pool = static_cast<Node*>(motion_alloc(POOL_START * sizeof(Node)));
    if (pool != nullptr)
        for (int32_t i = 0; i < POOL_START; i++) blank(&pool[i]);
    return pool;
}

// Commits the node at index count. The capacity doubles when the new current node would not fit,
// so loading n nodes costs O(n) copies in all.
template <typename Node>
int32_t insert_pool(Node** pool, int32_t* count) {
    if (*pool == nullptr) return ERR_NOMEMORY;
    // Keeps count + 1 and the capacity's count + 2 within int32_t.
    if (*count >= INT32_MAX - 1) return ERR_NOMEMORY;
    int32_t n = *count + 1;
    // For example, count 1 needs 2 slots (had 2), and n = 2 needs bit_ceil(3) = 4. The pool grows
    // from 2 to 4 nodes, and slots 2 and 3 are blanked.
    size_t had = pool_Capacity(*count);
    size_t need = pool_Capacity(n);
    if (need != had) {
        void* grown = MOTION_realloc(*pool, need * sizeof(Node));
        if (grown == nullptr) {
            // The old block is still valid after a failed realloc. Its n nodes (every committed
            // node and the current one) release their sounds before the pool is dropped. Every
            // later insert then returns ERR_NOMEMORY at the null check.
            release_nodes(*pool, n);
            std::free(*pool);
            *pool = nullptr;
            *count = 0;
            return ERR_NOMEMORY;
        }
        *pool = static_cast<Node*>(grown);
        for (size_t i = had; i < need; i++) blank(&(*pool)[i]);
    }
    *count = n;
    // The new current node is cleared even when it already fitted, so nothing from an earlier fill
    // of that slot remains.
    blank(&(*pool)[n]);
    return 0;
}

template <typename Node>
void free_pool(Node** pool, int32_t* count) {
    if (*pool != nullptr) {
        // Count + 1 also takes in the current node.
        release_nodes(*pool, *count + 1);
        std::free(*pool);
    }
    *pool = nullptr;
    *count = 0;
}

template <typename Node>
void free_table(Node*** table, int32_t* size) {
    // Only the pointer array is freed; the nodes it points to belong to the pools.
    std::free(*table);
    *table = nullptr;
    *size = 0;
}

}  // namespace

void* motion_alloc(size_t size) { return MOTION_realloc(nullptr, size); }

// Count + 1 slots, the current node included, rounded up to a power of two, with 2 at least. For
// example, count 4 needs 5 slots, which gives 8.
size_t pool_Capacity(int32_t count) {
    size_t need = static_cast<size_t>(count) + 1;
    return need <= POOL_START ? POOL_START : std::bit_ceil(need);
}

void frm_InitFRM(_FRM_NODE* node) {
    node->number = -1;
    memset(node->width, 0, sizeof node->width);
    node->next = nullptr;
}

void act_InitACT(_ACT_NODE* node) {
    node->time = -1;
    node->number = -1;
    node->frameWidth = nullptr;
    node->frame = -1;
    node->profile = -1;
    node->sound = nullptr;
    node->next = nullptr;
}

void cmd_InitCMD(_CMD_NODE* node) {
    node->key = -1;
    node->action = -1;
    node->name[0] = '\0';
    node->next = nullptr;
}

int32_t frm_InsertPool(_FRM_NODE** pool, int32_t* count) { return insert_pool(pool, count); }
int32_t act_InsertPool(_ACT_NODE** pool, int32_t* count) { return insert_pool(pool, count); }
int32_t cmd_InsertPool(_CMD_NODE** pool, int32_t* count) { return insert_pool(pool, count); }
int32_t tool_InsertACTPool(_ACT_NODE** pool, int32_t* count) { return act_InsertPool(pool, count); }

int32_t tool_InitDEF(DEF_t* def) {
    def->boardVer = DEF_DEFAULT_BOARDVER;
    def->initAction = -1;
    def->initActNode = nullptr;
    def->homeFrame = -1;
    def->homeFrameMode = 0;
    def->usedPins = 0;
    def->homeWidth = nullptr;
    def->motion = MOTION_LINEAR;
    for (uint32_t& limit : def->limitSpeed) limit = 0;
    for (uint32_t& limit : def->limitAccel) limit = 0;
    for (uint32_t& width : def->rangeLow) width = 0;
    for (uint32_t& width : def->rangeHigh) width = 0;
    for (char* name : def->name) name[0] = '\0';
    for (int32_t& partner : def->mirror) partner = -1;
    for (uint32_t& width : def->centre) width = 0;
    for (uint32_t& width : def->loudLow) width = 0;
    for (uint32_t& width : def->loudHigh) width = 0;
    for (_CH_t& ch : def->ch) ch = _CH_t{-1, 0, 0};
    def->actCount = def->frmCount = def->cmdCount = 0;
    def->actHashSize = def->frmHashSize = def->cmdHashSize = 0;
    def->actTable = nullptr;
    def->frmTable = nullptr;
    def->cmdTable = nullptr;
    def->actPool = new_pool<_ACT_NODE>();
    def->frmPool = new_pool<_FRM_NODE>();
    def->cmdPool = new_pool<_CMD_NODE>();
    // A pool that was allocated stays in def even when another failed, and tool_FreeDEF releases
    // it, since free_pool skips a null pool.
    if (def->actPool == nullptr || def->frmPool == nullptr || def->cmdPool == nullptr)
        return ERR_NOMEMORY;
    return 0;
}

void tool_FreeDEF(DEF_t* def) {
    free_pool(&def->actPool, &def->actCount);
    free_pool(&def->cmdPool, &def->cmdCount);
    free_pool(&def->frmPool, &def->frmCount);
    free_table(&def->actTable, &def->actHashSize);
    free_table(&def->cmdTable, &def->cmdHashSize);
    free_table(&def->frmTable, &def->frmHashSize);
    // Cleared so that def keeps no pointer once its pools and tables are gone.
    def->initActNode = nullptr;
    def->homeWidth = nullptr;
}

// The checks run in a fixed order, so a node lacking several fields reports the missing action
// first.
int32_t cmd_CheckCMD(const _CMD_NODE* node) {
    if (node->action == -1) return ERR_CMD_NOACTION;
    if (node->key == -1) return ERR_CMD_NOKEY;
    if (node->name[0] == '\0') return ERR_CMD_NOTEXT;
    return 0;
}

// The given node is only checked. What is committed is the pool's current node, at index cmdCount.
int32_t cmd_InsertCMD(DEF_t* def, const _CMD_NODE* node) {
    int32_t result = cmd_CheckCMD(node);
    if (result != 0) return result;
    return cmd_InsertPool(&def->cmdPool, &def->cmdCount);
}

// The result is the shared FullFileDir buffer, which the next call overwrites. The check leaves
// room for the terminator.
char* GetPath(const char* name) {
    if (name == nullptr) return nullptr;
    size_t dir = strlen(FileDir);
    size_t length = strlen(name);
    if (dir + length >= sizeof FullFileDir) {
        // Too long to open: the load error says so, with the name (as much as is kept of it).
        const std::string path = std::string(FileDir) + name;
        ini_NoteOpenFailure(path.c_str(), ENAMETOOLONG);
        return nullptr;
    }
    memcpy(FullFileDir, FileDir, dir);
    memcpy(FullFileDir + dir, name, length + 1);
    return FullFileDir;
}

// The channel must be 0 to 31 for the shift. For example, channel 3 tests and sets bit 8; a second
// call with it returns repeated.
int32_t def_SeeChannel(uint32_t* seen, int32_t channel, int32_t repeated) {
    const uint32_t bit = 1u << channel;
    if ((*seen & bit) != 0) return repeated;
    *seen |= bit;
    return 0;
}
