#include "server/s4records_blocks.h"

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8lookup.h"
#include "lists/u4fielderr.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fatal.h"
#include "records/m4image.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The block named at the start of the request; null (traced) when unknown.
BlockDesc* RequestBlock(mem_reader& in, const char* unknownTrace) {
  hstring name;
  in.get_string(name);
  hstring cut;
  name.left(255, cut);
  BlockDesc* block = in.failed ? nullptr : NameToBlock(cut);
  if (!block && unknownTrace) M4TraceText(unknownTrace, cut);
  return block;
}

int16_t DoBlockGet(mem_reader& in, m4area* out) {
  BlockDesc* block = RequestBlock(in, "Client asked to send non existing block 1");
  if (!block) return kStatusNotAllowed;
  ROSendBln(out, block, ActualBlockCompany(block));
  return kStatusOK;
}

int16_t DoBlockUpdate(mem_reader& in, m4area* out) {
  BlockDesc* block = RequestBlock(in, "Client asked to update non existing block");
  if (!block) return kStatusNotAllowed;
  M4Handle data = nullptr;
  int32_t size = 0;
  // A block that does not unpack, or rows that are no whole number of
  // rows, is refused and nothing is stored.
  if (!GetBlnImage(in, block, &data, &size) || in.failed ||
      (block->kind == 0 && block->length > 0 && size % block->length != 0)) {
    DisposeBlock(block, &data);
    return kStatusNotAllowed;
  }
  ThreadFieldError() = FieldErrorLocation{};
  const int16_t status = Do_BlockUpdate(block, data, size, ActualBlockCompany(block), true);
  const FieldErrorLocation& at = ThreadFieldError();
  ROSendInt(out, status);
  ROSendInt(out, at.field);
  ROSendInt(out, at.row);
  ROSendInt(out, at.rowField);
  DisposeBlock(block, &data);
  ROSendBln(out, block, ActualBlockCompany(block));
  return kStatusOK;
}

}  // namespace

bool IsBlockRequest(int16_t type) { return type == mpSBlockGet || type == mpBlockUpdate || type == mpGetBlocks; }

int16_t DoBlockRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpSBlockGet: return DoBlockGet(in, out);
    case mpBlockUpdate: return DoBlockUpdate(in, out);
    case mpGetBlocks: return ServerGetBlocks(in, out);
  }
  return kStatusNotAllowed;
}
