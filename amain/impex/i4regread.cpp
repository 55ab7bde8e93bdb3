#include "impex/i4regread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "compiler/q4hooks.h"
#include "defs/d8defsenv.h"
#include "values/m4numtext.h"
#include "values/m4textsearch.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4fieldmat.h"
#include "files/f4log.h"
#include "impex/i4fixedformat.h"
#include "impex/i4blockread.h"
#include "impex/i4impinput.h"
#include "impex/i4textout.h"
#include "engine/d4byteturn.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4dbread.h"
#include "records/m4rows.h"
#include "base/m4thread.h"
#include "sync/y4syncglue.h"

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

// The key field's value of the record being read, kept as it was read:
// its display text is made only when asked for (ImportKeyText), not for
// every record.
struct KeyValue {
  bool set = false;
  int type = 0;
  alignas(16) unsigned char bytes[32] = {};  // a value that is no string (as the field holds it)
  hstring text;                  // a string's value
  void clear() { set = false; }
};
thread_local KeyValue t_key;

// A record of the register the text's tag names, read from the text in
// memory (host order) into image (blank on entry, when given, else a new
// one: *made), under the fixed format. Null when nesting is too deep, the
// tag names no register or wanted is given and differs.
void* ReadNestedRecord(const char* text, size_t length, const std::string& tagArg, FileDesc2** found,
                       const FileDesc2* wanted, void* image, handle_dummy_struct** made, size_t position);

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
  FileDesc2* inner = nullptr;
  handle_dummy_struct* made = nullptr;
  void* image = ReadNestedRecord(nested.data(), nested.size(), std::string(), &inner, nullptr, nullptr, &made, position);
  if (!image) return;
  hstring name;
  name.cat_data(reinterpret_cast<const char*>(at.name + 1), at.name[0]);
  const FieldMatrixResult packed = at.row ? PackRowFieldMatrix(at.image, at.reg, name, inner, image)
                                          : PackRecordFieldMatrix(at.image, at.reg, name, inner, image);
  (void)packed;  // a record that cannot be packed was logged by the packer
  DisposePost(inner, &made);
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
  // Read into the thread's field buffer: a long text costs no allocation
  // of its own on every record.
  thread_local std::string value;
  M4ILGetInto(in, 255, value);
  if (value.empty()) return;
  if (type == M4Mark || type == M4Image) type = M4Int;
  if (type == M4Star) type = M4Str;
  // The types a record line holds most are set here as M4DFromCStr sets
  // them (from at most 255 bytes of the text, up to a zero byte), without
  // the text first copied into a string of its own and again into a
  // length-byte one.
  const size_t n = strnlen(value.c_str(), 255);
  unsigned char text[256];
  const auto pstr = [&]() -> const unsigned char* {
    text[0] = uint8_t(n);
    std::memcpy(text + 1, value.data(), n);
    return text;
  };
  switch (type) {
    case M4Str:
      static_cast<hstring*>(field)->copy_data(value.data(), int(n));
      return;
    case M4Long: {
      const int32_t v = n == 0 ? -1 : StrToLongInt(pstr());
      std::memcpy(field, &v, 4);
      return;
    }
    case M4NLong: {
      const int32_t v = StrToLongInt(pstr());
      std::memcpy(field, &v, 4);
      return;
    }
    case M4Int: {
      const int16_t v = int16_t(StrToLongInt(pstr()));
      std::memcpy(field, &v, 2);
      return;
    }
    case M4ULong64: {
      // The writer gives every value its unsigned digits: those past the
      // signed range (which the signed reading takes for 0) read back as
      // they were written.
      uint64_t u = 0;
      const char* end = value.data() + n;
      const auto [stop, error] = std::from_chars(value.data(), end, u);
      // (An unsigned reading takes digits only: no sign, no space.)
      const bool pastSigned = error == std::errc() && stop == end && u > uint64_t(INT64_MAX);
      const int64_t v = pastSigned ? int64_t(u) : StrToInt64(pstr(), false);
      std::memcpy(field, &v, 8);
      return;
    }
    case M4UUID:
      UUIDFromText(static_cast<m4_uuid_t*>(field), reinterpret_cast<const unsigned char*>(value.data()), n);
      return;
    default:
      M4DFromCStr(field, M4Type(type), length, value.c_str(), 0, 1);
  }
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
    // The mark line before each row of a matrix added under a
    // customisation tag.
    if (M4ILFill(in, 5) && std::memcmp(in.bytes + in.at, "$%^!?", 5) == 0) {
      M4SkipToEOL(in);
      continue;
    }
    one.clear(1);
    auto* bytes = static_cast<unsigned char*>(one.get_dpr());
    if (bytes) ReadMatrix(reg, nullptr, std::string(), ad, bytes, in);
    if (bytes) MatRowPut(reg, 0, image, count++, bytes);
    M4SkipToEOL(in);
  }
  one.clear();
  M4SkipToEOL(in);
}

