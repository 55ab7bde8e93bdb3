// Fuzz target of the message reader: the first input bytes choose a
// sequence of getters (scalars, strings, handles, areas, dates, styles of
// every version, BI filters, record window data, dictionaries, variable
// pools, records, rows, record arrays, settings blocks of both kinds, the
// clone answer) that read the
// rest of the input as a message; then values taken from the input go
// through the writers and must read back unchanged. Fails on a crash, a
// leak, a read outside the input, a round trip that differs, or a run
// that carved an allocator block larger than 64 times the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vm/m4areas.h"
#include "base/hcontainers.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "engine/d4state.h"
#include "forms/g4style.h"
#include "links/l4windowdata.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "base/m4dictionary.h"
#include "values/m4date.h"
#include "vm/m4atom.h"
#include "wire/c4memreader.h"
#include "wire/c4structs.h"
#include "wire/c4writers.h"
#include "fuzz_init.h"

namespace {

FileDesc2* gWireReg = nullptr;
BlockDesc* gSingle = nullptr;
BlockDesc* gRows = nullptr;

void DeclareWire() {
  StRc(ggp, nullptr, "WireVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Amount", M4Val, 0, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Data", M4Blob, 0, "", 0);
  Rec2Field(ggp, "Rows", M4Matrix, 0, "", 0);
  StAr("Rows", 1);
  Ar2Field(ggp, "stp", M4Int, 0, "");
  Ar2Field(ggp, "Text", M4Str, 30, "");
  Ar2Field(ggp, "Qty", M4Long, 0, "");
  EndAr();
  gWireReg = EndRc(ggp);
  StBl("WireBlock", "", "");
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Data", M4Blob, 0, "", 0);
  gSingle = EndBl();
  StBl("WireRowBlock", "", "");
  StAr("R", 1);
  Ar2Field(ggp, "Text", M4Str, 30, "");
  Ar2Field(ggp, "Qty", M4Val, 0, "");
  EndAr();
  gRows = EndBl();
}

void FreeRows(handle_dummy_struct* rows) {
  if (!rows) return;
  record holder(gWireReg);
  // The record frees its matrix, rows and their texts, on destruction.
  *static_cast<void**>(static_cast<void*>(static_cast<char*>(holder.get_dpr()) + holder.field_offset("Rows"))) =
      rows;
}

void Getter(mem_reader& r, int op) {
  switch (op % 25) {
    case 0: r.get_int(); break;
    case 1: r.get_long(); break;
    case 2: r.get_uint64(); break;
    case 3: {
      hstring s;
      r.get_string(s);
      break;
    }
    case 4: {
      unsigned char p[256];
      r.get_to_pstring(p, 255);
      break;
    }
    case 5: {
      char c[256];
      r.get_cstring(c, 255);
      break;
    }
    case 6: {
      unsigned char p[256];
      r.get_real_pstring(p, 255);
      break;
    }
    case 7: {
      handle_dummy_struct* h = nullptr;
      r.get_handle(&h, nullptr);
      if (h) m4free(h);
      break;
    }
    case 8: {
      m4area* a = NewM4Area();
      r.get_area(a);
      FreeM4Area(a);
      break;
    }
    case 9: {
      m4date d;
      r.get_date(&d);
      M4TimeRec t;
      r.get_time(&t);
      M4DurationRec du;
      r.get_duration(&du);
      break;
    }
    case 10: {
      ValRect rect;
      r.get_val_rect(&rect);
      r.get_roundoff();
      r.get_pointer();
      break;
    }
    case 11: case 12: {
      m4style style;
      r.get_style(&style, op % 6);  // versions 0..5
      break;
    }
    case 13: {
      bi_filter f = r.get_bi_filter();
      (void)f;
      break;
    }
    case 14: {
      record_window_data rwd;
      r.get_record_window_data(rwd);
      break;
    }
    case 15: {
      dictionary d;
      r.get_dictionary(d);
      break;
    }
    case 16: {
      VarPool* pool = NewVarPool();
      r.get_varpool(pool, 0);
      FreeVarPool(&pool);
      break;
    }
    case 17: {
      record rec(gWireReg);
      r.get_post(gWireReg, rec.get_dpr(), 1);
      break;
    }
    case 18: {
      handle_dummy_struct* rows = nullptr;
      r.get_row(gWireReg, nullptr, &rows);
      FreeRows(rows);
      break;
    }
    case 19: {
      harray2<record> array;
      r.get_record_array(array);
      break;
    }
    case 20: {
      clone_challenge slot;
      slot.issued = 1;
      r.get_hmac_challenge(&slot, -1, "fuzz", nullptr);
      break;
    }
    case 21: {
      VarPool* pool = NewVarPool();
      unsigned char unknown = 0;
      r.get_vp_var(pool, uint8_t(op & 1), &unknown);
      FreeVarPool(&pool);
      break;
    }
    case 22: {
      handle_dummy_struct* image = nullptr;
      EmptyBlock(gSingle, &image);
      r.get_sblock(gSingle, image, uint8_t(op & 1));
      DisposeBlock(gSingle, &image);
      break;
    }
    case 23: {
      handle_dummy_struct* rows = nullptr;
      r.get_hblock(gRows, &rows, uint8_t(op & 1));
      DisposeBlock(gRows, &rows);
      break;
    }
    case 24: {
      handle_dummy_struct* out = nullptr;
      int size = 0;
      BlockDesc* block = (op & 1) ? gRows : gSingle;
      r.get_bln(block, &out, &size);
      DisposeBlock(block, &out);
      break;
    }
  }
}

// Values from the input through the writers and back.
void RoundTrip(const uint8_t* data, size_t size) {
  if (size < 16) return;
  hstring text;
  text.copy_data(data, int(size > 300 ? 300 : size));
  int16_t i16;
  int32_t i32;
  uint64_t u64;
  std::memcpy(&i16, data, 2);
  std::memcpy(&i32, data + 2, 4);
  std::memcpy(&u64, data + 6, 8);
  m4date date{int16_t(data[14] % 31 + 1), int16_t(data[15] % 12 + 1), int16_t(1900 + data[0]), 0};
  dictionary dict;
  dict[text.data() && data[1] ? "k" : "z"].sval = text;
  m4area* a = NewM4Area();
  ROSendInt(a, i16);
  ROSendLong(a, i32);
  ROSendUInt64(a, u64);
  ROSendStrm(a, text);
  ROSendDate(a, &date);
  ROSendDictionary(a, dict);
  ROInsertStrm(a, text);
  hstring bytes;
  M4AreaToHStr(a, bytes);
  FreeM4Area(a);
  mem_reader r;
  r.set(bytes.data(), bytes.length(), 0);
  hstring first, second;
  r.get_string(first);
  const bool same = first.eq(text) && r.get_int() == i16 && r.get_long() == i32 && r.get_uint64() == u64;
  r.get_string(second);
  m4date back{};
  r.get_date(&back);
  dictionary got;
  r.get_dictionary(got);
  if (!same || !second.eq(text) || back.year != date.year || back.day != date.day || !r.complete() ||
      r.pos != bytes.length() || !got[text.data() && data[1] ? "k" : "z"].sval.eq(text))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  D4E().rawExportDone = 1;
  DeclareWire();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int> before;
  for (int k = 0; k <= kMmMaxOrder; k++) before.push_back(mm_free_count(k));
  const size_t ops = size ? 1 + data[0] % 16 : 0;
  const size_t start = ops + 1 < size ? ops + 1 : size;
  // The message is a copy of exactly its bytes, so a read beyond them is
  // seen by the address sanitizer.
  std::vector<uint8_t> message(data + start, data + size);
  mem_reader r;
  r.set(message.data(), int32_t(message.size()), 0);
  for (size_t i = 1; i <= ops && i < size; i++) Getter(r, data[i]);
  RoundTrip(data, size);
  // No block larger than 64 times the input (and a floor for the fixed
  // working buffers) was carved by this run.
  int64_t limit = 64 * int64_t(size) + 65536;
  for (int k = 0; k <= kMmMaxOrder; k++)
    if ((int64_t(16) << k) - 16 > limit && mm_free_count(k) > before[size_t(k)]) std::abort();
  return 0;
}
