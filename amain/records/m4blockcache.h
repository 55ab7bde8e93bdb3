// The calling thread's copies of settings blocks, and block rows.
//
// Stand-in until settings blocks are read from the database and kept in
// the block cache: each thread keeps one cleared copy of every block it
// loads, for the life of the thread.
#pragma once

#include "defs/d8dict.h"
#include "records/m4image.h"

// The thread's copy of the block: a single block's image, or for a row
// block the address of its rows handle. Null for a null block.
void* BlockLoad(const BlockDesc* block);
// Releases a load; the copy stays cached.
void BlockUnload(const BlockDesc* block);
// A zeroed row of the block's row length in *handle (null for length 0).
void* EmptyBlockRow(const BlockDesc* block, M4Handle* handle);
// Frees the row's strings and packed matrices and the row; *handle null.
void DisposeBlockRow(const BlockDesc* block, M4Handle* handle);
