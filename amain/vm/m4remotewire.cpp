// Typed script values and routine headers on the wire (see the header for
// the byte layout).
#include "vm/m4remotewire.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/stringhash.h"
#include "vm/q4qob.h"
#include "engine/d4desc.h"
#include "files/f4log.h"
#include "vm/m4rectable.h"
#include "vm/m4arrays.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vars.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

void Report(const char* text, int number, kErrorHandling handling) {
  char line[160];
  std::snprintf(line, sizeof line, "%s%d", text, number);
  // Values come from outside: never the fatal stop.
  M4Error(line, nullptr, M4NoType, handling == kErrorFatal ? kErrorTrace : handling);
}

// Element types whose array bytes hold no address and travel as they are.
bool RawElementType(int type) {
  switch (type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_VAL: case STYP_LONGINT: case STYP_DATE:
    case STYP_TIME: case STYP_UUID: case STYP_DURATION: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}

// The name a record's register or block is looked up by.
const char* RecordName(FileDesc2* file, BlockDesc* block) {
  if (file) return file->cname;
  if (block) return block->cname;
  return nullptr;
}

bool Resolve(const hstring& name, FileDesc2** file, BlockDesc** block) {
  *file = nullptr;
  *block = nullptr;
  if (name.length() < 2 || name.length() > 255) return false;
  char c[256];
  name.tocstr(c, 255);
  return GetRecordAccess()->Lookup(c, file, block) && (*file || *block);
}

bool SendRecord(m4area* area, FileDesc2* file, BlockDesc* block, void* image) {
  if (!file && !block) return false;
  ROSendCStr(area, RecordName(file, block));
  if (file) {
    if (image) ROSendPost(area, file, image);
    else ROSendLong(area, 0);
  } else {
    const RecordAccess* access = GetRecordAccess();
    const int len = access->BlockKind(block) == 1 ? access->RecordBytes(nullptr, block)
                                                   : (image ? m4blocksize(image) : 0);
    access->SendBlock(area, block, image, image ? len : 0);
  }
  return true;
}

bool SendArray(m4area* area, stack_atom* cell) {
  const int type = cell->arr.elemType;
  int count = cell->arr.buffer ? ArraySize(cell, nullptr) : 0;
  if (type == STYP_STR) {
    ROSendLong(area, type);
    ROSendInt(area, int16_t(cell->arr.strLen));
    ROSendLong(area, count);
    for (int i = 0; i < count; i++) {
      StrBlock* elem = nullptr;
      std::memcpy(&elem, static_cast<char*>(cell->arr.buffer) + int64_t(i) * 8, sizeof elem);
      if (!elem || !elem->text || elem->len <= 0) {
        ROSendLong(area, 0);
        continue;
      }
      ROSendLong(area, elem->len);
      ROSendBlock(area, elem->text, elem->len);
    }
    return true;
  }
  if (type == STYP_RECORD) {
    if (!cell->arr.file) return false;  // arrays of block records are not carried
    ROSendLong(area, type);
    ROSendInt(area, int16_t(cell->arr.strLen));
    ROSendLong(area, count);
    FileDesc2* named = nullptr;
    for (int i = 0; i < count && !named; i++) {
      auto* slot = reinterpret_cast<stack_atom*>(static_cast<char*>(cell->arr.buffer) + int64_t(i) * 48);
      if (slot->rec.image) named = slot->rec.file ? slot->rec.file : cell->arr.file;
    }
    ROSendCStr(area, named ? named->cname : nullptr);
    for (int i = 0; i < count; i++) {
      auto* slot = reinterpret_cast<stack_atom*>(static_cast<char*>(cell->arr.buffer) + int64_t(i) * 48);
      if (slot->rec.image && named) ROSendPost(area, named, slot->rec.image);
      else ROSendLong(area, 0);
    }
    return true;
  }
  if (!RawElementType(type)) return false;
  ROSendLong(area, type);
  ROSendInt(area, int16_t(cell->arr.strLen));
  ROSendHandle(area, static_cast<handle_dummy_struct*>(cell->arr.buffer));
  return true;
}

bool SendVector(m4area* area, stack_atom* cell) {
  const int type = cell->vec.elemType;
  ROSendInt(area, int16_t(type));
  if (cell->vec.map) {
    int bucket = 0, counted = 0;
    for (int n = 0;; n++) {
      hstring key;
      string_bucket* entry = cell->vec.map->get_next_n_bucket(n, key, false, bucket, counted, &bucket, &counted);
      if (!entry) break;
      // An empty key would end the list on the other side.
      if (key.empty()) continue;
      void* value = cell->vec.map->find_tag(key);
      if (!value) continue;
      ROSendStrm(area, key);
      if (!DoSendStackItem(area, stack_type(type), static_cast<stack_atom*>(value))) return false;
    }
  }
  ROSendLong(area, 0);
  return true;
}

// Reads an array payload and pushes the array cell.
bool ReadArray(glExecType* exec, mem_reader& in, stack_type* outType) {
  const int32_t type = in.get_long();
  const int16_t strLen = in.get_int();
  if (outType) *outType = stack_type(type);
  if (in.failed) return false;
  if (type == STYP_STR) {
    const int32_t count = in.get_long();
    // Each element takes at least 4 bytes: a count beyond that is damage.
    if (count < 0 || int64_t(count) * 4 > in.length - in.pos) return false;
    void* buffer = nullptr;
    for (int32_t i = 0; i < count; i++) {
      hstring text;
      in.get_string(text);
      if (in.failed) {
        Dispose_arrvar(STYP_STR, &buffer);
        return false;
      }
      StrBlock from{text.length(), const_cast<char*>(text.data())};
      if (!PutArrArea(&buffer, i, &from, 8, STYP_STR, nullptr)) {
        Dispose_arrvar(STYP_STR, &buffer);
        return false;
      }
    }
    Push_arr(STYP_STR, nullptr, nullptr, strLen, buffer, exec);
    return !exec->runError;
  }
  if (type == STYP_RECORD) {
    const int32_t count = in.get_long();
    if (count < 0 || int64_t(count) * 4 > in.length - in.pos) return false;
    hstring name;
    in.get_string(name);
    FileDesc2* file = nullptr;
    BlockDesc* block = nullptr;
    if (in.failed) return false;
    if (!name.empty() && (!Resolve(name, &file, &block) || !file)) return false;
    if (!file && count > 0) {
      // No element had an image: every element must be empty.
      for (int32_t i = 0; i < count; i++)
        if (in.get_long() != 0) return false;
      return false;  // the register is unknown: nothing to build
    }
    void* buffer = nullptr;
    const RecordAccess* access = GetRecordAccess();
    const int bytes = file ? access->RecordBytes(file, nullptr) : 0;
    void* image = bytes > 0 ? m4malloc(bytes) : nullptr;
    bool good = count == 0 || image;
    for (int32_t i = 0; good && i < count; i++) {
      std::memset(image, 0, size_t(bytes));
      access->ClearRecord(file, nullptr, image);
      good = in.get_post(file, image, 0) && !in.failed && PutArrArea(&buffer, i, image, 48, STYP_RECORD, file);
      access->DisposeRecord(file, nullptr, image);
    }
    if (image) m4free(image);
    if (!good) {
      Dispose_arrvar(STYP_RECORD, &buffer);
      return false;
    }
    Push_arr(STYP_RECORD, file, nullptr, strLen, buffer, exec);
    return !exec->runError;
  }
  if (!RawElementType(type)) return false;
  handle_dummy_struct* h = nullptr;
  int32_t size = 0;
  in.get_handle(&h, &size);
  const int elem = ArrayElementSize(type);
  if (in.failed || elem <= 0 || (h && size % elem != 0)) {
    if (h) m4free(h);
    return false;
  }
  Push_arr(type, nullptr, nullptr, strLen, h, exec);
  return !exec->runError;
}

// Reads a vector payload and pushes the vector cell; on failure the cell
// is popped again.
bool ReadVector(glExecType* exec, mem_reader& in, stack_type* outType, kErrorHandling handling) {
  const int16_t type = in.get_int();
  if (outType) *outType = stack_type(type);
  if (in.failed) return false;
  stack_atom* cell = PushCell(exec);
  if (!cell) return false;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_VECTOR;
  cell->vec.elemType = type;
  cell->vec.map = new stringhash(dispose_stack_atom, dup_stack_atom);
  stringhash* map = cell->vec.map;
  for (;;) {
    hstring key;
    in.get_string(key);
    // A list cut short reads zeros: that is no end marker.
    if (in.failed || in.past_end) break;
    if (key.empty()) return true;
    bool ok = true;
    DoRecAndPush(exec, in, stack_type(type), &ok, nullptr, handling);
    if (!ok) break;
    stack_atom* value = exec->top;
    if (value->type != type) {
      Pop_nul(exec);
      break;
    }
    map->set_tag(key, dup_stack_atom(value));
    Pop_nul(exec);
  }
  Report("RecAndPush STYP_VECTOR ", type, handling);
  Pop_nul(exec);
  return false;
}

// The register or block whose name comes next in the input; false,
// reported, when the name could not be read or names neither.
bool ReadNamedRecord(mem_reader& in, stack_type type, kErrorHandling handling, FileDesc2** file, BlockDesc** block) {
  hstring name;
  in.get_string(name);
  if (!in.failed && Resolve(name, file, block)) return true;
  Report("Non existent record ", type, handling);
  return false;
}

}  // namespace

