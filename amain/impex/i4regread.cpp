#include "impex/i4regread.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "defs/d8defsenv.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "engine/d4fieldmat.h"
#include "files/f4log.h"
#include "impex/i4impinput.h"
#include "impex/i4textout.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

// A text field keeps at most this many bytes; later lines are dropped.
constexpr size_t kRegReadTextMax = 30720;

thread_local bool t_base64 = true;

// Types read as Base64 of their bytes into the field's handle.
bool HandleBytesType(int type) {
  return type == M4Blob || type == M4Pict || type == M4StatMat || type == M4Softvars || type == M4PackedMatrix;
}

std::string TagOf(const unsigned char* tag) { return std::string(reinterpret_cast<const char*>(tag + 1), tag[0]); }

void SetHandleField(void* field, const std::string& bytes) {
  M4Handle old = GetSlot(field);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(field, bytes.empty() ? nullptr : M4HandleFromMem(bytes.data(), int(bytes.size())));
}

// Where a packed-matrix field stands (see ReadPackedMatrix).
struct PackedAt {
  const FileDesc2* reg = nullptr;
  void* image = nullptr;  // the record image, or the matrix row
  bool row = false;
  const unsigned char* name = nullptr;  // length-byte field name
  const char* linkVc = nullptr;
};

thread_local int t_nesting = 0;

// A packed-matrix field: the Base64 of a nested text, the tag line of the
// packed record's register and the record, read and packed into the
// field. Nesting deeper than kPackedNestingMax, a text that does not
// decode or names no register leave the field empty (logged).
void ReadPackedMatrix(const PackedAt& at, const std::string& base64, size_t position) {
  std::string nested;
  if (base64.empty()) return;
  if (!TBBase64Decode(base64, nested)) {
    LogCText(("import: a packed matrix at position " + std::to_string(position) + " does not decode").c_str(),
             kVerbSilent, nullptr);
    return;
  }
  if (t_nesting >= kPackedNestingMax) {
    LogCText(("import: packed matrices nested deeper than " + std::to_string(kPackedNestingMax) + " at position " +
              std::to_string(position) + " are passed over")
                 .c_str(),
             kVerbSilent, nullptr);
    return;
  }
  M4ImportText in = M4ILStart(nested.data(), nested.size());
  const std::string tag = M4ILGet(in, 255);
  FileDesc2* inner = TagToVc(tag.c_str());
  if (!inner) inner = NameToVc(gdefsp, tag.c_str());
  if (!inner) {
    LogCText(("import: a packed matrix at position " + std::to_string(position) + " names no register " + tag).c_str(),
             kVerbSilent, nullptr);
    return;
  }
  M4SkipToEOL(in);
  record r(inner);
  t_nesting++;
  const bool read = RegisterRead(inner, r.get_dpr(), in);
  t_nesting--;
  if (!read) return;
  hstring name;
  name.cat_data(reinterpret_cast<const char*>(at.name + 1), at.name[0]);
  const FieldMatrixResult packed = at.row ? PackRowFieldMatrix(at.image, at.reg, name, inner, r.get_dpr())
                                          : PackRecordFieldMatrix(at.image, at.reg, name, inner, r.get_dpr());
  (void)packed;  // a record that cannot be packed was logged by the packer
}

// One value of a header line or row into its field.
void ReadValue(void* field, int type, int length, M4ImportText& in, const PackedAt* at = nullptr) {
  if (type == M4PackedMatrix && at && at->reg) {
    const size_t position = size_t(M4ILPosition(in));
    ReadPackedMatrix(*at, M4ILGet(in, kImportFieldMax), position);
    return;
  }
  if (type == M4Dummy) {
    (void)M4ILGet(in, 0);
    return;
  }
  if (HandleBytesType(type)) {
    std::string text = M4ILGet(in, kImportFieldMax);
    std::string bytes;
    if (text == "blocksize" && !t_base64) {
      // The length, then exactly that many raw bytes; the length is
      // bounded by what the text still holds.
      const std::string count = M4ILGet(in, 40);
      char* end = nullptr;
      const long long n = std::strtoll(count.c_str(), &end, 10);
      const uint64_t left = M4ILLeft(in);
      if (count.empty() || *end || n < 0 || uint64_t(n) > left || uint64_t(n) > kImportFieldMax ||
          !M4ILFill(in, size_t(n))) {
        LogCText(("import: a binary field of " + count + " bytes at position " + std::to_string(M4ILPosition(in)) +
                  " is refused")
                     .c_str(),
                 kVerbSilent, nullptr);
        return;
      }
      bytes.assign(in.bytes + in.at, size_t(n));
      in.at += size_t(n);
      if (M4ILFill(in, 1) && in.bytes[in.at] == '\t') in.at++;
      SetHandleField(field, bytes);
      return;
    }
    if (text.empty() || !TBBase64Decode(text, bytes)) return;
    SetHandleField(field, bytes);
    return;
  }
  if (type == M4MlStr) {
    std::string bytes;
    const std::string text = M4ILGet(in, kImportFieldMax);
    if (text.empty() || !TBBase64Decode(text, bytes)) return;
    hstring value;
    value.cat_data(bytes.data(), int(bytes.size()));
    // Multi-language strings are kept whole, whatever their length.
    *static_cast<hstring*>(field) = value;
    return;
  }
  const std::string value = M4ILGet(in, 255);
  if (value.empty()) return;
  if (type == M4Mark || type == M4Image) type = M4Int;
  if (type == M4Star) type = M4Str;
  M4DFromCStr(field, M4Type(type), length, value.c_str(), 0, 1);
}

