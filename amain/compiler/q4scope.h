// Scopes, statement-scope symbol entries and variables of a unit.
//
// A name the unit declares becomes a SY_USER symbol whose value is its
// statement-scope entry; the entry remembers the class and value the
// symbol had before, which closing the scope gives back.
#pragma once

#include <cstdint>

struct glCompType;
struct FileDesc2;
struct BlockDesc;
struct CoVarDesc;

// A new statement-scope entry for symbol at the current block level; the
// symbol becomes SY_USER with the entry as value. -1 when refused.
int Co_user_new(int symbol, char kind, int number, glCompType* comp);
// Pushes a saved copy of what symbol means now on the scope stack: a new
// blank entry that keeps the symbol's class and value (closing the scope
// gives them back) and that the symbol names from now on. Returns the
// entry. The caller checks the symbol and the limit.
int Co_user_push(int symbol, glCompType* comp);
// Opens and closes a scope level; closing restores the symbols declared in
// it.
void Co_user_mark(glCompType* comp);
void Co_scope_close(glCompType* comp);
// Closes the innermost scope of a block without changing the block level
// (a block that opened no frame). With unused-variable warnings on (the
// marker file "EnQslWarn"), every local variable of the scope that was
// never read or assigned is the warning "Unused variable: " + its name as
// written in the declaration (its first 23 characters) at its declaration
// line; a warning fails the unit.
void Co_user_pop(glCompType* comp);
// The same for a block inside a routine (or inside the unit's top level):
// its statement labels stay named until the routine ends, so jumps out of
// the block and into blocks without a frame find them.
void Co_scope_close_block(glCompType* comp);
// A new variable descriptor of the unit; its number, or -1 ("Too many
// variables") past the unit's limit.
int Co_new_var(const CoVarDesc& v, glCompType* comp);
// Declares symbol as a local variable of the current scope (slot = its
// place in the scope, counted from 1). Returns the scope entry, -1 refused.
int Co_declare_var(int symbol, int type, bool array, bool vector, bool trans, FileDesc2* reg, BlockDesc* block,
                   glCompType* comp);
// Declares a transaction variable (bound by name at run time) in the
// transaction scope, opening it with the first one; reg and block describe
// a record or row variable. False when the name is not usable as a
// variable.
bool Co_declare_transvar(const char* name, int type, FileDesc2* reg, BlockDesc* block, glCompType* comp);
// Forgets the transaction variables again.
void Co_forget_transvars(glCompType* comp);
