// The hooks run around a settings-block write: the check before it, the
// import hook while an import runs, and the after-update actions.
//
// A block has the native hooks set for its name (tests and native code);
// the check and the import hook then run the block's script routine
// "<block>Check" or "<block>Importing" when one is loaded. No hook means
// 0 (accepted) and no replacement.
#pragma once

#include <cstdint>

struct BlockDesc;
struct handle_dummy_struct;

// A check: 0 accepts; any other value refuses the write with that code.
// It may hand back a replacement image in *replacement (a new buffer the
// caller frees), which is written instead of the caller's data.
using BlockCheckHook = int16_t (*)(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement);
using BlockUpdateHook = void (*)(BlockDesc* block, const void* data, int len);

void SetBlockHooks(const char* blockName, BlockCheckHook check, BlockCheckHook import, BlockUpdateHook update);
void ClearBlockHooks();

int16_t BlnOnWCheck(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement);
int16_t BlnOnImport(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement);
void BlnOnUpdate(BlockDesc* block, const void* data, int len);
