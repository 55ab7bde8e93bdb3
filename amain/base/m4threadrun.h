// The per-thread items a script run saves and puts back when it ends, read
// together: a native call-in reads them before and after every run.
// The items themselves and their single accessors: base/m4thread.h.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

struct ThreadRunItems {
  int compno;
  ctDefs compileType;
  bool noLangStateRestore;
};
// The items' thread-local cells (base/m4thread.cpp), read here inline: a
// call-in reads them before and after its run, and a call each would cost
// it more than the loads. Constant-initialised, so that a read is a load
// with no initialisation check.
namespace thread_run_detail {
extern constinit thread_local intptr_t t_compno;
extern constinit thread_local intptr_t t_compileType;
extern constinit thread_local intptr_t t_noLangStateRestore;
}  // namespace thread_run_detail
// Written through a pointer: a returned struct of these mixed sizes is
// put together in memory and read back whole, which stalls.
inline void GetThreadRunItems(ThreadRunItems* items) {
  items->compno = int(thread_run_detail::t_compno);
  items->compileType = ctDefs(int32_t(thread_run_detail::t_compileType));
  items->noLangStateRestore = uint8_t(thread_run_detail::t_noLangStateRestore) != 0;
}