void SendRoutineHeader(m4area* area, const VmRoutineHeader& hdr) {
  for (int i = 0; i < 5; i++) ROSendInt(area, hdr.info[i]);
  ROSendStrp(area, hdr.name);
  ROSendInt(area, hdr.info[6]);
}

bool ReceiveRoutineHeader(mem_reader& in, WireRoutineHeader* hdr) {
  for (int i = 0; i < 5; i++) hdr->info[i] = uint8_t(in.get_int() & 0xFF);
  hdr->info[5] = 0;
  in.get_to_pstring(hdr->name, 255);
  hdr->info[6] = uint8_t(in.get_int() & 0xFF);
  return in.complete();
}

bool DoSendStackItem(m4area* area, stack_type type, stack_atom* cell) {
  switch (type) {
    case STYP_BOOL:
    case STYP_INT:
      ROSendInt(area, cell->ival);
      return true;
    case STYP_REAL: {
      m4val v;
      FloatToVal(cell->real, &v);
      ROSendVal(area, &v);
      return true;
    }
    case STYP_STR: {
      int len = 0;
      const char* text = StrText(cell, &len);
      ROSendLong(area, len);
      ROSendBlock(area, text, len);
      return true;
    }
    case STYP_RECORD:
      return SendRecord(area, cell->rec.file, cell->rec.block, cell->rec.image);
    case STYP_ROW: {
      // The register's (or block's) name, then the one row.
      const char* name = RecordName(cell->rec.file, cell->rec.block);
      const ArDesc* matrix = cell->rec.block ? BlockMatrix(cell->rec.block) : FileMatrix(cell->rec.file);
      if (!name || !matrix) return false;
      ROSendCStr(area, name);
      ROSendRow(area, cell->rec.block ? nullptr : cell->rec.file, cell->rec.block, cell->rec.image,
                cell->rec.image ? matrix->rowLength : 0);
      return true;
    }
    case STYP_VAL:
      ROSendVal(area, &cell->val);
      return true;
    case STYP_LONGINT:
      ROSendLong(area, cell->lval);
      return true;
    case STYP_DATE: {
      // A blank date (all zero here) travels as the blank marker.
      m4date d = cell->date;
      if (d.year == 0 && d.month == 0 && d.day == 0) d.year = -1;
      ROSendDate(area, &d);
      return true;
    }
    case STYP_TIME: {
      M4TimeRec t = cell->time;
      ROSendTime(area, &t);
      return true;
    }
    case STYP_ARR:
      return SendArray(area, cell);
    case STYP_AREA:
      if (cell->area) ROSendArea(area, cell->area);
      else ROSendLong(area, -1);
      return true;
    case STYP_UUID:
      ROSendBlock(area, cell->uuid, 20);
      return true;
    case STYP_VECTOR:
      return SendVector(area, cell);
    case STYP_DURATION: {
      M4DurationRec d = cell->duration;
      ROSendDuration(area, &d);
      return true;
    }
    case STYP_ROUNDOFF:
      ROSendRoundoff(area, cell->roundoff);
      return true;
    case STYP_ULONG64:
      ROSendUInt64(area, cell->u64);
      return true;
    default:
      return false;
  }
}

