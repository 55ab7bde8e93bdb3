// Records, matrix rows, record arrays and settings blocks on the wire: the
// message codec's readers and writers of images hand over to these
// (InstallRecordCodec).
//
//   record          sized block of the packed record (ROSendPost,
//                   wire/c4writers.cpp); 00 00 00 00 for none
//   record as text  handle of the record's text-backup line; FF FF FF FF
//                   when there is none
//   matrix row      handle of the rows in matrix form (engine/d4pack.h);
//                   FF FF FF FF when there is no row or no descriptor
//   record array    string: the register's name, then one record per
//                   element, then 00 00 00 00; empty: the empty name alone
//   settings block  sized block of the packed block (engine/d4blockpack.h;
//                   ROSendBln, records/m4blocks.cpp); 00 00 00 00 for none
#include "wire/c4records.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/hcontainers.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4companies.h"
#include "engine/d4types.h"
#include "engine/d4blockpack.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "engine/d4byteturn.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "wire/c4hooks.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void LogNamed(const char* text, const char* name) {
  hstring line;
  line.copyc(text);
  line.cat_data(name, int(std::strlen(name)));
  LogText(line, kVerbSilent, nullptr);
}

// Frees every row of a rows buffer in host order and the buffer.
void FreeHostRows(ArDesc* matrix, void* rows) {
  if (!rows) return;
  const int32_t size = m4blocksize(rows);
  if (matrix->rowLength > 0)
    for (int32_t at = 0; at + matrix->rowLength <= size; at += matrix->rowLength)
      DisposeRowBuffers(matrix, static_cast<char*>(rows) + at);
  m4free(rows);
}

ArDesc* RowMatrix(FileDesc2* reg, BlockDesc* block) {
  if (block) return BlockMatrix(block);
  return reg ? FileMatrix(reg) : nullptr;
}

// Skips a sized item at pos: its length is checked against the bytes left.
bool SkipSized(mem_reader& r, int32_t n, const char* what) {
  if (n <= 0) return true;
  if (n > r.length - r.pos) {
    r.damage(what);
    r.pos = r.length;
    return false;
  }
  r.pos += n;
  if (r.pos & 1) r.pos++;
  if (r.pos > r.length) r.past_end = 1;
  return true;
}

// The sized block of a packed settings block: n, and the bytes at *at
// (null for n < 1, nothing more read). False (reader failed, logged) when
// n passes the end of the message.
bool BlockBytes(mem_reader& r, int32_t* n, const unsigned char** at, const char* what) {
  *n = r.get_long();
  *at = nullptr;
  if (*n < 1) return true;
  if (*n > r.length - r.pos) {
    r.damage(what);
    r.pos = r.length;
    return false;
  }
  *at = r.data + r.pos;
  r.pos += *n;
  if (r.pos & 1) r.pos++;
  if (r.pos > r.length) r.past_end = 1;
  return true;
}

// A single block's image back to blanks: its texts freed, the bytes
// zeroed, the long fields blank.
void ClearSingleImage(const BlockDesc* block, void* image) {
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; ++i) {
    if (BaseType(fields[i].type) != M4Str) continue;
    hstring* text = reinterpret_cast<hstring*>(static_cast<char*>(image) + fields[i].fo);
    text->~hstring();
    new (text) hstring();
  }
  std::memset(image, 0, size_t(block->length));
  BlockClear(block, image);
}

// A packed block that did not unpack: lenient readers only refuse (the
// bytes were skipped by their length, the stream is in step).
void BlockRefused(mem_reader& r, const BlockDesc* block, const char* where, bool lenient) {
  std::string text = std::string(where) + ": the block " + (block ? block->cname : "") +
                     " does not unpack: " + D4UnpackWhy();
  if (lenient) LogCText(text.c_str(), kVerbSilent, nullptr);
  else r.damage(text.c_str());
}

bool IsSingleBlock(const BlockDesc* block) { return block && block->kind == 1 && block->length > 0; }
bool IsRowBlock(const BlockDesc* block) { return block && block->kind == 0 && BlockMatrix(block); }

}  // namespace

// ---- Writers ----

namespace {
std::atomic<RecordTextExporter> g_textExporter{nullptr};
}  // namespace

RecordTextExporter SetRecordTextExporter(RecordTextExporter exporter) { return g_textExporter.exchange(exporter); }

namespace {
std::atomic<RecordTextImporter> g_textImporter{nullptr};
}  // namespace

RecordTextImporter SetRecordTextImporter(RecordTextImporter importer) { return g_textImporter.exchange(importer); }

void ROVISendPost(m4area* area, const record& rec) {
  FileDesc2* reg = rec.get_fnr();
  std::vector<uint8_t> text;
  bool made = false;
  RecordTextExporter exporter = g_textExporter.load();
  if (reg && rec.get_const_dpr() && exporter) {
    const uint8_t* image = static_cast<const uint8_t*>(rec.get_const_dpr());
    made = exporter(std::vector<uint8_t>(image, image + reg->recLength), reg->cname, &text);
  }
  if (!made || text.empty()) {
    LogNamed("ROVISendPost: no text form for a record of ", reg ? reg->cname : "");
    ROSendSzBlock(area, nullptr, -1);
    return;
  }
  ROSendSzBlock(area, text.data(), int32_t(text.size()));
}

