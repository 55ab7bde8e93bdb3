#include "records/m4record.h"

#include <cstring>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4recid.h"
#include "records/m4blockcache.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "engine/d4key.h"
#include "engine/d4record.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"

namespace {

#define RECORD_ASSERT(expr) M4_ASSERT(expr)

M4Handle NewZeroed(int length) {
  if (length <= 0) return nullptr;
  auto h = static_cast<M4Handle>(m4malloc(length));
  std::memset(h, 0, size_t(length));
  return h;
}

hstring FromP(const unsigned char* p) {
  hstring h;
  if (p) h.copyp(reinterpret_cast<const char*>(p));
  return h;
}

hstring FromC(const char* c) {
  hstring h;
  h.copyc(c ? c : "");
  return h;
}

void ToP(const hstring& h, unsigned char* out, int size) {
  const int room = size - 1 < 255 ? size - 1 : 255;
  h.topstr(reinterpret_cast<char*>(out), room < 0 ? 0 : room);
}

}  // namespace

// ---------------------------------------------------------------------------
// record

record::record() = default;

record::record(FileDesc2* desc) : fnr_(desc) {
  if (!desc) return;
  owned_ = NewZeroed(desc->recLength);
  data_ = owned_;
  RecordClear(desc, data_);
}

record::record(const char* name) : record(NameToVc(gdefsp, name)) {}

record::record(const hstring& name) : record(NameToVc(gdefsp, name)) {}

record::record(FileDesc2* desc, void* data, M4Handle handle) : fnr_(desc), owned_(handle), data_(data) {}

record::record(const record& other) : record() { copy(other); }

record::record(record&& other) noexcept
    : fnr_(other.fnr_), owned_(other.owned_), data_(other.data_), loopPos_(other.loopPos_) {
  other.abandon();
}

record& record::operator=(const record& other) {
  if (this == &other) return *this;
  if (fnr_ != other.fnr_) {
    // Another register: the image is replaced as a whole.
    record fresh(other);
    *this = std::move(fresh);
    return *this;
  }
  copy(other);
  return *this;
}

record& record::operator=(record&& other) noexcept {
  if (this == &other) return *this;
  DisposePost(fnr_, &owned_);
  fnr_ = other.fnr_;
  owned_ = other.owned_;
  data_ = other.data_;
  loopPos_ = other.loopPos_;
  other.abandon();
  return *this;
}

record::~record() { DisposePost(fnr_, &owned_); }

void record::clear() {
  RecordClear(fnr_, data_);
  loopPos_ = -1;
}

void record::abandon() {
  fnr_ = nullptr;
  owned_ = nullptr;
  data_ = nullptr;
  loopPos_ = -1;
}

void record::copy(const record& other) {
  if (!fnr_ && !owned_ && !data_) {
    fnr_ = other.fnr_;
    loopPos_ = -1;
    if (fnr_) {
      owned_ = NewZeroed(fnr_->recLength);
      data_ = owned_;
      RecordClear(fnr_, data_);
    }
  }
  if (fnr_ != other.fnr_) M4Fatal("trying to copy record with wrong fnr", nullptr, M4NoType);
  if (!fnr_) return;  // two empty records: nothing to copy
  CopyPost(fnr_, other.data_, data_);
}

void record::copy(const void* image) { CopyPost(fnr_, image, data_); }

void record::byte_turn(kTurnDirection direction) {
  if (data_) Do_ByteTurnPost(fnr_, data_, direction);
}

void record::set_string(const char* name, const hstring& text) { F4SetStr(fnr_, data_, name, text); }
void record::set_pstring(const char* name, const unsigned char* text) { set_string(name, FromP(text)); }
void record::set_cstring(const char* name, const char* text) { set_string(name, FromC(text)); }
void record::get_string(const char* name, hstring& out) const { F4GetStr(fnr_, data_, name, out); }

void record::get_pstring(const char* name, unsigned char* out, int size) const {
  hstring h;
  get_string(name, h);
  ToP(h, out, size);
}

void record::get_cstring(const char* name, char* out) const {
  hstring h;
  get_string(name, h);
  h.tocstr(out, 255);
}