bool SendStackItem(m4area* area, stack_type declared, stack_atom* cell, bool trace) {
  stack_atom* value = ResolveRef(cell, true);
  if (trace) {
    char line[80];
    std::snprintf(line, sizeof line, "SendStackItem dtyp: %d styp: %d", int(value->type), int(declared));
    Log3(line);
  }
  if (value->type == STYP_RECORDFIELD || value->type == STYP_ROWFIELD) {
    // Field variables are not carried: no reader could bind them.
    Report("SendStackItem, dtyp = ", value->type, kErrorLog);
    return false;
  }
  ROSendInt(area, value->type);
  if (DoSendStackItem(area, stack_type(value->type), value)) return true;
  Report("SendStackItem, dtyp = ", value->type, kErrorLog);
  return false;
}

void DoRecAndPush(glExecType* exec, mem_reader& in, stack_type type, bool* ok, stack_type* outType,
                  kErrorHandling handling) {
  if (!*ok) return;
  if (outType) *outType = STYP_UNK;
  const int32_t depth = exec->stackSz;
  bool good = true;
  switch (type) {
    case STYP_BOOL:
      Push_bool(in.get_int(), exec);
      break;
    case STYP_INT:
      Push_int(in.get_int(), exec);
      break;
    case STYP_REAL: {
      m4val v;
      in.get_val(&v);
      double d = 0;
      ValToDouble(&v, &d);
      Push_real(d, exec);
      break;
    }
    case STYP_STR: {
      hstring text;
      in.get_string(text);
      if (in.failed) good = false;
      else Push_hstr(text, exec);
      break;
    }
    case STYP_RECORD: {
      FileDesc2* file = nullptr;
      BlockDesc* block = nullptr;
      if (!ReadNamedRecord(in, type, handling, &file, &block)) {
        *ok = false;
        return;
      }
      if (file) {
        Push_record(file, nullptr, exec);
        if (exec->runError || exec->stackSz == depth) {
          good = false;
          break;
        }
        good = in.get_post(file, exec->top->rec.image, 0) && !in.failed;
      } else {
        handle_dummy_struct* h = nullptr;
        int size = 0;
        void* data = in.get_bln(block, &h, &size);
        if (in.failed) {
          good = false;
        } else {
          Push_C_block(block, data, size, exec, 1);
        }
        if (h) GetRecordAccess()->DisposeBlock(block, &h);
      }
      break;
    }
    case STYP_ROW: {
      FileDesc2* file = nullptr;
      BlockDesc* block = nullptr;
      if (!ReadNamedRecord(in, type, handling, &file, &block)) {
        *ok = false;
        return;
      }
      handle_dummy_struct* rows = nullptr;
      void* row = in.get_row(file, block, &rows);
      if (in.failed) {
        good = false;
      } else if (file) {
        Push_row(file, row, exec);
      } else {
        Push_blockrow(block, row, exec);
      }
      // The cell holds its own copy of the first row: every row read is
      // freed, each with what it owns (a damaged value may carry more).
      if (rows) {
        const RecordAccess* access = GetRecordAccess();
        const ArDesc* matrix = block ? BlockMatrix(block) : FileMatrix(file);
        const int32_t length = matrix ? matrix->rowLength : 0;
        const int32_t size = m4blocksize(rows);
        for (int32_t at = length; length > 0 && at + length <= size; at += length) {
          auto* one = static_cast<handle_dummy_struct*>(m4malloc(length));
          if (!one) break;
          std::memcpy(one, reinterpret_cast<char*>(rows) + at, size_t(length));
          access->DisposeRow(file, block, &one);
        }
        access->DisposeRow(file, block, &rows);
      }
      break;
    }
    case STYP_VAL: {
      m4val v;
      in.get_val(&v);
      Push_val(v, exec);
      break;
    }
    case STYP_LONGINT:
      Push_long(in.get_long(), exec);
      break;
    case STYP_DATE: {
      m4date d;
      in.get_date(&d);
      if (d.day == -1 && d.month == -1) ClearDate(&d);
      Push_date(&d, exec);
      break;
    }
    case STYP_TIME: {
      M4TimeRec t;
      in.get_time(&t);
      Push_time(&t, exec);
      break;
    }
    case STYP_ARR:
      good = ReadArray(exec, in, outType);
      break;
    case STYP_AREA: {
      m4area* a = NewM4Area();
      in.get_area(a);
      Push_area(exec, a);
      break;
    }
    case STYP_UUID: {
      m4_uuid_t u;
      in.read(&u, 20);
      Push_uuid(&u, exec);
      break;
    }
    case STYP_VECTOR:
      if (!ReadVector(exec, in, outType, handling)) {
        *ok = false;
        return;
      }
      break;
    case STYP_DURATION: {
      M4DurationRec d;
      in.get_duration(&d);
      Push_duration(&d, exec);
      break;
    }
    case STYP_ROUNDOFF:
      Push_roundoff(in.get_roundoff(), exec);
      break;
    case STYP_ULONG64:
      Push_ulong64(in.get_uint64(), exec);
      break;
    default:
      Report("RecAndPush styp = ", type, handling);
      *ok = false;
      return;
  }
  // A read past the end gives zeros: a value cut short is no value.
  if (!good || in.failed || in.past_end || exec->runError) {
    while (exec->stackSz > depth) Pop_nul(exec);
    Report("RecAndPush styp = ", type, handling);
    *ok = false;
  }
}

