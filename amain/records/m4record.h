// The record, row and block classes: a descriptor paired with an image
// (m4image.h) that the object owns, with typed access to fields by name
// (m4fields.h does the work).
//
// Ownership: a record owns its image exactly when its owned buffer is set;
// abandon() and set_blob_no_dup() hand ownership over, the wrapping
// constructor adopts only the handle it is given. Copying a record, row or
// block copies the image deeply (every string, row and handle); moving
// transfers it and leaves the source empty. So no two objects ever free
// one image. A record never wraps a CopyPostIgnoreHandles image (its
// handles belong to another image).
//
// A block is either sharing (it reads the thread's cached copy, BlockLoad)
// or own (it reads and writes its own data). Every write first makes a
// sharing block updatable (own copy), so the cached copy is never written.
//
// Objects belong to the thread that made them.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"
#include "engine/d4byteturn.h"
#include "records/m4image.h"

class hstring;
struct VarPool;
struct m4val;
struct m4date;
struct M4TimeRec;
struct m4_uuid_t;
class row;

class record {
 public:
  record();
  explicit record(FileDesc2* desc);
  explicit record(const char* name);
  explicit record(const hstring& name);
  // Wraps an existing image; the record owns handle (null: frees nothing).
  record(FileDesc2* desc, void* data, M4Handle handle);
  record(const record& other);
  record(record&& other) noexcept;
  record& operator=(const record& other);
  record& operator=(record&& other) noexcept;
  ~record();

  void clear();
  // Forgets descriptor and image without freeing them.
  void abandon();
  FileDesc2* get_fnr() const { return fnr_; }
  void* get_dpr() const { return data_; }
  const void* get_const_dpr() const { return data_; }
  int32_t* loop_position() { return &loopPos_; }
  // Deep copy of other (a record without descriptor first takes other's);
  // records of other registers stop with "trying to copy record with wrong
  // fnr".
  void copy(const record& other);
  void copy(const void* image);
  void byte_turn(kTurnDirection direction);

  void set_string(const char* name, const hstring& text);
  void set_pstring(const char* name, const unsigned char* text);
  void set_cstring(const char* name, const char* text);
  void get_string(const char* name, hstring& out) const;
  void get_pstring(const char* name, unsigned char* out, int size) const;
  void get_cstring(const char* name, char* out) const;
  hstring& get_string_ref(const char* name);
  void* get_fldp(const char* name);
  int field_offset(const char* name) const;
  void set_long(const char* name, int32_t value);
  void set_long(int n, int32_t value);
  int32_t get_long(const char* name) const;
  int32_t get_long(int n) const;
  void set_integer(const char* name, int16_t value);
  int16_t get_integer(const char* name) const;
  void set_seqnr(const char* name, uint64_t value);
  uint64_t get_seqnr(const char* name) const;
  uint64_t get_sequence(const char* name) const;
  void set_date(const char* name, const m4date& value);
  void get_date(const char* name, m4date& out) const;
  void set_time(const char* name, const M4TimeRec& value);
  void get_time(const char* name, M4TimeRec& out) const;
  void set_val(const char* name, const m4val& value);
  void get_val(const char* name, m4val& out) const;
  void set_uuid(const char* name, const m4_uuid_t* value);
  void get_uuid(const char* name, m4_uuid_t* out) const;
  int field_number(const char* name) const;
  int row_field_number(const char* name) const;
  // Display text of a field, at most 255 bytes.
  void get_as_string(int n, hstring& out) const;
  void get_as_string(const char* name, hstring& out) const;
  // The record identifier string (links/l4recid.h) in the company.
  void get_recid(int company, hstring& out) const;

  // Stores a duplicate of handle (taken before the old one is freed).
  M4Handle set_blob(const char* name, M4Handle handle);
  // Stores handle itself: the record takes it over.
  void set_blob_no_dup(const char* name, M4Handle handle);
  // A duplicate of the field's handle, owned by the caller.
  M4Handle get_blob(const char* name) const;
  void set_textfield(const char* name, const hstring& text);
  void get_textfield(const char* name, hstring& out) const;
  // A variable pool in a blob field, in its wire form (an empty pool
  // leaves the field empty). get_varpool gives a new pool, empty for an
  // empty field, owned by the caller; null when the field's bytes are not
  // a whole pool.
  void set_varpool(const char* name, const VarPool* pool);
  VarPool* get_varpool(const char* name) const;
  // The main key as the text of a record link: each segment's value as
  // text, URL-encoded, joined by "/"; and back from that text into the
  // main key's fields. Segments without a field of their own are passed
  // over both ways.
  void get_rlink_in_text(hstring& out) const;
  void set_text_rlink_fields(const hstring& text);

  int count_rows() const;
  void get_row(int n, row& out) const;
  void put_row(int n, const row& in);
  void add_row(const row& in);
  void delete_row(int n);
  void delete_all_rows();

