#include "forms/g4repgenlists.h"

#include "base/hstring.h"
#include "controls/w4control.h"
#include "controls/w4matrix.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4reporder.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

hstring PsName(const unsigned char* lengthByte) {
  return hstring().copy_data(reinterpret_cast<const char*>(lengthByte + 1), lengthByte[0]);
}

void PsAppend(short wn, const hstring& name) { LSetStrm(wn, 0, name, hstring(), 0); }

void PsMainFields(short wn, const FileDesc2* reg) {
  if (!reg) return;
  const FieldDesc* f = FileFields(reg);
  for (int i = 0; f && i < reg->fieldCount; i++) PsAppend(wn, PsName(f[i].name));
}

void PsRowFields(short wn, const ArDesc* matrix) {
  if (!matrix) return;
  const RowFieldDesc* f = RowFields(matrix);
  for (int i = 0; f && i < matrix->rowFieldCount; i++) PsAppend(wn, PsName(f[i].name));
}

// Main fields, then matrix fields, the first row selected after each.
void PsMainThenMatrix(short wn, FileDesc2* reg) {
  if (!reg) return;
  PsMainFields(wn, reg);
  LM4SetSelect(wn, 0, 0);
  PsRowFields(wn, FileMatrix(reg));
  LM4SetSelect(wn, 0, 0);
}

FileDesc2* PsRegister(const hstring& name) {
  return gdefsp && name.length() > 0 ? NameToVc(gdefsp, name) : nullptr;
}

hstring PsText(int wn, const char* field) {
  hstring out;
  FileDesc2* reg = WindowFile(wn);
  if (reg && GetRa(wn) && FieldNameDescC(reg, field)) F4GetStr(reg, GetRa(wn), field, out);
  return out;
}

// The text field of the mother's current matrix row; empty without one.
hstring PsRowText(int mother, const char* field) {
  const WindDesc* m = WindowDesc(mother);
  FileDesc2* reg = WindowFile(mother);
  int rowNr = -1;
  if (!m || !reg || !GetRa(mother)) return hstring();
  MatRowNr(mother, m->fn, &rowNr);
  record rc(reg, GetRa(mother), nullptr);
  if (rowNr < 0 || rowNr >= rc.count_rows()) return hstring();
  row r(reg);
  rc.get_row(rowNr, r);
  hstring out;
  if (ArFldFDescC(field, 1, FileMatrix(reg))) r.get_string(field, out);
  return out;
}

int PsRowInt(int mother, const char* field, bool* inMatrix) {
  const WindDesc* m = WindowDesc(mother);
  FileDesc2* reg = WindowFile(mother);
  *inMatrix = false;
  int rowNr = -1;
  if (!m || !reg || !GetRa(mother)) return 0;
  MatRowNr(mother, m->fn, &rowNr);
  record rc(reg, GetRa(mother), nullptr);
  if (rowNr < 0 || rowNr >= rc.count_rows()) return 0;
  *inMatrix = true;
  row r(reg);
  rc.get_row(rowNr, r);
  return ArFldFDescC(field, 1, FileMatrix(reg)) ? r.get_integer(field) : 0;
}

// The text field of the mother's current row of its settings block's rows
// (a block window); empty without one.
hstring PsBlockRowText(int mother, const char* field) {
  const WindDesc* m = WindowDesc(mother);
  BlockDesc* block = WindowBlock(short(mother));
  handle_dummy_struct* rows = MatGeth(mother);
  int rowNr = -1;
  if (!m || !block || !rows || BlockRowFieldNumber(block, field) < 0) return hstring();
  MatRowNr(mother, m->fn, &rowNr);
  if (rowNr < 0 || rowNr >= BlockRowCnt(block, rows)) return hstring();
  row r(block);
  BlockRowGet(block, rows, rowNr, r.get_dpr());
  hstring out;
  r.get_string(field, out);
  return out;
}

bool PsClass(int wn, const char* name) { return WindowDesc(wn) && WindowIsNamedClass(short(wn), name); }

}  // namespace

