#include "defs/d8matrix.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfind.h"
#include "defs/d8winpredicates.h"

namespace {

std::string Resolve(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
  ResolveDictKeys(in, out);
  std::string s(out.data() ? out.data() : "", size_t(out.length()));
  if (s.size() > 255) s.resize(255);
  return s;
}

void CopyP(unsigned char* dst, size_t capacity, const char* text) {
  size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  dst[0] = uint8_t(n);
  if (n) std::memcpy(dst + 1, text, n);
}

void ReportS(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  DictError(h);
}

template <typename T>
T* Append(WinBuildState& s, kR4Table table) {
  auto& t = s.tables[table];
  t.resize(t.size() + sizeof(T), 0);
  ++s.header.counts[table];
  return reinterpret_cast<T*>(t.data() + t.size() - sizeof(T));
}

// The matrix of the window: its register's, or for kind 9 its block's.
// A settings window (kind 9) keeps the criteria register "RcVc" as its
// record; its matrix is still its block's.
const ArDesc* WindowMatrix(const WinBuildState& s) {
  if (s.wcd.kind == 9)
    if (const BlockDesc* b = NameToBlock(s.wcd.registerName)) return BlockMatrix(b);
  if (s.fide) return FileMatrix(s.fide);
  return nullptr;
}

// The row field named name of the window's matrix: among the fields of
// rowType first, then among those of row type 1; reported unless quiet.
const RowFieldDesc* GetArFdp(const WinBuildState& s, const char* name, int rowType, bool quiet) {
  const ArDesc* ar = WindowMatrix(s);
  if (ar) {
    const RowFieldDesc* fields = RowFields(ar);
    size_t n = std::strlen(name);
    for (int pass = 0; pass < 2; ++pass) {
      int want = pass == 0 ? rowType : 1;
      for (int i = 0; i < ar->rowFieldCount; ++i)
        if (fields[i].rowType == want && fields[i].name[0] == n && std::memcmp(fields[i].name + 1, name, n) == 0)
          return &fields[i];
    }
  }
  if (!quiet) ReportS(std::string("fdp missing ") + name);
  return nullptr;
}

int MapChar(int c) {
  const langtables_t* tables = GetThreadLangTables();
  return tables && tables->upper ? tables->upper[uint8_t(c)] : uint8_t(c);
}

// The column's label with its mnemonic mark taken out (the control
// adder's rules, a trailing mark dropping only itself).
std::string ColumnLabel(const char* label, int16_t* mnemonic, int16_t* position) {
  std::string text = label ? label : "";
  std::string copy;
  int found = -1, c = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      copy += text[i];
      continue;
    }
    if (i + 1 == text.size()) {
      text.pop_back();
      *mnemonic = int16_t(found >= 0 ? uint8_t(c) : 0);
      *position = int16_t(found >= 0 ? found : 0);
      return text;
    }
    if (found < 0) {
      c = text[i + 1];
      found = int(copy.size()) + 1;
    }
  }
  if (found < 0 && !copy.empty()) {
    c = copy[0];
    found = 1;
  }
  *mnemonic = int16_t(MapChar(found < 0 ? 0 : c));
  *position = int16_t(found < 0 ? 0 : found);
  return copy;
}

const char* CurrentListRegister(const WinBuildState& s) {
  if (s.curRecordList < 0) return "";
  return (reinterpret_cast<const RecordListDesc*>(s.tables[kR4RecordLists].data()) + s.curRecordList)->registerName;
}

}  // namespace

// ---- Matrices ----

Cdesc* MatrixBegin(int x1, int y1, int x2, int y2, int rows) {
  WinBuildState& s = ThreadWinBuild();
  int rowLength = -1;
  if (const ArDesc* ar = WindowMatrix(s))
    rowLength = ar->rowLength;
  else
    ReportS("GetCurMatRsz missing ");
  // A block lays its row types one after the other in each row: its rows
  // are the block's length apart, not the first type's.
  if (s.wcd.kind == 9)
    if (const BlockDesc* b = NameToBlock(s.wcd.registerName); b && BlockMatrix(b)) rowLength = b->length;
  int left = (x1 == 3 || x1 == 4) ? 7 : x1;
  int top = (y1 == 22 || y1 == 24) ? 17 : y1;
  if (top < 21 && s.tile > 0) top = 20;
  M4Rect rect = MakeRect(left, top, x2, y2);
  int index = s.header.counts[kR4Matrices];
  auto* m = Append<MatrixDesc>(s, kR4Matrices);
  m->rect = rect;
  m->rowLength = int16_t(rowLength);
  m->rowTypeFo = m->overstrikeFo = -1;
  m->rows = int16_t(rows);
  m->tile = s.tile;
  int ct = int(GetThreadCompileType());
  bool mailClass = std::strcmp(s.wcd.className, "MailDClass") == 0 || std::strcmp(s.wcd.className, "HtmlMailDClass") == 0;
  m->mailFlag = int16_t(mailClass && (ct == 1 || ct == 3 || ct == 4));
  s.highestColumn = 0;
  s.highestFlip = 1;
  s.flipPage = 1;
  s.curMatrix = index;
  s.curColumn = -1;
  s.rowMenuType = 12;
  m->controlIndex = s.header.counts[kR4Controls];
  return AddCd(rect, k4Matrix, 0, 0, "", -1, "", 0, nullptr);
}

