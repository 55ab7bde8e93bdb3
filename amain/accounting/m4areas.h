// Variable pools and the disposal of execution areas.
#pragma once

struct VarPool;
struct glExecAreasType;

// A new empty pool (no variables yet), owned by the caller.
VarPool* NewVarPool();
// Frees the pool and all it owns and sets *pool to null; nothing when
// *pool is null.
void FreeVarPool(VarPool** pool);

// Takes the area out of the started list (under the exec-area mutex unless
// lock_held), hands its parked items to the next older started area, or to
// the global released list when there is none, and frees what the area
// owns: its context with the context's variable pool, and its document
// record. The area's own memory stays with its owner.
void DisposeExecArea(glExecAreasType* area, bool lock_held);
