#include "wire/c4writers.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8dict.h"
#include "engine/d4pack.h"
#include "records/m4byteturn.h"
#include "records/m4fatal.h"
#include "records/m4image.h"

namespace {

bool AreaOk(m4area* area) {
  if (area) return true;
  M4Trace("ROSendBlock hp = NIL", nullptr, M4NoType);
  return false;
}

void Put16(m4area* area, uint16_t v) {
  unsigned char b[2] = {uint8_t(v >> 8), uint8_t(v)};
  AddToM4Area(area, b, 2);
}

void Put32(m4area* area, uint32_t v) {
  unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  AddToM4Area(area, b, 4);
}

void PutPadded(m4area* area, const void* bytes, int32_t n) {
  if (n <= 0) return;
  AddToM4Area(area, bytes, n);
  if (n & 1) {
    unsigned char zero = 0;
    AddToM4Area(area, &zero, 1);
  }
}

}  // namespace

void ROSendInt(m4area* area, int16_t value) {
  if (AreaOk(area)) Put16(area, uint16_t(value));
}

void ROSendBool(m4area* area, unsigned char value) {
  if (AreaOk(area)) Put16(area, value);
}

void ROSendLong(m4area* area, int32_t value) {
  if (AreaOk(area)) Put32(area, uint32_t(value));
}

void ROSendRecid(m4area* area, const int32_t& recid) { ROSendLong(area, recid); }

void ROSendUInt64(m4area* area, uint64_t value) {
  if (!AreaOk(area)) return;
  Put32(area, uint32_t(value >> 32));
  Put32(area, uint32_t(value));
}

void ROSendSeqnr(m4area* area, uint64_t seq) { ROSendUInt64(area, seq); }

void ROSendStrm(m4area* area, const hstring& text) {
  if (!AreaOk(area)) return;
  const int32_t n = text.length();
  Put32(area, uint32_t(n));
  PutPadded(area, text.data(), n);
}

void ROSendStrp(m4area* area, const unsigned char* text) {
  if (!AreaOk(area)) return;
  const int32_t n = text ? text[0] : 0;
  Put32(area, uint32_t(n));
  PutPadded(area, text ? text + 1 : nullptr, n);
}

void ROSendCStr(m4area* area, const char* text) {
  if (!AreaOk(area)) return;
  const int32_t n = text ? int32_t(std::strlen(text)) : 0;
  Put32(area, uint32_t(n));
  PutPadded(area, text, n);
}

void ROSendBlock(m4area* area, const void* bytes, int32_t n) {
  if (AreaOk(area)) PutPadded(area, bytes, n);
}

void ROSendSzBlock(m4area* area, const void* bytes, int32_t n) {
  if (!AreaOk(area)) return;
  Put32(area, uint32_t(n));
  if (n > 0 && bytes) PutPadded(area, bytes, n);
}

void ROSendHandle(m4area* area, handle_dummy_struct* handle) {
  if (!AreaOk(area)) return;
  if (!IsLoadedHandle(handle)) {
    Put32(area, 0xFFFFFFFFu);
    return;
  }
  const int32_t n = m4blocksize(handle);
  Put32(area, uint32_t(n));
  PutPadded(area, handle, n);
}

void ROSendPost(m4area* area, FileDesc2* reg, void* image) {
  if (!AreaOk(area)) return;
  if (!reg || !image) {
    Put32(area, 0);
    return;
  }
  Do_ByteTurnPost(reg, image, kTurnToStored);
  handle_dummy_struct* packed = D4RecordPack(reg, image);
  Do_ByteTurnPost(reg, image, kTurnToHost);
  if (!packed) {
    Put32(area, 0);
    return;
  }
  ROSendSzBlock(area, packed, m4blocksize(packed));
  m4free(packed);
}
