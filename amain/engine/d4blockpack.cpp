#include "engine/d4blockpack.h"

#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "engine/d4desc.h"
#include "engine/d4format.h"
#include "engine/d4pack.h"
#include "engine/d4pack_int.h"
#include "engine/d4slots.h"

namespace {

handle_dummy_struct* ToHandle(const std::string& bytes) {
  void* h = m4malloc(int32_t(bytes.size()));
  if (!bytes.empty()) std::memcpy(h, bytes.data(), bytes.size());
  return static_cast<handle_dummy_struct*>(h);
}

}  // namespace

handle_dummy_struct* D4SBlockPack(const BlockDesc* block, const void* image) {
  const uint8_t* img = static_cast<const uint8_t*>(image);
  const FieldDesc* f = BlockFields(block);
  int n = f ? block->fieldCount : 0;
  while (n > 0 && M4DIsDefault(img + f[n - 1].fo, f[n - 1].type)) n--;
  std::string out;
  out.reserve(256);
  uint8_t count[4];
  D4Put32(count, uint32_t(n));
  out.append(reinterpret_cast<const char*>(count), 4);
  for (int i = 0; i < n; i++)
    if (!D4AddBlockField(out, f[i].type, f[i].length, img + f[i].fo)) return nullptr;
  return ToHandle(out);
}

bool D4SBlockUnpack(const BlockDesc* block, void* image, const void* packed, int32_t size, bool tolerant) {
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  uint8_t* img = static_cast<uint8_t*>(image);
  if (size < 4) return D4UnpackFail("bc>tsz: block count", tolerant);
  int32_t stored = int32_t(D4Get32(p));
  if (stored < 0) return D4UnpackFail("negative field count of a block", tolerant);
  const FieldDesc* f = BlockFields(block);
  const int fields = f ? block->fieldCount : 0;
  const int n = stored < fields ? stored : fields;
  int32_t pos = 4;
  for (int i = 0; i < n; i++)
    if (!D4GetBlockField(p, size, &pos, tolerant, f[i].type, f[i].length, img + f[i].fo)) return false;
  for (int i = n; i < fields; i++) {
    if (IsHandleType(f[i].type)) {
      M4Handle old = GetSlot(img + f[i].fo);
      if (IsLoadedHandle(old)) m4free(old);
      SetSlot(img + f[i].fo, nullptr);
    } else {
      M4DSetDefault(nullptr, img + f[i].fo, f[i].type);
    }
  }
  return true;
}

handle_dummy_struct* D4HBlockPack(const BlockDesc* block, const void* rows, int32_t rowsSize) {
  std::string out;
  if (!AddMatrix(BlockMatrix(block), rowsSize > 0 ? rows : nullptr, rowsSize > 0 ? rowsSize : 0, out)) return nullptr;
  return ToHandle(out);
}

bool D4HBlockUnpack(const BlockDesc* block, handle_dummy_struct** rows, const void* packed, int32_t size,
                    bool tolerant) {
  void* into = *rows;
  int32_t pos = 0;
  bool ok = GetMatrix(BlockMatrix(block), &into, static_cast<const uint8_t*>(packed), &pos, size, tolerant);
  *rows = static_cast<handle_dummy_struct*>(ok ? into : nullptr);
  return ok;
}
