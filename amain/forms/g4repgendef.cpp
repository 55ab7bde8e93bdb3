#include "forms/g4repgendef.h"

#include <climits>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "base/m4thread.h"
#include "impex/i4textout.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "defs/d8defsenv.h"
#include "forms/g4reptext.h"

namespace {


// A numeric field at ptr of the type, as a 32-bit number.
int32_t NumberAt(const char* ptr, int type) {
  switch (BaseType(type)) {
    case M4Int:
    case M4Bool: {
      int16_t v;
      std::memcpy(&v, ptr, 2);
      return v;
    }
    case M4Long: {
      int32_t v;
      std::memcpy(&v, ptr, 4);
      return v;
    }
    case M4Val: {
      m4val v;
      std::memcpy(&v, ptr, sizeof v);
      return M4ValBlankTest(&v) ? 0 : ValToLong(&v);
    }
    default: return 0;
  }
}

// Field readers over the header image and over one row of the matrix.
struct HeaderReader {
  FileDesc2* reg;
  const void* image;
  int32_t num(const char* name, int32_t fallback = 0) const {
    const FieldDesc* f = FieldNameDescC(reg, name);
    return f ? NumberAt(static_cast<const char*>(image) + f->fo, f->type) : fallback;
  }
  std::string text(const char* name) const {
    hstring out;
    F3Get_RepGen(reg, image, name, out, 0);
    return RepGenStr(out);
  }
};

struct RowReader {
  const ArDesc* matrix;
  const char* rowp;
  const RowFieldDesc* desc(const char* name) const { return ArFldFDescC(name, 1, matrix); }
  int32_t num(const char* name, int32_t fallback = 0) const {
    const RowFieldDesc* f = desc(name);
    return f ? NumberAt(rowp + f->fo, f->type) : fallback;
  }
  m4val val(const char* name) const {
    m4val v{};
    SetM4ValBlank(&v);
    const RowFieldDesc* f = desc(name);
    if (!f) return v;
    if (BaseType(f->type) == M4Val) {
      std::memcpy(&v, rowp + f->fo, sizeof v);
    } else {
      SetM4IntVal(&v, NumberAt(rowp + f->fo, f->type));
    }
    return v;
  }
  std::string text(const char* name) const {
    const RowFieldDesc* f = desc(name);
    if (!f) return "";
    hstring out;
    M4DToHStr(rowp + f->fo, M4Type(f->type), 0, out, 0);
    return RepGenStr(out);
  }
};

void SetNum(row& r, const char* name, int32_t value) {
  const RowFieldDesc* f = ArFldFDescC(name, 1, FileMatrix(r.get_fnr()));
  if (!f) return;
  switch (BaseType(f->type)) {
    case M4Int:
    case M4Bool: r.set_integer(name, int16_t(value)); break;
    case M4Long: r.set_long(name, value); break;
    case M4Val: {
      m4val v;
      SetM4IntVal(&v, value);
      r.set_val(name, v);
      break;
    }
    default: break;
  }
}

void SetText(row& r, const char* name, const std::string& text) {
  if (!ArFldFDescC(name, 1, FileMatrix(r.get_fnr()))) return;
  r.set_string(name, RepGenHs(text));
}

void SetHeaderNum(FileDesc2* reg, void* image, const char* name, int32_t value) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  if (!f) return;
  char* p = static_cast<char*>(image) + f->fo;
  switch (BaseType(f->type)) {
    case M4Int:
    case M4Bool: {
      int16_t v = int16_t(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case M4Long: std::memcpy(p, &value, 4); break;
    default: break;
  }
}

}  // namespace

FileDesc2* RepGenRegister() { return NameToVc(gdefsp, "RepGenVc"); }

bool LoadRepGenView(FileDesc2* reg, const void* image, RepGenView* view) {
  *view = RepGenView{};
  if (!reg || !image) return false;
  HeaderReader h{reg, image};
  view->code = h.text("Code");
  view->comment = h.text("Comment");
  view->media = int16_t(h.num("Media"));
  view->jobDf = int16_t(h.num("JobDf"));
  view->baseWidth = h.num("BaseWidth");
  view->scaling = int16_t(h.num("Scaling"));
  view->specWidth = h.num("SpecWidth");
  view->specHeight = h.num("SpecHeight");
  view->noHeader = int16_t(h.num("NoHeader"));
  const ArDesc* matrix = FileMatrix(reg);
  if (!matrix) return true;
  void* img = const_cast<void*>(image);
  const int n = MatRowCnt(reg, 0, img);
  view->rows.reserve(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; i++) {
    bool error = false;
    const char* p = static_cast<const char*>(MatRowRef(reg, img, i, &error));
    if (!p || error) break;
    RowReader r{matrix, p};
    RepGenRowType row;
    row.type = int16_t(r.num("Type"));
    row.rightJust = r.num("RightJust");
    row.left = r.num("Left");
    row.right = r.num("Right");
    row.lineNo = r.num("LineNo");
    row.kind = int16_t(r.num("Kind"));
    row.setNo = int16_t(r.num("SetNo"));
    row.option = int16_t(r.num("Option"));
    row.sectNo = int16_t(r.num("SectNo"));
    row.height = r.val("Height");
    row.option2 = int16_t(r.num("Option2"));
    row.posH = r.num("PosH");
    row.posV = r.num("PosV");
    row.width = r.num("Width");
    row.sectRowType = r.desc("SectRowType") ? r.num("SectRowType") : -1;
    row.lookupLong = r.num("LookupLong");
    row.option3 = int16_t(r.num("Option3"));
    row.cond1 = r.text("Cond1");
    row.cond2 = r.text("Cond2");
    row.key = r.text("Key");
    row.record = r.text("Record");
    row.oper = r.text("Oper");
    row.s3 = r.text("S3");
    row.s4 = r.text("S4");
    row.s5 = r.text("S5");
    row.s6 = r.text("S6");
    view->rows.push_back(std::move(row));
  }
  return true;
}

void StoreRepGenView(FileDesc2* reg, void* image, const RepGenView& view) {
  if (!reg || !image) return;
  SetHeaderNum(reg, image, "Media", view.media);
  SetHeaderNum(reg, image, "JobDf", view.jobDf);
  SetHeaderNum(reg, image, "BaseWidth", view.baseWidth);
  SetHeaderNum(reg, image, "Scaling", view.scaling);
  SetHeaderNum(reg, image, "SpecWidth", view.specWidth);
  SetHeaderNum(reg, image, "SpecHeight", view.specHeight);
  SetHeaderNum(reg, image, "NoHeader", view.noHeader);
  if (FieldNameDescC(reg, "Code")) F4SetStr(reg, image, "Code", RepGenHs(view.code));
  if (FieldNameDescC(reg, "Comment"))
    F4SetStr(reg, image, "Comment", RepGenHs(view.comment));
  if (!FileMatrix(reg)) return;
  for (int i = MatRowCnt(reg, 0, image) - 1; i >= 0; i--) MatRowDelete(reg, 0, image, i);
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& d = view.rows[i];
    row r(reg);
    SetNum(r, "Type", d.type);
    SetNum(r, "RightJust", d.rightJust);
    SetNum(r, "Left", d.left);
    SetNum(r, "Right", d.right);
    SetNum(r, "LineNo", d.lineNo);
    SetNum(r, "Kind", d.kind);
    SetNum(r, "SetNo", d.setNo);
    SetNum(r, "Option", d.option);
    SetNum(r, "SectNo", d.sectNo);
    if (ArFldFDescC("Height", 1, FileMatrix(reg))) r.set_val("Height", d.height);
    SetNum(r, "Option2", d.option2);
    SetNum(r, "PosH", d.posH);
    SetNum(r, "PosV", d.posV);
    SetNum(r, "Width", d.width);
    SetNum(r, "SectRowType", d.sectRowType);
    SetNum(r, "LookupLong", d.lookupLong);
    SetNum(r, "Option3", d.option3);
    SetText(r, "Cond1", d.cond1);
    SetText(r, "Cond2", d.cond2);
    SetText(r, "Key", d.key);
    SetText(r, "Record", d.record);
    SetText(r, "Oper", d.oper);
    SetText(r, "S3", d.s3);
    SetText(r, "S4", d.s4);
    SetText(r, "S5", d.s5);
    SetText(r, "S6", d.s6);
    MatRowPut(reg, 0, image, int(i), r.get_dpr());
  }
}

