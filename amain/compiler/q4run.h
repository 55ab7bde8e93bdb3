// Running script files and start-up routines.
//
// Besides routines called by name, scripts run as whole files: the
// top-level code of a code part runs from offset 8 in a call frame of its
// own that returns to the caller, with the budget of 1,000,000,000
// instructions. Files and objects come from disk: a run that ends with a
// run-time error, or that leaves the stacks unbalanced, is logged and
// unwound; it never stops the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct glExecType;

constexpr int kFileRunBudget = 1000000000;
// The event kind of STARTUP handlers.
constexpr int kEventStartup = 30;

// 1 for a path ending in ".qsl", 2 for ".qob" (letters in any case), else
// 0; a path of four characters or fewer is 0.
int QslFileMode(const char* path);

// Compiles one source file (mode 1) into *code, or takes a ready object
// (mode 2) as it is. The file's MD5 digest is recorded as its source
// signature before the size test. False, *code empty, for another mode, an
// unreadable or empty file, or a failed compilation (the errors were
// reported with the path).
bool Compile_file(const char* path, std::vector<unsigned char>* code, glExecType* exec);

// Runs the top-level code of one code body (from offset 8) at the code
// level. A context without a variable pool gets one for the run. False
// when the run ended with a run-time error or left the stacks unbalanced
// (logged with the name, and the stacks unwound).
bool Exec_obj(const unsigned char* body, int level, glExecType* exec, const char* name);
// Runs a file: a source is compiled and run, an object's code parts are
// run in file order up to the first from a source ending in "s61.qsl",
// "s80.qsl" or "s90.qsl". Objects run nothing once a format version
// mismatch has been seen. Other files: nothing.
void Exec_file(const char* path, int level, glExecType* exec);
// Compiles a source and records its signature; nothing runs.
bool Compile_2file(const char* path, glExecType* exec);
// Compiles a source and, when that succeeded, runs it at the level (data
// definitions). True when it compiled and ran without a run-time error.
bool Exec_2File(const char* path, int level, glExecType* exec);
// Runs a script text file from a running script, as a routine called from
// the current instruction: the caller goes on when it ends, and its code is
// freed then. A path ending in a lower-case "f" is a picture file, loaded
// as the program's picture set when none is loaded yet.
void Exec_3File(const char* path, glExecType* exec);

// Runs every EVENT handler of the kind in the code body (size bytes), in
// the order of the event table, each in a call frame of its own. With a
// window (its entry position), each handler starts with that window's
// definition pending, as the DEFINEWINDOWS run of a window needs.
void CallEvents(const unsigned char* body, int32_t size, int kind, int level, glExecType* exec,
                int32_t window = -1);
// Runs the STARTUP events of every loaded object (newest first), or of the
// object of that name only (null: all).
void CallAllStartups(glExecType* exec, const char* objectName);

// The start-up state read by the language loader: whether start-ups run,
// and the name of the object whose start-ups run (empty when none).
bool StartupsRunning();
std::string StartupObjectName();

// The picture set loaded by Exec_3File, null when none.
struct handle_dummy_struct;
handle_dummy_struct* ProgramPictureSet();

// The sources whose last compile in this process failed: those of the
// main object's builds and the data definitions run at once. A later
// compile of the same source that succeeds takes it off again. An
// unattended run whose sources did not all compile does not answer
// success.
void NoteSourceCompiled(const std::string& path, bool compiled);
std::vector<std::string> SourcesNotCompiled();