hstring& record::get_string_ref(const char* name) {
  RECORD_ASSERT(FieldNameDescC(fnr_, name) != nullptr);
  return *F4GetStrRef(fnr_, data_, name);
}

void* record::get_fldp(const char* name) {
  void* p = FnrFieldAdr(fnr_, data_, name);
  RECORD_ASSERT(p != nullptr);
  return p;
}

int record::field_offset(const char* name) const { return FieldOffset(fnr_, name); }
void record::set_long(const char* name, int32_t value) { F4SetLong(fnr_, data_, name, value); }
void record::set_long(int n, int32_t value) { F4SetLong(fnr_, data_, n, value); }
int32_t record::get_long(const char* name) const { return F4GetLong(fnr_, data_, name); }
int32_t record::get_long(int n) const { return F4GetLong(fnr_, data_, n); }
void record::set_integer(const char* name, int16_t value) { F4SetInt(fnr_, data_, name, value); }
int16_t record::get_integer(const char* name) const { return F4GetInt(fnr_, data_, name); }
void record::set_seqnr(const char* name, uint64_t value) { F4SetUInt64(fnr_, data_, name, value); }
uint64_t record::get_seqnr(const char* name) const { return F4GetUInt64(fnr_, data_, name); }
uint64_t record::get_sequence(const char* name) const { return F4GetUInt64(fnr_, data_, name); }
void record::set_date(const char* name, const m4date& value) { F4SetDate(fnr_, data_, name, &value); }
void record::get_date(const char* name, m4date& out) const { F4GetDate(fnr_, data_, name, &out); }
void record::set_time(const char* name, const M4TimeRec& value) { F4SetTime(fnr_, data_, name, &value); }
void record::get_time(const char* name, M4TimeRec& out) const { F4GetTime(fnr_, data_, name, &out); }
void record::set_val(const char* name, const m4val& value) { F4SetVal(fnr_, data_, name, &value); }
void record::get_val(const char* name, m4val& out) const { F4GetVal(fnr_, data_, name, &out); }
void record::set_uuid(const char* name, const m4_uuid_t* value) { std::memmove(get_fldp(name), value, 20); }

void record::get_uuid(const char* name, m4_uuid_t* out) const {
  std::memmove(out, const_cast<record*>(this)->get_fldp(name), 20);
}

int record::field_number(const char* name) const { return RecordFieldNumber(fnr_, name); }
int record::row_field_number(const char* name) const { return F4RowFieldNumber(fnr_, name, 1); }

void record::get_as_string(int n, hstring& out) const {
  unsigned char text[256];
  out.copyc("");
  if (!fnr_ || n < 0 || n >= fnr_->fieldCount) return;
  const FieldDesc* field = FileFields(fnr_) + n;
  M4DToStr(static_cast<char*>(data_) + field->fo, M4Type(field->type), short(field->length), text, 0);
  out.copyp(reinterpret_cast<const char*>(text));
}

void record::get_as_string(const char* name, hstring& out) const { get_as_string(field_number(name), out); }

void record::get_recid(int company, hstring& out) const { BuildRecordIdStrH(fnr_, company, data_, out); }

void* record::handle_slot(const char* name) const {
  const FieldDesc* f = FieldNameDescC(fnr_, name);
  RECORD_ASSERT(f != nullptr && IsHandleType(f->type));
  return static_cast<char*>(data_) + f->fo;
}

M4Handle record::set_blob(const char* name, M4Handle handle) {
  void* slot = handle_slot(name);
  // The duplicate first: handle may be the field's own.
  M4Handle copy = IsLoadedHandle(handle) ? DupM4Handle(handle) : nullptr;
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(slot, copy);
  return copy;
}

void record::set_blob_no_dup(const char* name, M4Handle handle) {
  void* slot = handle_slot(name);
  M4Handle old = GetSlot(slot);
  if (IsLoadedHandle(old) && old != handle) m4free(old);
  SetSlot(slot, handle);
}

M4Handle record::get_blob(const char* name) const {
  M4Handle h = GetSlot(handle_slot(name));
  return IsLoadedHandle(h) ? DupM4Handle(h) : nullptr;
}

