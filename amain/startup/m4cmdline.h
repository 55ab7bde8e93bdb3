// The command line: word vectors (the process's arguments extended by the
// words of "parameters.txt") and ParseArgv, the one pass that turns the
// words into the settings of base/m4cmdsettings.h, kept in the global record
// (ggp->cmd).
//
// ParseArgv only records what was asked; the start-up sequence and the
// subsystem owning each setting act on it later. A few options act at
// once: --help, --sshport, --3cx-gateway and --test-malloc= end the run;
// --decrypt-file unpacks its file into the log; --decrypt-weblink= and
// --extract are recorded here for their tools. Storage-engine switches go straight to the engine's own
// switch record (D4E()).
//
// Secrets given on the command line (passwords, keys) are kept only in
// these fields and never logged.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "base/m4cmdsettings.h"

// Sets the defaults that are not 0, false or empty.
void InitCmdLine(m4cmdline& cmd);
// Frees what the settings own (the script parameters).
void ReleaseCmdLine(m4cmdline& cmd);

// A new vector holding a copy of each of the count words; the array and
// the words come from the system heap.
[[nodiscard]] char** DupArgv(char* const* values, int count);
// Splits text into words (separators 0, 9, 10, 11, 13, 32; a word starting
// with '#' begins a comment to the end of the line) and adds them: at the
// end, or with insert from position 1 on (0 when the vector is empty).
// *vector may be null. Returns the new count.
int TextToArgv(const char* text, char*** vector, int count, bool insert);
// The same with the whole content of the file; an unreadable or empty file
// leaves the vector and the count as they were.
int FileToArgv(const char* path, char*** vector, int count, bool insert);
void DisposeArgv(int count, char** vector);

// Sets the settings of ggp->cmd (and the engine's switches) from the words.
void ParseArgv(int argc, char** argv);
// The command line as start-up takes it: copy the process's words, insert
// the words of "parameters.txt" (in the chosen or default data folder, else
// the resource folder), parse, dispose.
void ParseCommandLine(int argc, char** argv);