void StoreText(void* field, const std::string& text);

void RegReadText(void* field, M4ImportText& in) {
  // The thread's buffers: a record's text lines cost no allocation each.
  thread_local std::string text, line;
  text.clear();
  while (!RegReadAtEmptyLine(in)) {
    M4ILGetInto(in, 255, line);
    if (text.size() < kRegReadTextMax) AppendDecodedTextLine(line.data(), line.size(), text);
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
    if (text.size() < kRegReadTextMax) AppendDecodedTextLine(line.data(), line.size(), text);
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
  FileDesc2* found = nullptr;
  handle_dummy_struct* made = nullptr;
  if (ReadNestedRecord(nested.data(), nested.size(), std::string(), &found, reg, nullptr, &made, size_t(position))) {
    // The record read replaces the caller's only when it is sound.
    RecordClear(reg, image);
    CopyPost(reg, made, image);
    DisposePost(reg, &made);
    return true;
  }
  if (found != reg)
    LogCText(("import: a packed matrix at position " + std::to_string(position) + " holds no record of " +
              reg->cname)
                 .c_str(),
             kVerbSilent, nullptr);
  return false;
}

namespace {

// The tag's register (export tag, then name) or block (export tag, then
// name).
void LookUpTag(const std::string& tag, FileDesc2** reg, BlockDesc** block) {
  *reg = nullptr;
  *block = nullptr;
  if (tag.empty()) return;
  *reg = TagToVc(tag.c_str());
  if (!*reg) *reg = NameToVc(gdefsp, tag.c_str());
  if (*reg) return;
  hstring text;
  text.cat_data(tag.data(), int(tag.size()));
  *block = TagToBlock(text);
  if (!*block) *block = NameToBlock(tag.c_str());
}

// A new cleared image of the register.
void* NewImage(const FileDesc2* reg) {
  if (!reg || reg->recLength <= 0) return nullptr;
  void* image = m4malloc(reg->recLength);
  std::memset(image, 0, size_t(reg->recLength));
  RecordClear(reg, image);
  return image;
}

// Counts one level of texts read inside texts.
struct NestingLevel {
  bool ok;
  explicit NestingLevel(size_t position) : ok(t_nesting < kPackedNestingMax) {
    if (ok) {
      t_nesting++;
      return;
    }
    LogCText(("import: packed matrices nested deeper than " + std::to_string(kPackedNestingMax) + " at position " +
              std::to_string(position) + " are passed over")
                 .c_str(),
             kVerbSilent, nullptr);
  }
  ~NestingLevel() {
    if (ok) t_nesting--;
  }
};

// After a history entry's record: the tag of the register whose old
// version it keeps ("History" at its end), a number, then that version's
// record on the next line, packed into the entry's "Math".
void ReadHistoryVersion(FileDesc2* history, void* entry, M4ImportText& in) {
  const std::string tag = M4ILGet(in, 255);
  constexpr size_t kSuffix = 7;  // "History"
  if (tag.size() <= kSuffix) return;
  const std::string name = tag.substr(0, tag.size() - kSuffix);
  FileDesc2* reg = TagToVc(name.c_str());
  if (!reg) reg = NameToVc(gdefsp, name.c_str());
  const FieldDesc* math = FieldNameDescC(history, "Math");
  if (!reg || !math) return;
  (void)M4ILGet(in, 40);
  M4SkipToEOL(in);
  ScopedImage old(reg);
  if (!old.get() || !RegisterRead(reg, old.get(), in)) return;
  // The packed form is made from the stored byte order.
  Do_ByteTurnPost(reg, old.get(), kTurnToStored);
  handle_dummy_struct* packed = D4RecordPack(reg, old.get());
  Do_ByteTurnPost(reg, old.get(), kTurnToHost);
  if (!packed) return;
  void* slot = static_cast<char*>(entry) + math->fo;
  M4Handle before = GetSlot(slot);
  if (IsLoadedHandle(before)) m4free(before);
  SetSlot(slot, packed);
}

void* ReadNestedRecord(const char* text, size_t length, const std::string& tagArg, FileDesc2** found,
                       const FileDesc2* wanted, void* image, handle_dummy_struct** made, size_t position) {
  NestingLevel level(position);
  if (!level.ok) return nullptr;
  M4ImportText in = M4ILStart(text, length);
  std::string tag = M4ILGet(in, 255);
  if (!tagArg.empty()) tag = tagArg;
  BlockDesc* block = nullptr;
  LookUpTag(tag, found, &block);
  if (!*found) {
    LogCText(("import: a record text at position " + std::to_string(position) + " names no register " + tag).c_str(),
             kVerbSilent, nullptr);
    return nullptr;
  }
  if (wanted && *found != wanted) return nullptr;
  if (!image) {
    image = NewImage(*found);
    if (!image) return nullptr;
    if (made) *made = static_cast<handle_dummy_struct*>(image);
  }
  FixedExportFormat fixed;
  M4SkipToEOL(in);
  (void)RegisterRead(*found, image, in);
  return image;
}

}  // namespace

void* ReadRecordFromCString(const char* text, int length, const char* tagArg, handle_dummy_struct** image,
                            FileDesc2** regOut, BlockDesc** blockOut, void* record, bool read) {
  if (regOut) *regOut = nullptr;
  if (blockOut) *blockOut = nullptr;
  if (!text || length <= 0) return nullptr;
  NestingLevel level(0);
  if (!level.ok) return nullptr;
  M4ImportText in = M4ILStart(text, size_t(length));
  std::string tag = M4ILGet(in, 255);
  if (tagArg && *tagArg) tag = tagArg;
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  LookUpTag(tag, &reg, &block);
  if (regOut) *regOut = reg;
  if (blockOut) *blockOut = block;
  if (!read) return nullptr;
  FixedExportFormat fixed;
  if (reg) {
    void* target = record;
    if (!target) {
      target = NewImage(reg);
      if (!target) return nullptr;
      if (image) *image = static_cast<handle_dummy_struct*>(target);
    }
    M4SkipToEOL(in);
    (void)RegisterRead(reg, target, in, tag);
    if (std::strcmp(reg->cname, "RHistVc") == 0) ReadHistoryVersion(reg, target, in);
    Do_ByteTurnPost(reg, target, kTurnToStored);
    if (!record && !image) {
      // Nobody takes the new image: it is not kept.
      M4Handle h = static_cast<M4Handle>(target);
      Do_ByteTurnPost(reg, target, kTurnToHost);
      DisposePost(reg, &h);
      return nullptr;
    }
    return target;
  }
  if (!block) {
    LogCText(("ReadRecordFromString failed with tag " + tag).c_str(), kVerbVerbose, nullptr);
    return nullptr;
  }
  if (!image) return nullptr;
  M4SkipToEOL(in);
  if (block->kind == 1) {
    void* data = EmptyBlock(block, image);
    if (data) {
      BlockClear(block, data);
      (void)BlockRead(block, data, in);
    }
    return nullptr;
  }
  const int size = block->length;
  int count = 0;
  while (size > 0 && !M4ILAtEnd(in) && !M4ILLineBlank(in)) {
    SetM4HandleSize(image, (count + 1) * size);
    void* row = reinterpret_cast<char*>(*image) + size_t(count) * size_t(size);
    ClearBlockRow(block, row);
    (void)BlockRead(block, row, in);
    count++;
    M4SkipToEOL(in);
  }
  return nullptr;
}

void* ReadRecordFromString(const hstring& text, const char* tag, handle_dummy_struct** image, FileDesc2** reg,
                           BlockDesc** block, bool read) {
  return ReadRecordFromCString(text.data(), text.length(), tag, image, reg, block, nullptr, read);
}

bool Record3Exists(FileDesc2* reg, void* record, int* recordId, int* status) {
  if (status) *status = 0;
  if (recordId) *recordId = -1;
  if (!reg || !record) return false;
  const int16_t company = int16_t(ActualFileCompany(reg, GetThreadCompno()));
  const KeyDesc* main = MainKeyKdp(reg);
  if (!main) return false;
  ScopedImage probe(reg);
  CopyPost(reg, record, probe.get());
  Do_ByteTurnPost(reg, probe.get(), kTurnToStored);
  int32_t found = -1;
  const bool exists = D4RecordSearch(reg, reinterpret_cast<const char*>(main->name + 1), probe.get(), 0, kIxExact, 1,
                                     &found, nullptr, company) &&
                      found >= 0;
  if (recordId) *recordId = exists ? found : -1;
  // Another record holding one of the record's unique keys.
  const KeyDesc* key = FirstKey(reg);
  for (int k = 0; key && k <= reg->lastKey; k++, key = NextKey(key)) {
    if (key == main || !(key->keyFlags & kKeyUnique) || KeyKind(key) == kKeyKindNoIndex) continue;
    std::string name(reinterpret_cast<const char*>(key->name + 1), key->name[0]);
    int32_t other = -1;
    CopyPost(reg, record, probe.get());
    Do_ByteTurnPost(reg, probe.get(), kTurnToStored);
    if (D4RecordSearch(reg, name.c_str(), probe.get(), 0, kIxExact, 1, &other, nullptr, company) && other >= 0 &&
        other != found) {
      if (status) *status = 5;
      return true;
    }
  }
  return exists;
}

namespace {

void StoreText(void* field, const std::string& text) {
  const size_t size = std::min(text.size(), kRegReadTextMax);
  const char* bytes = text.data();
  size_t n = size;
  // Lines end in CR alone in the field: a text without LF is kept as it
  // is, one with LF has its line ends made CR.
  thread_local std::string normal;
  if (size > 0 && std::memchr(bytes, '\n', size)) {
    normal.resize(size);
    n = size_t(NormalizeLineEndings(bytes, int(size), normal.data(), int(size), "\r"));
    bytes = normal.data();
  }
  M4Handle old = GetSlot(field);
  if (IsLoadedHandle(old)) m4free(old);
  SetSlot(field, n == 0 ? nullptr : M4HandleFromMem(bytes, int(n)));
}

}  // namespace

void SetImportBase64(bool on) { t_base64 = on; }
bool ImportBase64() { return t_base64; }

namespace {
thread_local bool t_usersChanged = false;
}  // namespace

void SetImportUsersChanged(bool on) { t_usersChanged = on; }
bool ImportUsersChanged() { return t_usersChanged; }

void ReadMatrix(const FileDesc2* reg, BlockDesc* block, const std::string& rowTag, ArDesc* ad, void* row,
                M4ImportText& in) {
  if (!ad || !row) return;
  RowFieldDesc* rf = RowFields(ad);
  if (!rf) return;
  if (!rowTag.empty()) {
    hstring tagText;
    tagText.cat_data(rowTag.data(), int(rowTag.size()));
    if (CallQslImportTagRow(tagText, const_cast<FileDesc2*>(reg), block, row)) return;
  }
  auto* bytes = static_cast<unsigned char*>(row);
  std::string tag;
  bool first = true, skipping = false;
  for (int k = 0; k < ad->rowFieldCount; k++) {
    if (rf[k].rowType != 1) continue;
    const std::string fieldTag = TagOf(rf[k].originTag);
    if (fieldTag != tag) skipping = !EnterTag(fieldTag, tag, in, !first);
    first = false;
    const PackedAt at{reg, row, true, rf[k].name, rf[k].linkVc};
    if (skipping) continue;
    ReadValue(bytes + rf[k].fo, rf[k].type, rf[k].length, in, &at);
    // A row's type is never 0: an empty or 0 "stp" reads as row type 1.
    if (rf[k].type == M4Int && rf[k].name[0] == 3 && std::memcmp(rf[k].name + 1, "stp", 3) == 0) {
      int16_t stp = 0;
      std::memcpy(&stp, bytes + rf[k].fo, sizeof stp);
      if (stp == 0) {
        stp = 1;
        std::memcpy(bytes + rf[k].fo, &stp, sizeof stp);
      }
    }
  }
}

int ImportKeyOffset(const FileDesc2* reg) {
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!key || key->segCount < 1 || KeySegs(key)[0].segFo < 0) return 0;
  return KeySegs(key)[0].segFo;
}