void DispFieldSClass(short wn) {
  const int mother = MotherWindow(wn);
  if (!WindowDesc(wn) || !WindowDesc(mother)) return;
  Wst().strSetListWn = wn;
  hstring current;
  EFGetFnFieldname(mother, WindowDesc(mother)->fn, current);
  if (PsClass(mother, "TTRMapDClass")) {
    if (current.eqc("Field"))
      PsMainThenMatrix(wn, PsRegister(PsText(mother, "FileName")));
    else if (current.eqc("Code"))
      PsMainThenMatrix(wn, PsRegister(hstring().copyc("TTRVc")));
    return;
  }
  if (PsClass(mother, "TAccGroupDClass")) {
    if (current.eqc("Field")) {
      PsMainFields(wn, PsRegister(hstring().copyc("TTRVc")));
      LM4SetSelect(wn, 0, 0);
    }
    return;
  }
  if (PsClass(mother, "XMLExportDClass")) {
    if (!current.eqc("Field")) return;
    hstring name = PsRowText(mother, "FileName");
    if (name.length() == 0) name = PsText(mother, "RecordType");
    PsMainThenMatrix(wn, PsRegister(name));
    return;
  }
  if (PsClass(mother, "NPTSNewCUFieldsTCLass")) {
    if (current.eqc("FieldName")) PsMainThenMatrix(wn, PsRegister(hstring().copyc("CUVc")));
    return;
  }
  if (PsClass(mother, "WindowDefinitionDClass")) {
    FileDesc2* reg = PsRegister(PsText(mother, "Register"));
    if (!reg) return;
    bool inMatrix = false;
    if (PsRowInt(mother, "stp", &inMatrix) == 51 && inMatrix)
      PsRowFields(wn, FileMatrix(reg));
    else
      PsMainFields(wn, reg);
    LM4SetSelect(wn, 0, 0);
    return;
  }
  if (PsClass(mother, "RHistSetTClass")) {
    // The register named on the current row of "RHistSetBlock".
    PsMainThenMatrix(wn, PsRegister(PsBlockRowText(mother, "VcName")));
    return;
  }
  if (PsClass(mother, "RegisterObservationDClass")) {
    PsMainThenMatrix(wn, PsRegister(PsText(mother, "Register")));
    return;
  }
  // A report-generator row inspector: the register of its set.
  const short designer = short(MotherWindow(mother));
  FileDesc2* ireg = WindowFile(mother);
  RepGenView view;
  if (!ireg || !FieldNameDescC(ireg, "flags[0]") || !RepGenWindowView(designer, &view)) return;
  RepGenRowType set;
  int index = -1;
  if (!GetSetRow(F4GetInt(ireg, GetRa(mother), "flags[0]"), view, &set, &index)) return;
  if (set.type == kRgRegisterMatrix) {
    FileDesc2* reg = nullptr;
    BlockDesc* block = nullptr;
    (void)GetMatrixData(set, &reg, &block);
    if (reg) PsRowFields(wn, FileMatrix(reg));
    LM4SetSelect(wn, 0, 0);
    if (block) {
      PsRowFields(wn, BlockMatrix(block));
      LM4SetSelect(wn, 0, 0);
    }
  } else if (set.type == kRgRegister) {
    PsMainFields(wn, PsRegister(hstring().copyc(set.cond2.c_str())));
    LM4SetSelect(wn, 0, 0);
  }
}

namespace {

// The keys of the register named by "f2" of the mother's record, each
// giving the name name() makes of it (none when it gives an empty name),
// inserted sorted; then the first row is selected.
template <typename Name>
void PsKeyList(short wn, Name name) {
  const int mother = MotherWindow(wn);
  if (!WindowDesc(wn)) return;
  Wst().strSetListWn = wn;
  FileDesc2* reg = PsRegister(PsText(mother, "f2"));
  int n = 0;
  for (KeyDesc* k = reg ? FirstKey(reg) : nullptr; k && n <= reg->lastKey; k = NextKey(k), n++) {
    const hstring text = name(reg, k);
    if (text.length() > 0) LSetStrSort(wn, 0, text);
  }
  LM4SetSelect(wn, 0, 0);
}

}  // namespace

void DispSortBySClass(short wn) {
  PsKeyList(wn, [](FileDesc2* reg, KeyDesc* k) {
    const FieldDesc* f = k->segCount > 0 ? FieldFoDesc(reg, KeySegs(k)[0].segFo) : nullptr;
    return f ? PsName(f->name) : hstring();
  });
}

void DispIndexSClass(short wn) {
  PsKeyList(wn, [](FileDesc2*, KeyDesc* k) { return PsName(k->name); });
}

void DispRepGenSetNameSClass(short wn) {
  if (!WindowDesc(wn)) return;
  Wst().strSetListWn = wn;
  RepGenView view;
  if (!RepGenWindowView(short(MotherWindow(short(MotherWindow(wn)))), &view)) return;
  for (const RepGenRowType& r : view.rows)
    if (r.type == kRgRegisterMatrix || r.type == kRgRegister) PsAppend(wn, hstring().copyc(RepGenSetStr(r).c_str()));
}
