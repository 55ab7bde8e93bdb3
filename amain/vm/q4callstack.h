// Script call-stack dumps: naming the routine that holds a code position,
// and logging the call stack of an execution context. Until report output
// exists, dumps asked for "as a report" go to the log only.
#pragma once

#include <cstdint>

struct glExecType;

// Names the routine whose entry lies at or before offset and whose next
// entry (or the tables) lies after it. name and file: Pascal strings of 256
// bytes; the file is the source path of the part header. True for a local,
// external or global routine; else the name is "(no function K)".
bool GetFunctionNameFromPtr(const unsigned char* body, int32_t offset, unsigned char* name, unsigned char* file,
                            glExecType* exec);
// Logs one frame: address + offset, file and routine name.
void PrintStackFrame(const unsigned char* body, int32_t offset, glExecType* exec, bool toReport);
// Logs the message, "dump of call stack", the current position and every
// saved frame newest first, stopping at the first frame without code; with
// showMessage the notice that the stack was dumped is traced.
void QslCallStack(glExecType* exec, const char* message, bool toReport, bool showMessage);
void QslCallStack();
