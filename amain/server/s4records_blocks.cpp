#include "server/s4records_blocks.h"

#include <cstdio>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8lookup.h"
#include "records/m4fielderr.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4blocksecrets.h"
#include "server/s4reception.h"
#include "files/f4log.h"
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

// Before its login a connection reads only the blocks clients keep in
// their cache (what a client needs to start); no session reads a block it
// has no access to.
bool MayRead(BlockDesc* block) {
  if (RequestBeforeLogin() && !BlockCachedInClient(block)) {
    char line[160];
    std::snprintf(line, sizeof line, "Block %.60s asked for before the login: refused", block->cname);
    LogCText(line, kVerbSilent, nullptr);
    return false;
  }
  return !RequestAccessRefused(block->cname, true);
}

int16_t DoBlockGet(mem_reader& in, m4area* out) {
  BlockDesc* block = RequestBlock(in, "Client asked to send non existing block 1");
  if (!block || !MayRead(block)) return kStatusNotAllowed;
  ROSendBln(out, block, ActualBlockCompany(block));
  return kStatusOK;
}

// Request 36: block names up to an empty one; each answered with Bool 1
// and the block, or Bool 0 (status 13) for an unknown or refused one.
int16_t DoGetBlocks(mem_reader& in, m4area* out) {
  int16_t status = kStatusOK;
  for (;;) {
    hstring name;
    in.get_string(name);
    if (in.failed || name.length() == 0) break;
    hstring cut;
    name.left(255, cut);
    BlockDesc* block = NameToBlock(cut);
    if (!block) M4TraceText("Client asked to send non existing block 2", cut);
    if (!block || !MayRead(block)) {
      ROSendBool(out, 0);
      status = kStatusNotAllowed;
      continue;
    }
    ROSendBool(out, 1);
    ROSendBln(out, block, ActualBlockCompany(block));
  }
  return status;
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
  if (RequestBlockWriteRefused(block->cname)) {
    DisposeBlock(block, &data);
    return kStatusNotAllowed;
  }
  // The client saw the secret blank: a blank one keeps the stored value.
  KeepBlockSecrets(block, data, size, ActualBlockCompany(block));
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
    case mpGetBlocks: return DoGetBlocks(in, out);
  }
  return kStatusNotAllowed;
}
