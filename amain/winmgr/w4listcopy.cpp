#include "winmgr/w4listcopy.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "lists/u4rlselect.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4access.h"
#include "values/m4numtext.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

constexpr char kCR = 13;
constexpr char kTab = 9;

bool Skipped(int type) {
  switch (type) {
    case M4Int: case M4Mark: case M4Star: case M4StatMat: case M4Dummy: case M4TextField:
    case M4Blob: case M4Pict: case M4Image: case M4Softvars: case M4PackedMatrix:
      return true;
    default:
      return false;
  }
}

std::string FieldText(const void* field, int type, int length) {
  unsigned char text[256];
  M4DToStr(field, M4Type(type), short(length), text, 0);
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

void ItemForm(std::string& out, FileDesc2* reg, const void* image) {
  AddFieldToBuffer(out, reg, image, "Code");
  AddFieldToBuffer(out, reg, image, "Name");
  int64_t decimals = 2;
  (void)M4BlockGetInt(GetThreadCompno(), "RoundBlock", "RndDefaultDecs", &decimals);
  record rc(reg, const_cast<void*>(image), nullptr);
  m4val price{};
  if (rc.field_number("UPrice1") >= 0) rc.get_val("UPrice1", price);
  hstring text;
  ValToStr(&price, int(decimals), text);
  out.append(text.data() ? text.data() : "", size_t(text.length()));
  out += kCR;
  out += ' ';
  out += kCR;
}

void LabelForm(std::string& out, FileDesc2* reg, const void* image, bool vendor) {
  static const char* const kCustomer[] = {"Name", "Person", "InvAddr0", "InvAddr1", "InvAddr2", "InvAddr3",
                                          "InvAddr4"};
  static const char* const kVendor[] = {"Name", "Person", "Addr0", "Addr1", "Addr2", "Addr3", "Addr4"};
  for (const char* f : vendor ? kVendor : kCustomer) AddFieldToBuffer(out, reg, image, f);
  out += ' ';
  out += kCR;
  if (vendor) AddFieldToBuffer(out, reg, image, "Fax");
}

void GenericForm(std::string& out, FileDesc2* reg, void* image) {
  const FieldDesc* fields = FileFields(reg);
  const ArDesc* matrix = FileMatrix(reg);
  record rc(reg, image, nullptr);
  for (int i = 0; fields && i < reg->fieldCount; i++) {
    const FieldDesc& f = fields[i];
    if (Skipped(f.type)) continue;
    if (f.type == M4Matrix) {
      if (!matrix) continue;
      const RowFieldDesc* columns = RowFields(matrix);
      const int rows = rc.count_rows();
      for (int r = 0; r < rows; r++) {
        row line(reg);
        rc.get_row(r, line);
        bool first = true;
        for (int c = 0; c < matrix->rowFieldCount; c++) {
          const RowFieldDesc& col = columns[c];
          if (col.rowType != 1 || col.type == M4Int || col.type == M4Dummy) continue;
          const std::string t =
              FieldText(static_cast<const char*>(line.get_dpr()) + col.fo, col.type, col.length);
          if (first && !t.empty()) out += kCR;
          first = false;
          if (!t.empty()) {
            out += t;
            out += kTab;
          }
        }
      }
      continue;
    }
    const std::string t = FieldText(static_cast<const char*>(image) + f.fo, f.type, f.length);
    if (!t.empty()) {
      out += t;
      out += kTab;
    }
  }
  out += ' ';
  out += kCR;
}

}  // namespace

void AddFieldToBuffer(std::string& text, FileDesc2* reg, const void* image, const char* field) {
  record rc(reg, const_cast<void*>(image), nullptr);
  hstring value;
  if (rc.field_number(field) >= 0) rc.get_string(field, value);
  text.append(value.data() ? value.data() : "", size_t(std::min(255, value.length())));
  text += kCR;
}

void Do2RepWCopy(std::string& text, const unsigned char* line) {
  if (line) text.append(reinterpret_cast<const char*>(line + 1), line[0]);
  text += kCR;
}

bool ListCopyEnabled(short) { return true; }

void DoListCopy(short wn, std::string& text) {
  std::vector<int32_t> ids;
  if (wn == 0 || !RLGetSelectionIDs(wn, ids)) return;
  WindDesc* d = WindowDesc(wn);
  FileDesc2* listReg = WindowRecordListFile(wn);
  if (!d || !listReg) return;
  enum { kGeneric, kItem, kCustomer, kVendor } form = kGeneric;
  const bool itemList = strcasecmp(d->wclass, "INLClass") == 0 || std::strcmp(listReg->cname, "INVc") == 0;
  if (itemList && !UserCan_Action("ViewCostPrice", false))
    form = kItem;
  else if (strcasecmp(d->wclass, "CULClass") == 0)
    form = kCustomer;
  else if (strcasecmp(d->wclass, "VELClass") == 0)
    form = kVendor;
  FileDesc2* reg = form == kItem       ? NameToVc(nullptr, "INVc")
                   : form == kCustomer ? NameToVc(nullptr, "CUVc")
                   : form == kVendor   ? NameToVc(nullptr, "VEVc")
                                       : listReg;
  if (!reg) return;
  for (int32_t id : ids) {
    if (id == -1) continue;
    record rec(reg);
    if (!m4_ReadPostIDNr(reg, id, rec.get_dpr())) continue;
    switch (form) {
      case kItem:
        ItemForm(text, reg, rec.get_dpr());
        break;
      case kCustomer:
        LabelForm(text, reg, rec.get_dpr(), false);
        break;
      case kVendor:
        LabelForm(text, reg, rec.get_dpr(), true);
        break;
      default:
        GenericForm(text, reg, rec.get_dpr());
        break;
    }
  }
}
