// Calling script routines from native code.
//
// The caller pushes a result cell first when it wants a result, then the
// arguments in declaration order; the routine's return removes exactly the
// arguments. Every call-in runs with the budget 1,000,000,000 on the
// calling thread's context. A routine that is not found consumes nothing.
#pragma once

#include <string>

#include "vm/q4hash.h"

struct FileDesc2;
class hstring;

// Finds the routine by its name (upper-cased, cut to 255 bytes) and runs
// it. With check, its declaration must match the result type (0: a
// procedure) and the signature letters, else it is logged and not run.
// True when it was found (and accepted) and run.
bool CallQsl(const char* name);
bool CallQsl(const char* name, bool check, int resultType, const char* signature);
// CallQsl(name) as the window layer's callers name it.
inline bool CallZez(const char* routine) { return CallQsl(routine); }

// A register hook: slot empty (no routine of that name): the default and
// nothing pushed. Else pushes the default as a long (the result cell),
// the extra integer when asked, both record images as record cells that
// refer to the caller's images, and the two integers as longs; runs and
// pops the long result. A run that ended with a run-time error gives the
// default.
int CallQslFAFunc(QslHookSlot* slot, FileDesc2* file, void* rec1, void* rec2, int i1, int i2, int def, int extra,
                  bool passExtra);
int CallQslFAFunc(QslHookSlot* slot, FileDesc2* file, void* rec1, void* rec2, int i1, int i2, int def);

struct BlockDesc;
struct handle_dummy_struct;

// A settings-block hook: the routine named by the block's name and the
// suffix ("Check", "Importing" ...). Not found: the default and nothing
// pushed. A block with rows gets a copy of image1's rows (size bytes) by
// reference above the result cell; the routine's rows are copied into
// *changed afterwards. A fixed-field block gets image1 itself, so the
// routine's changes land there. image2 follows as a copy, then the two
// integers as longs. A run that ended with a run-time error gives the
// default.
int CallQslBlnFunc(BlockDesc* block, void* unused, const char* suffix, void* image1, void* image2, int i1, int i2,
                   int def, int size, handle_dummy_struct** changed);

// A boolean function called with a text, a record that refers to the
// caller's image (what the routine sets lands there) and two booleans.
// False when no such routine is loaded or its run failed; else *result is
// its answer.
bool CallQslTextRecordFlags(const char* name, const hstring& text, FileDesc2* file, void* rec, bool flag1, bool flag2,
                            bool* result);

// Pushes command-line words as the arguments of the routine, each turned
// into the type its declaration gives it (a text word into a LONGINT
// argument as that number). False, with nothing left pushed and the
// reason in *error, when the count differs from the declared one, an
// argument cannot be given as a word (a record, an array, a VAR), or a
// word is no whole number for an integer argument.
bool PushRoutineWords(const VmRoutine& routine, const hstring* words, int count, std::string* error);
// The checks of PushRoutineWords alone: nothing is pushed.
bool CheckRoutineWords(const VmRoutine& routine, const hstring* words, int count, std::string* error);