void RecAndPush(glExecType* exec, mem_reader& in, stack_type declared, bool* ok, stack_type* outType, bool trace,
                kErrorHandling handling) {
  if (trace) {
    char line[60];
    std::snprintf(line, sizeof line, "RecAndPush styp: %d", int(declared));
    Log3(line);
  }
  if (!*ok) return;
  if (outType) *outType = STYP_UNK;
  const int16_t type = in.get_int();
  if (in.failed || in.past_end) {
    *ok = false;
    Report("RecAndPush styp = ", type, handling);
    return;
  }
  if (trace) {
    char line[60];
    std::snprintf(line, sizeof line, "RecAndPush dtyp: %d", int(type));
    Log3(line);
  }
  DoRecAndPush(exec, in, stack_type(type), ok, outType, handling);
}

bool ReceiveVariable(glExecType* exec, mem_reader& in, stack_type declared, int depth, bool* ok,
                     kErrorHandling handling) {
  if (!*ok) return false;
  stack_atom* noted = exec->top - depth;
  RecAndPush(exec, in, declared, ok, nullptr, false, handling);
  if (!*ok) return false;
  stack_atom* var = ResolveRef(noted, true);
  const int expected = (var->type == STYP_ARR || var->type == STYP_VECTOR) ? int(var->type) : int(declared);
  stack_atom* value = exec->top;
  bool fits = value->type == expected;
  if (fits && value->type == STYP_ARR) fits = value->arr.elemType == var->arr.elemType;
  if (fits && value->type == STYP_VECTOR) fits = value->vec.elemType == var->vec.elemType;
  if (fits && value->type == STYP_RECORD)
    fits = value->rec.file == var->rec.file && value->rec.block == var->rec.block;
  if (!fits) {
    *ok = false;
    M4Error("ReceiveVariable argtyp!=execp->Tos.Type", nullptr, M4NoType,
            handling == kErrorFatal ? kErrorTrace : handling);
    Pop_nul(exec);
    return false;
  }
  if (value->type == STYP_RECORD) PutRecordVar(exec, var);
  else {
    Set_var(expected, var, value, exec);
    Pop_nul(exec);
  }
  return true;
}
