#include "impex/i4blockread.h"

#include <string>

#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "impex/i4regread.h"
#include "records/m4convert.h"

namespace {

// Fields whose slot holds a handle: their text is not read into the slot.
bool HoldsHandle(int type) {
  return type == M4Matrix || type == M4StatMat || type == M4TextField || type == M4Blob;
}

}  // namespace

bool BlockRead(BlockDesc* block, void* data, M4ImportText& in) {
  if (!block || !data || M4ILAtEnd(in)) return false;
  if (block->kind != 1) {
    ArDesc* rows = BlockMatrix(block);
    if (!rows) return false;
    ReadMatrix(nullptr, block, std::string(), rows, data, in);
    return true;
  }
  auto* bytes = static_cast<unsigned char*>(data);
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    const std::string value = M4ILGet(in, 255);
    if (f.type == M4Dummy || HoldsHandle(f.type) || value.empty()) continue;
    M4DFromCStr(bytes + f.fo, M4Type(f.type), f.length, value.c_str(), 0, 1);
  }
  return true;
}