Cdesc* Mc3(int column, int width, int32_t type, int32_t state, int maxLength, const char* field, int align,
           const char* pasteClass, const char* label, int value, int option) {
  WinBuildState& s = ThreadWinBuild();
  int fo = -1;
  if (type != M4Label) {
    const RowFieldDesc* fd = GetArFdp(s, field ? field : "", column, false);
    if (!fd) return nullptr;
    fo = fd->fo;
    if (type == -1) type = fd->type;
    if (maxLength == -1) maxLength = fd->length;
  }
  auto* cd = Append<Cdesc>(s, kR4MatrixColumns);
  cd->size = kCdescSize;
  cd->matrixColumn = 1;
  cd->columnNumber = int16_t(column);
  cd->columnWidth = int16_t(width);
  cd->fieldType = type;
  cd->editState = cd->definedEditState = state;
  cd->maxLength = int16_t(maxLength);
  cd->fieldOffset = int16_t(fo);
  cd->alignment = int16_t(align & 0xFF);
  if (pasteClass && *pasteClass && std::strcmp(pasteClass, "0") != 0)
    std::strncpy(cd->pasteClass, pasteClass, sizeof cd->pasteClass - 1);
  cd->flipPage = int16_t(s.flipPage);
  cd->columnValue = int16_t(value);
  cd->enterSkip = -1;
  cd->columnOption = uint8_t(option);
  cd->tile = s.tile;
  std::string text = label && std::strcmp(label, "-1") != 0 ? Resolve(label) : std::string();
  cd->label = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(cd->label, text.c_str(), text.size() + 1);
  s.curColumn = s.header.counts[kR4MatrixColumns] - 1;
  s.highestColumn = std::max(s.highestColumn, column);
  return cd;
}

void EndMat2() { ThreadWinBuild().curColumn = -1; }

void Flip(int page) {
  WinBuildState& s = ThreadWinBuild();
  s.flipPage = page;
  s.highestFlip = std::max(s.highestFlip, page);
}

void Mat2Stp(const char* field) {
  WinBuildState& s = ThreadWinBuild();
  if (s.curMatrix < 0) return;
  const RowFieldDesc* fd = GetArFdp(s, field ? field : "", 1, false);
  auto* m = reinterpret_cast<MatrixDesc*>(s.tables[kR4Matrices].data()) + s.curMatrix;
  if (fd) m->rowTypeFo = int16_t(fd->fo);
}

void Mat2Ovst(const char* field) {
  WinBuildState& s = ThreadWinBuild();
  if (s.curMatrix < 0) return;
  const RowFieldDesc* fd = GetArFdp(s, field ? field : "", 1, false);
  auto* m = reinterpret_cast<MatrixDesc*>(s.tables[kR4Matrices].data()) + s.curMatrix;
  if (fd) m->overstrikeFo = int16_t(fd->fo);
}

// ---- Record lists ----

