#include "devtools/t4dictreports.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4lang.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "devtools/t4devreports.h"
#include "engine/d4desc.h"
#include "output/r4outops.h"
#include "base/m4thread.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4shared.h"

namespace {

struct FieldTypeRow {
  int type;
  const char* name;
  const char* description;
};
constexpr FieldTypeRow kFieldTypes[] = {
    {1, "M4Str", "String"},
    {2, "M4Val", "Value 2 or 3 Decimals"},
    {3, "M4Chk", "Checkbox"},
    {4, "M4Rad", "Radial"},
    {5, "M4Long", "Value with No Decimals"},
    {6, "M4Date", "In Dataformat Order"},
    {7, "M4DateTime", "Both Time and Date"},
    {8, "M4DVal", "Value For Debit Side"},
    {9, "M4CVal", "Value For Credit Side"},
    {10, "M4Int", "Small Value with No Decimals"},
    {12, "M4Label", "Label"},
    {13, "M4Bool", "True of False (0 or 1)"},
    {14, "M4Prcnt", "Value as Percent"},
    {15, "M4TVal", "Thousands of a Value"},
    {16, "M4MVal", "Millions of a Value"},
    {17, "M4UStr", "Capital Characters Only"},
    {18, "M4Mark", "As Bool but displayed as a Checkbox"},
    {19, "M4NLong", "Long including -1 (blank)"},
    {20, "M41Val", "Value with One Decimal"},
    {21, "M40Val", "Value with No Decimals"},
    {22, "M4Period", "Period"},
    {23, "M4UVal", "Value with minimum Decimals"},
    {24, "M4longDateTime", "Long Date and Time Info."},
    {25, "M4Star", "String but presented as *"},
    {26, "M4longDate", "Long Date Info."},
    {27, "M4Code", "Code String"},
    {28, "M4AppCode", "Internal Code"},
    {29, "M423Val", "Value with 2 or 3 Decimals"},
    {30, "M4Set", "Int represented by a Set of String"},
    {31, "M4Matrix", "M4Handle for Matrix Fields"},
    {32, "M4StatMat", "Static Matrix, no Fields"},
    {33, "M4XStr", "String with no Underscores"},
    {34, "M4NegVal", "Negative Value"},
    {35, "M4Rate", "Value with 6 Decimals"},
    {36, "M45Val", "Value with All Decimals"},
    {37, "M4UPrcnt", "Value as Percent no Decimals"},
    {38, "M4Dummy", "Empty Field"},
    {39, "M4StrSet", "Internal Set of Strings"},
    {40, "M4TextField", "Texteditor M4Handle"},
    {41, "M4Blob", "Storing undefined information"},
    {42, "M4CStr", "String of C-Type"},
    {43, "M4Time", "Hour:Min:Secs"},
    {44, "M4STime", "Hour:Min"},
    {45, "M4Pict", "Storing Pictures"},
    {46, "M4RLink", "Special Datatype"},
    {49, "M4Qty", "Value with minimum Decimals"},
    {50, "M4UUID", "Universally unique identifier"},
    {52, "M4Duration", "Hour:Min:Secs"},
    {53, "M4List", "Comma separated List"},
    {54, "M4Level", "Level Value (percent, one decimal)"},
    {55, "M4Image", "As Integer but displayed as icon (value is icon no.)"},
    {56, "M4Softvars", "Storing free structure information"},
    {57, "M4PackedMatrix", "Packed Matrix, base64 data"},
    {58, "M4MlStr", "String that can be multiline and have tab"},
    {59, "M4ULong64", "Unsigned 64-bit value"},
    {60, "M4TokenList", "Comma separated List or tokens"},
    {61, "M4PhoneNo", "String with phone-number"},
};

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Types the format listing leaves out (32 static matrix, 40 text field,
// 44 short time, 45 picture, 56 free structure; 31 announces the rows).
bool LeftOut(int type) { return type == 31 || type == 32 || type == 40 || type == 44 || type == 45 || type == 56; }

void Closing() {
  DevRow row;
  for (int16_t c = 3; c <= 6; c++) row.Text(c, "");
  row.Text(1, UiText(9027));
}

// A register's display name: its registration's title.
std::string DisplayName(const FileDesc2* reg) {
  for (const RegisterEntry& e : GetRegsRecp())
    if (e.registerName == reg->cname) return e.firstTitle;
  return std::string();
}

void FieldRow(const std::string& name, int type, int32_t length, int16_t namePos, int number, int16_t numberPos) {
  std::string typeName, description;
  GetFieldType(type, &typeName, &description);
  DevRow row;
  if (numberPos >= 0) row.Long(numberPos, number);
  row.Text(namePos, name);
  row.Text(4, typeName);
  row.Long(5, length);
  row.Text(6, description);
  row.Text(1, UiText(9026));
}

}  // namespace

void GetFieldType(int type, std::string* name, std::string* description) {
  name->clear();
  description->clear();
  for (const FieldTypeRow& r : kFieldTypes)
    if (r.type == type) {
      *name = r.name;
      *description = r.description;
      return;
    }
}

void PrintExpPackedMatrixRowFormat(glExecType* exec, int level) {
  FileDesc2* tax = NameToVc(gdefsp, "TaxMatrixVc");
  if (!tax) return;
  Black_Divider(int16_t(level * 20), -1);
  { DevRow row; row.Text(int16_t(level * 20), "This Register is base64 encoded data"); }
  PrintExpRecordFormat(tax, exec, level);
  Black_Divider(0, -1);
}

void PrintExpRowFormat(const FileDesc2* reg, glExecType* exec, int level) {
  const ArDesc* rows = reg ? FileMatrix(reg) : nullptr;
  if (!rows || rows->rowFieldCount <= 0) return;
  const RowFieldDesc* f = RowFields(rows);
  for (int i = 0; i < rows->rowFieldCount; i++) {
    FieldRow(PText(f[i].name), f[i].type, f[i].length, int16_t(level == 2 ? 50 : 3), 0, -1);
    if (f[i].type == 57) PrintExpPackedMatrixRowFormat(exec, 2);
  }
}

void PrintExpRecordFormat(const FileDesc2* reg, glExecType* exec, int level) {
  if (level < 0 || level > 2) level = 0;
  {
    DevRow row;
    std::string title = reg->cname;
    const std::string display = DisplayName(reg);
    if (!display.empty()) title += " (" + display + ")";
    row.Text(int16_t(level * 20), title);
    row.Text(7, PText(reg->cvname));
    row.Text(8, reg->tagname[0] ? PText(reg->tagname) : std::string(reg->cname));
    if (reg->impExpLevel == 0) row.Text(9, UiText(9025));
  }
  Gray_Divider(0, -1);
  const FieldDesc* fields = FileFields(reg);
  bool hasRows = false;
  int number = 0;
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    if (f.type == 31) hasRows = true;
    if (LeftOut(f.type)) continue;
    FieldRow(PText(f.name), f.type, f.length, int16_t(level == 0 ? 2 : 40), number, int16_t(level == 0 ? 0 : level == 1 ? 20 : -1));
    number++;
    if (level == 0 && f.type == 57) PrintExpPackedMatrixRowFormat(exec, 1);
  }
  if (hasRows || (FileMatrix(reg) && FileMatrix(reg)->rowFieldCount > 0)) {
    {
      DevRow row;
      row.Text(int16_t(level == 0 ? 0 : level == 1 ? 2 : 3), UiText(9028));
      for (int16_t c = 4; c <= 6; c++) row.Text(c, "");
      row.Text(1, UiText(9027));
    }
    PrintExpRowFormat(reg, exec, level);
    Closing();
  }
  Closing();
}