void record::set_varpool(const char* name, const VarPool* pool) {
  handle_dummy_struct* packed = nullptr;
  if (pool && pool->first) {
    m4area* area = NewM4Area();
    ROSendVarpool(area, pool);
    packed = M4AreaToHandle(area);
    FreeM4Area(area);
  }
  set_blob_no_dup(name, packed);
}

VarPool* record::get_varpool(const char* name) const {
  VarPool* pool = NewVarPool();
  M4Handle h = GetSlot(handle_slot(name));
  if (!IsLoadedHandle(h) || m4blocksize(h) <= 0) return pool;
  mem_reader in;
  in.set(h, m4blocksize(h), 0);
  if (!mem_reader_get_varpool(&in, pool) || !in.complete()) FreeVarPool(&pool);
  return pool;
}

void record::get_rlink_in_text(hstring& out) const {
  out = hstring();
  FileDesc2* reg = get_fnr();
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key) return;
  const KeySeg* seg = KeySegs(key);
  const char* image = static_cast<const char*>(get_const_dpr());
  bool first = true;
  for (int s = 0; s < key->segCount; s++) {
    if (seg[s].segFo < 0) continue;
    const void* at = GetKeySegmentAddr(reg, key->name, s, image, seg[s].segFo);
    int fo = at ? int(static_cast<const char*>(at) - image) : seg[s].segFo;
    const int n = FnFromFo(reg, fo);
    if (n < 0) continue;
    const FieldDesc& f = FileFields(reg)[n];
    hstring value;
    M4DToHStr(image + f.fo, M4Type(f.type), f.length, value, f.length);
    value.urlencode();
    if (!first) out.catc("/");
    out.cat(value);
    first = false;
  }
}

void record::set_text_rlink_fields(const hstring& text) {
  FileDesc2* reg = get_fnr();
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key) return;
  const KeySeg* seg = KeySegs(key);
  const std::string whole(text.data() ? text.data() : "", size_t(text.length()));
  size_t from = 0;
  for (int s = 0; s < key->segCount; s++) {
    size_t end = whole.find('/', from);
    if (end == std::string::npos) end = whole.size();
    hstring part;
    if (from <= whole.size()) part.copy_data(whole.data() + from, int(end - from));
    from = end + 1;
    const int n = seg[s].segFo >= 0 ? FnFromFo(reg, seg[s].segFo) : -1;
    if (n < 0) continue;
    part.urldecode();
    const FieldDesc& f = FileFields(reg)[n];
    M4DFromStr(static_cast<char*>(get_dpr()) + f.fo, M4Type(f.type), f.length, part, f.length, 1);
  }
}

void record::set_textfield(const char* name, const hstring& text) {
  void* slot = handle_slot(name);
  M4Handle h = GetSlot(slot);
  if (!IsLoadedHandle(h)) h = nullptr;
  text.tohandle(&h);
  SetSlot(slot, h);
}

void record::get_textfield(const char* name, hstring& out) const {
  M4Handle h = GetSlot(handle_slot(name));
  out.copyc("");
  if (IsLoadedHandle(h)) out.copy(h);
}

int record::count_rows() const { return MatRowCnt(fnr_, 0, data_); }

void record::get_row(int n, row& out) const {
  RECORD_ASSERT(this->fnr_ == out.get_fnr());
  MatRowGet(fnr_, 0, data_, n, out.get_dpr());
}

void record::put_row(int n, const row& in) {
  RECORD_ASSERT(this->fnr_ == in.get_fnr());
  MatRowPut(fnr_, 0, data_, n, in.get_dpr());
}

void record::add_row(const row& in) { put_row(count_rows(), in); }

void record::delete_row(int n) { MatRowDelete(fnr_, 0, data_, n); }

void record::delete_all_rows() {
  while (count_rows() > 0) delete_row(0);
}

// ---------------------------------------------------------------------------
// row

row::row(FileDesc2* desc) : fnr_(desc) {
  data_ = EmptyMatRow(desc, 1, &owned_, 1);
}

row::row(BlockDesc* block) : bln_(block) { data_ = EmptyBlockRow(block, &owned_); }

row::row(const char* name) {
  if (FileDesc2* desc = NameToVc(gdefsp, name)) {
    fnr_ = desc;
    data_ = EmptyMatRow(desc, 1, &owned_, 1);
  } else if (BlockDesc* block = NameToBlock(name)) {
    bln_ = block;
    data_ = EmptyBlockRow(block, &owned_);
  }
}