std::string ImportKeyText() {
  if (!t_key.set) return {};
  const int type = t_key.type;
  unsigned char text[256] = {0};
  if (BaseType(type) == M4Str) {
    M4DToStr(&t_key.text, M4Type(type), 0, text, 0);
  } else {
    M4DToStr(t_key.bytes, M4Type(type), 0, text, 0);
  }
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void ReadXField(const FileDesc2* reg, const FieldDesc* field, void* record, int keyOffset, M4ImportText& in) {
  if (!field || !record) return;
  const int type = field->type;
  if (type == M4Matrix || type == M4TextField) return;
  void* at = static_cast<unsigned char*>(record) + field->fo;
  const PackedAt packed{reg, record, false, field->name, field->linkVc};
  ReadValue(at, type, field->length, in, &packed);
  if (field->fo == keyOffset && !HandleBytesType(type) && type != M4Dummy && type != M4MlStr) {
    const int shown = type == M4Mark || type == M4Image ? M4Int : type == M4Star ? M4Str : type;
    if (BaseType(shown) == M4Str) {
      t_key.text = *static_cast<const hstring*>(at);
    } else {
      const int size = DataM4Length(at, int16_t(shown));
      if (size <= 0 || size_t(size) > sizeof t_key.bytes) return;  // a value not kept here: no key text
      std::memset(t_key.bytes, 0, sizeof t_key.bytes);
      std::memcpy(t_key.bytes, at, size_t(size));
    }
    t_key.type = shown;
    t_key.set = true;
  }
}

void AppendDecodedTextLine(const char* line, size_t size, std::string& out) {
  size_t i = 0;
  while (i < size) {
    // The bytes up to the next "<" as they are.
    const void* open = std::memchr(line + i, '<', size - i);
    const size_t at = open ? size_t(static_cast<const char*>(open) - line) : size;
    out.append(line + i, at - i);
    if (at == size) return;
    // A group "<xy>" that does not stand among the last three bytes.
    if (at + 3 < size && line[at + 3] == '>') {
      const char a = line[at + 1], b = line[at + 2];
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
        i = at + 4;
        continue;
      }
    }
    out += '<';
    i = at + 1;
  }
}

