// Script run-time error messages.
//
// A fatal report logs "runtime error, qsl stack is:" + the message with
// the script call stack. Outside any script run it then ends the program
// (M4Fatal with a blank and the message). Inside a run it ends the run
// instead: the context's runError is set, the interpreter stops at the
// next instruction, every ExecQsl level on the context unwinds its stacks
// to where it started, and the outermost one clears the flag. Byte code
// comes from object files read from disk, so what it does wrong must not
// stop the program. While the flag is set further reports are dropped.
//
// A non-fatal report returns: it is traced (logged here, as no alert can
// be shown) and the caller goes on.
#pragma once

#include "engine/d4fatal.h"

struct glExecType;

// message: a length-byte string.
void CompilerMessage(const unsigned char* message, bool fatal);
void CompilerMessageC(const char* message, bool fatal);
// message, a blank and the value written as text by its field type.
void CompilerMessageC(const char* message, const void* value, M4Type type, bool fatal);
// The text of the last fatal report on the calling thread (a C text,
// empty before any), so that a caller that ran code can say what ended it.
const char* LastRunErrorText();
// The heading that fatal reports log before the call stack.
constexpr const char* kRunErrorHeading = "runtime error, qsl stack is:";

// The context's script call stack after a heading line, through the
// compiler's dump (gVmHooks.callStack); without it only the heading is
// logged.
void DumpCallStack(glExecType* exec, const char* heading, bool toReport, bool showMessage);
// The value as text through the registered writer (a length-byte string;
// empty while none is registered).
void RunErrorValueText(const void* value, M4Type type, unsigned char* out);