row::row(const row& other) : fnr_(other.fnr_), bln_(other.bln_) {
  owned_ = NewZeroed(other.length());
  data_ = owned_;
  if (data_) CopyRowDeep(matrix(), length(), other.data_, data_);
}

row::row(row&& other) noexcept : fnr_(other.fnr_), bln_(other.bln_), owned_(other.owned_), data_(other.data_) {
  other.owned_ = nullptr;
  other.data_ = nullptr;
}

row& row::operator=(const row& other) {
  if (this == &other) return *this;
  row copy(other);
  *this = std::move(copy);
  return *this;
}

row& row::operator=(row&& other) noexcept {
  if (this == &other) return *this;
  release();
  fnr_ = other.fnr_;
  bln_ = other.bln_;
  owned_ = other.owned_;
  data_ = other.data_;
  other.owned_ = nullptr;
  other.data_ = nullptr;
  return *this;
}

row::~row() { release(); }

void row::release() {
  if (fnr_) DisposeMatRow(fnr_, 1, &owned_);
  else DisposeBlockRow(bln_, &owned_);
  data_ = nullptr;
}

const ArDesc* row::matrix() const {
  if (fnr_) return FileMatrix(fnr_);
  return bln_ ? BlockMatrix(bln_) : nullptr;
}

int row::length() const {
  if (fnr_) return MatRowSiz(fnr_, 1);
  return bln_ ? bln_->length : 0;
}

void row::clear() {
  if (fnr_) ClearMatRow(fnr_, data_, nullptr);
  else ClearBlockRow(bln_, data_);
}

void row::clear(short stp) { ClearRow(data_, fnr_, bln_, stp); }

int row::field_offset(const char* name) const {
  int res = -1;
  if (fnr_) {
    res = RowFieldOffset(fnr_, name);
  } else {
    const int n = BlockRowFieldNumber(bln_, name);
    res = n < 0 ? -1 : RowFields(BlockMatrix(bln_))[n].fo;
  }
  RECORD_ASSERT(res >= 0);
  return res;
}

void* row::get_fldp(const char* name) { return static_cast<char*>(data_) + field_offset(name); }

int row::field_number(const char* name) const {
  const int res = fnr_ ? RecordRowFieldNumber(fnr_, name) : BlockRowFieldNumber(bln_, name);
  RECORD_ASSERT(res >= 0);
  return res;
}

void row::set_string(const char* name, const hstring& text) {
  if (fnr_) F4RowSetStr(fnr_, data_, name, text);
  else B4RowSetStr(bln_, data_, B4RowFieldNumber(bln_, name), text);
}

void row::set_pstring(const char* name, const unsigned char* text) { set_string(name, FromP(text)); }
void row::set_cstring(const char* name, const char* text) { set_string(name, FromC(text)); }

void row::get_string(const char* name, hstring& out) const {
  out.copyc("");
  if (fnr_) F4RowGetStr(fnr_, data_, name, out);
  else B4RowGetStr(bln_, data_, B4RowFieldNumber(bln_, name), out);
}

void row::get_pstring(const char* name, unsigned char* out, int size) const {
  hstring h;
  get_string(name, h);
  ToP(h, out, size);
}

void row::get_cstring(const char* name, char* out) const {
  hstring h;
  get_string(name, h);
  h.tocstr(out, 255);
}

void row::set_value(const char* name, const void* value) {
  if (fnr_) F4RowSet(fnr_, data_, name, value);
  else B4RowSet(bln_, data_, B4RowFieldNumber(bln_, name), value);
}

void row::get_value(const char* name, void* out) const {
  if (fnr_) F4RowGet(fnr_, data_, name, out);
  else B4RowGet(bln_, data_, B4RowFieldNumber(bln_, name), out);
}

void row::set_integer(const char* name, int16_t value) { set_value(name, &value); }
void row::set_long(const char* name, int32_t value) { set_value(name, &value); }
void row::set_seqnr(const char* name, uint64_t value) { set_value(name, &value); }
void row::set_val(const char* name, const m4val& value) { set_value(name, &value); }
void row::set_date(const char* name, const m4date& value) { set_value(name, &value); }
void row::set_time(const char* name, const M4TimeRec& value) { set_value(name, &value); }

