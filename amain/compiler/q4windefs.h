// Window definitions of the loaded objects and their lookup.
//
// Every WINDOW entry of a loaded object becomes a descriptor in the
// window-definition hash, under the window's name (several per name). The
// window layer asks for the definition that fits the language, device
// type and product best (DoFindWDD, FindWindowDef) and has it built by
// running its code. CallDefWindow instead runs the DEFINEWINDOWS events of
// the unit whose window table lists the name.
//
// Lock: the hash has a mutex of its own; descriptors are added and
// removed while the objects are loaded and unloaded. A descriptor found
// stays valid until its object is unloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "defs/d8winhooks.h"
#include "vm/q4hash.h"

struct glExecType;

struct WindowDefDesc {
  // The definition code, run as a routine (flags: low 4 bits the level).
  VmRoutine routine;
  int32_t tagCount;
  std::vector<unsigned char> tags;  // private copy of the tag pairs
  const void* objectBase;           // the object it came from
  void* built;                      // the window layer's description, null none
  int32_t level;
};

// WindowBuildState and ThreadWindowBuildState: defs/d8winhooks.h.

// Enters the window entries of one code part (loading an object).
void AddWindowDefs(const unsigned char* body, int32_t level, const void* objectBase);
// Removes (and frees) every descriptor of the object.
void RemoveWindowDefs(const void* objectBase);
// Frees a descriptor and its tag copy.
void DisposeWindowDefDesc(WindowDefDesc* desc);
// Whether the descriptor's object base, as a decimal number, differs from
// key: the filter that keeps the descriptors of other objects.
bool wdd_is_not_from_qob(const WindowDefDesc* desc, const char* key, const char* unused);

// The language whose definitions stand in for a country or variant code
// ("ENG" for "NZE"); "" when none.
const char* BaseLanguage(const char* code);
// Whether any loaded object defines a window of that name (any case).
bool WindowDefNameExists(const char* name);
// The best-scoring definition of the name (any case) for the device type
// and language code; null when none scores above -130.
WindowDefDesc* DoFindWDD(const char* name, int deviceType, const char* languageCode);
// The score of one descriptor (englishExists: some definition of the name
// lists "ENG" in a language tag).
int ScoreWindowDef(const WindowDefDesc* desc, int deviceType, const char* languageCode, bool englishExists);
// The built description of the name's best definition, built when it has
// none yet. A description without a block, or a dynamic one asked to
// refresh, is stale; a stale description is rebuilt when no window holds
// it (or, held, on refresh during a re-run); a held one is returned as it
// is. The "QClass" and "Master2WClass" names fall back on the "RClass"
// and "MasterWClass" definitions. Null when there is no description with
// a block.
void* FindWindowDef(const char* name, const char* unused, int deviceType, const char* languageCode, bool rerun,
                    bool refresh);

// The re-run of window definitions (the window layer re-runs the
// definitions of open windows): while it runs, a refresh rebuilds a stale
// description that a window holds.
void SetWindowDefsRerunning(bool on);
bool WindowDefsRerunning();
// The window whose definition is re-run (-1: none). A build without the
// re-run switch sets it to -1 for its duration.
void SetRerunWindowNumber(int32_t window);
int32_t RerunWindowNumber();

// Finds the unit whose window table lists name (language code, ":" and
// the window name): routine gets the part's body, the table's value as
// start and the part's level; sourcePath (256 bytes, Pascal) its path. A
// higher level wins, equal levels keep the newer object; only levels of
// at least lowestLevel count.
bool QslWindowRoutine(const char* name, VmRoutine* routine, unsigned char* sourcePath, int lowestLevel,
                      glExecType* exec);
// Runs the DEFINEWINDOWS events of the unit that lists the window; false
// when no unit lists it.
bool CallDefWindow(const char* name);
