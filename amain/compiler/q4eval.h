// Evaluating expression texts: report formulas, computed columns and the
// EVALTOVAL built-in compile a text into a throw-away code block on the
// calling thread's own compiler context and run it at once.
//
// The code block is laid out as a code part so that the interpreter can
// run it: an 8-byte head (bytes 0..3 the end of the code minus 4), the
// expression's code from offset 8, then 128 14 (stop) and 128 39 (end of
// code).
//
// Texts come from users: nothing in them stops or corrupts the process.
// Every failure is a false result with the first error's text.
#pragma once

#include <vector>

#include "vm/m4atom.h"

struct glExecType;
struct m4envtype;

// Compiles the text as one expression of type wanted into *code (the
// expression's code from offset 8). An empty text or ";" succeeds with no
// code. The whole text must be one expression ("Illegal expression
// syntax" otherwise); wanted 0 compiles statements to the end of the text.
bool compile_expr(m4envtype* env, const char* text, stack_type wanted, glExecType* exec,
                  std::vector<unsigned char>* code);
// Compiles and runs the text; its value is left on top of the data
// stack (statements, wanted 0, leave nothing). False on a compile error, a run-time error (the stacks are then as
// before) or an empty text. error: a length-byte buffer of 256 bytes for
// the first error's text, or null.
bool eval(const char* text, stack_type wanted, glExecType* exec, char* error);
// Compile only: true when the text compiles (an empty text is true).
bool test_eval(const char* text, stack_type wanted, glExecType* exec, char* error);
bool can_eval(const char* text, stack_type wanted, glExecType* exec, char* error);

// The restricted evaluation of texts that came from another machine (a
// report definition a client sends the server): the text must be one
// expression (wanted 0: of any type, its value dropped), and it may call
// only the reading built-ins of an allow-list (texts, numbers, dates,
// field and register reads) and GLOBAL routines that do not update, by a
// plain call. Anything else fails to compile with kRestrictedRefusal.
extern const char kRestrictedRefusal[];
bool RestrictedBuiltinAllowed(const char* name);
bool eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error);
bool test_eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error);