int16_t RepGenRowSetNo(const RepGenRowType& row) {
  switch (row.type) {
    case 1: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 17:
    case 18: return row.setNo;
    case 2:
    case 16: return int16_t(row.left & 0xFFFF);
    default: return -1;
  }
}

void Set_RepGenRowSetNo(RepGenRowType& row, int n) {
  switch (row.type) {
    case 1: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 17:
    case 18: row.setNo = int16_t(n); break;
    case 2:
    case 16: row.left = n; break;
    default: break;
  }
}

int16_t RepGenRowSectNo(const RepGenRowType& row) {
  switch (row.type) {
    case 1: case 11: case 12: case 15: case 17: case 18: return row.sectNo;
    case 13: return row.kind;
    default: return -1;
  }
}

const RepGenRowType* FindSetRow(int setNumber, const RepGenView& view, int* index) {
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (RepGenIsSetRow(r.type) && r.left == setNumber) {
      if (index) *index = int(i);
      return &r;
    }
  }
  if (index) *index = -1;
  return nullptr;
}

bool GetSetRow(int setNumber, const RepGenView& view, RepGenRowType* out, int* index) {
  const RepGenRowType* r = FindSetRow(setNumber, view, index);
  if (r && out) *out = *r;
  return r != nullptr;
}

bool GetMatrixData(const RepGenRowType& row, FileDesc2** reg, BlockDesc** block) {
  FileDesc2* r = row.cond2.empty() ? nullptr : NameToVc(gdefsp, row.cond2.c_str());
  BlockDesc* b = row.cond2.empty() ? nullptr : NameToBlock(row.cond2.c_str());
  if (reg) *reg = r;
  if (block) *block = b;
  return r || b;
}

