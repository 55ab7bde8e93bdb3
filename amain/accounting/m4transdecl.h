// The transaction variables of the calling thread's execution context as
// names an expression text may use: bound by name, read and written at run
// time through the variable pool (m4areas.h).
#pragma once

struct glCompType;
struct m4envtype;

// Declares the thread's transaction variables in its compiler context, in
// a scope of their own; record and row variables keep their register or
// block, so that their fields can be named. Nothing without a pool.
void DeclareTransVars(m4envtype* env);
// Forgets them again.
void CleanupTransVars(glCompType* comp);
