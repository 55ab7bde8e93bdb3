#include "impex/i4codeconv.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "accounting/a4objstr.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "values/m4split.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4counts.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "sync/y4syncglue.h"

namespace {

ConvSwitches g_switches;

void Set(hstring* h, const std::string& s) { h->copy_data(s.data(), int(s.size())); }

bool StrField(int type) { return BaseType(type) == M4Str && type != M4MlStr; }

// A table block's rows as (old, new) pairs; a missing block or field gives
// no rows.
struct TableRow {
  std::string oldValue, newValue, oldVat, newVat;
};
std::vector<TableRow> TableRows(const char* name, const char* oldField, const char* newField,
                                const char* oldVat = nullptr, const char* newVat = nullptr) {
  std::vector<TableRow> rows;
  BlockDesc* block = NameToBlock(name);
  ArDesc* matrix = block ? BlockMatrix(block) : nullptr;
  if (!block || block->kind != 0 || !matrix || block->length <= 0) return rows;
  auto field = [&](const char* f) -> const RowFieldDesc* {
    if (!f) return nullptr;
    const RowFieldDesc* d = ArFldFDescC(f, 1, matrix);
    return d && StrField(d->type) ? d : nullptr;
  };
  const RowFieldDesc* o = field(oldField);
  const RowFieldDesc* n = field(newField);
  if (!o || !n) return rows;
  const RowFieldDesc* ov = field(oldVat);
  const RowFieldDesc* nv = field(newVat);
  M4Handle data = nullptr;
  Do_HBlockGet(&data, block, int16_t(ActualBlockCompany(block)));
  const int count = BlockRowCnt(block, data);
  const char* base = reinterpret_cast<const char*>(data);
  auto text = [](const char* row, const RowFieldDesc* d) {
    return d ? Str(*reinterpret_cast<const hstring*>(row + d->fo)) : std::string();
  };
  for (int i = 0; i < count; i++) {
    const char* row = base + size_t(i) * size_t(block->length);
    rows.push_back({text(row, o), text(row, n), text(row, ov), text(row, nv)});
  }
  DisposeBlock(block, &data);
  return rows;
}

bool Prefix(const std::string& old) { return old == "+" || old == "-"; }

// Whether the code lies in an item variety range: a row ("FrItem" to
// "ToItem") of "VARMaskBlock", or an item of that code with a "VARMask".
bool ItemVarietyRange(const std::string& code) {
  if (code.empty()) return false;
  for (const TableRow& r : TableRows("VARMaskBlock", "FrItem", "ToItem"))
    if (code >= r.oldValue && code <= r.newValue) return true;
  FileDesc2* items = NameToVc(gdefsp, "INVc");
  if (!items || items->recLength <= 0 || !FieldNameDescC(items, "VARMask") || !FieldNameDescC(items, "Code"))
    return false;
  record item(items);
  hstring h;
  h.copy_data(code.data(), int(code.size()));
  F4SetStr(items, item.get_dpr(), "Code", h);
  if (!m4_ReadFirstLPMain(items, item.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
  hstring mask;
  F4GetStr(items, item.get_dpr(), "VARMask", mask);
  return !mask.empty();
}

}  // namespace

ConvSwitches& CodeConversionSwitches() { return g_switches; }
void ResetCodeConversions() { g_switches = ConvSwitches(); }

void TestAllConvs() {
  const int company = GetThreadCompno();
  struct Flag {
    const char* field;
    uint8_t ConvSwitches::*on;
  };
  static const Flag flags[] = {
      {"ConvAccFlag", &ConvSwitches::acc},          {"ConvCustFlag", &ConvSwitches::cust},
      {"ConvCustClassFlag", &ConvSwitches::custClass}, {"ConvCurncyCodeFlag", &ConvSwitches::curncy},
      {"ConvActTypeFlag", &ConvSwitches::actType},  {"ConvItemFlag", &ConvSwitches::item},
      {"ConvLocation", &ConvSwitches::location},    {"ConvUserFlag", &ConvSwitches::user},
      {"ConvConfAddrFlag", &ConvSwitches::confAddr}, {"ConvObjectFlag", &ConvSwitches::object},
      {"ConvVendFlag", &ConvSwitches::vend},        {"ConvQuoteClass", &ConvSwitches::quoteClass},
  };
  if (!NameToBlock("ConvMasterBlock")) return;
  for (const Flag& f : flags) {
    int64_t value = 0;
    if (M4BlockGetInt(company, "ConvMasterBlock", f.field, &value) && value != 0) g_switches.*f.on = 1;
  }
  // "Base1ToBase2Flag" is part of the block; no conversion uses it.
  for (const Flag& f : flags)
    if (g_switches.*f.on) g_switches.any = 1;
}

void ConvCodeFromBlock(const char* block, const char* oldField, const char* newField, hstring* value, bool blanks,
                       bool items) {
  if (!value || (value->empty() && !blanks)) return;
  const std::string v = Str(*value);
  for (const TableRow& r : TableRows(block, oldField, newField)) {
    if (items && !r.oldValue.empty() && !Prefix(r.oldValue) && ItemVarietyRange(r.oldValue)) {
      if (v.compare(0, r.oldValue.size(), r.oldValue) == 0) {
        Set(value, r.newValue + v.substr(r.oldValue.size()));
        return;
      }
    } else if (v == r.oldValue) {
      Set(value, r.newValue);
      return;
    }
    if (Prefix(r.oldValue)) {
      Set(value, r.newValue + v);
      return;
    }
  }
}

void RemoveOldObject(unsigned char* list, const unsigned char* code) {
  if (!list || !code) return;
  unsigned char copy[256];
  std::memcpy(copy, list, size_t(list[0]) + 1);
  std::string out;
  int16_t pos = 1;
  while (pos <= copy[0]) {
    unsigned char obj[256] = {0};
    const int16_t before = pos;
    ExtractObj(copy, &pos, obj);
    if (pos <= before) break;
    if (obj[0] == 0) continue;
    if (obj[0] == code[0] && std::memcmp(obj + 1, code + 1, obj[0]) == 0) continue;
    if (!out.empty()) out += ',';
    out.append(reinterpret_cast<const char*>(obj + 1), obj[0]);
  }
  if (out.size() > 255) out.resize(255);
  list[0] = static_cast<unsigned char>(out.size());
  std::memcpy(list + 1, out.data(), out.size());
}

void ConvObjCodeFromBlock(const char* block, const char* oldField, const char* newField, hstring* value) {
  if (!value || value->empty()) return;
  std::string list = Str(*value).substr(0, 60);
  for (const TableRow& r : TableRows(block, oldField, newField)) {
    const std::string old = r.oldValue.substr(0, 60);
    if (!old.empty() && OldSetInSet(old, list)) {
      unsigned char l[256], c[256];
      l[0] = static_cast<unsigned char>(list.size());
      std::memcpy(l + 1, list.data(), list.size());
      c[0] = static_cast<unsigned char>(old.size());
      std::memcpy(c + 1, old.data(), old.size());
      RemoveOldObject(l, c);
      std::string rest(reinterpret_cast<const char*>(l + 1), l[0]);
      if (old != "-") rest = rest.empty() ? r.newValue : rest + "," + r.newValue;
      hstring h;
      h.copy_data(rest.data(), int(rest.size()));
      NormalizeObjstr(h);
      *value = h;
      list = Str(h).substr(0, 60);
    } else if (!list.empty() && old == "+") {
      std::string joined = (r.newValue + "," + list).substr(0, 60);
      unsigned char p[256];
      p[0] = static_cast<unsigned char>(joined.size());
      std::memcpy(p + 1, joined.data(), joined.size());
      Upr2String(p);
      hstring h;
      h.copy_data(p + 1, p[0]);
      NormalizeObjstr(h);
      *value = h;
      list = Str(h).substr(0, 60);
    }
  }
}

bool ConvertField(const char* related, hstring* value) {
  if (!related || !*related || !value) return false;
  const std::string r = related;
  const ConvSwitches& s = g_switches;
  bool changed = false;
  if (s.acc && r == "AccVc") ConvCodeFromBlock("ConvAccBlock", "OldAcc", "NewAcc", value, false, false), changed = true;
  if (s.acc && r == "VATCodeBlock")
    ConvCodeFromBlock("ConvAccBlock", "OldVATCode", "NewVATCode", value, false, false), changed = true;
  if (s.cust && (r == "CUVc" || r == "VEVc"))
    ConvCodeFromBlock("ConvCustBlock", "OldCode", "NewCode", value, false, false), changed = true;
  if (s.vend && r == "VEVc") ConvCodeFromBlock("ConvVendBlock", "OldCode", "NewCode", value, false, false), changed = true;
  if (s.item && r == "INVc") ConvCodeFromBlock("ConvItemBlock", "OldCode", "NewCode", value, false, true), changed = true;
  if (s.location && r == "LocationVc")
    ConvCodeFromBlock("ConvLocationBlock", "OldCode", "NewCode", value, true, false), changed = true;
  if (s.itemRun && r == "INVc")
    ConvCodeFromBlock("ConvItemBlock", "OldCode", "NewCode", value, false, false), changed = true;
  if (s.actType && r == "ActTypeVc")
    ConvCodeFromBlock("ConvActTypeBlock", "OldType", "NewType", value, false, false), changed = true;
  if (s.custClass && r == "CClassVc") ConvCustClass(*value), changed = true;
  if (s.curncy && r == "CurncyCodeVc")
    ConvCodeFromBlock("ConvCurncyCodeBlock", "OldCode", "NewCode", value, true, false);
  if (s.user && r == "UserVc") ConvObjCodeFromBlock("ConvUserBlock", "OldCode", "NewCode", value);
  if (s.object && r == "ObjVc") ConvObjCodeFromBlock("ConvObjBlock", "OldObject", "NewObject", value);
  if (s.quoteClass && r == "ConvQuoteClassBlock")
    ConvObjCodeFromBlock("ConvQuoteClassBlock", "OldCode", "NewCode", value);
  return changed;
}

namespace {

void ConvRows(FileDesc2* reg, ArDesc* matrix, int rowLength, void* data, int length) {
  if (!matrix || !data || length <= 0 || rowLength <= 0) return;
  const RowFieldDesc* fields = RowFields(matrix);
  const RowFieldDesc* vat = nullptr;
  for (int i = 0; i < matrix->rowFieldCount && !vat; i++) {
    const std::string name(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    if (name.find("VATCode") != std::string::npos && StrField(fields[i].type)) vat = &fields[i];
  }
  const bool reb = reg && std::strcmp(reg->cname, "RebVc") == 0;
  const RowFieldDesc* codeType = reb ? ArFldFDescC("CodeType", 1, matrix) : nullptr;
  std::vector<TableRow> accRows;
  bool accLoaded = false;
  char* rows = static_cast<char*>(data);
  for (int n = 0; n < length / rowLength; n++) {
    char* row = rows + size_t(n) * size_t(rowLength);
    const int type = matrix->rowTypes > 1 ? *reinterpret_cast<int16_t*>(row) : 1;
    int rowCode = 0;
    if (codeType && BaseType(codeType->type) == M4Int) rowCode = *reinterpret_cast<int16_t*>(row + codeType->fo);
    else if (codeType && BaseType(codeType->type) == M4Long) rowCode = *reinterpret_cast<int32_t*>(row + codeType->fo);
    for (int i = 0; i < matrix->rowFieldCount; i++) {
      const RowFieldDesc& f = fields[i];
      if (f.rowType != type || !StrField(f.type) || !f.linkVc[0]) continue;
      auto* value = reinterpret_cast<hstring*>(row + f.fo);
      const std::string related = f.linkVc;
      if (related == "AccVc" && vat && g_switches.acc) {
        // An empty account stays empty, as single account codes do.
        if (value->empty()) continue;
        if (!accLoaded) accRows = TableRows("ConvAccBlock", "OldAcc", "NewAcc", "OldVATCode", "NewVATCode");
        accLoaded = true;
        auto* vatValue = reinterpret_cast<hstring*>(row + vat->fo);
        const std::string account = Str(*value), code = Str(*vatValue);
        for (const TableRow& r : accRows) {
          if (r.oldValue == account && (r.oldVat.empty() || r.oldVat == code)) {
            Set(value, r.newValue);
            if (!r.oldVat.empty()) Set(vatValue, r.newVat);
            break;
          }
          if (Prefix(r.oldValue)) {
            Set(value, r.newValue + account);
            if (!r.oldVat.empty()) Set(vatValue, r.newVat + code);
            break;
          }
        }
      } else if (reb && related == "ITVc") {
        if (rowCode == 1) ConvertField("INVc", value);
      } else {
        ConvertField(related.c_str(), value);
      }
    }
  }
}

}  // namespace

void ConvMatrix(FileDesc2* reg, ArDesc* matrix, void* data, int length) {
  if (matrix) ConvRows(reg, matrix, matrix->rowLength, data, length);
}

void ConvPost(FileDesc2* reg, void* image) {
  if (!reg || !image) return;
  FieldDesc* fields = FileFields(reg);
  if (!fields) return;
  record before(reg);
  before.copy(image);
  char* bytes = static_cast<char*>(image);
  bool changed = false;
  for (int i = 0; i < reg->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    if (f.type == M4Matrix) {
      ArDesc* matrix = FileMatrix(reg);
      M4Handle rows = GetSlot(bytes + f.fo);
      if (!matrix || !IsLoadedHandle(rows)) continue;
      ConvMatrix(reg, matrix, rows, HandleSize(rows));
      if (std::strcmp(reg->cname, "TRVc") == 0 && g_switches.vend) {
        const bool all = FieldNameDescC(reg, "IntYc") && F4GetInt(reg, image, "IntYc") == 203;
        const RowFieldDesc* typ = ArFldFDescC("Typ", 1, matrix);
        const RowFieldDesc* rf = RowFields(matrix);
        const int rowLength = matrix->rowLength;
        for (int n = 0; rowLength > 0 && n < HandleSize(rows) / rowLength; n++) {
          char* row = reinterpret_cast<char*>(rows) + size_t(n) * size_t(rowLength);
          const bool vendorRow = all || (typ && BaseType(typ->type) == M4Int && *reinterpret_cast<int16_t*>(row + typ->fo) == 2);
          if (!vendorRow) continue;
          for (int k = 0; k < matrix->rowFieldCount; k++)
            if (StrField(rf[k].type) && std::strcmp(rf[k].linkVc, "CUVc") == 0)
              ConvCodeFromBlock("ConvVendBlock", "OldCode", "NewCode", reinterpret_cast<hstring*>(row + rf[k].fo),
                                false, false);
        }
      }
    } else if (f.type == M4StatMat || f.type == M4TextField) {
      continue;
    } else if (StrField(f.type) && f.linkVc[0]) {
      if (ConvertField(f.linkVc, reinterpret_cast<hstring*>(bytes + f.fo))) changed = true;
    }
  }
  if (changed) FixRLinks(reg, before.get_dpr(), image);
}

void ConvStaticBlock(BlockDesc* block, void* image) {
  if (!block || !image) return;
  FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; i++)
    if (StrField(fields[i].type) && fields[i].linkVc[0])
      ConvertField(fields[i].linkVc, reinterpret_cast<hstring*>(static_cast<char*>(image) + fields[i].fo));
}

void ConvDynBlock(BlockDesc* block, void* rows, int length) {
  if (!block) return;
  ConvRows(nullptr, BlockMatrix(block), block->length, rows, length);
}

long VarChangeMn(record& criteria) {
  (void)criteria;
  g_switches.itemRun = 1;
  long updated = 0;
  int sinceFlush = 0;
  bool cancelled = false;
  m4_DBHold();
  for (int inr = 1; inr <= RegisterCount() && !cancelled; inr++) {
    FileDesc2* reg = GetFideFromInr(inr);
    if (!reg || reg->recLength <= 0 || !MainKeyKdp(reg)) continue;
    const int32_t count = ViewSize(reg);
    for (int32_t logical = 1; logical <= count; logical++) {
      if (GetThreadRepCancel()) {
        cancelled = true;
        break;
      }
      record r(reg);
      int32_t recid = 0;
      uint64_t seq = 0;
      if (!m4_ReadPostLogicalNr(reg, MainKeyName(reg), logical, r.get_dpr(), &recid, &seq, false, nullptr)) continue;
      record old(reg);
      old.copy(r.get_dpr());
      ConvPost(reg, r.get_dpr());
      if (m4_UpdatePost2(reg, r.get_dpr(), old.get_dpr(), &recid, ActualFileCompany(reg, GetThreadCompno())))
        updated++;
      hstring code;
      r.get_as_string(0, code);
      LogCText(("VarChangeMn: " + std::string(reg->cname) + " " + Str(code)).c_str(), kVerbSilent, nullptr);
      if (++sinceFlush == 21) {
        sinceFlush = 0;
        (void)m4_DBFlush();
        m4_DBHold();
      }
    }
  }
  (void)m4_DBFlush();
  g_switches.itemRun = 0;
  return updated;
}

namespace {

ClassConversionLoader g_classLoader = nullptr;

constexpr int kClassListMax = 200;
constexpr int kClassCodesMax = 20;
constexpr int kNewCodeMax = 20;

}  // namespace

void SetClassConversionLoader(ClassConversionLoader loader) { g_classLoader = loader; }

void ConvCustClass(hstring& field) {
  hstring text = field.left(kClassListMax);
  std::vector<hstring> codes;
  hstring rest;  // codes past the twentieth stay as they are
  int start = 0;
  for (int i = 0; i <= text.length(); i++) {
    if (i < text.length() && text.char_at(i) != ',') continue;
    hstring code;
    text.mid(start, i - start, code);
    if (int(codes.size()) < kClassCodesMax) {
      codes.push_back(code);
    } else if (!code.empty()) {
      if (!rest.empty()) rest.catchr(',');
      rest.cat(code);
    }
    start = i + 1;
  }
  const ClassConversion* rows = nullptr;
  int rowCount = g_classLoader ? g_classLoader(&rows) : 0;
  bool any = false;
  for (hstring& code : codes) {
    if (code.empty()) continue;
    any = true;
    for (int r = 0; r < rowCount; r++) {
      if (code.cmp(hstring().copyc(rows[r].oldCode)) == 0) {
        code.copyc(rows[r].newCode);
        code.left(kNewCodeMax, code);
        break;
      }
    }
  }
  if (!any) return;
  if (!rest.empty()) codes.push_back(rest);
  hstring joined;
  for (const hstring& code : codes) {
    if (code.empty()) continue;
    int added = (joined.empty() ? 0 : 1) + code.length();
    if (joined.length() + added > kClassListMax) break;
    if (!joined.empty()) joined.catchr(',');
    joined.cat(code);
  }
  field = joined;
}
