// Window variables: the named, typed variables of each open window (its
// VarPool). Texts cross these operations as length-byte strings of at
// most 255 bytes, cut at a character boundary.
//
// Only PutWnVar (and PutWnCStr, PutWnString built on it) may be called
// from any thread: off the main thread it posts the main-thread event
// msg_putwnvar with a copy of its arguments and the window's serial at
// posting time; the main thread applies it only to the same opening of
// the window (a window closed and its number reused in between takes
// nothing).
#pragma once

#include <cstdint>

#include "vm/m4atom.h"

class hstring;
struct glExecType;
struct FileDesc2;

// The serial of the window's current opening (0 when the slot is empty);
// readable from any thread.
uint32_t WindowSerial(int wn);
// Installs the main thread's handler of msg_putwnvar (once; the first
// opening does it, before any worker can post).
void InstallWindowEvents();
void SetWindowSerial(int wn, uint32_t serial);

void GetWnVar(short wn, const hstring& name, int unused, char* out, glExecType* exec, stack_type type);
void GetWnVar(short wn, const hstring& name, hstring& out, glExecType* exec, stack_type type);
void GetWnVar2(short wn, const hstring& name, int unused, char* out, glExecType* exec, stack_type type,
               short format);
// text: a length-byte string.
void PutWnVar(short wn, const hstring& name, int value, const char* text, glExecType* exec, stack_type type);
void FinishPutWnVar(void* payload);
void PutWnCStr(short wn, const char* name, const char* text);
void PutWnString(short wn, const char* name, const hstring& text);
void PutWnLong(short wn, const hstring& name, int value, glExecType* exec);
void PutWnLong(short wn, const char* name, int value, glExecType* exec);
void PutWnRecord(short wn, const char* name, FileDesc2* reg, void* data, glExecType* exec);
bool GetWnRecord(short wn, const char* name, FileDesc2* reg, void* data, glExecType* exec);

// Conveniences over the operations above (main thread): a variable of
// the window by name, created when missing (a new 32-bit number reads -1,
// a new 16-bit number 0, a new text is empty). The numbers are stored
// into a variable of another type converted to its type.
void SetWnLong(int wn, const char* name, int value);
void SetWnInteger(int wn, const char* name, short value);
int GetWnLong(short wn, const char* name);
// The text (at most 255 bytes) into the length-byte string out (256
// bytes), and as an hstring.
void GetWnStrp(short wn, const char* name, char* out);
hstring GetWnStr(short wn, const char* name);
// Sets a text variable to the whole text (a length-byte string in
// SetWnStrp); nothing for window 0 or less or a window without variables.
// Off the main thread the change is posted, cut to 255 bytes.
void SetWnStrp(short wn, const char* name, const unsigned char* ptext);
void SetWnStr(short wn, const char* name, const hstring& text);