std::string RepGenVarName(const std::string& name, int rowIndex) {
  if (!name.empty() || rowIndex < 0) return name;
  return "xxxx" + std::to_string(rowIndex);
}

namespace {

// The words of a list text as the object reader splits them: runs of
// characters between blanks and commas, each cut to 20 characters.
std::vector<std::string> RepGenDefWords(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(word.substr(0, 20));
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') flush();
    else word += c;
  }
  flush();
  return out;
}

// A word's decimal number: an optional sign and the digits that follow;
// a word without digits reads as 0.
int64_t RepGenDefNumber(const std::string& word) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
  int64_t n = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9' && n < INT32_MAX; i++) n = n * 10 + (word[i] - '0');
  return negative ? -n : n;
}

}  // namespace

void DoRepGenDefExport(record& criteria) {
  FileDesc2* reg = RepGenRegister();
  if (!reg || criteria.field_offset("f1") < 0) return;
  char list[256] = {0};
  criteria.get_cstring("f1", list);
  const bool savedMode = GetThreadSystemExport();
  SetExportMode(true);
  OutFideTag(reg, nullptr);
  record definition(reg);
  for (const std::string& word : RepGenDefWords(list)) {
    const int64_t number = RepGenDefNumber(word);
    if (number < 0 || number > INT32_MAX) continue;
    if (!Do_ReadPostIDNr(reg, int32_t(number), definition.get_dpr(), nullptr)) continue;
    RegisterOut(reg, definition.get_dpr());
    ExpLineEnd();
  }
  SetExportMode(savedMode);
}
