#include "accounting/a4blockhooks.h"

#include <map>
#include <mutex>
#include <string>

#include "defs/d8dict.h"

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

int16_t BlnOnWCheck(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) {
  Hooks h = Find(block);
  return h.check ? h.check(block, data, len, replacement) : 0;
}

int16_t BlnOnImport(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) {
  Hooks h = Find(block);
  return h.import ? h.import(block, data, len, replacement) : 0;
}

void BlnOnUpdate(BlockDesc* block, const void* data, int len) {
  Hooks h = Find(block);
  if (h.update) h.update(block, data, len);
}