Cdesc* RecordList2(int x1, int y1, int x2, int y2, const char* registerName) {
  ThreadWinBuild().rowMenuType = 11;
  WinBuildState& s = ThreadWinBuild();
  int ct = int(GetThreadCompileType());
  int scroll = (ct == 1) ? 10 : (ct == 4 || ct == 5 || ct == 6 || ct == 11) ? 9 : (ct == 7 || ct == 10) ? 0 : 16;
  int top = (y1 >= 0 && y1 <= 19) ? 16 : y1;
  if (s.tile > 0 && top < 20) top = 21;
  int left = x1 <= 5 ? 0 : x1;
  int right = (x2 >= -21 && x2 <= -1) ? -scroll - 2 : x2;
  int bottom = y2;
  if (ct == 2 || ct == 8 || ct == 9) {
    bottom = -5;
  } else if (ct == 1 || ct == 3) {
    bottom = -15;
  } else if (ct == 4 || ct == 5 || ct == 6 || ct == 11) {
    bottom = -15;
  } else {
    // Room for the paste-special selection buttons below the list.
    if (WindowHasPasteSpecialSelectionButtons(&s.wcd)) bottom -= 25;
    if (s.tile > 0 && std::strcmp(s.wcd.className, "KestavoWClass") != 0) bottom += 36;
  }
  M4Rect rect = MakeRect(left, top, right, bottom);
  int index = s.header.counts[kR4RecordLists];
  auto* rl = Append<RecordListDesc>(s, kR4RecordLists);
  rl->rect = rect;
  std::strncpy(rl->registerName, registerName ? registerName : "", 61);
  rl->tile = s.tile;
  rl->controlIndex = s.header.counts[kR4Controls];
  s.curRecordList = index;
  Cdesc* cd = AddCd(rect, k4RecordList, 1, 1, "", -1, "", 0, nullptr);
  cd->value[1] = 1;
  cd->value[3] = 9;
  return cd;
}

Cdesc* RecordList(int x1, int y1, int x2, int y2) {
  return RecordList2(x1, y1, x2, y2, ThreadWinBuild().wcd.registerName);
}

void Rl2cWidthRule(int x, int* width, int* follows) {
  WinBuildState& s = ThreadWinBuild();
  auto& table = s.tables[kR4RecordListColumns];
  *width = 1;
  *follows = 1;
  if (s.lastRlColumnOffset >= 0) {
    auto* last = reinterpret_cast<Rlcdesc*>(table.data() + s.lastRlColumnOffset);
    if (x < 0 && s.prevColumnX >= 0) {
      last->width = 1;
      last->follows = 1;
    } else {
      last->width = int16_t(x - s.prevColumnX);
      last->follows = 0;
    }
    if (!(x >= 0 && s.prevColumnX >= 0)) {
      *width = -x;
      *follows = 0;
    }
  }
  s.prevColumnX = x;
}

namespace {

Cdesc* CellColumn(Cdesc* cd, int x1, int y1, int x2, int y2, int size, int32_t colour) {
  if (!cd) return nullptr;
  cd->cellFlag = 1;
  cd->rect = MakeRect(x1, y1, x2, y2);
  cd->textSize = int16_t(size);
  cd->colour = cd->colour2 = colour;
  return cd;
}

}  // namespace

void SetCalculatedColumn(Rlcdesc* column, const char* expression, int32_t extra) {
  if (!column) return;
  CopyP(column->pExpression, sizeof column->pExpression, expression);
  column->extra = extra;
}

Rlcdesc* RLCell2(int x1, int y1, int x2, int y2, const char* field, int align, int style, int32_t colour,
                 const char* key, int reverse, int32_t type, const char* label) {
  int width = 1, follows = 1;
  Rl2cWidthRule(x1, &width, &follows);
  Rlcdesc* col = DoRl2c(width, follows, label, type, align, key, 1, field, 100, reverse, 0, 0, 0);
  if (!col) return nullptr;
  CopyP(col->pKey, sizeof col->pKey, key);
  col->cellFlag = 1;
  col->cell[0] = int16_t(x1);
  col->cell[1] = int16_t(y1);
  col->cell[2] = int16_t(x2);
  col->cell[3] = int16_t(y2);
  col->cellStyle = int16_t(style);
  col->colour = colour;
  col->reverse = int16_t(reverse);
  return col;
}

Rlcdesc* RLCell(int x1, int y1, int x2, int y2, const char* field, int align, int style, int32_t colour,
                const char* key, int reverse, const char* label) {
  return RLCell2(x1, y1, x2, y2, field, align, style, colour, key, reverse, -1, label);
}

Cdesc* MlCell(int column, int x1, int y1, int x2, int y2, const char* field, int align, int size, int32_t colour) {
  return CellColumn(Mc3(column, -1, -1, 3, -1, field, align, "", "", -1, 0), x1, y1, x2, y2, size, colour);
}

Cdesc* MlCell2(int column, int x1, int y1, int x2, int y2, const char* label, const char* field,
               const char* pasteClass, int align, int size, int32_t colour) {
  return CellColumn(Mc3(column, -1, -1, 3, -1, field, align, pasteClass, label, -1, 0), x1, y1, x2, y2, size,
                    colour);
}

