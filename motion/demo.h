// Hash tables of frames, actions and commands over a loaded definition, the cross-references
// between them, and the loading calls of the replay and demo modes.
#pragma once

#include <cstdint>

#include "motion/parse.h"

// ---- Hash tables ----
int32_t HashFun(int32_t key, int32_t size);
int32_t prime(int32_t n);  // table size for a wanted size n: the smallest prime in [n, (trunc(sqrt n)+1)^2)
int32_t GetTotalACT(const _ACT_NODE* pool, int32_t count);
int32_t InsertFRM(_FRM_NODE*** table, _FRM_NODE* pool, int32_t count, int32_t size);  // 0, 1000, 1102
int32_t InsertACT(_ACT_NODE*** table, _ACT_NODE* pool, int32_t count, int32_t size);  // 0, 1000, 1105
int32_t InsertCMD(_CMD_NODE*** table, _CMD_NODE* pool, int32_t count, int32_t size);  // 0, 1000, 1106
int32_t InsertTable(DEF_t* def);
_FRM_NODE* SearchFRM(_FRM_NODE* chain, int32_t number);
_ACT_NODE* SearchACT(_ACT_NODE* chain, int32_t number);
_CMD_NODE* SearchCMD(_CMD_NODE* chain, int32_t key);
_FRM_NODE* map_FindFRMNode(_FRM_NODE* const* table, int32_t number, int32_t size);
_CMD_NODE* map_FindCMDNode(_CMD_NODE* const* table, int32_t key, int32_t size);
// The first step of the action (the node after its header), or null.
_ACT_NODE* map_FindACTNode(_ACT_NODE* const* table, int32_t number, int32_t size);
_CMD_NODE* tool_FindCMDNode(_CMD_NODE* const* table, int32_t key, int32_t size);
_ACT_NODE* tool_FindACTNode(_ACT_NODE* const* table, int32_t number, int32_t size);

// ---- Cross-references ----
// Moves each frame's widths from logical channel to pin order and adds the channel offsets.
// A width of 0 (no width given) stays 0.
void SetFrame(_FRM_NODE* frames, const _CH_t ch[DEF_CHANNELS], int32_t count);
int32_t map_MappingACT(_FRM_NODE* const* frmTable, _ACT_NODE* pool, int32_t count, int32_t frmHashSize);
int32_t map_MappingCMD(_ACT_NODE* const* actTable, _CMD_NODE* cmds, int32_t count, int32_t actHashSize);
int32_t map_MappingDEF(DEF_t* def);

// ---- Loading ----
// Appends an action of one MoveToFrame step per frame group of the file, in file order, and the
// end marker. 0, 700, 702 or 1000.
int32_t FRMToACT(DEF_t* def, const char* fileName, int32_t actionNumber, int32_t time);
// Loads a frame file for replay; shows the error and returns false when it fails.
bool tool_InitReplay(DEF_t* def, const char* fileName, int32_t time, int32_t servoMode,
                     int32_t actionNumber, uint32_t channels);
// The demo's loading steps, stopping at the first error: tool_InitDEF, tool_ReadFile, SetFrame,
// InsertTable, map_MappingDEF. Returns 0 or the error code, which the caller shows.
int32_t tool_LoadDemo(DEF_t* def, const char* directory);
