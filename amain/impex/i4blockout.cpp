#include "impex/i4blockout.h"

#include <cstdio>

#include <string>

#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "defs/d8dict.h"
#include "engine/d4types.h"
#include "impex/i4textout.h"
#include "records/m4convert.h"
#include "values/m4calendar.h"

namespace {

void ValueField(const void* field, int type, int length) {
  hstring text;
  M4DToHStr(field, M4Type(type), short(length), text, 0);
  ExpField(std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0)));
}

std::string Tag(const unsigned char* lengthByteTag) {
  return std::string(reinterpret_cast<const char*>(lengthByteTag + 1), lengthByteTag[0]);
}

}  // namespace

void BlockGetTag(const BlockDesc* block, char* tag) {
  const std::string text = block->tagname[0] ? Tag(block->tagname) : std::string(block->cname);
  std::snprintf(tag, kBlockTagBytes, "%s", text.c_str());
}

void OutBlockTag(const BlockDesc* block) {
  char tag[kBlockTagBytes];
  BlockGetTag(block, tag);
  if (!tag[0]) return;
  ExpField(tag);
  ExpLineEnd();
}

void OutMatrix(BlockDesc* block, ArDesc* rows, const void* row) {
  if (!rows || !row) return;
  // Dates of a block's rows follow the year shift (not "YearBlock").
  OutRowFields(block ? block->cname : nullptr, rows, const_cast<void*>(row));
}

void BlockOut(BlockDesc* block, const void* data) {
  if (!block || !data) return;
  if (block->kind != 1) {
    OutMatrix(block, BlockMatrix(block), data);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  const FieldDesc* fields = BlockFields(block);
  const int16_t years = ExportYearShift();
  for (int i = 0; fields && i < block->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    if (f.type == M4Date && years > 0) {
      auto* d = reinterpret_cast<m4date*>(bytes + f.fo);
      if (d->year != 0) AddMonthsToDate(0, d, 12 * years);
    }
    if (f.type == M4Dummy) ExpField(std::string());
    else ValueField(bytes + f.fo, f.type, f.length);
  }
}

void XBlockOut(BlockDesc* block, const void* data, int length) {
  if (!block || !data) return;
  if (block->kind == 1) {
    OutBlockTag(block);
    BlockOut(block, data);
    ExpLineEnd();
    ExpLineEnd();
    return;
  }
  const int size = block->length;  // one row element
  const int count = size > 0 && length > 0 ? length / size : 0;
  if (count < 1) return;
  OutBlockTag(block);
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
