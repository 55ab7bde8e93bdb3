// Records, matrix rows and record arrays on the wire.
//
//   record          sized block of the packed record (ROSendPost,
//                   wire/c4writers.cpp); 00 00 00 00 for none
//   record as text  handle of the record's text-backup line; FF FF FF FF
//                   when there is none
//   matrix row      handle of the rows in matrix form (engine/d4pack.h);
//                   FF FF FF FF when there is no row or no descriptor
//   record array    string: the register's name, then one record per
//                   element, then 00 00 00 00; empty: the empty name alone
#include <cstring>
#include <string>
#include <vector>

#include "base/hcontainers"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "records/m4byteturn.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "sync/y4clone.h"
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

}  // namespace

// ---- Writers ----

void ROVISendPost(m4area* area, const record& rec) {
  FileDesc2* reg = rec.get_fnr();
  std::vector<uint8_t> text;
  bool made = false;
  if (reg && rec.get_const_dpr()) {
    const uint8_t* image = static_cast<const uint8_t*>(rec.get_const_dpr());
    made = ExportRecordToHandle(std::vector<uint8_t>(image, image + reg->recLength), reg->cname, &text);
  }
  if (!made || text.empty()) {
    LogNamed("ROVISendPost: no text form for a record of ", reg ? reg->cname : "");
    ROSendSzBlock(area, nullptr, -1);
    return;
  }
  ROSendSzBlock(area, text.data(), int32_t(text.size()));
}

void ROSendRow(m4area* area, FileDesc2* reg, BlockDesc* block, void* rowImage, int32_t size) {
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

bool mem_reader::get_post(FileDesc2* reg, void* image, unsigned char lenient) {
  (void)lenient;  // outside bytes: the unpacker always refuses, never stops
  const int32_t n = get_long();
  if (image) DisposePostHandle(reg, image);
  if (n == 0 || n == -1) {
    if (image) RecordClear(reg, image);
    return true;
  }
  if (n < 0 || n > length - pos) {
    damage("mem_reader::get_post: record longer than the message");
    if (pos < length) pos = length;
    if (image) RecordClear(reg, image);
    return false;
  }
  bool ok = true;
  if (image) {
    ok = D4RecordUnpack(reg, image, data + pos, n, true);
    if (ok) {
      Do_ByteTurnPost(reg, image, kTurnToHost);
    } else {
      std::string text = "mem_reader::get_post: record does not unpack: " + D4UnpackWhy();
      damage(text.c_str());
      D4ClearImage(reg, image);
      RecordClear(reg, image);
    }
  }
  pos += n;
  if (pos & 1) {
    if (pos >= length) past_end = 1;
    pos++;
  }
  return ok;
}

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
  if (!SkipSized(*this, n, "mem_reader::get_vipost: record longer than the message")) return false;
  // The text-backup line reader is not built yet: the record is skipped
  // and refused.
  LogCText("mem_reader::get_vipost: records in text form cannot be read yet", kVerbSilent, nullptr);
  if (image) RecordClear(reg, image);
  return false;
}

void* mem_reader::get_row(FileDesc2* reg, BlockDesc* block, handle_dummy_struct** rows) {
  const int32_t n = get_long();
  ArDesc* matrix = RowMatrix(reg, block);
  if (!matrix) {
    // A register this side does not know: the row is skipped.
    if (n > 0) SkipSized(*this, n, "mem_reader::get_row: row longer than the message");
    return rows ? *rows : nullptr;
  }
  void* held = *rows;
  if (n <= 0) {
    FreeHostRows(matrix, held);
    *rows = nullptr;
    return nullptr;
  }
  if (n > length - pos) {
    damage("mem_reader::get_row: row longer than the message");
    pos = length;
    return *rows;
  }
  FreeHostRows(matrix, held);
  *rows = nullptr;
  void* got = nullptr;
  int32_t at = 0;
  const bool ok = GetMatrix(matrix, &got, data + pos, &at, n, true);
  pos += n;
  if (pos & 1) pos++;
  if (!ok) {
    damage("mem_reader::get_row: row does not unpack");
    if (got) D4FreeRows(matrix, &got);
    *rows = nullptr;
    return nullptr;
  }
  if (got) ByteTurnRow(reg, block, got, m4blocksize(got), kTurnToHost);
  *rows = static_cast<handle_dummy_struct*>(got);
  return got;
}

bool mem_reader::get_record_array(harray2<record>& array) {
  hstring name;
  get_string(name);
  if (failed) return true;
  hstring cut;
  name.left(255, cut);
  FileDesc2* reg = cut.length() > 0 ? NameToVc(ggp, cut) : nullptr;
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