void ExpImpList(record& spec) {
  StartReportJob(9020);
  HdEnd();
  const int16_t positions[] = {20, 40, 130, 210, 240, 140, 210, 310};
  for (int16_t c = 2; c <= 9; c++) SetRepCol(c, positions[c - 2]);
  {
    DevRow row;
    row.Text(0, UiText(9021));
    row.Text(7, UiText(9022));
    row.Text(8, UiText(9023));
    row.Text(9, UiText(9024));
  }
  {
    DevRow row;
    row.Text(2, UiText(9029));
    row.Text(4, UiText(9030));
    row.Text(5, UiText(9031));
    row.Text(6, UiText(9032));
    row.Text(1, UiText(9033));
  }
  Black_Divider(0, -1);
  const std::string only = SpecText(spec, "f1");
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    const FileDesc2* reg = GetFideFromInr(inr);
    if (!reg || SimpleFile(reg) || !reg->cname[0]) continue;
    if (!only.empty() && only != reg->cname) continue;
    if (std::strncmp(reg->cname, "Tr", 2) == 0) continue;
    PrintExpRecordFormat(reg, nullptr, 0);
    { DevRow empty; }
    Black_Divider(0, -1);
    { DevRow empty; }
  }
  if (SpecInt(spec, "flags[0]")) {
    for (int inr = 0; inr < BlockCount(); inr++) {
      const BlockDesc* block = GetBlpFromIntNr(inr);
      if (!block || !block->cname[0] || (!only.empty() && only != block->cname)) continue;
      {
        DevRow row;
        row.Text(0, block->cname);
        row.Text(7, block->tagname[0] ? PText(block->tagname) : std::string(block->cname));
        row.Text(8, block->cname);
        if (block->impExpLevel == 0) row.Text(9, UiText(9025));
      }
      Gray_Divider(0, -1);
      const FieldDesc* fields = BlockFields(block);
      int number = 0;
      for (int i = 0; fields && i < block->fieldCount; i++) {
        if (LeftOut(fields[i].type)) continue;
        FieldRow(PText(fields[i].name), fields[i].type, fields[i].length, 2, number++, 0);
      }
      const ArDesc* rows = BlockMatrix(block);
      if (rows && rows->rowFieldCount > 0) {
        {
          DevRow row;
          row.Text(0, UiText(9028));
          for (int16_t c = 4; c <= 6; c++) row.Text(c, "");
        }
        const RowFieldDesc* f = RowFields(rows);
        for (int i = 0; i < rows->rowFieldCount; i++) FieldRow(PText(f[i].name), f[i].type, f[i].length, 3, 0, -1);
        Closing();
      }
      Closing();
      { DevRow empty; }
      Black_Divider(0, -1);
      { DevRow empty; }
    }
  }
  End2Job();
}

