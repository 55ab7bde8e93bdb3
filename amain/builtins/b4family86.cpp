// Family 0x86: the members built so far (the block cache).
#include <iterator>
#include <string>

#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "defs/d8lookup.h"
#include "records/m4blockcache.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// PurgeBlockFromCache(block name 255): drops the thread's cached copies of
// the block, so the next read loads it afresh. An unknown name does
// nothing.
int purge_block_from_cache(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  PurgeBlockFromCache(NameToBlock(name.c_str()));
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 125, purge_block_from_cache},
};

}  // namespace

BuiltinCases Family86Cases() { return {kCases, int(std::size(kCases))}; }
