#include "impex/i4textout.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "engine/d4state.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "impex/i4escape.h"
#include "impex/i4fixedformat.h"
#include "impex/i4scramble.h"
#include "defs/d8lookup.h"
#include "records/m4fieldmat.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "files/f4log.h"
#include "values/m4calendar.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "defs/d8version.h"
#include "values/m4date.h"
#include "values/m4textsearch.h"
#include "wire/c4writers.h"

namespace {

thread_local ExpFile* t_current = nullptr;

// Where a packed-matrix field stands: the register, the record image or
// matrix row, and the field's name.
struct PackedContext {
  const FileDesc2* reg = nullptr;
  const void* image = nullptr;
  bool row = false;
  // The field's name, read from its description only by a packed matrix.
  std::string_view name;
  void* field = nullptr;
};
std::atomic<int16_t> g_yearShift{0};

void Put(const char* bytes, size_t n) {
  ExpFile* f = t_current;
  if (!f) return;
  f->buffer.append(bytes, n);
  if (f->fd >= 0 && f->buffer.size() >= kExpBufferBytes) (void)ExpBufFlush(f);
}

// A text field as lines of one field each: a line closes once it holds 50
// bytes and the next byte begins a character; control bytes escaped.
void TextLines(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = uint8_t(text[i]);
    if (line.size() >= 50 && (c & 0xC0) != 0x80) {
      line += '\t';
      line += '\r';
      Put(line.data(), line.size());
      line.clear();
    }
    if (c == 9) line += "<TB>";
    else if (c == 10) line += "<LF>";
    else if (c == 13) line += "<CR>";
    else if (c < 32) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "<%02d>", c);
      line += esc;
    } else {
      line += char(c);
    }
  }
  if (!line.empty()) {
    line += "\t\r";
    Put(line.data(), line.size());
  }
}

bool OnHeaderLine(int type) { return type != M4Matrix && type != M4TextField; }

// Types written as Base64 of their bytes.
bool HandleBytesType(int type) {
  return type == M4Blob || type == M4Pict || type == M4StatMat || type == M4Softvars || type == M4PackedMatrix;
}

// Types the blank test passes over.
bool BlankTestSkips(int type) {
  return type == M4Matrix || type == M4StatMat || type == M4Dummy || type == M4TextField || type == M4Blob ||
         type == M4Pict || type == M4Softvars || type == M4PackedMatrix || type == M4MlStr;
}

// A field's tag as the bytes of its description.
std::string_view TagOf(const unsigned char* tag) { return {reinterpret_cast<const char*>(tag + 1), tag[0]}; }

std::string_view NameOf(const unsigned char* name) { return {reinterpret_cast<const char*>(name + 1), name[0]}; }

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Moves a non-blank date forward by the year shift.
void ShiftDate(void* field) {
  const int16_t years = ExportYearShift();
  if (years <= 0) return;
  auto* d = static_cast<m4date*>(field);
  if (d->year == 0) return;
  AddMonthsToDate(0, d, 12 * years);
}

// The text of a record packed in a field: its register's tag line and
// the record, in the fixed export format; "SerNr" below 1 is written as 1.
std::string PackedRecordText(FileDesc2* inner, void* image) {
  if (FieldDesc* f = const_cast<FieldDesc*>(FieldNameDescC(inner, "SerNr")); f && f->type == M4Long) {
    int32_t serNr = 0;
    std::memcpy(&serNr, static_cast<char*>(image) + f->fo, sizeof serNr);
    if (serNr < 1) {
      serNr = 1;
      std::memcpy(static_cast<char*>(image) + f->fo, &serNr, sizeof serNr);
    }
  }
  ExpFile* mem = NewExpFile(-1);
  ExpFile* saved = t_current;
  t_current = mem;
  {
    FixedExportFormat fixed;
    OutFideTag(inner, nullptr);
    (void)OutXRegister(inner, image);
  }
  std::string text = mem->buffer;
  t_current = nullptr;
  (void)DisposeExpFile(mem);
  t_current = saved;
  return text;
}