namespace {

struct CountRow {
  const FileDesc2* reg;
  int32_t count;
};

void CountList(const std::vector<CountRow>& rows, bool drill) {
  if (rows.empty()) return;
  int32_t sum = 0;
  int number = 0;
  for (const CountRow& r : rows) {
    DevRow row;
    row.Long(0, ++number);
    int32_t count = r.count;
    OpM42(2, "", &count, M4Long, true);
    if (r.reg->impExpLevel != 0 || r.reg->exportCount != 0) {
      int32_t exported = r.reg->exportCount;
      OpM42(120, "", &exported, M4Long, true);
    }
    int32_t global = DBGlobalFile(r.reg, false) ? 1 : 0;
    OpM42(3, "", &global, M4Long, true);
    row.Long(4, r.reg->impExpLevel);
    row.Text(5, r.reg->cname, drill ? "DblRegCount" : nullptr);
    sum += r.count;
  }
  Gray_Divider(0, -1);
  DevRow row;
  row.Long(2, sum);
}

}  // namespace

void RegCountList(record& spec) {
  StartReportJob(13575);
  HdEnd();
  SetRepCol(2, 100);
  SetRepCol(3, 150);
  SetRepCol(4, 250);
  SetRepCol(5, 350);
  {
    DevRow row;
    OpM42c(2, "", UiText(13576).c_str(), true);
    row.Text(140, UiText(13577));
    row.Text(4, UiText(13578));
    row.Text(5, UiText(13579));
  }
  Gray_Divider(0, -1);
  const std::string only = SpecText(spec, "f1");
  { DevRow empty; }
  const bool withSimple = SpecInt(spec, "flags[0]") != 0;
  const int32_t least = SpecInt(spec, "long1");
  const bool drill = SpecInt(spec, "IncDaughter") != 0;
  std::vector<CountRow> main, simple;
  for (int inr = 1; inr <= RegisterCount(); inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg || !reg->cname[0] || (!only.empty() && only != reg->cname)) continue;
    int32_t count = 0;
    if (drill && !DBGlobalFile(reg, false)) {
      // Over every active company, each as the thread's company in turn.
      const int saved = GetThreadCompno();
      for (int c = 1; c <= NumberOfCompanies(); c++) {
        const CompanyEntry* entry = CompanyEntryOf(c);
        if (!entry || entry->activeStatus != 0) continue;
        SetThreadCompno(c);
        count += ViewSize(reg);
      }
      SetThreadCompno(saved);
    } else {
      count = ViewSize(reg);
    }
    if (least > 0 && count < least) continue;
    if (SimpleFile(reg)) simple.push_back({reg, count});
    else main.push_back({reg, count});
  }
  CountList(main, drill);
  { DevRow empty; }
  if (withSimple) CountList(simple, false);
  if (least <= 1 && withSimple) {
    { DevRow empty; }
    for (int inr = 0; inr < BlockCount(); inr++) {
      const BlockDesc* block = GetBlpFromIntNr(inr);
      if (!block || (!only.empty() && only != block->cname)) continue;
      DevRow row;
      row.Long(0, inr + 1);
      row.Long(2, block->exported);
      // The global flag in the same sense as the register rows.
      row.Long(3, DBGlobalBlock(block) ? 1 : 0);
      row.Text(5, block->cname);
    }
  }
  End2Job();
}

