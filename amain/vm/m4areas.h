// Variable pools and the disposal of execution areas.
#pragma once

#include <cstdint>

#include "base/m4slot.h"
#include "vm/m4atom.h"

class hstring;
struct glExecAreasType;
struct glExecType;

// A named transaction variable: scripts of one execution context and its
// native code share it. Its value is a cell the variable owns; record and
// row variables own an image of their register or block.
// The field numbers a record or row variable's reads by name found last:
// a formula reads the same few fields of it on every evaluation.
struct TransVarField {
  const void* file;
  const void* block;
  int32_t number;
  uint8_t row;
  uint8_t length;  // of name; 0: an empty entry
  char name[26];
};
constexpr int kTransVarFields = 4;

struct TransVar {
  TransVar* next;
  char name[256];  // zero-terminated, at most 255 bytes
  stack_atom cell;
  TransVarField fields[kTransVarFields];
  uint8_t nextField;  // the entry the next field found takes
};

// The transaction variables of one execution context, newest first.
struct VarPool {
  TransVar* first;
  int count;
  // Renewed, from a counter shared by all pools, whenever a variable is
  // added or moved between pools: two looks at pools with the same stamp
  // saw the same variables by the same names (what code compiled against
  // them may depend on).
  uint64_t stamp;
};
// A stamp no pool has held before.
uint64_t NewVarPoolStamp();

// Adds a variable of the type: strings empty, vals blank, longints -1;
// records and rows an empty image of the named register or block (none
// when the name is unknown). Returns it; null for a null pool or an empty
// name.
TransVar* AddVpVar(VarPool* pool, const hstring& name, stack_type type, const hstring& registerName);
// The variable whose name equals the part of name before its first ".",
// without regard to letter case; null for a null pool, an empty name or
// none.
TransVar* FindVpVar(VarPool* pool, const hstring& name);
// The same for length bytes of name.
TransVar* FindVpVarText(VarPool* pool, const char* name, int length);
// Pushes exactly one cell: the variable's value by its type (a record as
// a record cell referring to the variable's image; with a field name the
// record's or row's field as the requested type). A variable that cannot
// be pushed: the non-fatal "Unkown type in Get_transvar" and a blank cell.
void DoPushVpVar(TransVar* var, short unused, stack_type requested, const hstring& field, glExecType* exec);
// The same for the named variable of the context's pool.
void Get_transvar(unsigned char type, const hstring& name, const hstring& field, stack_type requested,
                  glExecType* exec);
// The same for length bytes of name and a zero-terminated field name
// (empty: the variable itself), as the interpreter reads them from code.
void GetTransVarText(unsigned char type, const char* name, int length, const char* field, stack_type requested,
                     glExecType* exec);
// Stores the value cell into the variable, converting scalars to its type.
// A value it cannot take: the non-fatal "Unkown type in Put_transvar".
void SetVpVar(TransVar* var, stack_atom* value, short type, const hstring& unused, glExecType* exec);
// Stores the top cell into the named variable and pops it; an unknown
// name or type: the non-fatal "Unkown type in Put_transvar".
void Put_transvar(unsigned char type, const hstring& name, glExecType* exec);

// Variable names are kept to this many bytes (cut at a character start).
constexpr int kVpVarNameMax = 60;
// AddVpVar with C strings (a null register name is none).
TransVar* AddVpVarC(VarPool* pool, const char* name, stack_type type, const char* registerName);
// The variable, or a new one of the type (no register) at the head.
TransVar* FindVpVar2(VarPool* pool, const hstring& name, stack_type type);
// Whether the name can name a variable: not empty and not ".".
bool LegalVpVar(const hstring& name);
// Values by name: a missing variable (or one of another type) gives
// false, -1, 0 and the empty string.
bool GetVarPoolBool(VarPool* pool, const char* name);
int32_t GetVarPoolLong(VarPool* pool, const char* name);
uint64_t GetVarPoolULong64(VarPool* pool, const char* name);
void GetVarPoolString(VarPool* pool, const char* name, hstring& out);
// Sets the variable, adding one of the type (boolean, longint, ulong64,
// string) at the head when missing.
void PutVarPoolBool(VarPool* pool, const char* name, bool value);
void PutVarPoolLong(VarPool* pool, const char* name, int32_t value);
void PutVarPoolULong64(VarPool* pool, const char* name, uint64_t value);
void PutVarPoolString(VarPool* pool, const char* name, const hstring& value);
// Moves every variable of source whose name destination lacks to the head
// of destination; the others stay in source.
void MergeVarPools(VarPool* destination, VarPool* source);
// Pushes the named variable's value (DoPushVpVar), or an empty string
// when the pool has no such variable.
void PushVpVar(VarPool* pool, short type, const hstring& name, stack_type fieldType, const hstring& field,
               glExecType* exec);
// Stores the top cell into the named variable when it exists; the top
// cell is popped in every case.
void PopIntoVpVar(VarPool* pool, const hstring& name, glExecType* exec);

// A new empty pool (no variables yet), owned by the caller.
VarPool* NewVarPool();
// Frees the pool and all it owns and sets *pool to null; nothing when
// *pool is null.
void FreeVarPool(VarPool** pool);
// A deep copy of the pool in the same order, owned by the caller (an empty
// pool for null). Variables of the kinds that have no wire form (arrays,
// areas ...) are left out, logged.
VarPool* DupVarPool(const VarPool* pool);

// Takes the area out of the started list (under the exec-area mutex unless
// lock_held), hands its parked items to the next older started area, or to
// the global released list when there is none, and frees what the area
// owns: its context with the context's variable pool, and its document
// record. The area's own memory stays with its owner.
void DisposeExecArea(glExecAreasType* area, bool lock_held);

// Prepares a script execution context for one job on a database thread,
// working for the slot (the global default slot of background jobs in the
// second form), on a database version that is current with the main one.
// *areas is reused when set, else made. Returns the job's context, which
// is the thread's current one.
glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas, m4_slot_id slot);
glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas);
// Releases what the job used: its variable pool and execution area, whose
// memory is freed and *areas set to null; the thread has no current
// context after it. Its database version lets go of
// the state it read and is kept for the thread's next job, which takes up
// that state again uncopied, with the thread's cache as it is, when
// nothing was committed meanwhile.
void FinishThreadQslJob(glExecAreasType** areas);
// Registers the release of a thread's kept job version at the thread's
// end; at start-up, before InitThreads.
void InstallThreadJobHooks();
