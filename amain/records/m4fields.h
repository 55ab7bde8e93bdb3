// Field access by name and by number in record, block and row images
// (m4image.h). The families: F4 register records, B4 single blocks, F4Row
// matrix rows, B4Row block rows; F3, B3, F3Row and B3Row read and write
// the same fields as text (m4convert.h).
//
// Names are compared byte for byte with the descriptor's field names; the
// first match wins. A field number is the index in the descriptor's field
// list (rows: all row types together). In a row of a matrix with two or
// more row types, look-ups by name see only the fields of the row's own
// type ("stp"); look-ups by number see every field.
//
// Register and block fields by name treat an unknown name as a programming
// error: the program stops through M4Fatal with a fixed text. Row access
// by name does nothing for an unknown name. The typed accessors (F4GetLong
// and kin) check that the field's base type is the accessor's, and the
// number forms check the number: a mismatch is a programming error that
// stops with "Bad field type in F4Get" / "...F4Set" or "Field number out
// of range in ...". The generic setters (F4RowSet, B4Set, B4RowSet) refuse
// string fields the same way: string fields are set through the string
// setters, which store the whole text, never by raw value.
#pragma once

#include <cstdint>

#include "defs/d8dict.h"
#include "defs/d8lookup.h"  // FieldOffset
#include "records/m4image.h"

struct m4recordsenv;

class hstring;
struct m4val;
struct m4date;
struct M4TimeRec;
struct m4_uuid_t;

// ---- Descriptor look-ups ----

FieldDesc* FieldFdesc(const FileDesc2* desc, const hstring& name);
FieldDesc* FieldFdescC(const FileDesc2* desc, const char* name);
FieldDesc* BFieldDescC(const BlockDesc* block, const char* name);
// Offset of the named field; fatal "Fieldname not found F4GetOff".
int F4GetOff(const FileDesc2* desc, const char* name);
// Address of the named field; null when none.
void* FnrFieldAdr(const FileDesc2* desc, void* image, const char* name);
// Address of the named field; fatal "Fieldname not found F4Ptr".
void* F4Ptr(const FileDesc2* desc, void* image, const char* name);
// The name of the field at the offset; fatal "Fieldname not found
// F4GetFieldName".
void F4GetFieldName(const FileDesc2* desc, int fo, hstring& out);
// The number of the field at the offset; -1 when none.
int FnFromFo(const FileDesc2* desc, int fo);
int FnFromBlFo(const BlockDesc* block, int fo);
// Addresses of field or row field number n; fatal "Field number out of
// range in F4GetFP" (B4GetFP, F4GetRowFP, B4GetRowFP) for a bad number.
void* F4GetFP(const FileDesc2* desc, int n, void* image);
void* B4GetFP(const BlockDesc* block, int n, void* image);
void* F4GetRowFP(const FileDesc2* desc, int n, void* row);
void* B4GetRowFP(const BlockDesc* block, int n, void* row);
// Offset of the register's matrix field; -1 none.
int FileMatHfOff(const FileDesc2* desc);
// Offset of the named M4Blob or M4Pict field (register fields when desc is
// given, else the block's); -1 otherwise.
int BlobHfOff(const FileDesc2* desc, const BlockDesc* block, const char* name);
int RowBlobHfOff(const FileDesc2* desc, const BlockDesc* block, const char* name);
// Offset of the first matrix row field of that name, any row type; -1.
int RowFieldOffset(const FileDesc2* desc, const char* name);
// The row field of that name in the row's own row type; null.
RowFieldDesc* ArFieldFdescC(const FileDesc2* desc, const void* row, const char* name);
RowFieldDesc* ArFldFDescC(const char* name, int rowType, const ArDesc* matrix);
// Row field number n; fatal "Field number out of range in F4RowFieldDesc".
RowFieldDesc* F4RowFieldDesc(const FileDesc2* desc, int n);
// Number of the block row field of that name; fatal "Field name not found
// in B4RowFieldNumber".
int B4RowFieldNumber(const BlockDesc* block, const char* name);
// The register's main key; null without one.
KeyDesc* MainKeyKdp(const FileDesc2* desc);

