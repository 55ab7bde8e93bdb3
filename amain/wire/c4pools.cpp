// Variable pools on the wire.
//
// Variable pool (frozen; record blobs store it, so it is a storage format
// too): entries of name (string), BE16 type and the value; the end entry
// is the empty name with type -1 (00 00 00 00 FF FF). Values by type:
//   1 bool      BE16 of the byte        11 val       16 bytes as held
//   2 int       BE16                    12 longint   BE32
//   3 real      nothing                 13 date      date item
//   4 string    string                  17 time      time item
//   7 record    register name (string), then the record (ROSendPost)
//   9 row       register name (string), then the row (ROSendRow)
//   28 duration duration item           30 ulong64   BE32 high, BE32 low
// No other type travels: the writer leaves such a variable out (logged),
// the reader stops the pool there and marks the stream damaged.
// Received variables go to the head of the pool, so a pool comes back in
// reverse order; names are cut to 60 characters.
#include "wire/c4pools.h"

#include <cstdio>
#include <cstring>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4alloc.h"
#include "files/f4log.h"
#include "defs/d8dict.h"
#include "values/m4date.h"
#include "vm/m4atom.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr int kVpNameMax = 60;

bool HasWireForm(int type) {
  switch (type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_RECORD: case STYP_ROW:
    case STYP_VAL: case STYP_LONGINT: case STYP_DATE: case STYP_TIME: case STYP_DURATION: case STYP_ULONG64:
      return true;
  }
  return false;
}

void SendVpVar(m4area* area, const TransVar* var) {
  const stack_atom& c = var->cell;
  ROSendCStr(area, var->name);
  ROSendInt(area, int16_t(c.type));
  switch (c.type) {
    case STYP_BOOL: ROSendBool(area, uint8_t(c.ival)); break;
    case STYP_INT: ROSendInt(area, c.ival); break;
    case STYP_REAL: break;
    case STYP_STR: {
      int len = 0;
      const char* text = StrText(&c, &len);
      hstring s;
      s.copy_data(text, len);
      ROSendStrm(area, s);
      break;
    }
    case STYP_RECORD:
      ROSendCStr(area, c.rec.file ? c.rec.file->cname : "");
      ROSendPost(area, c.rec.file, c.rec.image);
      break;
    case STYP_ROW:
      ROSendCStr(area, c.rec.file ? c.rec.file->cname : "");
      ROSendRow(area, c.rec.file, c.rec.block, c.rec.image,
                c.rec.owned && c.rec.image ? m4blocksize(c.rec.owned) : 0);
      break;
    case STYP_VAL: ROSendVal(area, &c.val); break;
    case STYP_LONGINT: ROSendLong(area, c.lval); break;
    case STYP_DATE: ROSendDate(area, &c.date); break;
    case STYP_TIME: ROSendTime(area, &c.time); break;
    case STYP_DURATION: ROSendDuration(area, &c.duration); break;
    case STYP_ULONG64: ROSendULong64(area, c.u64); break;
  }
}

}  // namespace

void ROSendVarpool(m4area* area, const VarPool* pool) {
  for (const TransVar* var = pool ? pool->first : nullptr; var; var = var->next) {
    if (!HasWireForm(var->cell.type)) {
      // A report's pool may hold arrays or areas: they do not travel.
      char text[340];
      std::snprintf(text, sizeof text, "ROSendVarpool: variable %.255s of type %d left out", var->name,
                    int(var->cell.type));
      LogCText(text, kVerbSilent, nullptr);
      continue;
    }
    SendVpVar(area, var);
  }
  ROSendCStr(area, "");
  ROSendInt(area, -1);
}

VarPool* DupVarPool(const VarPool* pool) {
  VarPool* copy = NewVarPool();
  if (!pool || !pool->first) return copy;
  m4area* area = NewM4Area();
  ROSendVarpool(area, pool);
  handle_dummy_struct* bytes = M4AreaToHandle(area);
  FreeM4Area(area);
  if (bytes) {
    mem_reader in;
    in.set(bytes, m4blocksize(bytes), 0);
    (void)in.get_varpool(copy, 0);
    m4free(bytes);
  }
  // The reader puts each variable at the head: turn the list back.
  TransVar* reversed = nullptr;
  for (TransVar* v = copy->first; v;) {
    TransVar* next = v->next;
    v->next = reversed;
    reversed = v;
    v = next;
  }
  copy->first = reversed;
  return copy;
}