// A name the row's type lacks reads nothing: the getters then give 0 (or
// a zero value).
int16_t row::get_integer(const char* name) const {
  int16_t v = 0;
  get_value(name, &v);
  return v;
}

int32_t row::get_long(const char* name) const {
  int32_t v = 0;
  get_value(name, &v);
  return v;
}

uint64_t row::get_sequence(const char* name) const {
  uint64_t v = 0;
  get_value(name, &v);
  return v;
}

void row::get_val(const char* name, m4val& out) const { get_value(name, &out); }
void row::get_date(const char* name, m4date& out) const { get_value(name, &out); }

void row::get_as_string(int n, hstring& out) const {
  out.copyc("");
  const ArDesc* a = matrix();
  if (!a || n < 0 || n >= a->rowFieldCount) return;
  const RowFieldDesc& f = RowFields(a)[n];
  unsigned char text[256];
  M4DToStr(static_cast<char*>(data_) + f.fo, M4Type(f.type), short(f.length), text, 0);
  out.copyp(reinterpret_cast<const char*>(text));
}

void row::set_uuid(const char* name, const m4_uuid_t* value) { std::memmove(get_fldp(name), value, 20); }

void row::get_uuid(const char* name, m4_uuid_t* out) const {
  std::memmove(out, static_cast<char*>(data_) + field_offset(name), 20);
}

// ---------------------------------------------------------------------------
// block

block::block(BlockDesc* desc, bool load) : bln_(desc) {
  if (load) {
    shared_ = BlockLoad(desc);
  } else {
    EmptyBlock(desc, &own_);
    hasOwn_ = true;
  }
}

block::block(const char* name, bool load) : block(NameToBlock(name), load) {}

block::block(BlockDesc* desc, void* data, M4Handle handle) : bln_(desc), own_(handle), hasOwn_(true) {
  (void)data;  // a single block's data is its handle's bytes
}

block::block(const block& other) : bln_(other.bln_) {
  EmptyBlock(bln_, &own_);
  hasOwn_ = true;
  copy(other);
}

block::block(block&& other) noexcept
    : bln_(other.bln_), own_(other.own_), hasOwn_(other.hasOwn_), shared_(other.shared_) {
  other.own_ = nullptr;
  other.hasOwn_ = false;
  other.shared_ = nullptr;
}

block& block::operator=(const block& other) {
  if (this == &other) return *this;
  block copy(other);
  *this = std::move(copy);
  return *this;
}

block& block::operator=(block&& other) noexcept {
  if (this == &other) return *this;
  release();
  bln_ = other.bln_;
  own_ = other.own_;
  hasOwn_ = other.hasOwn_;
  shared_ = other.shared_;
  other.own_ = nullptr;
  other.hasOwn_ = false;
  other.shared_ = nullptr;
  return *this;
}

block::~block() { release(); }

void block::release() {
  if (shared_) BlockUnload(bln_);
  shared_ = nullptr;
  if (hasOwn_) DisposeBlock(bln_, &own_);
  hasOwn_ = false;
}

void block::load(bool) {
  release();
  shared_ = BlockLoad(bln_);
}

const void* block::readable() const {
  if (shared_) return shared_;
  if (!bln_) return nullptr;
  return bln_->kind == 1 ? static_cast<const void*>(own_) : static_cast<const void*>(&own_);
}

void* block::writable() {
  make_updatable();
  if (!bln_) return nullptr;
  return bln_->kind == 1 ? static_cast<void*>(own_) : static_cast<void*>(&own_);
}

void block::make_updatable() {
  if (!shared_) return;
  void* from = shared_;
  shared_ = nullptr;
  EmptyBlock(bln_, &own_);
  hasOwn_ = true;
  if (bln_->kind == 1) {
    CopySBlock(bln_, from, own_);
  } else {
    const M4Handle rows = *static_cast<M4Handle*>(from);
    CopyHBlock(bln_, rows, HandleSize(rows), &own_);
  }
  BlockUnload(bln_);
}