// ---- Names ----

void GetFideViewName(const FileDesc2* desc, unsigned char* out);
void GetViewName(const FileDesc2* desc, unsigned char* out);
const char* GetView2Name(const FileDesc2* desc);
const char* GetBlock2Name(const BlockDesc* block);
// The export tag (the name when empty), "History" appended while the
// thread exports record history.
void RegisterGetTag(m4recordsenv* env, const FileDesc2* desc, unsigned char* out);

// ---- Strings in images ----

// A string field in a record image: an hstring in place (its length, and
// a pointer to exactly that many bytes).
using dbstring = hstring;

void GetDBStr(const dbstring* field, hstring& out);
void SetDBStr(dbstring* field, const hstring& text);

// ---- Register fields ----

void F4SetStr(const FileDesc2* desc, void* image, const char* name, const hstring& text);
void F4SetStr(const FileDesc2* desc, void* image, int n, const hstring& text);
void F4SetBlankStr(const FileDesc2* desc, void* image, const char* name);
void F4GetStr(const FileDesc2* desc, const void* image, const char* name, hstring& out);
dbstring* F4GetStrRef(const FileDesc2* desc, void* image, const char* name);
void F4SetInt(const FileDesc2* desc, void* image, const char* name, int16_t value);
void F4SetLong(const FileDesc2* desc, void* image, const char* name, int32_t value);
void F4SetLong(const FileDesc2* desc, void* image, int n, int32_t value);
void F4SetUInt64(const FileDesc2* desc, void* image, const char* name, uint64_t value);
void F4SetVal(const FileDesc2* desc, void* image, const char* name, const m4val* value);
void F4SetVal(const FileDesc2* desc, void* image, int n, const m4val* value);
void F4SetTime(const FileDesc2* desc, void* image, const char* name, const M4TimeRec* value);
void F4SetDate(const FileDesc2* desc, void* image, const char* name, const m4date* value);
void F4SetBool(const FileDesc2* desc, void* image, int n, unsigned char value);
void F4SetUUID(const FileDesc2* desc, void* image, int n, const m4_uuid_t* value);
int16_t F4GetInt(const FileDesc2* desc, const void* image, const char* name);
int32_t F4GetLong(const FileDesc2* desc, const void* image, const char* name);
int32_t F4GetLong(const FileDesc2* desc, const void* image, int n);
uint64_t F4GetUInt64(const FileDesc2* desc, const void* image, const char* name);
uint64_t F4GetSeqnr(const FileDesc2* desc, const void* image, const char* name);
void F4GetVal(const FileDesc2* desc, const void* image, const char* name, m4val* out);
void F4GetVal(const FileDesc2* desc, const void* image, int n, m4val* out);
void F4GetTime(const FileDesc2* desc, const void* image, const char* name, M4TimeRec* out);
void F4GetDate(const FileDesc2* desc, const void* image, const char* name, m4date* out);
void F4GetUUID(const FileDesc2* desc, const void* image, const char* name, m4_uuid_t* out);
void F4GetUUID(const FileDesc2* desc, const void* image, int n, m4_uuid_t* out);

// Packed-matrix fields: the setter stores a duplicate of the handle (taken
// before the old one is freed, so a field may be set to its own handle);
// the getter returns the field's own handle (the marker reads as null).
void F4SetPackedMatrix(const FileDesc2* desc, void* image, const hstring& name, M4Handle handle);
M4Handle F4GetPackedMatrix(const FileDesc2* desc, const void* image, const hstring& name);
void F4RowSetPackedMatrix(const FileDesc2* desc, void* row, const hstring& name, M4Handle handle);
M4Handle F4RowGetPackedMatrix(const FileDesc2* desc, const void* row, const hstring& name);

// ---- Register fields as text ----

