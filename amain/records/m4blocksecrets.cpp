#include "records/m4blocksecrets.h"

#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"

namespace {

struct Secret {
  const char* block;
  const char* field;
};
constexpr Secret kSecrets[] = {
    {"CompaniesBlock", "EnqKey"},
    {"ProgramStatusBlock", "SSLPrivKeyPassword"},
    {"LocalLoginOptBlock", "chsum"},
    // The mail gateway's login at this server and the SMTP server's
    // password: the server hands both to the gateway process it starts
    // through a pipe, so no client reads them.
    {"EmailBlock", "AutoPassword"},
    {"EmailBlock", "Password"},
};

// Where the secret text lies in one image (a single block's image or one
// row of a row block): its offset, -1 when the block declares no such text
// field.
int SecretOffset(const BlockDesc* block, const char* name) {
  if (block->kind == 1) {
    const int n = BlockFieldNumber(block, name);
    if (n < 0) return -1;
    const FieldDesc& f = BlockFields(block)[n];
    return BaseType(f.type) == M4Str ? f.fo : -1;
  }
  const RowFieldDesc* f = ArFldFDescC(name, 1, BlockMatrix(block));
  return f && BaseType(f->type) == M4Str ? f->fo : -1;
}

hstring* Text(void* image, int offset) { return reinterpret_cast<hstring*>(static_cast<char*>(image) + offset); }

// Calls f on each image of the data: one for a single block, one per
// whole row for a row block.
template <class F>
void EachImage(const BlockDesc* block, void* data, int len, F f) {
  if (!data || block->length <= 0) return;
  if (block->kind == 1) {
    f(data, 0);
    return;
  }
  for (int at = 0, row = 0; at + block->length <= len; at += block->length, row++)
    f(static_cast<char*>(data) + at, row);
}

}  // namespace

bool BlockHasSecrets(const BlockDesc* block) {
  if (!block) return false;
  for (const Secret& s : kSecrets)
    if (std::strcmp(block->cname, s.block) == 0) return true;
  return false;
}

bool IsBlockSecretField(const BlockDesc* block, const char* field) {
  if (!block || !field) return false;
  for (const Secret& s : kSecrets)
    if (std::strcmp(block->cname, s.block) == 0 && std::strcmp(field, s.field) == 0) return true;
  return false;
}

namespace {

// The offsets of the block's secret texts (none when it declares none of
// its secret fields as a text).
std::vector<int> SecretOffsets(const BlockDesc* block) {
  std::vector<int> offsets;
  if (!block) return offsets;
  for (const Secret& s : kSecrets) {
    if (std::strcmp(block->cname, s.block) != 0) continue;
    const int offset = SecretOffset(block, s.field);
    if (offset >= 0) offsets.push_back(offset);
  }
  return offsets;
}

}  // namespace

void BlankBlockSecrets(const BlockDesc* block, void* data, int len) {
  for (const int offset : SecretOffsets(block))
    EachImage(block, data, len, [&](void* image, int) { SetDBStr(Text(image, offset), hstring()); });
}

void KeepBlockSecrets(BlockDesc* block, void* data, int len, int company) {
  const std::vector<int> offsets = SecretOffsets(block);
  if (offsets.empty() || !data) return;
  M4Handle stored = nullptr;
  int storedLen = 0;
  if (block->kind == 1) {
    stored = static_cast<M4Handle>(m4malloc(block->length));
    std::memset(stored, 0, size_t(block->length));
    if (!Do_SBlockGet(block, stored, block->length, int16_t(company))) {
      DisposeBlock(block, &stored);
      return;
    }
    storedLen = block->length;
  } else {
    Do_HBlockGet(&stored, block, int16_t(company));
    storedLen = stored ? HandleSize(stored) : 0;
  }
  for (const int offset : offsets) {
    EachImage(block, data, len, [&](void* image, int row) {
      if (Text(image, offset)->length() > 0) return;
      const int at = row * block->length;
      if (!stored || at + block->length > storedLen) return;
      const hstring* kept = Text(reinterpret_cast<char*>(stored) + at, offset);
      if (kept->length() > 0) SetDBStr(Text(image, offset), *kept);
    });
  }
  DisposeBlock(block, &stored);
}
