#include "forms/g4repsets.h"

#include <strings.h>

#include <cstring>

#include "accounting/a4period.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "forms/g4repvars.h"
#include "records/m4blocks.h"
#include "records/m4compare.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "values/m4date.h"
#include "values/m4split.h"
#include "values/m4val.h"
#include "vm/g4styp.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "forms/g4reptext.h"

namespace {


std::string KeyNameOf(const KeyDesc* k) { return std::string(reinterpret_cast<const char*>(k->name + 1), k->name[0]); }

const FieldDesc* FirstKeyField(const FileDesc2* reg, const KeyDesc* k) {
  if (!k || k->segCount < 1) return nullptr;
  const KeySeg& seg = KeySegs(k)[0];
  return seg.segFo >= 0 ? FieldFoDesc(reg, seg.segFo) : nullptr;
}

// Whether the field value is blank (empty text, blank number or date).
bool FieldBlank(const FieldDesc* f, const void* image) {
  hstring text;
  M4DToHStr(static_cast<const char*>(image) + f->fo, M4Type(f->type), 0, text, 0);
  return text.length() == 0;
}

// Three-way compare of a field in two images by its type.
int CompareField(const FieldDesc* f, const void* a, const void* b) {
  const char* pa = static_cast<const char*>(a) + f->fo;
  const char* pb = static_cast<const char*>(b) + f->fo;
  switch (BaseType(f->type)) {
    case M4Int: {
      int16_t x, y;
      std::memcpy(&x, pa, 2), std::memcpy(&y, pb, 2);
      return x < y ? -1 : x > y;
    }
    case M4Long: {
      int32_t x, y;
      std::memcpy(&x, pa, 4), std::memcpy(&y, pb, 4);
      return x < y ? -1 : x > y;
    }
    case M4Val: {
      m4val x, y;
      std::memcpy(&x, pa, sizeof x), std::memcpy(&y, pb, sizeof y);
      return CompM4Val(&x, &y);
    }
    case M4Date: {
      m4date x, y;
      std::memcpy(&x, pa, sizeof x), std::memcpy(&y, pb, sizeof y);
      return DateComp(&x, &y);
    }
    default: {
      auto compare = [](const hstring& x, const hstring& y) {
        const int n = std::min(x.length(), y.length());
        const int c = n ? std::memcmp(x.data(), y.data(), size_t(n)) : 0;
        if (c) return c < 0 ? -1 : 1;
        return x.length() < y.length() ? -1 : int(x.length() > y.length());
      };
      const M4Type t = M4Type(f->type);
      // A text field's text is the field itself (what M4DToHStr copies
      // out): compared where the images keep it.
      if (BaseType(t) == M4Str && t != M4StrSet)
        return compare(*reinterpret_cast<const hstring*>(pa), *reinterpret_cast<const hstring*>(pb));
      hstring x, y;
      M4DToHStr(pa, t, 0, x, 0);
      M4DToHStr(pb, t, 0, y, 0);
      return compare(x, y);
    }
  }
}

}  // namespace

const KeyDesc* RepGenFindKey(const FileDesc2* reg, const std::string& name) {
  if (!reg || name.empty()) return nullptr;
  const KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k)) {
    if (size_t(k->name[0]) == name.size() &&
        strncasecmp(reinterpret_cast<const char*>(k->name + 1), name.c_str(), name.size()) == 0)
      return k;
  }
  return nullptr;
}

bool GetLoopData(glExecType* exec, const RepGenRowType& row, FileDesc2** reg, std::string* keyName) {
  FileDesc2* r = row.cond2.empty() ? nullptr : NameToVc(gdefsp, row.cond2.c_str());
  if (reg) *reg = r;
  if (!r) return false;
  std::string key = row.key;
  if (TransVar* var = RepGenVar(exec, key)) {
    key = RepGenVarText(exec, var);
    if (key.size() > 255) key.resize(255);
  }
  if (key.empty()) {
    const char* main = MainKeyName(r);
    key = main ? main : "";
  } else if (!RepGenFindKey(r, key)) {
    const KeyDesc* k = FirstKey(r);
    for (int i = 0; k && i <= r->lastKey; i++, k = NextKey(k)) {
      const FieldDesc* f = FirstKeyField(r, k);
      if (f && size_t(f->name[0]) == key.size() &&
          strncasecmp(reinterpret_cast<const char*>(f->name + 1), key.c_str(), key.size()) == 0) {
        key = KeyNameOf(k);
        break;
      }
    }
  }
  if (keyName) *keyName = key;
  return true;
}

bool RepGenPastUpperBound(const RepGenRunningSet& set) {
  if (set.rangeMode != 2 || !set.setRegister || !set.currentRecord || !set.toRecord) return false;
  const FieldDesc* f = FirstKeyField(set.setRegister, set.keyDesc);
  return f && CompareField(f, set.currentRecord, set.toRecord) > 0;
}