namespace {

void SendRow(m4area* area, FileDesc2* reg, BlockDesc* block, void* rowImage, int32_t size) {
  ArDesc* matrix = RowMatrix(reg, block);
  if ((!reg && !block) || !rowImage || size <= 0 || !matrix) {
    // Readers expect a handle here: send none so the stream stays in step.
    ROSendSzBlock(area, nullptr, -1);
    return;
  }
  ByteTurnRow(reg, block, rowImage, size, kTurnToStored);
  std::string packed;
  const bool ok = AddMatrix(matrix, rowImage, size, packed);
  ByteTurnRow(reg, block, rowImage, size, kTurnToHost);
  if (!ok) {
    ROSendSzBlock(area, nullptr, -1);
    return;
  }
  ROSendSzBlock(area, packed.data(), int32_t(packed.size()));
}

}  // namespace

void ROSendRecordArray(m4area* area, const harray2<record>& array) {
  if (array.count() == 0) {
    ROSendCStr(area, "");
    return;
  }
  FileDesc2* reg = array.at(0).get_fnr();
  ROSendCStr(area, reg ? reg->cname : "");
  for (int i = 0; i < array.count(); i++) {
    const record& element = array.at(i);
    ROSendPost(area, element.get_fnr(), const_cast<void*>(element.get_const_dpr()));
  }
  ROSendLong(area, 0);
}

// ---- Readers ----

namespace {

bool GetPost(mem_reader& r, FileDesc2* reg, void* image, unsigned char lenient) {
  (void)lenient;  // outside bytes: the unpacker always refuses, never stops
  const int32_t n = r.get_long();
  if (image) DisposePostHandle(reg, image);
  if (n == 0 || n == -1) {
    if (image) RecordClear(reg, image);
    return true;
  }
  if (n < 0 || n > r.length - r.pos) {
    r.damage("mem_reader::get_post: record longer than the message");
    if (r.pos < r.length) r.pos = r.length;
    if (image) RecordClear(reg, image);
    return false;
  }
  bool ok = true;
  if (image) {
    ok = D4RecordUnpack(reg, image, r.data + r.pos, n, true);
    if (ok) {
      Do_ByteTurnPost(reg, image, kTurnToHost);
    } else {
      std::string text = "mem_reader::get_post: record does not unpack: " + D4UnpackWhy();
      r.damage(text.c_str());
      D4ClearImage(reg, image);
      RecordClear(reg, image);
    }
  }
  r.pos += n;
  if (r.pos & 1) {
    if (r.pos >= r.length) r.past_end = 1;
    r.pos++;
  }
  return ok;
}

}  // namespace

bool mem_reader::get_vipost(FileDesc2* reg, void* image, unsigned char) {
  const int32_t n = get_long();
  if (image) DisposePostHandle(reg, image);
  if (n == 0 || n == -1) {
    if (image) RecordClear(reg, image);
    return true;
  }
  if (n < 0) {
    damage("mem_reader::get_vipost: negative length");
    return false;
  }
  const int32_t start = pos;
  if (!SkipSized(*this, n, "mem_reader::get_vipost: record longer than the message")) return false;
  const RecordTextImporter importer = g_textImporter.load();
  if (reg && image && importer && importer(data + start, n, reg, image)) return true;
  // The record is skipped (the stream stays in step) and refused.
  LogNamed("mem_reader::get_vipost: the text form does not read as a record of ", reg ? reg->cname : "");
  if (image) RecordClear(reg, image);
  return false;
}

namespace {

void* GetRow(mem_reader& r, FileDesc2* reg, BlockDesc* block, handle_dummy_struct** rows) {
  const int32_t n = r.get_long();
  ArDesc* matrix = RowMatrix(reg, block);
  if (!matrix) {
    // A register this side does not know: the row is skipped.
    if (n > 0) SkipSized(r, n, "mem_reader::get_row: row longer than the message");
    return rows ? *rows : nullptr;
  }
  void* held = *rows;
  if (n <= 0) {
    FreeHostRows(matrix, held);
    *rows = nullptr;
    return nullptr;
  }
  if (n > r.length - r.pos) {
    r.damage("mem_reader::get_row: row longer than the message");
    r.pos = r.length;
    return *rows;
  }
  FreeHostRows(matrix, held);
  *rows = nullptr;
  void* got = nullptr;
  int32_t at = 0;
  const bool ok = GetMatrix(matrix, &got, r.data + r.pos, &at, n, true);
  r.pos += n;
  if (r.pos & 1) r.pos++;
  if (!ok) {
    r.damage("mem_reader::get_row: row does not unpack");
    if (got) D4FreeRows(matrix, &got);
    *rows = nullptr;
    return nullptr;
  }
  if (got) ByteTurnRow(reg, block, got, m4blocksize(got), kTurnToHost);
  *rows = static_cast<handle_dummy_struct*>(got);
  return got;
}

}  // namespace

