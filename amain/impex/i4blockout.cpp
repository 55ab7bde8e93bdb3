#include "impex/i4blockout.h"

#include <string>

#include "base/hstring.h"
#include "defs/d8dict.h"
#include "defs/d8types.h"
#include "impex/i4textout.h"
#include "records/m4convert.h"

namespace {

void ValueField(const void* field, int type, int length) {
  hstring text;
  M4DToHStr(field, M4Type(type), short(length), text, 0);
  ExpField(std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0)));
}

std::string Tag(const unsigned char* lengthByteTag) {
  return std::string(reinterpret_cast<const char*>(lengthByteTag + 1), lengthByteTag[0]);
}

// "$%^!:" and the tag when it differs from the current one.
void TagChange(const unsigned char* tag, std::string& current, bool endLineFirst) {
  const std::string next = Tag(tag);
  if (next == current) return;
  if (endLineFirst) ExpLineEnd();
  ExpField("$%^!:");
  ExpField(next);
  current = next;
}

void BlockTagLine(const BlockDesc* block) {
  const std::string tag = block->tagname[0] ? Tag(block->tagname) : std::string(block->cname);
  if (tag.empty()) return;
  ExpField(tag);
  ExpLineEnd();
}

}  // namespace

void OutMatrix(BlockDesc* block, ArDesc* rows, const void* row) {
  (void)block;  // dates are written as they stand (no year shift here)
  if (!rows || !row) return;
  const auto* bytes = static_cast<const unsigned char*>(row);
  const RowFieldDesc* fields = RowFields(rows);
  std::string current;
  bool first = true;
  for (int i = 0; i < rows->rowFieldCount; i++) {
    const RowFieldDesc& f = fields[i];
    if (f.rowType != 1) continue;
    TagChange(f.originTag, current, !first);
    first = false;
    if (f.type == M4Dummy) ExpField(std::string());
    else ValueField(bytes + f.fo, f.type, f.length);
  }
}

void BlockOut(BlockDesc* block, const void* data) {
  if (!block || !data) return;
  if (block->kind != 1) {
    OutMatrix(block, BlockMatrix(block), data);
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    if (f.type == M4Dummy) ExpField(std::string());
    else ValueField(bytes + f.fo, f.type, f.length);
  }
}

void XBlockOut(BlockDesc* block, const void* data, int length) {
  if (!block || !data) return;
  if (block->kind == 1) {
    BlockTagLine(block);
    BlockOut(block, data);
    ExpLineEnd();
    ExpLineEnd();
    return;
  }
  const int size = block->length;  // one row element
  const int count = size > 0 && length > 0 ? length / size : 0;
  if (count < 1) return;
  BlockTagLine(block);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < count; i++) {
    BlockOut(block, bytes + size_t(i) * size_t(size));
    ExpLineEnd();
  }
  ExpLineEnd();
}

void BlockExport2(BlockDesc* block, const void* data, int length) {
  if (!block) return;
  XBlockOut(block, data, length);
  block->exported = 1;
}
