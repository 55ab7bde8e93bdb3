#include "vm/m4sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4collate.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "vm/g4styp.h"
#include "vm/m4rectable.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

// ---- VM longs ----

namespace {

struct VmLongs {
  std::mutex mutex;
  std::unordered_map<std::string, int32_t> values;
};

// Made once, on first use, by whichever thread comes first.
VmLongs& vm_longs() {
  static VmLongs longs;
  return longs;
}

std::string key_of(const hstring& name) {
  hstring upper(name);
  upper.ascii_to_upper();
  return std::string(upper.data(), size_t(upper.length()));
}

void log_line(const char* what, const std::string& name, int current, const char* label, int n) {
  hstring line;
  line.copyc("About to try to ").catc(what).catc(" VM long ").catc(name.c_str()).catc(", current=");
  line.catlong(current).catc(", ").catc(label).catc("=").catlong(n);
  LogText(line, kVerbDebugDetailed, nullptr);
}

}  // namespace

void SetVmLong(const hstring& name, int value) {
  VmLongs& v = vm_longs();
  std::lock_guard<std::mutex> lock(v.mutex);
  v.values[key_of(name)] = value;
}

void ChangeVmLong(const hstring& name, int delta) {
  VmLongs& v = vm_longs();
  std::string key = key_of(name);
  std::lock_guard<std::mutex> lock(v.mutex);
  int32_t& value = v.values[key];
  log_line("change", key, value, "delta", delta);
  value = int32_t(uint32_t(value) + uint32_t(delta));
}

bool IncreaseVmLong(const hstring& name, int max) {
  VmLongs& v = vm_longs();
  std::string key = key_of(name);
  std::lock_guard<std::mutex> lock(v.mutex);
  int32_t& value = v.values[key];
  log_line("increase", key, value, "max", max);
  if (value >= max) return false;
  value++;
  return true;
}

int GetVmLong(const hstring& name) {
  VmLongs& v = vm_longs();
  std::string key = key_of(name);
  std::lock_guard<std::mutex> lock(v.mutex);
  auto it = v.values.find(key);
  return it == v.values.end() ? 0 : it->second;
}

// ---- Sorting ----

