#include "records/m4blockcache.h"

#include <cstring>
#include <unordered_map>

#include "base/m4alloc.h"

namespace {

// One thread's copies; freed when the thread ends.
struct ThreadBlocks {
  std::unordered_map<const BlockDesc*, M4Handle> copies;
  ~ThreadBlocks() {
    for (auto& [block, handle] : copies) DisposeBlock(block, &handle);
  }
};

ThreadBlocks& Blocks() {
  thread_local ThreadBlocks blocks;
  return blocks;
}

}  // namespace

void* BlockLoad(const BlockDesc* block) {
  if (!block) return nullptr;
  auto [it, added] = Blocks().copies.try_emplace(block, nullptr);
  if (added && block->kind == 1) {
    EmptyBlock(block, &it->second);
    BlockClear(block, it->second);
  }
  return block->kind == 1 ? static_cast<void*>(it->second) : static_cast<void*>(&it->second);
}

void BlockUnload(const BlockDesc*) {}

void* EmptyBlockRow(const BlockDesc* block, M4Handle* handle) {
  *handle = nullptr;
  if (!block || block->length <= 0) return nullptr;
  *handle = static_cast<M4Handle>(m4malloc(block->length));
  std::memset(*handle, 0, size_t(block->length));
  return *handle;
}

void DisposeBlockRow(const BlockDesc* block, M4Handle* handle) {
  if (!handle || !*handle) return;
  ClearBlockRow(block, *handle);
  m4free(*handle);
  *handle = nullptr;
}