// A packed-matrix field as one Base64 field of the nested text of its
// record (empty for an empty field or a record that does not unpack).
void OutPackedMatrix(const PackedContext& at, const char* registerName) {
  FileDesc2* inner = registerName && *registerName ? NameToVc(gdefsp, registerName) : nullptr;
  std::string text;
  if (inner && HandleSize(GetSlot(at.field)) > 0) {
    record r(inner);
    hstring name;
    name.copyc(std::string(at.name).c_str());
    const FieldMatrixResult done = at.row ? UnpackRowFieldMatrix(at.image, at.reg, name, inner, r.get_dpr())
                                          : UnpackRecordFieldMatrix(at.image, at.reg, name, inner, r.get_dpr());
    if (done == FieldMatrixResult::kDone) text = PackedRecordText(inner, r.get_dpr());
  }
  ExpFieldWhole(TBBase64Encode(text.data(), text.size()));
}

// The commonest values written as M4DToHStr gives their text, without
// making that text: a string field's bytes where the image keeps them, a
// whole number's digits (a sequence's unsigned ones), an identifier's
// grouped hex digits. False, and
// nothing written, for the other types.
bool ValueTextInPlace(const void* field, int type, int length) {
  if (BaseType(type) == M4Str && type != M4StrSet) {
    const hstring& h = *static_cast<const hstring*>(field);
    ExpField(std::string_view(h.data() ? h.data() : "", size_t(h.length())));
    return true;
  }
  if (type == M4Int || type == M4Long || type == M4NLong) {
    char digits[16];
    std::string_view text;
    if (!M4DTextView(field, M4Type(type), short(length), digits, &text)) return false;
    ExpField(text);
    return true;
  }
  if (type == M4ULong64) {
    // Every value as its unsigned digits (those past the signed range too).
    uint64_t n;
    std::memcpy(&n, field, sizeof n);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    ExpField(std::string_view(digits, size_t(end - digits)));
    return true;
  }
  if (type == M4UUID) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const m4_uuid_t*>(field)->bytes;
    char text[48];
    size_t n = 0;
    for (int i = 0; i < 20; i++) {
      if (i > 0 && i % 4 == 0) text[n++] = '-';
      text[n++] = kHexDigits[bytes[i] >> 4];
      text[n++] = kHexDigits[bytes[i] & 15];
    }
    ExpField(std::string_view(text, n));
    return true;
  }
  return false;
}

// One value on a header line or a row.
void OutValue(void* field, int type, int length, const PackedContext* at = nullptr, const char* linkVc = nullptr) {
  if (type == M4PackedMatrix && at && at->reg) {
    OutPackedMatrix(*at, linkVc);
  } else if (type == M4Dummy) {
    ExpField("");
  } else if (HandleBytesType(type)) {
    M4Handle h = GetSlot(field);
    const int n = HandleSize(h);
    ExpFieldWhole(n > 0 ? TBBase64Encode(h, size_t(n)) : std::string());
  } else if (type == M4MlStr) {
    const std::string text = ExpValueText(field, type, length);
    ExpFieldWhole(TBBase64Encode(text.data(), text.size()));
  } else {
    // Written from the value's text as it stands, without a copy. The
    // text's buffer is kept for the thread's next value: a value longer
    // than an inline string is not given a block of its own each time.
    if (type == M4Mark || type == M4Image) type = M4Int;
    if (type == M4Star) type = M4Str;
    if (ValueTextInPlace(field, type, length)) return;
    thread_local hstring text;
    M4DToHStr(field, M4Type(type), short(length), text, 0);
    ExpField(std::string_view(text.data() ? text.data() : "", size_t(text.length())));
  }
}

}  // namespace

int16_t ExportYearShift() { return g_yearShift.load(); }
void SetExportYearShift(int16_t years) { g_yearShift.store(years); }