bool RepGenRunningSet::SetupSet(const RepGenView& view, int setRowIndex, glExecType* exec) {
  definition = &view;
  rowCount = int(view.rows.size());
  firstRow = nextRow = setRowIndex + 1;
  setRow = new RepGenRowType(view.rows[size_t(setRowIndex)]);
  const RepGenRowType& r = *setRow;
  const std::string varName = RepGenVarName(r.cond1, setRowIndex);
  if (r.type == kRgRegisterMatrix) {
    FileDesc2* reg = nullptr;
    BlockDesc* block = nullptr;
    if (!GetMatrixData(r, &reg, &block)) return false;
    TransVar* var = RepGenVar(exec, varName);
    if (!var || (var->cell.type != STYP_ROW && var->cell.type != STYP_RECORD)) return false;
    currentRow = var->cell.rec.image;
    if (reg) {
      setRegister = reg;
      TransVar* mother = RepGenVar(exec, r.record);
      currentRecord = mother && (mother->cell.type == STYP_RECORD || mother->cell.type == STYP_ROW)
                          ? mother->cell.rec.image
                          : nullptr;
      if (currentRecord && mother->cell.rec.file != reg) currentRecord = nullptr;
      matrixCount = currentRecord ? MatRowCnt(reg, 0, currentRecord) : 0;
    } else {
      setBlock = block;
      HBlockNGet(&blockRows, block);
      matrixCount = blockRows ? BlockRowCnt(block, blockRows) : 0;
    }
    matrixIndex = 0;
    return true;
  }
  if (r.type != kRgRegister) return true;
  FileDesc2* reg = nullptr;
  if (!GetLoopData(exec, r, &reg, &keyName)) return false;
  keyDesc = RepGenFindKey(reg, keyName);
  if (!keyDesc) return false;
  setRegister = reg;
  TransVar* var = RepGenVar(exec, varName);
  if (!var || var->cell.type != STYP_RECORD || var->cell.rec.file != reg || !var->cell.rec.image) return false;
  currentRecord = var->cell.rec.image;
  fromRecord = m4malloc(size_t(reg->recLength));
  toRecord = m4malloc(size_t(reg->recLength));
  std::memset(fromRecord, 0, size_t(reg->recLength));
  std::memset(toRecord, 0, size_t(reg->recLength));
  RecordClear(reg, fromRecord);
  RecordClear(reg, toRecord);
  RecordClear(reg, currentRecord);
  const FieldDesc* keyField = FirstKeyField(reg, keyDesc);
  loopStep = 1;
  compareSegments = 1;
  bool upper = false;
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& s = view.rows[i];
    if (s.type != kRgSelection || s.setNo != r.left || s.cond2.empty()) continue;
    const FieldDesc* f = FieldNameDescC(reg, s.cond2.c_str());
    if (!f) continue;
    std::string range;
    GetCondRange(exec, int(i), s, &range);
    char* fromp = static_cast<char*>(fromRecord) + f->fo;
    char* top = static_cast<char*>(toRecord) + f->fo;
    if (FieldToStackType(f->type) == STYP_DATE) {
      if (range.empty()) continue;
      m4date from{}, to{};
      In2Period(RepGenHs(range), &from, &to);
      std::memcpy(fromp, &from, sizeof from);
      std::memcpy(top, &to, sizeof to);
    } else {
      hstring lo, hi;
      FirstInRange(RepGenHs(range), lo);
      LastInRange(RepGenHs(range), hi);
      M4DFromStr(fromp, M4Type(f->type), f->length, lo, 0, 1);
      M4DFromStr(top, M4Type(f->type), f->length, hi, 0, 1);
    }
    if (f == keyField && !FieldBlank(f, toRecord)) upper = true;
  }
  rangeMode = upper ? 2 : 5;
  // The first read starts at the lower bounds.
  CopyPost(reg, fromRecord, currentRecord);
  loopPosition = -1;
  loopRecid = -1;
  return true;
}

bool RepGenRunningSet::StepSet(glExecType* exec) {
  (void)exec;
  if (GetThreadRepCancel()) {
    hasRecord = false;
    return false;
  }
  cycleDone = accepted = recordPrinted = false;
  noInnerSet = true;
  rowType = 0;
  if (!setRow) return false;
  if (setRow->type == kRgRegisterMatrix) {
    if (matrixIndex >= matrixCount) return false;
    if (setRegister && currentRecord) {
      rowType = MatRowStp(setRegister, 0, currentRecord, matrixIndex);
      MatRowGet(setRegister, 0, currentRecord, matrixIndex, currentRow);
    } else if (setBlock && blockRows) {
      BlockRowGet(setBlock, blockRows, matrixIndex, currentRow);
    }
    matrixIndex++;
    return true;
  }
  if (setRow->type != kRgRegister || !setRegister || !currentRecord) return false;
  bool ok;
  if (setRow->option) {
    if (firstRead) {
      // The last record in key order, by its logical position.
      firstRead = false;
      loopPosition = ViewSize(setRegister);
      ok = loopPosition > 0 &&
           m4_ReadLogicalLPCKey(setRegister, keyName.c_str(), loopPosition, currentRecord, &loopRecid, nullptr, false,
                                nullptr);
    } else {
      ok = hasRecord && m4_LoopBackCKey(setRegister, keyName.c_str(), currentRecord, 0, hasRecord, &loopPosition,
                                        &loopRecid);
    }
  } else {
    firstRead = false;
    if (!keyLoop) keyLoop = new KeyLoop(setRegister, keyName.c_str());
    ok = hasRecord && keyLoop->next(currentRecord, 0);
  }
  hasRecord = ok;
  return ok;
}

void RepGenRunningSet::Free() {
  for (void** image : {&fromRecord, &toRecord}) {
    if (!*image) continue;
    M4Handle h = static_cast<M4Handle>(*image);
    DisposePost(setRegister, &h);
    *image = nullptr;
  }
  if (blockRows && setBlock) DisposeBlock(setBlock, &blockRows);
  blockRows = nullptr;
  delete setRow;
  setRow = nullptr;
  delete keyLoop;
  keyLoop = nullptr;
}