// Moves to a customisation line when the field's tag differs from the
// current one: true when the line "$%^!:" + tag follows (read up to its
// values); false leaves the reader on the line and the field blank.
bool EnterTag(const std::string& fieldTag, std::string& tag, M4ImportText& in, bool endLine) {
  if (fieldTag == tag) return true;
  const size_t before = in.at;
  const bool ended = in.lineEnded;
  if (endLine) M4SkipToEOL(in);
  if (M4ILGet(in, 8) == "$%^!:" && M4ILGet(in, 64) == fieldTag) {
    tag = fieldTag;
    return true;
  }
  // Not this tag's line: the reader goes back to where it stood, so the
  // line stays for what follows (rows, text, the next record).
  in.at = before;
  in.lineEnded = ended;
  return false;
}

// Whether the reader stands at an empty line (or the end): the line
// holds no byte before its end.
bool RegReadAtEmptyLine(M4ImportText& in) {
  return !M4ILFill(in, 1) || in.bytes[in.at] == '\r' || in.bytes[in.at] == '\n';
}

void RegReadRows(FileDesc2* reg, void* image, M4ImportText& in) {
  ArDesc* ad = FileMatrix(reg);
  if (!ad || ad->rowLength <= 0) {
    while (!RegReadAtEmptyLine(in)) M4SkipToEOL(in);
    M4SkipToEOL(in);
    return;
  }
  int count = MatRowCnt(reg, 0, image);
  row one(reg);
  while (!RegReadAtEmptyLine(in)) {
    one.clear(1);
    auto* bytes = static_cast<unsigned char*>(one.get_dpr());
    if (bytes) ReadRowFields(ad, bytes, in, reg);
    if (bytes) MatRowPut(reg, 0, image, count++, bytes);
    M4SkipToEOL(in);
  }
  one.clear();
  M4SkipToEOL(in);
}

void StoreText(void* field, std::string text);

void RegReadText(void* field, M4ImportText& in) {
  std::string text;
  while (!RegReadAtEmptyLine(in)) {
    const std::string line = M4ILGet(in, 255);
    if (text.size() < kRegReadTextMax) text += DecodeTextFieldLine(line);
    M4SkipToEOL(in);
  }
  M4SkipToEOL(in);
  StoreText(field, text);
}

}  // namespace

void ReadTextField(void* image, int offset) {
  if (!image || offset < 0) return;
  ImportInputReader reader;
  M4ImportText& in = reader.in();
  std::string text;
  for (;;) {
    M4SkipToEOL(in);
    if (M4ILLineBlank(in)) break;
    const std::string line = M4ILGet(in, 255);
    if (text.size() < kRegReadTextMax) text += DecodeTextFieldLine(line);
  }
  StoreText(static_cast<char*>(image) + offset, text);
}

bool ReadXRegister(const std::string&, FileDesc2* reg, void* image) {
  ImportInputReader reader;
  return RegisterRead(reg, image, reader.in());
}

bool ReadBase64BytesToHandle(handle_dummy_struct** field) {
  std::string text;
  {
    ImportInputReader reader;
    text = M4ILGet(reader.in(), kImportFieldMax);
  }
  std::string bytes;
  if (!text.empty() && !TBBase64Decode(text, bytes)) return false;
  if (IsLoadedHandle(*field)) m4free(*field);
  *field = bytes.empty() ? nullptr : M4HandleFromMem(bytes.data(), int(bytes.size()));
  return true;
}

