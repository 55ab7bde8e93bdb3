// Calls of built-ins, script routines and services.
//
// Bytes emitted:
//   built-in               family, index; 102 after it when a statement
//                          drops its result
//   routine of this unit   163, 32-bit offset (back-patched)
//   routine by name        164, call mode, queue mode, argument count,
//                          upper-case name (length byte, bytes)
//   remote routine         166/168-170/174-176/178/179, call mode, 32-bit entry
//   queued updating call   167, call mode, queue mode, 32-bit entry
//   service call           172/173/177/180-184, 32-bit entry
//   result cell            97, result type; RECORD and ROW an empty name
//                          (one zero byte); STRING the declared length
//                          (16-bit); before the arguments
//   service head           97, 12, then the service name expression(s)
#pragma once

#include <cstdint>

#include "compiler/q4comp.h"
#include "compiler/q4keyw.h"

struct glExecType;
struct m4envtype;

// What the compiler asks of the developer tools' window tools when it
// compiles a window definition (the devtools layer's
// StartCompilingOneWindow, WindowDefDataWanted, AddWindowDefData and
// WindowToolSwitchOn), registered at start-up before anything compiles.
// While unset the tools are off: nothing is noted at a window's start and
// no definition data is kept.
struct WindowToolHooks {
  void (*startWindow)(glCompType* comp) = nullptr;
  bool (*dataWanted)() = nullptr;
  void (*addData)(glCompType* comp, glExecType* exec) = nullptr;
  bool (*switchOn)() = nullptr;
};
void SetWindowToolHooks(const WindowToolHooks& hooks);

// A built-in call; the current token is its name. context 1 inside an
// expression, 0 a statement. Leaves the result type in lastResult.
void Co_sysfuncall(m4envtype* env, short builtin, short context, glExecType* exec, glCompType* comp);
// A routine call; the current token is the routine's name. Returns its
// result type (0 for a procedure).
int16_t Co_userfuncall(short callKind, KEYW mode, KEYW how, glExecType* exec, glCompType* comp);
// The head of a service call up to its closing parenthesis; the current
// token follows the keyword.
bool Co_callservice(glCompType* comp, glExecType* exec, KEYW service);
// An argument list against a declaration (types ended by a 0 type; flags
// one byte per argument or null). With bareNames, a text argument that is a
// lone undeclared name compiles as that name's text. Returns the number of
// arguments compiled.
int Co_argl(m4envtype* env, const co_full_type* types, const unsigned char* flags, int position, glExecType* exec,
            glCompType* comp, bool bareNames = false);
