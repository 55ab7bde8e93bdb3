// The statement loop and the compilation unit.
//
// A code part (all integers big-endian):
//   0..3  the offset of the window table minus 4 (the length of everything
//         up to and including the end bytes 128 39, minus 4)
//   4..7  position of the first routine entry, 0 when there is none
//   8..   code of the top-level statements, then 128 39
//   window table entries (32-bit code position, Pascal string
//   "<language>:<name>"), FF FF FF FF
//   event table entries (32-bit body position, 32-bit event-type byte
//   position), FF FF FF FF
// These bytes are stored in object files and are frozen.
#pragma once

#include <vector>

struct glCompType;
struct glExecType;
struct m4envtype;

// The initialisation or step of a FOR: an assignment to a local variable
// at the current token. False ("Missing symbol in for") for anything else.
bool Co_forlet(glExecType* exec, glCompType* comp);
// Compiles statements from the current token to the end of the text. All
// problems are compile errors; the loop always reaches the end.
void Co_comp2(m4envtype* env, glExecType* exec, glCompType* comp);
// Compiles the whole source held by the context (first token, statements)
// and emits the end-of-code bytes 128 39.
void Co_comp(m4envtype* env, glExecType* exec, glCompType* comp);
// Compiles one source text into a code part in *code. True when the unit
// compiled without errors and warnings; on failure *code is emptied and the
// errors were reported. The emit position of exec is left as it was.
bool Compile_it(const char* text, int length, std::vector<unsigned char>* code, glExecType* exec,
                glCompType* comp);
