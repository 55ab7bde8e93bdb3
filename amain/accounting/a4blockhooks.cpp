#include "accounting/a4blockhooks.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "compiler/q4callin.h"
#include "defs/d8dict.h"
#include "records/m4blockcache.h"
#include "records/m4image.h"
#include "vm/m4routines.h"

namespace {

struct Hooks {
  BlockCheckHook check = nullptr;
  BlockCheckHook import = nullptr;
  BlockUpdateHook update = nullptr;
};

std::mutex g_mutex;
std::map<std::string, Hooks>& Table() {
  static auto* table = new std::map<std::string, Hooks>();
  return *table;
}

Hooks Find(const BlockDesc* block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = block ? Table().find(block->cname) : Table().end();
  return at == Table().end() ? Hooks{} : at->second;
}

}  // namespace

void SetBlockHooks(const char* blockName, BlockCheckHook check, BlockCheckHook import, BlockUpdateHook update) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Table()[blockName] = Hooks{check, import, update};
}

void ClearBlockHooks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Table().clear();
}

namespace {

// The block's script hook of the suffix after the native rule: it gets a
// copy of what is written (the native rule's replacement when it made one)
// and the block as it stands; what the routine leaves in the copy is
// written. Its result is the check's (0 accepts).
int16_t script_hook(BlockDesc* block, const char* suffix, int16_t status, const void* data, int len,
                    handle_dummy_struct** replacement) {
  if (status != 0 || !block) return status;
  char name[256];
  std::snprintf(name, sizeof name, "%s%s", block->cname, suffix);
  if (!QslRoutineDefined(name)) return status;
  const void* from = *replacement ? static_cast<const void*>(*replacement) : data;
  const int size = *replacement && block->kind != 1 ? HandleSize(*replacement) : len;
  handle_dummy_struct* copy = nullptr;
  if (block->kind == 1) {
    void* image = EmptyBlock(block, &copy);
    if (image && from) CopySBlock(block, from, image);
  }
  // The cache hands out a block of rows as the address of its handle: the
  // routine gets the rows themselves (none when nothing is stored).
  void* stored = BlockLoad(block);
  if (block->kind == 0 && stored) stored = *static_cast<handle_dummy_struct**>(stored);
  handle_dummy_struct* changed = nullptr;
  const int result = CallQslBlnFunc(block, nullptr, suffix, block->kind == 1 ? static_cast<void*>(copy)
                                                                             : const_cast<void*>(from),
                                    stored, 0, 0, 0, size, block->kind == 1 ? nullptr : &changed);
  handle_dummy_struct* made = block->kind == 1 ? copy : changed;
  if (made) {
    if (*replacement) DisposeBlock(block, replacement);
    *replacement = made;
  }
  return int16_t(result);
}

}  // namespace

int16_t BlnOnWCheck(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) {
  Hooks h = Find(block);
  const int16_t status = h.check ? h.check(block, data, len, replacement) : 0;
  return script_hook(block, "Check", status, data, len, replacement);
}

int16_t BlnOnImport(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) {
  Hooks h = Find(block);
  const int16_t status = h.import ? h.import(block, data, len, replacement) : 0;
  return script_hook(block, "Importing", status, data, len, replacement);
}

void BlnOnUpdate(BlockDesc* block, const void* data, int len) {
  Hooks h = Find(block);
  if (h.update) h.update(block, data, len);
}