std::string ExpValueText(const void* field, int type, int length) {
  if (type == M4Mark || type == M4Image) type = M4Int;
  if (type == M4Star) type = M4Str;
  hstring text;
  M4DToHStr(field, M4Type(type), short(length), text, 0);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

bool ExpTextBlank(const std::string& text) {
  for (char c : text)
    if (c < 9 || c > 13) return false;
  return true;
}

std::string TBBase64Encode(const void* data, size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t(b[i]) << 16;
    if (i + 1 < n) v |= uint32_t(b[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool TBBase64Decode(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      const char c = text[i + k];
      int d;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      else if (c >= '0' && c <= '9') d = c - '0' + 52;
      else if (c == '+') d = 62;
      else if (c == '/') d = 63;
      else if (c == '=' && i + 4 == text.size() && k >= 2) {
        d = 0;
        pad++;
      } else {
        out.clear();
        return false;
      }
      if (pad && c != '=') {
        out.clear();
        return false;
      }
      v = v << 6 | uint32_t(d);
    }
    out += char(v >> 16);
    if (pad < 2) out += char((v >> 8) & 0xFF);
    if (pad < 1) out += char(v & 0xFF);
  }
  return true;
}

ExpFile* NewExpFile(int fd) {
  ExpFile* f = new (m4malloc(sizeof(ExpFile))) ExpFile();
  f->fd = fd;
  f->buffer.reserve(fd >= 0 ? kExpBufferBytes : kExpMemoryBytes);
  return f;
}

void SetExpFileScramble(ExpFile* file, int mode, int64_t offset) {
  if (!file) return;
  if (file->fd >= 0) (void)ExpBufFlush(file);
  file->scramble = mode;
  file->offset = offset - int64_t(file->buffer.size());
}

void SelectExpFile(ExpFile* file) { t_current = file; }
ExpFile* CurrentExpFile() { return t_current; }

bool ExpBufFlush(ExpFile* f) {
  if (!f) return false;
  size_t at = 0;
  if (f->scramble != 0)
    ScrambleBytes(reinterpret_cast<uint8_t*>(f->buffer.data()), int64_t(f->buffer.size()), f->offset, f->scramble);
  f->offset += int64_t(f->buffer.size());
  while (f->error == 0 && at < f->buffer.size()) {
    ssize_t n = write(f->fd, f->buffer.data() + at, f->buffer.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) f->error = n < 0 ? errno : ENOSPC;
    else at += size_t(n);
  }
  f->buffer.clear();
  return f->error == 0;
}

bool DisposeExpFile(ExpFile* f) {
  if (!f) return true;
  bool ok = ExpBufFlush(f);
  if (f->fd >= 0 && close(f->fd) != 0 && ok) {
    f->error = errno;
    ok = false;
  }
  if (t_current == f) t_current = nullptr;
  f->~ExpFile();
  m4free(f);
  return ok;
}

// The per-field export delay of "--delay-export-write=" (microseconds).
static void FieldDelay() {
  if (gbasep->cmd.delayExportWrite > 0) usleep(useconds_t(gbasep->cmd.delayExportWrite));
}

// The count with its bound hidden from the compiler: a copy known to be
// at most 255 bytes is expanded in place as a string move, which costs
// these short fields more than the library's copy does.
inline size_t UnboundedCount(size_t n) {
  __asm__("" : "+r"(n));
  return n;
}

void ExpField(std::string_view text) {
  FieldDelay();
  // Most fields go into the buffer as they are, with no copy, their TAB
  // right after.
  const size_t n = text.size() < 255 ? text.size() : 255;
  ExpFile* f = t_current;
  if (f && ExportStringStaysAsIs(text.data(), n, EscapeMode())) {
    // The field and its TAB in one append.
    // An empty view may have no data (an empty hstring's): no copy then.
    char field[256];
    if (n) std::memcpy(field, text.data(), UnboundedCount(n));
    field[n] = '\t';
    f->buffer.append(field, UnboundedCount(n + 1));
    if (f->fd >= 0 && f->buffer.size() >= kExpBufferBytes) (void)ExpBufFlush(f);
    return;
  }
  if (!f) return;
  std::string out = EscapeAndCleanExportString(std::string(text.substr(0, 255)), EscapeMode());
  out += '\t';
  Put(out.data(), out.size());
}

void ExpFieldWhole(const std::string& text) {
  FieldDelay();
  Put(text.data(), text.size());
  Put("\t", 1);
}

void ExpLineEnd() { Put("\r", 1); }

void ExpRawBytes(const char* bytes, size_t n) { Put(bytes, n); }

namespace {
thread_local int t_exportMode = 0;
}  // namespace

void SetThreadExportMode(int mode) { t_exportMode = mode; }
int ThreadExportMode() { return t_exportMode; }

void DoExpFormat(short formatNumber) {
  const bool system = formatNumber == 0;
  ExpField("format");
  ExpLineEnd();
  if (system) {
    for (const char* value : {"2", "46", "1", "0", "1", "0", "0", "-", "1"}) ExpField(value);
  } else {
    for (const std::string& value : {std::to_string(DateOrder()), std::string("46"), std::string("1"),
                                     std::to_string(formatNumber), std::string("0"), std::string("0"),
                                     std::to_string(EscapeMode()), std::string("-"), std::string("1")})
      ExpField(value);
  }
  ExpLineEnd();
  ExpLineEnd();
  if (!system) {
    ExpField("codepage");
    ExpField("UTF-8");
    ExpLineEnd();
    ExpLineEnd();
  }
  ExpField("TarnoVersion");
  ExpLineEnd();
  hstring version, program;
  VersionLineText(version);
  GetProgramName(program);
  ExpField(std::string(version.data() ? version.data() : "", size_t(version.length())));
  ExpField(std::string(program.data() ? program.data() : "", size_t(program.length())));
  ExpLineEnd();
  ExpLineEnd();
}

void OutCompNr(int16_t company) {
  ExpField("compnr");
  ExpField(std::to_string(company));
  ExpLineEnd();
}

void OutSeqNr(m4sequence seq) {
  ExpField("seqnr");
  ExpField(std::to_string(uint64_t(seq)));
  ExpLineEnd();
}

void ExpSeqnr() {
  DataBaseVersionType* v = D4Thread().dv ? D4Thread().dv : D4E().MasterDVp;
  ExpField("tbseqnr");
  ExpField(std::to_string(v ? uint64_t(D4HdrSequence(v)) : 0));
  ExpLineEnd();
  ExpLineEnd();
}

void OutFideTag(FileDesc2* fd, char* tag) {
  std::string name = fd->tagname[0] ? std::string(reinterpret_cast<const char*>(fd->tagname + 1), fd->tagname[0])
                                    : std::string(fd->cname);
  if (tag) std::snprintf(tag, 32, "%s", name.c_str());
  if (name.empty()) return;
  ExpField(name);
  ExpLineEnd();
}

void OutRowFields(const char* block, ArDesc* ad, void* row, const FileDesc2* reg) {
  RowFieldDesc* rf = RowFields(ad);
  auto* bytes = static_cast<uint8_t*>(row);
  std::string_view tag;
  bool first = true;
  for (int k = 0; k < ad->rowFieldCount; k++) {
    if (rf[k].rowType != 1) continue;
    const std::string_view fieldTag = TagOf(rf[k].originTag);
    if (fieldTag != tag) {
      if (!first) ExpLineEnd();
      ExpField("$%^!:");
      ExpField(fieldTag);
      tag = fieldTag;
    }
    first = false;
    if (rf[k].type == M4Date && block && std::strcmp(block, "YearBlock") != 0) ShiftDate(bytes + rf[k].fo);
    PackedContext at{reg, row, true, NameOf(rf[k].name), bytes + rf[k].fo};
    OutValue(bytes + rf[k].fo, rf[k].type, rf[k].length, &at, rf[k].linkVc);
  }
}

bool OutXRegister(FileDesc2* fd, void* image) {
  auto* img = static_cast<uint8_t*>(image);
  FieldDesc* fields = FileFields(fd);
  bool blank = true;
  for (int i = 0; fields && i < fd->fieldCount && blank; i++)
    if (!BlankTestSkips(fields[i].type) && !ExpTextBlank(ExpValueText(img + fields[i].fo, fields[i].type, fields[i].length)))
      blank = false;
  if (blank) {
    LogCText((std::string("record ") + fd->cname + " skipped from export, completely blank header").c_str(), kVerbSilent,
             nullptr);
    return false;
  }
  std::string_view tag;
  for (int i = 0; fields && i < fd->fieldCount; i++) {
    if (!OnHeaderLine(fields[i].type)) continue;
    const std::string_view fieldTag = TagOf(fields[i].originTag);
    if (fieldTag != tag) {
      ExpLineEnd();
      ExpField("$%^!:");
      ExpField(fieldTag);
      tag = fieldTag;
    }
    if (fields[i].type == M4Date) ShiftDate(img + fields[i].fo);
    PackedContext at{fd, img, false, NameOf(fields[i].name), img + fields[i].fo};
    OutValue(img + fields[i].fo, fields[i].type, fields[i].length, &at, fields[i].linkVc);
  }
  for (int i = 0; fields && i < fd->fieldCount; i++) {
    if (fields[i].type == M4Matrix) {
      ExpLineEnd();
      ArDesc* ad = FileMatrix(fd);
      M4Handle rows = GetSlot(img + fields[i].fo);
      if (!ad || ad->rowLength <= 0 || !IsLoadedHandle(rows)) continue;
      const int count = HandleSize(rows) / ad->rowLength;
      for (int r = 0; r < count; r++)
        DoExportRecordRow(ad, reinterpret_cast<uint8_t*>(rows) + r * ad->rowLength, fields, int16_t(i), fd);
    } else if (fields[i].type == M4TextField) {
      ExpLineEnd();
      TextLines(ExpValueText(img + fields[i].fo, fields[i].type, fields[i].length));
    }
  }
  return true;
}

bool DoExportRecordRow(ArDesc* ad, void* row, const FieldDesc* fields, int16_t index, const FileDesc2* reg) {
  if (!ad || !row) return false;
  auto* bytes = static_cast<uint8_t*>(row);
  RowFieldDesc* rf = RowFields(ad);
  bool rowBlank = true;
  for (int k = 0; k < ad->rowFieldCount && rowBlank; k++)
    if (rf[k].rowType == 1 && rf[k].type != M4Dummy &&
        !ExpTextBlank(ExpValueText(bytes + rf[k].fo, rf[k].type, rf[k].length)))
      rowBlank = false;
  if (rowBlank) return false;
  // A matrix added under a customisation tag marks each of its rows with
  // a line of its own.
  const bool tagged = fields && index >= 0 && fields[index].originTag[0] > 0;
  if (tagged) {
    ExpField("$%^!?");
    ExpLineEnd();
  }
  OutRowFields(nullptr, ad, row, reg);
  ExpLineEnd();
  return true;
}

bool ExportRecordRow(FileDesc2* reg, void* row) {
  if (!reg) return false;
  return DoExportRecordRow(FileMatrix(reg), row, FileFields(reg), 0, reg);
}

void Matrix2CSV(FileDesc2* reg, void* image, const int* rowNumbers, int count, handle_dummy_struct** text) {
  if (!reg || !image || !text) return;
  ArDesc* ad = FileMatrix(reg);
  if (!ad || ad->rowLength <= 0) return;
  ExpFile* saved = CurrentExpFile();
  ExpFile* lines = NewExpFile(-1);
  SelectExpFile(lines);
  const int rows = MatRowCnt(reg, 0, image);
  std::string row(size_t(ad->rowLength), '\0');
  for (int i = 0; rowNumbers && i < count; i++) {
    if (rowNumbers[i] < 0 || rowNumbers[i] >= rows) continue;
    MatRowGet(reg, 0, image, rowNumbers[i], row.data());
    OutRowFields(nullptr, ad, row.data(), reg);
    ExpLineEnd();
  }
  const int old = HandleSize(*text);
  const int n = int(lines->buffer.size());
  SetM4HandleSize(text, old + n);
  if (n > 0) std::memcpy(reinterpret_cast<char*>(*text) + old, lines->buffer.data(), size_t(n));
  lines->buffer.clear();
  SelectExpFile(nullptr);
  (void)DisposeExpFile(lines);
  SelectExpFile(saved);
}

void SetExportMode(bool systemExport) {
  if (SendRepObjs()) {
    // The side that writes the file learns the flag first.
    m4area* objects = NewM4Area();
    ROSendROCmd(objects, kROCmdSystemExport);
    ROSendBool(objects, systemExport ? 1 : 0);
    ROFlush(objects, 0);
    FreeM4Area(objects);
  }
  SetThreadSystemExport(systemExport ? 1 : 0);
}

void RegisterOut(FileDesc2* fd, const void* image) { (void)OutXRegister(fd, const_cast<void*>(image)); }

int16_t M4WriteLnS(int file, const unsigned char* text) {
  const int n = text ? text[0] : 0;
  if (n > 253) {
    const int16_t status = F4Write(file, text + 1, n);
    return status != 0 ? status : F4Write(file, "\r", 1);
  }
  char line[256];
  if (n > 0) std::memcpy(line, text + 1, size_t(n));
  line[n] = '\r';
  return F4Write(file, line, n + 1);
}

std::string TraceValueText(const void* value, M4Type type) {
  unsigned char text[256] = {0};
  if (value) M4ToStr(value, type, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void TraceMaint(const void* value, M4Type type) { LogCText(TraceValueText(value, type).c_str(), kVerbSilent, nullptr); }