FileDesc2* GetViewVc(const char* name) {
  std::string text = name ? name : "";
  const size_t n = text.size();
  if (n >= 5) {
    std::string tail = text.substr(n - 4);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tail == "view") text = text.substr(0, n - 4) + "Vc";
  }
  return NameToVc(gdefsp, text.c_str());
}

bool ReadPackedMatrix(FileDesc2* reg, void* image) {
  if (!reg || !image) return false;
  std::string base64;
  uint64_t position = 0;
  {
    ImportInputReader reader;
    position = M4ILPosition(reader.in());
    base64 = M4ILGet(reader.in(), kImportFieldMax);
  }
  std::string nested;
  if (base64.empty() || !TBBase64Decode(base64, nested)) {
    LogCText(("import: a packed matrix at position " + std::to_string(position) + " does not decode").c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  M4ImportText in = M4ILStart(nested.data(), nested.size());
  const std::string tag = M4ILGet(in, 255);
  FileDesc2* inner = TagToVc(tag.c_str());
  if (!inner) inner = NameToVc(gdefsp, tag.c_str());
  if (inner != reg) {
    LogCText(("import: a packed matrix at position " + std::to_string(position) + " holds no record of " +
              reg->cname)
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  M4SkipToEOL(in);
  RecordClear(reg, image);
  t_nesting++;
  const bool read = RegisterRead(reg, image, in);
  t_nesting--;
  return read;
}

namespace {

void StoreText(void* field, std::string text) {
  if (text.size() > kRegReadTextMax) text.resize(kRegReadTextMax);
  std::string normal(text.size(), '\0');
  const int n = text.empty() ? 0 : NormalizeLineEndings(text.data(), int(text.size()), normal.data(), int(normal.size()), "\r");
  normal.resize(size_t(n));
  M4Handle old = GetSlot(field);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(field, normal.empty() ? nullptr : M4HandleFromMem(normal.data(), int(normal.size())));
}

}  // namespace

void SetImportBase64(bool on) { t_base64 = on; }
bool ImportBase64() { return t_base64; }

void ReadRowFields(ArDesc* ad, void* row, M4ImportText& in, const FileDesc2* reg) {
  RowFieldDesc* rf = RowFields(ad);
  auto* bytes = static_cast<unsigned char*>(row);
  std::string tag;
  bool first = true, skipping = false;
  for (int k = 0; k < ad->rowFieldCount; k++) {
    if (rf[k].rowType != 1) continue;
    const std::string fieldTag = TagOf(rf[k].originTag);
    if (fieldTag != tag) skipping = !EnterTag(fieldTag, tag, in, !first);
    first = false;
    const PackedAt at{reg, row, true, rf[k].name, rf[k].linkVc};
    if (!skipping) ReadValue(bytes + rf[k].fo, rf[k].type, rf[k].length, in, &at);
  }
}

std::string DecodeTextFieldLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); i++) {
    // A group "<xy>" that does not stand among the last three bytes.
    if (line[i] == '<' && i + 3 < line.size() && line[i + 3] == '>') {
      const char a = line[i + 1], b = line[i + 2];
      int byte = -1;
      if (a == 'C' && b == 'R') byte = 13;
      else if (a == 'L' && b == 'F') byte = 10;
      else if (a == 'T' && b == 'B') byte = 9;
      else if (a >= '0' && a <= '9' && b >= '0' && b <= '9') {
        const int v = (a - '0') * 10 + (b - '0');
        if (v == 0) byte = ' ';
        else if (v < 32 && v != 9 && v != 10 && v != 13) byte = v;
      }
      if (byte >= 0) {
        out += char(byte);
        i += 3;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in) {
  if (!reg || !image || M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<unsigned char*>(image);
  FieldDesc* fields = FileFields(reg);
  std::string tag;
  bool skipping = false;
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const int type = fields[i].type;
    if (type == M4Matrix || type == M4TextField) continue;
    const std::string fieldTag = TagOf(fields[i].originTag);
    if (fieldTag != tag) skipping = !EnterTag(fieldTag, tag, in, true);
    const PackedAt at{reg, image, false, fields[i].name, fields[i].linkVc};
    if (!skipping) ReadValue(bytes + fields[i].fo, type, fields[i].length, in, &at);
  }
  M4SkipToEOL(in);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    if (fields[i].type == M4Matrix) RegReadRows(reg, image, in);
    else if (fields[i].type == M4TextField) RegReadText(bytes + fields[i].fo, in);
  }
  return true;
}
