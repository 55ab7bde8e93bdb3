// The per-thread items a script run saves and puts back when it ends, read
// in one call: a native call-in reads them before and after every run.
// The items themselves and their single accessors: base/m4thread.h.
#pragma once

#include "base/m4thread.h"

struct ThreadRunItems {
  int compno;
  ctDefs compileType;
  bool noLangStateRestore;
};
// Written through a pointer: a returned struct of these mixed sizes is
// put together in memory and read back whole, which stalls.
void GetThreadRunItems(ThreadRunItems* items);