bool mem_reader::get_record_array(harray2<record>& array) {
  hstring name;
  get_string(name);
  if (failed) return true;
  hstring cut;
  name.left(255, cut);
  FileDesc2* reg = cut.length() > 0 ? NameToVc(gdefsp, cut) : nullptr;
  if (!reg) {
    if (cut.length() == 0) return true;  // the empty array
    char text[300];
    cut.tocstr(text, 255);
    LogNamed("mem_reader::get_record_array: unknown register, records skipped: ", text);
    for (;;) {
      const int32_t n = get_long();
      if (n < 1 || past_end) return true;
      if (!SkipSized(*this, n, "mem_reader::get_record_array: record longer than the message")) return true;
    }
  }
  record working(reg);
  for (;;) {
    if (pos >= length) {
      get_long();  // the end marker is missing: past the end
      return true;
    }
    mem_reader peek = *this;
    if (peek.get_long() < 1) {
      get_long();
      return true;
    }
    if (!get_post(reg, working.get_dpr(), 0)) return true;
    array.append(working);
  }
}

// ---- Settings blocks ----

namespace {

void* GetBln(mem_reader& r, BlockDesc* block, handle_dummy_struct** out, int* size) {
  if (size) *size = 0;
  int32_t n;
  const unsigned char* at;
  const bool single = IsSingleBlock(block), rowBlock = IsRowBlock(block);
  if (!BlockBytes(r, &n, &at, "mem_reader::get_bln: block longer than the message")) {
    if (single || rowBlock) DisposeBlock(block, out);
    return nullptr;
  }
  if (!single && !rowBlock) {
    LogNamed("mem_reader::get_bln: no wire form for the kind of block ", block ? block->cname : "");
    return nullptr;
  }
  DisposeBlock(block, out);
  if (single) {
    EmptyBlock(block, out);
    BlockClear(block, *out);
    if (n >= 1) {
      if (!D4SBlockUnpack(block, *out, at, n, true)) {
        BlockRefused(r, block, "mem_reader::get_bln", false);
        DisposeBlock(block, out);
        return nullptr;
      }
      DBTurnStaticBlock(block, *out);
    }
    if (size) *size = block->length;
    return *out;
  }
  if (n < 1) return nullptr;
  if (!D4HBlockUnpack(block, out, at, n, true)) {
    BlockRefused(r, block, "mem_reader::get_bln", false);
    *out = nullptr;
    return nullptr;
  }
  if (*out) {
    DBTurnDynBlock(block, *out, m4blocksize(*out), kTurnToHost);
    if (size) *size = m4blocksize(*out);
  }
  return *out;
}

}  // namespace

bool mem_reader::get_sblock(BlockDesc* block, void* image, unsigned char lenient) {
  int32_t n;
  const unsigned char* at;
  const bool single = IsSingleBlock(block) && image;
  if (!BlockBytes(*this, &n, &at, "mem_reader::get_sblock: block longer than the message")) {
    if (single) ClearSingleImage(block, image);
    return false;
  }
  if (n < 1) {
    // A block never stored travels as nothing: the caller's image becomes
    // the empty block, not the one it held before.
    if (single) ClearSingleImage(block, image);
    return true;
  }
  if (!single) {
    LogNamed("mem_reader::get_sblock: not a single block: ", block ? block->cname : "");
    return false;
  }
  ClearSingleImage(block, image);
  if (!D4SBlockUnpack(block, image, at, n, true)) {
    BlockRefused(*this, block, "mem_reader::get_sblock", lenient != 0);
    ClearSingleImage(block, image);
    return false;
  }
  DBTurnStaticBlock(block, image);
  return true;
}

bool mem_reader::get_hblock(BlockDesc* block, handle_dummy_struct** rows, unsigned char lenient) {
  int32_t n;
  const unsigned char* at;
  const bool rowBlock = IsRowBlock(block) && rows;
  if (!BlockBytes(*this, &n, &at, "mem_reader::get_hblock: block longer than the message")) {
    if (rowBlock) DisposeBlock(block, rows);
    return false;
  }
  if (n < 1) return true;
  if (!rowBlock) {
    LogNamed("mem_reader::get_hblock: not a row block: ", block ? block->cname : "");
    return false;
  }
  DisposeBlock(block, rows);
  if (!D4HBlockUnpack(block, rows, at, n, true)) {
    BlockRefused(*this, block, "mem_reader::get_hblock", lenient != 0);
    *rows = nullptr;
    return false;
  }
  if (*rows) DBTurnDynBlock(block, *rows, m4blocksize(*rows), kTurnToHost);
  return true;
}

void InstallRecordCodec() {
  gWireHooks.getPost = GetPost;
  gWireHooks.getRow = GetRow;
  gWireHooks.getBln = GetBln;
  gWireHooks.sendRow = SendRow;
  gWireHooks.sendBlock = SendBlockData;
  gWireHooks.threadCompanyLiveSync = [] { return CompanyProgMode(GetThreadCompno(), 1) == 4; };
}
