// The stages of the start-up sequence that prepare this layer's state:
// the session-slot set-up, the client's preparation, the general tables,
// the data definitions with the start-up objects, and the full recompile
// that repeats the object stages while the program runs.
//
// Order at start (CommonMain): SetupApp1, SetupRf, InitThings,
// Setup2Regs; each runs once. RecompileFiles runs on request later and is
// not re-entrant (ggp->recompileInProgress). SetupCompList also runs when
// the database is reset or closed.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;

// The first number given to a new session slot.
constexpr int32_t kFirstSlotNumber = 4242816;

// Creates the session-slot hash, then runs the first two switch stages.
void SetupApp1();
// Frees a slot's memory block (the slot hash's dispose callback).
void DisposeSlot(void* slot);
// Clears the application pointers of a new client slot (with the session
// layer).
void InitAppSlot(int32_t slot);
// The character-table file "tarno.qct" and its Unicode tables, loaded
// once per process (LoadQCT) from the QOB folder when it holds them, else
// from the resource folder; the main thread's tables are then those of
// language mode 0. Without the file the program stops ("tarno.qct
// missing").
constexpr const char* kCharTableFile = "tarno.qct";
void LoadCharTables();
// Client preparation (the character tables for every role first); 1.
int SetupRf();
// The general tables; 1.
int InitThings();
// Resets every company entry.
void SetupCompList();
// Builds the data dictionary: empties it, runs the data-definition
// objects of the objects folder that exist ("datadef.qob", "datadef2.qob",
// "intdatadef.qob", in that order, at code level 0) and binds the fixed
// register and block slots. Runs once, at start-up.
void SetupRegs();
// The data definitions (SetupRegs), the block flags, the start-up objects
// and the default language.
void Setup2Regs();
// Runs the start-up objects "startup.qob" and "startup2.qob" after loading
// the library object "startlib.qob".
void Exec_startups();
// Runs "startupqlo.qob".
void Exec_startupsQuilo();
// Runs the customised data definition "qslcust/datadef.qsl", when present,
// at code level 3 with its registers redefinable and field-length errors
// as warnings.
void RunCustomDataDef();
// Rebuilds everything built from the objects; nothing when a recompile is
// already running.
void RecompileFiles(int flag);