Cdesc* MlCellLabel(int column, int x1, int y1, int x2, int y2, const char* label, int align, int size,
                   int32_t colour) {
  return CellColumn(Mc3(column, -1, M4Label, 3, -1, "", align, "", label, -1, 0), x1, y1, x2, y2, size, colour);
}

Rlcdesc* Rl2c(int x, const char* label, int32_t type, int align, const char* key, int keyed, const char* field,
              int length, int reverse, int level1, int level2, int level3) {
  int width = 1, follows = 1;
  Rl2cWidthRule(x, &width, &follows);
  return DoRl2c(width, follows, label, type, align, key, keyed, field, length, reverse, level1, level2, level3);
}

namespace {

// The field of a record-list column in the list's register and its
// number; none after the fault is reported.
const FieldDesc* GetCurRlFdp(const WinBuildState& s, FileDesc2* reg, const std::string& name, int* number) {
  const int n = reg ? RecordFieldNumber(reg, name.c_str()) : -1;
  if (n >= 0) {
    *number = n;
    return &FileFields(reg)[n];
  }
  // A definition fault: it stops the program during the start-up's
  // definition run; after it, it is logged with the script call stack and
  // the column is refused.
  if (reg && DefinitionFaultsAreFatal()) F4FieldNumber(reg, name.c_str(), 1);
  DefinitionFault("Field name not found in F4FieldNumber 1 " + name);
  ReportS("Field \"" + name.substr(0, 60) + "\" missing. QSL File , Window Class " + s.wcd.className);
  return nullptr;
}

}  // namespace

Rlcdesc* DoRl2c(int width, int follows, const char* label, int32_t type, int align, const char* key, int keyed,
                const char* field, int length, int reverse, int level1, int level2, int level3) {
  WinBuildState& s = ThreadWinBuild();
  std::string name = field ? field : "";
  int fieldNumber = -1;
  if (name == "%calculated") {
    if (type == -1) type = M4Str;
    length = 255;
  } else {
    const char* registerName = CurrentListRegister(s);
    FileDesc2* reg = NameToVc(nullptr, registerName);
    const FieldDesc* found = GetCurRlFdp(s, reg, name, &fieldNumber);
    if (!found) return nullptr;
    const FieldDesc& fd = *found;
    if (type == -1) type = fd.type;
    if (length == 0) length = fd.length;
    if (std::strcmp(registerName, "IVVc") == 0 && name == "CredMark") type = M4AppCode;
  }
  auto& table = s.tables[kR4RecordListColumns];
  int16_t mnemonic = 0, position = 0;
  std::string text = Resolve(ColumnLabel(label, &mnemonic, &position));
  // Sized from the stored label, so a label that grew when its
  // dictionary keys were resolved still fits.
  size_t even = (text.size() + 1) & ~size_t(1);
  size_t size = (even + 135) & ~size_t(7);
  size = std::max(size, (size_t(kRlcdescFixed) + 1 + text.size() + 7) & ~size_t(7));
  size_t at = table.size();
  table.resize(at + size, 0);
  ++s.header.counts[kR4RecordListColumns];
  s.lastRlColumnOffset = int(at);
  auto* col = reinterpret_cast<Rlcdesc*>(table.data() + at);
  col->fieldNumber = fieldNumber;
  col->size = int16_t(size);
  col->width = int16_t(width);
  col->follows = int16_t(follows);
  col->keyed = int16_t(keyed);
  col->type = int16_t(type);
  col->length = int16_t(length);
  col->alignment = int16_t(align & 0xFF);
  col->mnemonic = mnemonic;
  col->mnemonicPos = position;
  col->reverse = int16_t(reverse);
  if (type == M4Level) {
    col->level[0] = int16_t(level1);
    col->level[1] = int16_t(level2);
    col->level[2] = int16_t(level3);
  }
  CopyP(col->pKey, sizeof col->pKey, key);
  col->colour = 2;
  col->pLabel[0] = uint8_t(text.size());
  std::memcpy(col->pLabel + 1, text.data(), text.size());
  return col;
}

const Rlcdesc* GetRlcdescp(const uint8_t* block, int n) {
  int count = WdCnt(block, kR4RecordListColumns);
  if (n < 0 || n >= count) return nullptr;
  const uint8_t* p = block + WdOff(block, kR4RecordListColumns);
  for (int i = 0; i < n; ++i) p += reinterpret_cast<const Rlcdesc*>(p)->size;
  return reinterpret_cast<const Rlcdesc*>(p);
}