bool mem_reader::get_vp_var(VarPool* pool, unsigned char tolerant, unsigned char* unknown) {
  (void)tolerant;  // both modes refuse an unknown type without stopping
  unsigned char name[256];
  get_to_pstring(name, 255);
  const int16_t type = get_int();
  if (unknown) *unknown = 0;
  if (type <= 0 || failed) return false;
  if (!HasWireForm(type)) {
    if (unknown) *unknown = 1;
    char text[80];
    std::snprintf(text, sizeof text, "mem_reader::get_vp_var: variable of unknown type %d", int(type));
    damage(text);
    return false;
  }
  const int n = name[0] > kVpNameMax ? kVpNameMax : name[0];
  hstring vname;
  vname.copy_data(name + 1, n);
  // A variable without a usable name still has its value read, into a
  // scratch pool, so the stream stays in step.
  VarPool* scratch = nullptr;
  VarPool* into = pool;
  hstring reg;
  if (type == STYP_RECORD || type == STYP_ROW) {
    char regName[256];
    get_cstring(regName, 255);
    reg.copyc(regName);
  }
  TransVar* var = into ? AddVpVar(into, vname, stack_type(type), reg) : nullptr;
  if (!var) {
    scratch = NewVarPool();
    hstring placeholder;
    placeholder.copyc("_");
    var = AddVpVar(scratch, placeholder, stack_type(type), reg);
  }
  stack_atom& c = var->cell;
  switch (type) {
    case STYP_BOOL: c.ival = get_bool(); break;
    case STYP_INT: c.ival = get_int(); break;
    case STYP_REAL: break;
    case STYP_STR: {
      // Straight from the message into the cell: the length is checked
      // against the bytes left first.
      int32_t len = get_long();
      if (len < 0) len = 0;
      if (len > length - pos) {
        damage("mem_reader::get_vp_var: string longer than the message");
        break;
      }
      Put_str(data + pos, len, &c);
      pos += len;
      if (pos & 1) {
        if (pos >= length) past_end = 1;
        pos++;
      }
      break;
    }
    case STYP_RECORD:
      if (c.rec.file && c.rec.image) {
        get_post(c.rec.file, c.rec.image, 0);
      } else {
        // A register this side does not know: the record is skipped.
        const int32_t len = get_long();
        if (len > 0) {
          if (len > length - pos) damage("mem_reader::get_vp_var: record longer than the message");
          else pos += len + (len & 1);
        }
      }
      break;
    case STYP_ROW: {
      handle_dummy_struct* rows = static_cast<handle_dummy_struct*>(c.rec.owned);
      if (c.rec.file) {
        c.rec.image = nullptr;
        c.rec.owned = nullptr;
        get_row(c.rec.file, nullptr, &rows);
        c.rec.owned = rows;
        c.rec.image = rows;
        c.rec.block = nullptr;
      } else {
        get_row(nullptr, nullptr, &rows);
      }
      break;
    }
    case STYP_VAL: get_val(&c.val); break;
    case STYP_LONGINT: c.lval = get_long(); break;
    case STYP_DATE: get_date(&c.date); break;
    case STYP_TIME: get_time(&c.time); break;
    case STYP_DURATION: get_duration(&c.duration); break;
    case STYP_ULONG64: c.u64 = get_uint64(); break;
  }
  if (scratch) FreeVarPool(&scratch);
  return !failed;
}

bool mem_reader::get_varpool(VarPool* pool, unsigned char) {
  unsigned char unknown = 0;
  while (get_vp_var(pool, 1, &unknown)) {
  }
  if (unknown || failed) {
    failed = 1;
    return false;
  }
  return true;
}