namespace {

// The characters of a notation: its entry of the language table file.
const uint8_t* NotationEntry(int notation) {
  if (!gbasep || !gbasep->qctData) return nullptr;
  for (int32_t at = 0; at + kQctEntrySize <= gbasep->qctSize; at += kQctEntrySize) {
    const uint8_t* e = gbasep->qctData + at;
    if (((e[0] << 8) | e[1]) == notation) return e;
  }
  return nullptr;
}

std::string CharacterText(int code, const uint8_t* toUtf8) {
  if (code < 32) return std::to_string(code);
  if (code < 128) return std::string("'") + char(code) + "'";
  char utf8[8] = {0};
  const char byte = char(code);
  int n = toUtf8 ? CpToUtf8(&byte, 1, utf8, sizeof utf8 - 1, toUtf8) : 0;
  if (n <= 0) {
    utf8[0] = char(0xC0 | (code >> 6));
    utf8[1] = char(0x80 | (code & 0x3F));
    n = 2;
  }
  return "'" + std::string(utf8, size_t(n)) + "' " + std::to_string(code);
}

}  // namespace

void SortOrderReport(record& spec) {
  const int notation = SpecInt(spec, "Notation");
  const uint8_t* entry = NotationEntry(notation);
  const langtables_t* own = ThreadLangTables();
  const uint8_t* weights = entry ? entry + QctTableOffset(4) : own ? own->sort : nullptr;
  const uint8_t* upper = entry ? entry + QctTableOffset(0) : own ? own->upper : nullptr;
  const char* language = LangSlotName(notation);
  const uint8_t* toUtf8 = language ? FindBestMapToUtf8(language) : nullptr;
  StartReportJob(8996);
  HdEnd();
  {
    DevRow row;
    row.Text(0, "Language");
    row.Long(200, notation);
  }
  for (int weight = 0; weights && weight < 256; weight++) {
    bool first = true;
    for (int code = 0; code < 256; code++) {
      if (weights[code] != weight) continue;
      if (first) Gray_Divider(0, -1);
      first = false;
      DevRow row;
      row.Text(100, CharacterText(code, toUtf8));
      const int up = upper ? upper[code] : code;
      if (up != code) row.Text(200, CharacterText(up, toUtf8));
    }
  }
  End2Job();
}