namespace {

template <typename T>
int order(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : y < x ? 1 : 0;
}

bool sortable(int type) {
  switch (type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_VAL: case STYP_LONGINT:
    case STYP_DATE: case STYP_TIME: case STYP_UUID: case STYP_DURATION: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}

void sort_range(char* b, int size, int lo, int hi, int (*compare)(void*, void*, long), long key, char* pivot,
                char* tmp) {
  auto at = [&](int i) { return b + int64_t(i) * size; };
  auto swap = [&](int i, int j) {
    if (i == j) return;
    std::memcpy(tmp, at(i), size_t(size));
    std::memcpy(at(i), at(j), size_t(size));
    std::memcpy(at(j), tmp, size_t(size));
  };
  while (lo < hi) {
    std::memcpy(pivot, at(GetRandom(lo, hi)), size_t(size));
    // Three parts: below the pivot, equal to it, above it. Equal elements
    // are never sorted again, so many equal values cost one pass.
    int lt = lo, i = lo, gt = hi;
    while (i <= gt) {
      int c = compare(at(i), pivot, key);
      if (c < 0) swap(lt++, i++);
      else if (c > 0) swap(i, gt--);
      else i++;
    }
    // Recurse into the smaller part, loop on the larger.
    if (lt - lo < hi - gt) {
      sort_range(b, size, lo, lt - 1, compare, key, pivot, tmp);
      lo = gt + 1;
    } else {
      sort_range(b, size, gt + 1, hi, compare, key, pivot, tmp);
      hi = lt - 1;
    }
  }
}

// Numbers compared as themselves sort with the typed library sort; false
// for other types. NaN sorts after every other real, so the order stays
// strict.
bool sort_plain(void* buffer, int type, int n) {
  switch (type) {
    case STYP_REAL: {
      auto* d = static_cast<double*>(buffer);
      std::sort(d, d + n, [](double x, double y) { return x < y || (std::isnan(y) && !std::isnan(x)); });
      return true;
    }
    case STYP_LONGINT: {
      auto* v = static_cast<int32_t*>(buffer);
      std::sort(v, v + n);
      return true;
    }
    case STYP_ULONG64: {
      auto* v = static_cast<uint64_t*>(buffer);
      std::sort(v, v + n);
      return true;
    }
    default:
      return false;
  }
}

struct RecordKeys {
  int count;
  int offset[10];
  int type[10];
};

}  // namespace

void SortArray(void* buffer, int elemSize, int first, int last, int (*compare)(void*, void*, long), long key) {
  if (!buffer || first >= last || elemSize <= 0) return;
  std::vector<char> scratch(size_t(elemSize) * 2);
  sort_range(static_cast<char*>(buffer), elemSize, first, last, compare, key, scratch.data(),
             scratch.data() + elemSize);
}

int CompareVmDatum(void* a, void* b, stack_type type) {
  switch (type) {
    case STYP_BOOL:
    case STYP_INT:
      return order<int16_t>(a, b);
    case STYP_REAL:
      return order<double>(a, b);
    case STYP_STR: {
      StrBlock *x, *y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return sortstrcomp(nullptr, GetThreadExec(), x && x->text ? x->text : "", x ? x->len : 0,
                         y && y->text ? y->text : "", y ? y->len : 0);
    }
    case STYP_VAL: {
      m4val x, y;
      std::memcpy(&x, a, 16);
      std::memcpy(&y, b, 16);
      return CompM4Val(&x, &y);
    }
    case STYP_LONGINT:
      return order<int32_t>(a, b);
    case STYP_DATE: {
      m4date x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return DateComp(&x, &y);
    }
    case STYP_TIME: {
      M4TimeRec x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      return TimeComp(&x, &y);
    }
    case STYP_UUID:
      return std::memcmp(a, b, 20);
    case STYP_DURATION: {
      M4DurationRec x, y;
      std::memcpy(&x, a, 6);
      std::memcpy(&y, b, 6);
      x.reserved = y.reserved = 0;
      return DurationComp(&x, &y);
    }
    case STYP_ULONG64:
      // Compared directly: the sign of the difference misorders values
      // 2^63 apart.
      return order<uint64_t>(a, b);
    default: {
      int t = type;
      CompilerMessageC("Unkown type in CompareVmDatum", &t, M4Long, true);
      return 0;
    }
  }
}

void GetAndPushVmDatum(glExecType* exec, void* elem, stack_type type) {
  int bytes = 0;
  switch (type) {
    case STYP_BOOL: bytes = 1; break;
    case STYP_INT: bytes = 2; break;
    case STYP_REAL: case STYP_DATE: case STYP_ULONG64: bytes = 8; break;
    case STYP_VAL: bytes = 16; break;
    case STYP_LONGINT: case STYP_TIME: bytes = 4; break;
    case STYP_UUID: bytes = 20; break;
    case STYP_DURATION: bytes = 6; break;
    case STYP_STR: {
      StrBlock* s;
      std::memcpy(&s, elem, sizeof s);
      Push_bytes(s && s->text ? s->text : "", s ? s->len : 0, exec);
      return;
    }
    default: {
      int t = type;
      CompilerMessageC("Unkown type in GetVmDatum", &t, M4Long, true);
      return;
    }
  }
  stack_atom* c = PushCell(exec);
  if (!c) return;
  init_stack_atom(c, type);
  std::memcpy(&c->w[0], elem, size_t(bytes));
}

int CompareVmArrayItem(void* a, void* b, long key) {
  auto elemType = stack_type((key >> 16) & 0xFFFF);
  auto req = stack_type(key & 0xFFFF);
  if (elemType == req) return CompareVmDatum(a, b, req);
  glExecType* exec = GetThreadExec();
  if (!exec || exec->runError) return 0;
  GetAndPushVmDatum(exec, a, elemType);
  Cvt_tos(req, exec);
  GetAndPushVmDatum(exec, b, elemType);
  Cvt_tos(req, exec);
  if (exec->runError) return 0;
  stack_atom* y = exec->top;
  stack_atom* x = y - 1;
  int c;
  if (req == STYP_STR) {
    int lx = 0, ly = 0;
    const char* tx = StrText(x, &lx);
    const char* ty = StrText(y, &ly);
    c = sortstrcomp(nullptr, exec, tx, lx, ty, ly);
  } else {
    c = CompareVmDatum(&x->w[0], &y->w[0], req);
  }
  Pop_nul(exec);
  Pop_nul(exec);
  return c;
}

void SortArray(stack_atom* cell, int m4type) {
  stack_atom* arr = ResolveRef(cell, false);
  if (!arr || arr->type != STYP_ARR) {
    CompilerMessageC("SortArray type mismatch", false);
    return;
  }
  int n = ArraySize(arr, nullptr);
  // Booleans, 64-bit numbers and UUIDs sort by their own values.
  stack_type req = BaseType(m4type) == M4UUID ? STYP_UUID : FieldToStackType(m4type);
  // No field type (M4NoType): the elements' own type.
  if (m4type == M4NoType) req = stack_type(arr->arr.elemType);
  if (!sortable(req)) {
    int t = req;
    CompilerMessageC("Unkown type in GetVmDatum", &t, M4Long, true);
    return;
  }
  int size = ArrayElementSize(arr->arr.elemType);
  if (n < 2) return;
  if (req == arr->arr.elemType && sort_plain(arr->arr.buffer, req, n)) return;
  long key = (long(arr->arr.elemType) << 16) | long(req);
  SortArray(arr->arr.buffer, size, 0, n - 1, CompareVmArrayItem, key);
}

int CompareVmArrayRecord(void* a, void* b, long keys) {
  const auto* k = reinterpret_cast<const RecordKeys*>(keys);
  const auto* x = static_cast<const char*>(static_cast<stack_atom*>(a)->rec.image);
  const auto* y = static_cast<const char*>(static_cast<stack_atom*>(b)->rec.image);
  // Slots without a record come first.
  if (!x || !y) return x ? 1 : y ? -1 : 0;
  const RecordAccess* access = GetRecordAccess();
  for (int i = 0; i < k->count; i++) {
    int c = access->CompareData(x + k->offset[i], y + k->offset[i], k->type[i]);
    if (c) return c;
  }
  return 0;
}

void SortRecordArray(stack_atom* cell, const hstring& fields) {
  stack_atom* arr = ResolveRef(cell, false);
  if (!arr || arr->type != STYP_ARR || arr->arr.elemType != STYP_RECORD) {
    CompilerMessageC("SortArray type mismatch", false);
    return;
  }
  int n = ArraySize(arr, nullptr);
  if (n == 0) return;
  // The array's own register describes every element: its first element
  // may be blank.
  FileDesc2* file = arr->arr.file;
  RecordKeys keys{};
  const RecordAccess* access = GetRecordAccess();
  const char* d = fields.data();
  int len = fields.length(), at = 0;
  bool ok = file != nullptr;
  while (ok && at <= len) {
    int end = at;
    while (end < len && d[end] != ',') end++;
    int s = at, e = end;
    while (s < e && d[s] == ' ') s++;
    while (e > s && d[e - 1] == ' ') e--;
    char name[256];
    int nlen = e - s > 255 ? 255 : e - s;
    std::memcpy(name, d + s, size_t(nlen));
    name[nlen] = 0;
    if (keys.count == 10 || !access->FieldInfo(file, name, &keys.offset[keys.count], &keys.type[keys.count])) {
      ok = false;
      break;
    }
    keys.count++;
    at = end + 1;
  }
  if (!ok) {
    CompilerMessageC("SortRecordArray, no such field", false);
    return;
  }
  SortArray(arr->arr.buffer, 48, 0, n - 1, CompareVmArrayRecord, reinterpret_cast<long>(&keys));
}