std::string DecodeTextFieldLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  AppendDecodedTextLine(line.data(), line.size(), out);
  return out;
}

bool RegisterRead(FileDesc2* reg, void* image, M4ImportText& in, const std::string& recordTag) {
  if (!reg || !image || M4ILAtEnd(in)) return false;
  auto* bytes = static_cast<unsigned char*>(image);
  FieldDesc* fields = FileFields(reg);
  t_key.clear();
  bool header = true;
  if (!recordTag.empty()) {
    hstring tagText;
    tagText.cat_data(recordTag.data(), int(recordTag.size()));
    // A script routine that reads the header itself.
    header = !CallQslImportTagHeader(tagText, reg, image);
  }
  const int keyOffset = ImportKeyOffset(reg);
  std::string tag;
  bool skipping = false;
  for (int i = 0; header && fields && i < reg->fieldCount; i++) {
    const int type = fields[i].type;
    if (type == M4Matrix || type == M4TextField) continue;
    const std::string fieldTag = TagOf(fields[i].originTag);
    if (fieldTag != tag) skipping = !EnterTag(fieldTag, tag, in, true);
    if (!skipping) ReadXField(reg, &fields[i], image, keyOffset, in);
  }
  M4SkipToEOL(in);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    if (fields[i].type == M4Matrix) RegReadRows(reg, image, in);
    else if (fields[i].type == M4TextField) RegReadText(bytes + fields[i].fo, in);
  }
  return true;
}