 private:
  void* handle_slot(const char* name) const;
  FileDesc2* fnr_ = nullptr;
  M4Handle owned_ = nullptr;
  void* data_ = nullptr;
  int32_t loopPos_ = -1;
};

class row {
 public:
  explicit row(FileDesc2* desc);
  explicit row(BlockDesc* block);
  explicit row(const char* name);
  row(const row& other);
  row(row&& other) noexcept;
  row& operator=(const row& other);
  row& operator=(row&& other) noexcept;
  ~row();

  FileDesc2* get_fnr() const { return fnr_; }
  BlockDesc* get_bln() const { return bln_; }
  void* get_dpr() const { return data_; }
  // Frees the row's strings and packed matrices; fixed fields stay.
  void clear();
  // Frees and blanks the row for row type stp.
  void clear(short stp);
  int field_offset(const char* name) const;
  void* get_fldp(const char* name);
  int field_number(const char* name) const;
  void set_string(const char* name, const hstring& text);
  void set_pstring(const char* name, const unsigned char* text);
  void set_cstring(const char* name, const char* text);
  void get_string(const char* name, hstring& out) const;
  void get_pstring(const char* name, unsigned char* out, int size) const;
  void get_cstring(const char* name, char* out) const;
  void set_integer(const char* name, int16_t value);
  int16_t get_integer(const char* name) const;
  void set_long(const char* name, int32_t value);
  int32_t get_long(const char* name) const;
  void set_seqnr(const char* name, uint64_t value);
  uint64_t get_sequence(const char* name) const;
  void set_val(const char* name, const m4val& value);
  void get_val(const char* name, m4val& out) const;
  void set_date(const char* name, const m4date& value);
  void get_date(const char* name, m4date& out) const;
  void set_time(const char* name, const M4TimeRec& value);
  void get_as_string(int n, hstring& out) const;
  void set_uuid(const char* name, const m4_uuid_t* value);
  void get_uuid(const char* name, m4_uuid_t* out) const;

 private:
  const ArDesc* matrix() const;
  int length() const;
  void release();
  void set_value(const char* name, const void* value);
  void get_value(const char* name, void* out) const;
  FileDesc2* fnr_ = nullptr;
  BlockDesc* bln_ = nullptr;
  M4Handle owned_ = nullptr;
  void* data_ = nullptr;
};

class block {
 public:
  block(BlockDesc* desc, bool load);
  block(const char* name, bool load);
  // Own state over the data; the block owns handle.
  block(BlockDesc* desc, void* data, M4Handle handle);
  block(const block& other);
  block(block&& other) noexcept;
  block& operator=(const block& other);
  block& operator=(block&& other) noexcept;
  ~block();

  BlockDesc* get_bln() const { return bln_; }
  bool is_sharing() const { return shared_ != nullptr; }
  // Drops the own data and shares the thread's cached copy again.
  void load(bool flag);
  // Sharing: takes a deep copy of the cached copy as own data.
  void make_updatable();
  // The data as they stand (a single block's image, or the address of a
  // row block's rows handle, null for none), and the same as own data for
  // changing (make_updatable first).
  const void* data() const { return readable(); }
  void* updatable_data() { return writable(); }
  // Deep copy of other's readable data; another block stops with "trying
  // to copy block with wrong bln".
  void copy(const block& other);

  void get_val(const char* name, m4val& out) const;
  void get_string(const char* name, hstring& out) const;
  int16_t get_int(const char* name) const;
  int32_t get_long(const char* name) const;
  uint64_t get_seqnr(const char* name) const;
  void get_date(const char* name, m4date& out) const;
  void get_pstring(const char* name, unsigned char* out) const;
  void get_cstring(const char* name, char* out) const;
  const hstring& get_string_ref(const char* name) const;
  // The date field in the own data of a single block, changed in place;
  // null while the block shares the cached copy (it has no image of its
  // own). An unknown name stops with "fdp!=NIL".
  m4date* get_date_ref(const char* name);
  void set_long(const char* name, int32_t value);
  void set_int(const char* name, int16_t value);
  void set_seqnr(const char* name, uint64_t value);
  void set_date(const char* name, const m4date& value);
  void set_pstring(const char* name, const unsigned char* text);
  void set_cstring(const char* name, const char* text);
  // The text cut to 255 bytes.
  void set_string(const char* name, const hstring& text);

  int count_rows() const;
  void get_row(int n, row& out) const;
  void put_row(int n, const row& in);
  void add_row(const row& in);

 private:
  // Single block: the image; row block: the address of the rows handle.
  const void* readable() const;
  void* writable();
  void release();
  void set_field(const char* name, const void* value, int want);
  BlockDesc* bln_ = nullptr;
  M4Handle own_ = nullptr;
  bool hasOwn_ = false;
  void* shared_ = nullptr;
};

// Writes the record field by field to the log (nothing without a register).
void DumpRecord(const char* reason, const record& rec);
