#include "records/m4fields.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "values/m4date.h"
#include "values/m4val.h"

namespace {

char* At(void* image, int fo) { return static_cast<char*>(image) + fo; }
const char* At(const void* image, int fo) { return static_cast<const char*>(image) + fo; }

bool PIs(const unsigned char* p, const char* name) {
  const size_t n = std::strlen(name);
  return p[0] == n && std::memcmp(p + 1, name, n) == 0;
}

[[noreturn]] void FatalName(const char* text, const char* name) { M4Fatal(text, name, M4CStr); }
[[noreturn]] void FatalNumber(const char* text, int n) { M4Fatal(text, &n, M4Long); }

const FieldDesc& FieldByNumber(const FileDesc2* desc, int n, const char* rangeText) {
  if (!desc || n < 0 || n >= desc->fieldCount) FatalNumber(rangeText, n);
  return FileFields(desc)[n];
}

// Whole-number fields: 16-bit, 32-bit and unsigned 64-bit base types.
bool IsWholeNumber(int base) { return base == M4Int || base == M4Long || base == M4ULong64; }

// The field a typed register accessor works on: number n, whose base type
// must be want. A whole-number accessor also takes a whole-number field of
// another width (an application's definition may declare a field the
// program writes as a long integer as a short one): the value goes through
// the field's own width.
const FieldDesc& TypedField(const FileDesc2* desc, int n, int want, bool set) {
  const FieldDesc& f = FieldByNumber(desc, n, set ? "Field number out of range in F4Set" : "Fieldname out of range in F4Get");
  const int base = BaseType(f.type);
  if (base != want && !(IsWholeNumber(base) && IsWholeNumber(want))) {
    // The stop names the field's type; the log line before it names the
    // register and the field, so that the definition can be put right.
    const std::string line = std::string("The definition of ") + desc->cname + " gives its field " +
                             std::string(reinterpret_cast<const char*>(f.name + 1), f.name[0]) + " type " +
                             std::to_string(f.type) + "; the program " + (set ? "sets" : "reads") +
                             " it as type " + std::to_string(want);
    LogCText(line.c_str(), kVerbSilent, nullptr);
    const int32_t type = f.type;
    M4Fatal(set ? "Bad field type in F4Set" : "Bad field type in F4Get", &type, M4Long);
  }
  return f;
}

int NumberOf(const FileDesc2* desc, const char* name) { return F4FieldNumber(desc, name, 1); }

// A whole number into a field of base type base: limited to what the field
// holds, so that a value too large for it reads back as the nearest one it
// can hold instead of its low bits.
void PutWholeNumber(char* field, int base, int64_t v, bool fromUnsigned, uint64_t u) {
  if (base == M4Int) {
    const int16_t x = fromUnsigned ? int16_t(u > 32767 ? 32767 : u)
                                   : int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    std::memcpy(field, &x, sizeof x);
  } else if (base == M4Long) {
    const int32_t x = fromUnsigned ? int32_t(u > 2147483647u ? 2147483647u : u)
                                   : int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    std::memcpy(field, &x, sizeof x);
  } else {
    const uint64_t x = fromUnsigned ? u : uint64_t(v < 0 ? 0 : v);
    std::memcpy(field, &x, sizeof x);
  }
}

// A whole-number field's value as a signed and an unsigned number.
void GetWholeNumber(const char* field, int base, int64_t* v, uint64_t* u) {
  if (base == M4Int) {
    int16_t x;
    std::memcpy(&x, field, sizeof x);
    *v = x;
  } else if (base == M4Long) {
    int32_t x;
    std::memcpy(&x, field, sizeof x);
    *v = x;
  } else {
    uint64_t x;
    std::memcpy(&x, field, sizeof x);
    *u = x;
    *v = x > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(x);
    return;
  }
  *u = *v < 0 ? 0 : uint64_t(*v);
}

template <typename T>
void SetTyped(const FileDesc2* desc, void* image, int n, int want, const T& value) {
  const FieldDesc& f = TypedField(desc, n, want, true);
  const int base = BaseType(f.type);
  if constexpr (std::is_integral_v<T>) {
    if (base != want) {
      PutWholeNumber(At(image, f.fo), base, int64_t(value), std::is_unsigned_v<T>, uint64_t(value));
      return;
    }
  }
  CopyM4Data(At(image, f.fo), &value, short(f.type), short(f.length));
}

template <typename T>
T GetTyped(const FileDesc2* desc, const void* image, int n, int want) {
  const FieldDesc& f = TypedField(desc, n, want, false);
  T value{};
  if constexpr (std::is_integral_v<T>) {
    if (BaseType(f.type) != want) {
      int64_t v = 0;
      uint64_t u = 0;
      GetWholeNumber(At(image, f.fo), BaseType(f.type), &v, &u);
      if constexpr (std::is_unsigned_v<T>) value = T(u);
      else value = T(v < int64_t(std::numeric_limits<T>::min())   ? std::numeric_limits<T>::min()
                     : v > int64_t(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                    : v);
      return value;
    }
  }
  std::memcpy(&value, At(image, f.fo), sizeof value);
  return value;
}

int RowStp(const void* row) {
  int16_t stp;
  std::memcpy(&stp, row, 2);
  return stp;
}

// The row field of that name in the row's own type (row type 1 when the
// matrix has one).
const RowFieldDesc* RowFieldByName(const ArDesc* a, const void* row, const char* name) {
  if (!a || !row) return nullptr;
  return ArFldFDescC(name, a->rowTypes < 2 ? 1 : RowStp(row), a);
}

const RowFieldDesc& RowFieldByNumber(const ArDesc* a, int n, const char* rangeText) {
  if (!a || n < 0 || n >= a->rowFieldCount) FatalNumber(rangeText, n);
  return RowFields(a)[n];
}

void RefuseString(int type, const char* text) {
  if (BaseType(type) == M4Str) {
    const int32_t t = type;
    M4Fatal(text, &t, M4Long);
  }
}

void GetRaw(const void* field, int type, void* out) {
  if (out) CopyM4Data(out, field, short(type), 0);
}

void SetRaw(void* field, int type, int length, const void* value, const char* refuseText) {
  RefuseString(type, refuseText);
  CopyM4Data(field, value, short(type), short(length));
}

const FieldDesc& BlockFieldByNumber(const BlockDesc* block, int n, const char* text) {
  if (!block || n < 0 || n >= block->fieldCount) FatalNumber(text, n);
  return BlockFields(block)[n];
}

// Display text of a row field of the row's type; nothing for another type.
void RowText(const ArDesc* a, const RowFieldDesc& f, const void* row, unsigned char* out) {
  if (a->rowTypes >= 2 && f.rowType != RowStp(row)) return;
  M4DToStr(At(row, f.fo), M4Type(f.type), short(f.length), out, short(f.length));
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor look-ups

FieldDesc* FieldFdesc(const FileDesc2* desc, const hstring& name) {
  const int n = F5FieldNumber(desc, name);
  return n < 0 ? nullptr : FileFields(desc) + n;
}

FieldDesc* FieldFdescC(const FileDesc2* desc, const char* name) { return FieldNameDescC(desc, name); }

FieldDesc* BFieldDescC(const BlockDesc* block, const char* name) {
  const int n = BlockFieldNumber(block, name);
  return n < 0 ? nullptr : BlockFields(block) + n;
}

int F4GetOff(const FileDesc2* desc, const char* name) {
  const int fo = FieldOffset(desc, name);
  if (fo < 0) FatalName("Fieldname not found F4GetOff", name);
  return fo;
}

void* FnrFieldAdr(const FileDesc2* desc, void* image, const char* name) {
  const int fo = FieldOffset(desc, name);
  return fo < 0 || !image ? nullptr : At(image, fo);
}

void* F4Ptr(const FileDesc2* desc, void* image, const char* name) {
  const int fo = FieldOffset(desc, name);
  if (fo < 0) FatalName("Fieldname not found F4Ptr", name);
  return At(image, fo);
}

void F4GetFieldName(const FileDesc2* desc, int fo, hstring& out) {
  const int n = FnFromFo(desc, fo);
  if (n < 0) M4Fatal("Fieldname not found F4GetFieldName", &fo, M4Long);
  out.copyp(reinterpret_cast<const char*>(FileFields(desc)[n].name));
}

int FnFromFo(const FileDesc2* desc, int fo) {
  for (int i = 0; desc && i < desc->fieldCount; ++i)
    if (FileFields(desc)[i].fo == fo) return i;
  return -1;
}

int FnFromBlFo(const BlockDesc* block, int fo) {
  for (int i = 0; block && i < block->fieldCount; ++i)
    if (BlockFields(block)[i].fo == fo) return i;
  return -1;
}

void* F4GetFP(const FileDesc2* desc, int n, void* image) {
  return At(image, FieldByNumber(desc, n, "Field number out of range in F4GetFP").fo);
}

void* B4GetFP(const BlockDesc* block, int n, void* image) {
  return At(image, BlockFieldByNumber(block, n, "Field number out of range in B4GetFP").fo);
}

void* F4GetRowFP(const FileDesc2* desc, int n, void* row) {
  return At(row, RowFieldByNumber(desc ? FileMatrix(desc) : nullptr, n, "Field number out of range in F4GetRowFP").fo);
}

void* B4GetRowFP(const BlockDesc* block, int n, void* row) {
  return At(row, RowFieldByNumber(block ? BlockMatrix(block) : nullptr, n, "Field number out of range in B4GetRowFP").fo);
}

int FileMatHfOff(const FileDesc2* desc) {
  if (!desc || !FileMatrix(desc)) return -1;
  for (int i = 0; i < desc->fieldCount; ++i)
    if (FileFields(desc)[i].type == M4Matrix) return FileFields(desc)[i].fo;
  return -1;
}

int BlobHfOff(const FileDesc2* desc, const BlockDesc* block, const char* name) {
  const FieldDesc* f = desc ? FieldNameDescC(desc, name) : BFieldDescC(block, name);
  return f && (f->type == M4Blob || f->type == M4Pict) ? f->fo : -1;
}

int RowBlobHfOff(const FileDesc2* desc, const BlockDesc* block, const char* name) {
  const ArDesc* a = desc ? FileMatrix(desc) : block ? BlockMatrix(block) : nullptr;
  if (!a) return -1;
  for (int i = 0; i < a->rowFieldCount; ++i) {
    const RowFieldDesc& f = RowFields(a)[i];
    if (PIs(f.name, name)) return f.type == M4Blob || f.type == M4Pict ? f.fo : -1;
  }
  return -1;
}

int RowFieldOffset(const FileDesc2* desc, const char* name) {
  const int n = RecordRowFieldNumber(desc, name);
  return n < 0 ? -1 : RowFields(FileMatrix(desc))[n].fo;
}

RowFieldDesc* ArFieldFdescC(const FileDesc2* desc, const void* row, const char* name) {
  return const_cast<RowFieldDesc*>(RowFieldByName(desc ? FileMatrix(desc) : nullptr, row, name));
}

RowFieldDesc* ArFldFDescC(const char* name, int rowType, const ArDesc* a) {
  for (int i = 0; a && i < a->rowFieldCount; ++i) {
    RowFieldDesc& f = RowFields(a)[i];
    if (f.rowType == rowType && PIs(f.name, name)) return &f;
  }
  return nullptr;
}

RowFieldDesc* F4RowFieldDesc(const FileDesc2* desc, int n) {
  return const_cast<RowFieldDesc*>(
      &RowFieldByNumber(desc ? FileMatrix(desc) : nullptr, n, "Field number out of range in F4RowFieldDesc"));
}

int B4RowFieldNumber(const BlockDesc* block, const char* name) {
  const int n = BlockRowFieldNumber(block, name);
  if (n < 0) FatalName("Field name not found in B4RowFieldNumber", name);
  return n;
}

KeyDesc* MainKeyKdp(const FileDesc2* desc) {
  if (!desc) return nullptr;
  KeyDesc* k = FirstKey(desc);
  for (int i = 0; k && i <= desc->lastKey; ++i, k = NextKey(k))
    if (k->keyFlags & kKeyMain) return k;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Names

void GetFideViewName(const FileDesc2* desc, unsigned char* out) {
  const size_t n = desc ? std::strlen(desc->cname) : 0;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, desc->cname, n);
}

void GetViewName(const FileDesc2* desc, unsigned char* out) { GetFideViewName(desc, out); }

const char* GetView2Name(const FileDesc2* desc) { return desc ? desc->cname : nullptr; }

const char* GetBlock2Name(const BlockDesc* block) { return block ? block->cname : nullptr; }

void RegisterGetTag(m4recordsenv*, const FileDesc2* desc, unsigned char* out) {
  hstring tag;
  if (desc->tagname[0]) tag.copyp(reinterpret_cast<const char*>(desc->tagname));
  else tag.copyc(desc->cname);
  if (GetThreadExportingHistory()) tag.catc("History");
  tag.topstr(reinterpret_cast<char*>(out), 255);
}

// ---------------------------------------------------------------------------
// Strings in images

void GetDBStr(const dbstring* field, hstring& out) {
  if (&out == field) return;
  if (out.data() && out.data() == field->data()) {
    // out shares the field's buffer after a raw copy: it gets its own.
    new (&out) hstring(*field);
    return;
  }
  out = *field;
}

void SetDBStr(dbstring* field, const hstring& text) {
  if (field == &text || (field->data() && field->data() == text.data())) return;
  *field = text;
}


// ---------------------------------------------------------------------------
// Register fields

namespace {

hstring* StringField(const FileDesc2* desc, const void* image, int n, bool set) {
  const FieldDesc& f = TypedField(desc, n, M4Str, set);
  return reinterpret_cast<hstring*>(const_cast<char*>(At(image, f.fo)));
}

int NameNumber(const FileDesc2* desc, const char* name, const char* notFound) {
  const int n = RecordFieldNumber(desc, name);
  if (n < 0) FatalName(notFound, name);
  return n;
}

}  // namespace

void F4SetStr(const FileDesc2* desc, void* image, const char* name, const hstring& text) {
  SetDBStr(StringField(desc, image, NameNumber(desc, name, "Fieldname not found F4SetStr"), true), text);
}

void F4SetStr(const FileDesc2* desc, void* image, int n, const hstring& text) {
  FieldByNumber(desc, n, "Field offset out of range in F4SetStr");
  SetDBStr(StringField(desc, image, n, true), text);
}

void F4SetBlankStr(const FileDesc2* desc, void* image, const char* name) {
  StringField(desc, image, NameNumber(desc, name, "Fieldname not found F4SetStr"), true)->copyc("");
}

void F4GetStr(const FileDesc2* desc, const void* image, const char* name, hstring& out) {
  GetDBStr(StringField(desc, image, NameNumber(desc, name, "Fieldname not found F4GetStr"), false), out);
}

dbstring* F4GetStrRef(const FileDesc2* desc, void* image, const char* name) {
  return StringField(desc, image, NameNumber(desc, name, "Fieldname not found F4GetStr"), false);
}

void F4SetInt(const FileDesc2* desc, void* image, const char* name, int16_t value) {
  SetTyped(desc, image, NumberOf(desc, name), M4Int, value);
}

void F4SetLong(const FileDesc2* desc, void* image, const char* name, int32_t value) {
  SetTyped(desc, image, NumberOf(desc, name), M4Long, value);
}

void F4SetLong(const FileDesc2* desc, void* image, int n, int32_t value) { SetTyped(desc, image, n, M4Long, value); }

void F4SetUInt64(const FileDesc2* desc, void* image, const char* name, uint64_t value) {
  SetTyped(desc, image, NumberOf(desc, name), M4ULong64, value);
}

void F4SetVal(const FileDesc2* desc, void* image, const char* name, const m4val* value) {
  SetTyped(desc, image, NumberOf(desc, name), M4Val, *value);
}

void F4SetVal(const FileDesc2* desc, void* image, int n, const m4val* value) { SetTyped(desc, image, n, M4Val, *value); }

void F4SetTime(const FileDesc2* desc, void* image, const char* name, const M4TimeRec* value) {
  SetTyped(desc, image, NumberOf(desc, name), M4Time, *value);
}

void F4SetDate(const FileDesc2* desc, void* image, const char* name, const m4date* value) {
  SetTyped(desc, image, NumberOf(desc, name), M4Date, *value);
}

void F4SetBool(const FileDesc2* desc, void* image, int n, unsigned char value) {
  const FieldDesc& f = TypedField(desc, n, M4Bool, true);
  (void)f;  // M4Bool takes no bytes in an image: nothing to store
  (void)image;
  (void)value;
}

void F4SetUUID(const FileDesc2* desc, void* image, int n, const m4_uuid_t* value) {
  const FieldDesc& f = TypedField(desc, n, M4UUID, true);
  std::memmove(At(image, f.fo), value, 20);
}

int16_t F4GetInt(const FileDesc2* desc, const void* image, const char* name) {
  return GetTyped<int16_t>(desc, image, NumberOf(desc, name), M4Int);
}

int32_t F4GetLong(const FileDesc2* desc, const void* image, const char* name) {
  return GetTyped<int32_t>(desc, image, NumberOf(desc, name), M4Long);
}

int32_t F4GetLong(const FileDesc2* desc, const void* image, int n) { return GetTyped<int32_t>(desc, image, n, M4Long); }

uint64_t F4GetUInt64(const FileDesc2* desc, const void* image, const char* name) {
  return GetTyped<uint64_t>(desc, image, NumberOf(desc, name), M4ULong64);
}

uint64_t F4GetSeqnr(const FileDesc2* desc, const void* image, const char* name) {
  return F4GetUInt64(desc, image, name);
}

void F4GetVal(const FileDesc2* desc, const void* image, const char* name, m4val* out) {
  const m4val v = GetTyped<m4val>(desc, image, NumberOf(desc, name), M4Val);
  if (out) *out = v;
}

void F4GetVal(const FileDesc2* desc, const void* image, int n, m4val* out) {
  const m4val v = GetTyped<m4val>(desc, image, n, M4Val);
  if (out) *out = v;
}

void F4GetTime(const FileDesc2* desc, const void* image, const char* name, M4TimeRec* out) {
  const M4TimeRec v = GetTyped<M4TimeRec>(desc, image, NumberOf(desc, name), M4Time);
  if (out) *out = v;
}

void F4GetDate(const FileDesc2* desc, const void* image, const char* name, m4date* out) {
  const m4date v = GetTyped<m4date>(desc, image, NumberOf(desc, name), M4Date);
  if (out) *out = v;
}

void F4GetUUID(const FileDesc2* desc, const void* image, int n, m4_uuid_t* out) {
  const FieldDesc& f = TypedField(desc, n, M4UUID, false);
  if (out) std::memmove(out, At(image, f.fo), 20);
}

void F4GetUUID(const FileDesc2* desc, const void* image, const char* name, m4_uuid_t* out) {
  F4GetUUID(desc, image, NumberOf(desc, name), out);
}

// ---------------------------------------------------------------------------
// Packed matrices

namespace {

void* PackedSlot(const FileDesc2* desc, const void* image, const hstring& name, const char* text) {
  const int n = F4FieldNumber(desc, name, 1);
  const FieldDesc& f = FieldByNumber(desc, n, text);
  return const_cast<char*>(At(image, f.fo));
}

void* RowPackedSlot(const FileDesc2* desc, const void* row, const hstring& name, const char* text) {
  const int n = F4RowFieldNumber(desc, name, 1);
  return const_cast<char*>(At(row, RowFieldByNumber(FileMatrix(desc), n, text).fo));
}

void StoreDuplicate(void* slot, M4Handle handle) {
  // The duplicate is taken first: handle may be the slot's own.
  M4Handle copy = IsLoadedHandle(handle) ? DupM4Handle(handle) : nullptr;
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(slot, copy);
}

M4Handle LoadedOrNull(const void* slot) {
  M4Handle h = GetSlot(slot);
  return IsLoadedHandle(h) ? h : nullptr;
}

}  // namespace

void F4SetPackedMatrix(const FileDesc2* desc, void* image, const hstring& name, M4Handle handle) {
  StoreDuplicate(PackedSlot(desc, image, name, "Field number out of range in F4SetGenericBlob"), handle);
}

M4Handle F4GetPackedMatrix(const FileDesc2* desc, const void* image, const hstring& name) {
  return LoadedOrNull(PackedSlot(desc, image, name, "Field number out of range in F4GetGenericBlob"));
}

void F4RowSetPackedMatrix(const FileDesc2* desc, void* row, const hstring& name, M4Handle handle) {
  StoreDuplicate(RowPackedSlot(desc, row, name, "Field number out of range in F4RowSetGenericBlob"), handle);
}

M4Handle F4RowGetPackedMatrix(const FileDesc2* desc, const void* row, const hstring& name) {
  return LoadedOrNull(RowPackedSlot(desc, row, name, "Field number out of range in F4GetGenericBlob"));
}

// ---------------------------------------------------------------------------
// Register fields as text

void F3Set(const FileDesc2* desc, void* image, int n, const hstring& text) {
  const FieldDesc& f = FieldByNumber(desc, n, "Field number out of range in F3Set");
  M4DFromStr(At(image, f.fo), M4Type(f.type), f.length, text, short(f.length), 1);
}

void F3Set(const FileDesc2* desc, void* image, const hstring& name, const hstring& text) {
  hstring cut;
  name.left(255, cut);
  F3Set(desc, image, F4FieldNumber(desc, cut, 1), text);
}

void F3Get(const FileDesc2* desc, const void* image, int n, unsigned char* out, unsigned char) {
  const FieldDesc& f = FieldByNumber(desc, n, "Field number out of range in F3Get");
  M4DToStr(At(image, f.fo), M4Type(f.type), short(f.length), out, short(f.length));
}

void F3Get(const FileDesc2* desc, const void* image, const char* name, unsigned char* out, unsigned char fatal) {
  const int n = RecordFieldNumber(desc, name);
  if (n < 0) {
    LogCText("F3Get fieldname not found", kVerbSilent, nullptr);
    if (fatal) FatalName("Fieldname not found F3Get", name);
    out[0] = 0;
    return;
  }
  F3Get(desc, image, n, out, 0);
}

void F3Get_RepGen(const FileDesc2* desc, const void* image, const char* name, hstring& out, unsigned char fatal) {
  const int n = desc ? RecordFieldNumber(desc, name) : -1;
  if (n < 0) {
    if (fatal) FatalName("Fieldname not found F3Get", name);
    return;
  }
  const FieldDesc& f = FileFields(desc)[n];
  M4DToHStr(At(image, f.fo), f.type == M4Mark ? M4Int : M4Type(f.type), 0, out, 0);
}

void F3Get(const FileDesc2* desc, const void* image, int n, hstring& out, unsigned char fatal) {
  if (!desc || n < 0 || n >= desc->fieldCount) {
    LogCText("F3Get field not found", kVerbSilent, nullptr);
    if (fatal) FatalNumber("Field not found F3Get", n);
    out.copyc("");
    return;
  }
  const FieldDesc& f = FileFields(desc)[n];
  M4DToHStr(At(image, f.fo), M4Type(f.type), short(f.length), out, short(f.length));
}

// ---------------------------------------------------------------------------
// Single blocks

namespace {

// A settings block's fields are those the loaded definitions declare: a
// read of a field they lack is told once per block and field (the reader
// gets the field's default). The list of those told is bounded.
void LogMissingSetting(const BlockDesc* block, const char* name) {
  static std::mutex mutex;
  static std::set<std::pair<const BlockDesc*, std::string>> told;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (told.size() >= 4096 || !told.emplace(block, name).second) return;
  }
  const std::string line =
      std::string("Settings block ") + block->cname + " has no field " + name + ": read as its default";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

template <typename T>
T BlockTyped(const BlockDesc* block, const void* data, const char* name, int want) {
  const FieldDesc* f = block && name ? BFieldDescC(block, name) : nullptr;
  if (!f) {
    if (!block || !name) FatalName("Fieldname not found B4Get", name ? name : "");
    LogMissingSetting(block, name);
    return T{};
  }
  if (BaseType(f->type) != want) {
    const int32_t type = f->type;
    M4Fatal("Bad field type in B4Get", &type, M4Long);
  }
  T value{};
  std::memcpy(&value, At(data, f->fo), sizeof value);
  return value;
}

hstring* BlockString(const BlockDesc* block, const void* data, const char* name, const char* notFound) {
  const FieldDesc* f = BFieldDescC(block, name);
  if (!f) FatalName(notFound, name);
  if (BaseType(f->type) != M4Str) {
    const int32_t type = f->type;
    M4Fatal("Bad field type in B4Get", &type, M4Long);
  }
  return reinterpret_cast<hstring*>(const_cast<char*>(At(data, f->fo)));
}

}  // namespace

int32_t B4GetLong(const BlockDesc* block, const void* data, const char* name) {
  return BlockTyped<int32_t>(block, data, name, M4Long);
}

uint64_t B4GetUInt64(const BlockDesc* block, const void* data, const char* name) {
  return BlockTyped<uint64_t>(block, data, name, M4ULong64);
}

int16_t B4GetInt(const BlockDesc* block, const void* data, const char* name) {
  return BlockTyped<int16_t>(block, data, name, M4Int);
}

void B4GetVal(const BlockDesc* block, const void* data, const char* name, m4val* out) {
  const m4val v = BlockTyped<m4val>(block, data, name, M4Val);
  if (out) *out = v;
}

void B4Get(const BlockDesc* block, const void* data, int n, void* out) {
  const FieldDesc& f = BlockFieldByNumber(block, n, "Field number out of range in B4Get");
  GetRaw(At(data, f.fo), f.type, out);
}

void B4Set(const BlockDesc* block, void* data, int n, const void* value) {
  const FieldDesc& f = BlockFieldByNumber(block, n, "Field number out of range in B4Set");
  SetRaw(At(data, f.fo), f.type, f.length, value, "Bad field type in B4Set");
}

void B4SetLong(const BlockDesc* block, void* data, const char* name, const int32_t& value) {
  const int n = B4FieldNumber(block, name);
  if (BaseType(BlockFields(block)[n].type) != M4Long) {
    const int32_t type = BlockFields(block)[n].type;
    M4Fatal("Bad field type in B4Set", &type, M4Long);
  }
  B4Set(block, data, n, &value);
}

void B4SetUInt64(const BlockDesc* block, void* data, const char* name, const uint64_t& value) {
  const int n = B4FieldNumber(block, name);
  if (BaseType(BlockFields(block)[n].type) != M4ULong64) {
    const int32_t type = BlockFields(block)[n].type;
    M4Fatal("Bad field type in B4Set", &type, M4Long);
  }
  B4Set(block, data, n, &value);
}

void B4GetStr(const BlockDesc* block, const void* data, const char* name, hstring& out) {
  if (block && name && !BFieldDescC(block, name)) {
    LogMissingSetting(block, name);
    out.copyc("");
    return;
  }
  GetDBStr(BlockString(block, data, name, "Fieldname not found B4GetStr"), out);
}

void B4GetStrC(const BlockDesc* block, const void* data, const char* name, char* out, int size) {
  if (!out || size <= 0) return;
  if (block && name && !BFieldDescC(block, name)) {
    LogMissingSetting(block, name);
    out[0] = 0;
    return;
  }
  BlockString(block, data, name, "Fieldname not found B4GetStr")->tocstr(out, size - 1 < 255 ? size - 1 : 255);
}

void B4SetStr(const BlockDesc* block, void* data, const char* name, const hstring& text) {
  SetDBStr(BlockString(block, data, name, "Fieldname not found B4SetStr"), text);
}

void B4SetBlankStr(const BlockDesc* block, void* data, const char* name) {
  BlockString(block, data, name, "Fieldname not found B4SetStr")->copyc("");
}

void B3Get(const BlockDesc* block, const void* data, int n, unsigned char* out) {
  const FieldDesc& f = BlockFieldByNumber(block, n, "Field number out of range in B3Get");
  M4DToStr(At(data, f.fo), M4Type(f.type), short(f.length), out, short(f.length));
}

void B3Set(const BlockDesc* block, void* data, int n, const unsigned char* text) {
  const FieldDesc& f = BlockFieldByNumber(block, n, "Field offset out of range in B3Set");
  M4DFromStr(At(data, f.fo), M4Type(f.type), f.length, text, short(f.length), 1);
}

// ---------------------------------------------------------------------------
// Row fields

void F4RowGet(const FileDesc2* desc, const void* row, const char* name, void* out) {
  const RowFieldDesc* f = RowFieldByName(desc ? FileMatrix(desc) : nullptr, row, name);
  if (f && out) GetRaw(At(row, f->fo), f->type, out);
}

void F4RowSet(const FileDesc2* desc, void* row, const char* name, const void* value) {
  const RowFieldDesc* f = RowFieldByName(desc ? FileMatrix(desc) : nullptr, row, name);
  if (f && value) SetRaw(At(row, f->fo), f->type, f->length, value, "Bad field type in F4RowSet");
}

void F4RowGet(const FileDesc2* desc, const void* row, int n, void* out) {
  const RowFieldDesc& f = *F4RowFieldDesc(desc, n);
  if (row && out) GetRaw(At(row, f.fo), f.type, out);
}

void F4RowSet(const FileDesc2* desc, void* row, int n, const void* value) {
  const RowFieldDesc& f = *F4RowFieldDesc(desc, n);
  if (row && value) SetRaw(At(row, f.fo), f.type, f.length, value, "Bad field type in F4RowSet");
}

void F4RowGetStr(const FileDesc2* desc, const void* row, const char* name, hstring& out) {
  const RowFieldDesc* f = RowFieldByName(desc ? FileMatrix(desc) : nullptr, row, name);
  if (f && BaseType(f->type) == M4Str) GetDBStr(reinterpret_cast<const hstring*>(At(row, f->fo)), out);
}

void F4RowSetStr(const FileDesc2* desc, void* row, const char* name, const hstring& text) {
  const RowFieldDesc* f = RowFieldByName(desc ? FileMatrix(desc) : nullptr, row, name);
  if (f && BaseType(f->type) == M4Str) SetDBStr(reinterpret_cast<hstring*>(At(row, f->fo)), text);
}

void B4RowGet(const BlockDesc* block, const void* row, const char* name, void* out) {
  const RowFieldDesc* f = RowFieldByName(block ? BlockMatrix(block) : nullptr, row, name);
  if (f && out) GetRaw(At(row, f->fo), f->type, out);
}

void B4RowGetStr(const BlockDesc* block, const void* row, const char* name, hstring& out) {
  const RowFieldDesc* f = RowFieldByName(block ? BlockMatrix(block) : nullptr, row, name);
  if (f && BaseType(f->type) == M4Str) GetDBStr(reinterpret_cast<const hstring*>(At(row, f->fo)), out);
}

void B4RowSetStr(const BlockDesc* block, void* row, const char* name, const hstring& text) {
  const RowFieldDesc* f = RowFieldByName(block ? BlockMatrix(block) : nullptr, row, name);
  if (f && BaseType(f->type) == M4Str) SetDBStr(reinterpret_cast<hstring*>(At(row, f->fo)), text);
}

namespace {

const RowFieldDesc& BlockRowField(const BlockDesc* block, int n) {
  return RowFieldByNumber(block ? BlockMatrix(block) : nullptr, n, "Field number out of range in B4RowFieldDesc");
}

}  // namespace

void B4RowGet(const BlockDesc* block, const void* row, int n, void* out) {
  const RowFieldDesc& f = BlockRowField(block, n);
  if (row && out) GetRaw(At(row, f.fo), f.type, out);
}

void B4RowSet(const BlockDesc* block, void* row, int n, const void* value) {
  const RowFieldDesc& f = BlockRowField(block, n);
  if (row && value) SetRaw(At(row, f.fo), f.type, f.length, value, "Bad field type in B4RowSet");
}

void B4RowGetStr(const BlockDesc* block, const void* row, int n, hstring& out) {
  const RowFieldDesc& f = BlockRowField(block, n);
  if (row && BaseType(f.type) == M4Str) GetDBStr(reinterpret_cast<const hstring*>(At(row, f.fo)), out);
}

void B4RowSetStr(const BlockDesc* block, void* row, int n, const hstring& text) {
  const RowFieldDesc& f = BlockRowField(block, n);
  if (row && BaseType(f.type) == M4Str) SetDBStr(reinterpret_cast<hstring*>(At(row, f.fo)), text);
}

void F3RowGet(const FileDesc2* desc, const void* row, const char* name, unsigned char* out) {
  const ArDesc* a = desc ? FileMatrix(desc) : nullptr;
  const RowFieldDesc* f = RowFieldByName(a, row, name);
  if (f && out) RowText(a, *f, row, out);
}

void F3RowGet(const FileDesc2* desc, const void* row, int n, unsigned char* out) {
  const RowFieldDesc& f = *F4RowFieldDesc(desc, n);
  if (row && out) RowText(FileMatrix(desc), f, row, out);
}

void F3RowSet(const FileDesc2* desc, void* row, int n, const unsigned char* text) {
  const RowFieldDesc& f = *F4RowFieldDesc(desc, n);
  const ArDesc* a = FileMatrix(desc);
  if (!row || (a->rowTypes >= 2 && f.rowType != RowStp(row))) return;
  M4DFromStr(At(row, f.fo), M4Type(f.type), f.length, text, short(f.length), 1);
}

void B3RowGet(const BlockDesc* block, const void* row, const char* name, unsigned char* out) {
  const ArDesc* a = block ? BlockMatrix(block) : nullptr;
  const RowFieldDesc* f = RowFieldByName(a, row, name);
  if (f && out) RowText(a, *f, row, out);
}

void B3RowGet(const BlockDesc* block, const void* row, int n, unsigned char* out) {
  const RowFieldDesc& f = BlockRowField(block, n);
  if (row && out) RowText(BlockMatrix(block), f, row, out);
}