const MatrixDesc* GetMatrixDescp(const uint8_t* block, int n) {
  if (n < 0 || n >= WdCnt(block, kR4Matrices)) return nullptr;
  return reinterpret_cast<const MatrixDesc*>(block + WdOff(block, kR4Matrices)) + n;
}

const RecordListDesc* GetRecordListDescp(const uint8_t* block, int n) {
  if (n < 0 || n >= WdCnt(block, kR4RecordLists)) return nullptr;
  return reinterpret_cast<const RecordListDesc*>(block + WdOff(block, kR4RecordLists)) + n;
}

// ---- Row layout from the record window ----

namespace {

// Classes whose definitions are being built on this thread (outermost
// first): a spawn class among them would build itself again without end.
std::vector<std::string>& BuildingClasses() {
  thread_local std::vector<std::string> classes;
  return classes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Fields of a layout "|-[Field]-[Field:word,word]|"; false (traced) on a
// syntax error, with the fields read before it kept.
bool LayoutFields(const std::string& text, std::vector<std::string>* fields) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '|') {
    DictError("RlRow() must begin with | or {...} start-alignment");
    return false;
  }
  ++i;
  for (;;) {
    skip();
    if (i >= text.size() || text[i] != '-') return true;
    ++i;
    skip();
    if (i < text.size() && text[i] == '|') return true;
    if (i >= text.size() || text[i] != '[') {
      DictError("RlRow() expected [");
      return false;
    }
    ++i;
    std::string name;
    while (i < text.size() && text[i] != ':' && text[i] != ']') name += text[i++];
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    // Field names are at most 61 characters, as the column's field is.
    if (name.size() > 61) {
      DictError(("RlRow() field name too long, cut: " + name.substr(0, 61)).c_str());
      name.resize(61);
    }
    while (i < text.size() && text[i] != ']') {
      char c = text[i];
      if (c != ':' && c != ',' && !IsBlank(c) && !std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
        DictError("RlRow() expected ]");
        return false;
      }
      ++i;
    }
    if (i >= text.size()) {
      DictError("RlRow() expected ]");
      return false;
    }
    ++i;
    fields->push_back(name);
  }
}

}  // namespace

int RlRowColumns(const char* layout) {
  WinBuildState& s = ThreadWinBuild();
  std::string spawn = s.wcd.spawnClass;
  std::string self = s.wcd.className;
  auto& building = BuildingClasses();
  for (const std::string& cls : building)
    if (strcasecmp(cls.c_str(), spawn.c_str()) == 0 || strcasecmp(self.c_str(), spawn.c_str()) == 0) {
      DictError(("RlRow: the spawned class " + spawn + " is being built (a spawn cycle); no columns").c_str());
      return 0;
    }
  if (strcasecmp(self.c_str(), spawn.c_str()) == 0) {
    DictError(("RlRow: the spawned class " + spawn + " is being built (a spawn cycle); no columns").c_str());
    return 0;
  }
  // Fetch the record window's definition with the definition under
  // construction set aside.
  const uint8_t* record = nullptr;
  r3desc* entry = nullptr;
  if (!spawn.empty()) {
    WinBuildState saved = std::move(s);
    s = WinBuildState{};
    building.push_back(self);
    entry = WNameR3desc(spawn.c_str(), 1, nullptr, int32_t(GetThreadCompileType()), false, false);
    if (entry) WindowDefHold(entry);
    building.pop_back();
    s = std::move(saved);
    if (entry) record = R3Block(entry);
  }
  std::vector<std::string> fields;
  LayoutFields(layout ? layout : "", &fields);
  FileDesc2* reg = NameToVc(nullptr, CurrentListRegister(s));
  int added = 0;
  for (const std::string& field : fields) {
    const FieldDesc* fd = reg ? FieldNameDescC(reg, field.c_str()) : nullptr;
    int width = 80, follows = 0, align = 0;
    std::string label;
    if (record && fd) {
      if (const Cdesc* cd = GetFieldCdescp(record, fd->fo)) {
        width = cd->rect.right - cd->rect.left;
        if (cd->rect.right < cd->rect.left) {
          width = 60;
          follows = 1;
        }
        label = cd->label ? cd->label : "";
        if (cd->staticStyle != 0) align = 1;
      }
    }
    int32_t type = fd ? fd->type : 1;
    if (fd && BaseType(type) == M4Val) align = 1;
    if (DoRl2c(width, follows, label.c_str(), type, align, "SerNr", 1, field.c_str(), 100, 0, 0, 0, 0)) ++added;
  }
  if (entry) WindowDefRelease(entry);
  return added;
}