// Parses the text into field n; fatal "Field number out of range in
// F3Set".
void F3Set(const FileDesc2* desc, void* image, int n, const hstring& text);
void F3Set(const FileDesc2* desc, void* image, const hstring& name, const hstring& text);
// The display text of field n (at most 255 bytes); fatal "Field number out
// of range in F3Get".
void F3Get(const FileDesc2* desc, const void* image, int n, unsigned char* out, unsigned char unused);
// By name: an unknown name logs "F3Get fieldname not found", then stops
// with "Fieldname not found F3Get" when fatal is set, else out is empty.
void F3Get(const FileDesc2* desc, const void* image, const char* name, unsigned char* out, unsigned char fatal);
// The report generator's text of a field by name: as the display text,
// a mark field as its number. An unknown name stops with "Fieldname not
// found F3Get" when fatal is set, else leaves out as it was (not logged).
void F3Get_RepGen(const FileDesc2* desc, const void* image, const char* name, hstring& out, unsigned char fatal);
// The whole text into an hstring; a bad number logs "F3Get field not
// found", then stops when fatal is set, else out is empty.
void F3Get(const FileDesc2* desc, const void* image, int n, hstring& out, unsigned char fatal);

// ---- Single-block fields ----

int32_t B4GetLong(const BlockDesc* block, const void* data, const char* name);
uint64_t B4GetUInt64(const BlockDesc* block, const void* data, const char* name);
int16_t B4GetInt(const BlockDesc* block, const void* data, const char* name);
void B4GetVal(const BlockDesc* block, const void* data, const char* name, m4val* out);
void B4Get(const BlockDesc* block, const void* data, int n, void* out);
void B4Set(const BlockDesc* block, void* data, int n, const void* value);
void B4SetLong(const BlockDesc* block, void* data, const char* name, const int32_t& value);
void B4SetUInt64(const BlockDesc* block, void* data, const char* name, const uint64_t& value);
void B4GetStr(const BlockDesc* block, const void* data, const char* name, hstring& out);
void B4GetStrC(const BlockDesc* block, const void* data, const char* name, char* out, int size);
void B4SetStr(const BlockDesc* block, void* data, const char* name, const hstring& text);
void B4SetBlankStr(const BlockDesc* block, void* data, const char* name);
void B3Get(const BlockDesc* block, const void* data, int n, unsigned char* out);
void B3Set(const BlockDesc* block, void* data, int n, const unsigned char* text);

// ---- Row fields ----

void F4RowGet(const FileDesc2* desc, const void* row, const char* name, void* out);
void F4RowSet(const FileDesc2* desc, void* row, const char* name, const void* value);
void F4RowGet(const FileDesc2* desc, const void* row, int n, void* out);
void F4RowSet(const FileDesc2* desc, void* row, int n, const void* value);
void F4RowGetStr(const FileDesc2* desc, const void* row, const char* name, hstring& out);
void F4RowSetStr(const FileDesc2* desc, void* row, const char* name, const hstring& text);
void B4RowGet(const BlockDesc* block, const void* row, const char* name, void* out);
void B4RowGetStr(const BlockDesc* block, const void* row, const char* name, hstring& out);
void B4RowSetStr(const BlockDesc* block, void* row, const char* name, const hstring& text);
void B4RowGet(const BlockDesc* block, const void* row, int n, void* out);
void B4RowSet(const BlockDesc* block, void* row, int n, const void* value);
void B4RowGetStr(const BlockDesc* block, const void* row, int n, hstring& out);
void B4RowSetStr(const BlockDesc* block, void* row, int n, const hstring& text);
void F3RowGet(const FileDesc2* desc, const void* row, const char* name, unsigned char* out);
void F3RowGet(const FileDesc2* desc, const void* row, int n, unsigned char* out);
void F3RowSet(const FileDesc2* desc, void* row, int n, const unsigned char* text);
void B3RowGet(const BlockDesc* block, const void* row, const char* name, unsigned char* out);
void B3RowGet(const BlockDesc* block, const void* row, int n, unsigned char* out);