void block::copy(const block& other) {
  if (bln_ != other.bln_) M4Fatal("trying to copy block with wrong bln", nullptr, M4NoType);
  if (this == &other) return;
  make_updatable();
  const void* from = other.readable();
  if (!bln_ || !from) return;
  if (bln_->kind == 1) {
    CopySBlock(bln_, from, own_);
  } else {
    const M4Handle rows = *static_cast<const M4Handle*>(from);
    CopyHBlock(bln_, rows, HandleSize(rows), &own_);
  }
}

void block::get_val(const char* name, m4val& out) const { B4GetVal(bln_, readable(), name, &out); }
void block::get_string(const char* name, hstring& out) const { B4GetStr(bln_, readable(), name, out); }
int16_t block::get_int(const char* name) const { return B4GetInt(bln_, readable(), name); }
int32_t block::get_long(const char* name) const { return B4GetLong(bln_, readable(), name); }
uint64_t block::get_seqnr(const char* name) const { return B4GetUInt64(bln_, readable(), name); }

void block::get_date(const char* name, m4date& out) const { B4Get(bln_, readable(), B4FieldNumber(bln_, name), &out); }

void block::get_pstring(const char* name, unsigned char* out) const {
  hstring h;
  get_string(name, h);
  h.topstr(reinterpret_cast<char*>(out), 255);
}

void block::get_cstring(const char* name, char* out) const {
  hstring h;
  get_string(name, h);
  h.tocstr(out, 255);
}

const hstring& block::get_string_ref(const char* name) const {
  const FieldDesc* f = BFieldDescC(bln_, name);
  RECORD_ASSERT(f != nullptr);
  return *reinterpret_cast<const hstring*>(static_cast<const char*>(readable()) + f->fo);
}

m4date* block::get_date_ref(const char* name) {
  const FieldDesc* f = BFieldDescC(bln_, name);
  RECORD_ASSERT(f != nullptr);
  if (shared_ || !own_ || bln_->kind != 1) return nullptr;
  return reinterpret_cast<m4date*>(reinterpret_cast<char*>(own_) + f->fo);
}

void block::set_field(const char* name, const void* value, int want) {
  const int n = B4FieldNumber(bln_, name);
  if (BaseType(BlockFields(bln_)[n].type) != want) {
    const int32_t type = BlockFields(bln_)[n].type;
    M4Fatal("Bad field type in B4Set", &type, M4Long);
  }
  B4Set(bln_, writable(), n, value);
}

void block::set_long(const char* name, int32_t value) { set_field(name, &value, M4Long); }
void block::set_int(const char* name, int16_t value) { set_field(name, &value, M4Int); }
void block::set_seqnr(const char* name, uint64_t value) { set_field(name, &value, M4ULong64); }
void block::set_date(const char* name, const m4date& value) { set_field(name, &value, M4Date); }

void block::set_pstring(const char* name, const unsigned char* text) { B4SetStr(bln_, writable(), name, FromP(text)); }

void block::set_cstring(const char* name, const char* text) { B4SetStr(bln_, writable(), name, FromC(text)); }

void block::set_string(const char* name, const hstring& text) {
  hstring cut;
  text.left(255, cut);
  B4SetStr(bln_, writable(), name, cut);
}

int block::count_rows() const {
  const void* r = readable();
  return r && bln_->kind != 1 ? BlockRowCnt(bln_, *static_cast<const M4Handle*>(r)) : 0;
}

void block::get_row(int n, row& out) const {
  RECORD_ASSERT(this->bln_ == out.get_bln());
  const void* r = readable();
  if (r && bln_->kind != 1) BlockRowGet(bln_, *static_cast<const M4Handle*>(r), n, out.get_dpr());
}

void block::put_row(int n, const row& in) {
  RECORD_ASSERT(this->bln_ == in.get_bln());
  if (bln_->kind == 1) return;
  BlockRowPut(bln_, static_cast<M4Handle*>(writable()), n, in.get_dpr());
}

void block::add_row(const row& in) { put_row(count_rows(), in); }

void DumpRecord(const char* reason, const record& rec) {
  if (rec.get_fnr()) DumpRecord(reason, rec.get_fnr(), rec.get_const_dpr());
}
