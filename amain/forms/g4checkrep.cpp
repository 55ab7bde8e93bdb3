#include "forms/g4checkrep.h"

#include <strings.h>

#include "base/hstring.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "compiler/q4eval.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "forms/g4repdesc.h"
#include "forms/g4repgendef.h"
#include "forms/g4repgenedit.h"
#include "forms/g4reprun.h"
#include "forms/g4repsets.h"
#include "forms/g4repvars.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Runs body with a fresh variable pool on the thread's context; the
// previous pool is put back after.
template <typename F>
auto WithFreshPool(glExecType* exec, F body) {
  VarPool* saved = exec->varPool;
  exec->varPool = NewVarPool();
  auto result = body();
  FreeVarPool(&exec->varPool);
  exec->varPool = saved;
  return result;
}

bool Compiles(glExecType* exec, const std::string& text, int stackType, std::string* message) {
  if (text.size() > 254) {
    *message = "Formula longer than 254 characters";
    return false;
  }
  // The text as the run takes it: statements end with ";", an expression
  // (and any restricted text) is compiled without a trailing ";".
  std::string source = text;
  if (stackType == STYP_UNK && !RepGenRestricted()) {
    source += ";";
  } else {
    while (!source.empty() && (source.back() == ';' || source.back() == ' ')) source.pop_back();
  }
  char error[256] = {0};
  if (RepGenTestEval(source.c_str(), stack_type(stackType), exec, error)) return true;
  *message = std::string(error + 1, size_t(static_cast<unsigned char>(error[0])));
  return false;
}

bool Fail(std::string* message, const char* text) {
  *message = text;
  return false;
}

TransVar* SetVariableOf(glExecType* exec, const RepGenView& view, int setNumber, RepGenRowType* setRow) {
  int index = -1;
  if (!GetSetRow(setNumber, view, setRow, &index)) return nullptr;
  return RepGenVar(exec, RepGenVarName(setRow->cond1, index));
}

// The field check of a Selection or Field row against its set.
bool CheckSetField(glExecType* exec, const RepGenRowType& row, const RepGenView& view, std::string* message) {
  RepGenRowType setRow;
  if (!GetSetRow(row.setNo, view, &setRow, nullptr)) return Fail(message, "Field without a set");
  TransVar* var = SetVariableOf(exec, view, row.setNo, &setRow);
  if (!var || (var->cell.type != STYP_RECORD && var->cell.type != STYP_ROW)) return Fail(message, "Invalid name");
  const std::string& field = row.type == kRgSelection ? row.cond2 : row.cond1;
  return CheckFieldName(setRow.type, var->cell.rec.file, var->cell.rec.block, field, message);
}

}  // namespace

bool RepGenPlainToken(const std::string& t) {
  if (t.empty()) return false;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; };
  if (!letter(static_cast<unsigned char>(t[0]))) return false;
  for (unsigned char c : t)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool CheckFieldName(int setType, FileDesc2* reg, BlockDesc* block, const std::string& fieldName,
                    std::string* message) {
  if (setType == kRgRegisterMatrix) {
    if (reg && !GetAr2Fdp(fieldName.c_str(), reg, nullptr)) return Fail(message, "Invalid name");
    if (block && !GetAr2Fdp(fieldName.c_str(), nullptr, block)) return Fail(message, "Invalid name");
    return true;
  }
  if (setType == kRgRegister) {
    if (!reg || !FieldNameDescC(reg, fieldName.c_str())) return Fail(message, "Invalid name");
  }
  return true;
}

bool TestReportRowField(glExecType* exec, const RepGenRowType& row, int stackType, std::string* message) {
  return Compiles(exec, row.cond1, stackType, message);
}

bool TestReportRow(glExecType* exec, int rowIndex, const RepGenRowType& row, const RepGenView& view,
                   std::string* message) {
  message->clear();
  switch (row.type) {
    case kRgFormula: return TestReportRowField(exec, row, row.kind == 1 ? STYP_VAL : STYP_STR, message);
    case kRgRegister: {
      FileDesc2* reg = row.cond2.empty() ? nullptr : NameToVc(gdefsp, row.cond2.c_str());
      if (!reg) return Fail(message, "Register does not exist");
      std::string key;
      GetLoopData(exec, row, &reg, &key);
      if (!row.key.empty() && RepGenVar(exec, key)) return false;
      if (!RepGenFindKey(reg, key)) return Fail(message, "Sort by does not exist");
      if (!row.cond1.empty() && !RepGenPlainToken(row.cond1)) return Fail(message, "Invalid name");
      AddRepVariable(rowIndex, row.cond1, STYP_RECORD, row.cond2, exec);
      return true;
    }
    case kRgVariable: {
      if (!RepGenTypeSupported(row.kind)) return Fail(message, "Type not supported");
      std::string word;
      for (size_t i = 0; i <= row.cond1.size(); i++) {
        const char c = i < row.cond1.size() ? row.cond1[i] : ' ';
        if (c == ' ' || c == '\t' || c == ',') {
          if (!word.empty() && !RepGenPlainToken(word)) return Fail(message, "Invalid name");
          word.clear();
        } else {
          word += c;
        }
      }
      return true;
    }
    case kRgInput:
    case kRgCheckbox:
    case kRgRadiobutton: {
      if (row.cond2.empty()) return Fail(message, "Variable name required");
      if (!RepGenPlainToken(row.cond2)) return Fail(message, "Invalid name");
      if (row.type == kRgInput ? !RepGenTypeSupported(row.kind) : row.kind != STYP_INT)
        return Fail(message, "Type not supported");
      if (row.type == kRgRadiobutton) {
        for (size_t i = 0; i < view.rows.size(); i++) {
          const RepGenRowType& o = view.rows[i];
          if (int(i) == rowIndex || o.type != kRgRadiobutton || strcasecmp(o.cond2.c_str(), row.cond2.c_str()) != 0)
            continue;
          if (o.option && row.option) return Fail(message, "Not more than one default allowed per variable");
          if (o.key == row.key) return Fail(message, "Not more RadioButton with same value, per variable allowed");
        }
      }
      return true;
    }
    case kRgSelection: {
      if (!row.s4.empty() && !RepGenPlainToken(row.s4)) return Fail(message, "Invalid variable name");
      if (row.cond2.empty()) {
        // A condition alone decides: no field to check.
        if (row.s5.empty()) return true;
        if (Compiles(exec, row.s5, STYP_BOOL, message)) return true;
        if (message->empty()) *message = "Formula does not compile";
        return false;
      }
      return CheckSetField(exec, row, view, message);
    }
    case kRgCode: return Compiles(exec, row.cond1, STYP_UNK, message);
    case kRgPrintIf: return Compiles(exec, row.cond1, STYP_BOOL, message);
    case kRgField: return CheckSetField(exec, row, view, message);
    case kRgLookup: {
      if (!RepGenPlainToken(row.cond1)) return Fail(message, "Invalid name");
      if (!GetMatrixData(row, nullptr, nullptr)) return Fail(message, "Register does not exist");
      return true;
    }
    case kRgRegisterMatrix: {
      FileDesc2* reg = nullptr;
      BlockDesc* block = nullptr;
      if (!GetMatrixData(row, &reg, &block)) return Fail(message, "Register does not exist");
      if (reg && !FileMatrix(reg)) return Fail(message, "Register does not have a matrix");
      if (!row.cond1.empty() && !RepGenPlainToken(row.cond1)) return Fail(message, "Invalid name");
      return true;
    }
    case kRgNewLine:
    case kRgFrom:
    case kRgTo:
    case kRgTotal:
    case kRgSection:
    case kRgDivider:
    case kRgRow:
    case kRgText:
    case kRgSelectionText: return true;
    default: return false;
  }
}

bool CheckRepGenView(const RepGenView& view, int* failedRow, std::string* message) {
  glExecType* exec = GetThreadExec();
  *failedRow = -1;
  message->clear();
  if (!exec) return false;
  if (RepGenNestingDepth(view) > kRepGenSetSlots - 1) {
    *message = "Too deeply nested sets";
    return false;
  }
  return WithFreshPool(exec, [&] {
    SetupVariables(view);
    for (size_t i = 0; i < view.rows.size(); i++) {
      if (!TestReportRow(exec, int(i), view.rows[i], view, message)) {
        *failedRow = int(i);
        return false;
      }
    }
    return true;
  });
}

namespace {

bool WindowDefinition(int wn, RepGenView* view) {
  if (wn <= 0 || !WindowOpen(wn)) return false;
  FileDesc2* reg = WindowFile(wn);
  if (!reg || reg != RepGenRegister() || !GetRa(wn)) return false;
  return LoadRepGenView(reg, GetRa(wn), view);
}

}  // namespace

bool CheckReport(int wn, bool showFailure, bool listAll) {
  if (listAll) {
    CheckReport2(wn);
    return true;
  }
  RepGenView view;
  if (!WindowDefinition(wn, &view)) return true;
  int failed = -1;
  std::string message;
  if (CheckRepGenView(view, &failed, &message)) return true;
  if (showFailure) {
    // The faulty row's inspector opens under the message, so the person
    // mends it there; a client's window opens on the client.
    if (failed >= 0 && !ServingClient()) RepGenOpenDefOld(short(wn), short(failed));
    hstring h;
    h.copy_data(message.data(), int(message.size()));
    M4TraceText(failed >= 0 ? ("Row " + std::to_string(failed) + ": ").c_str() : "", h, 1);
  }
  return false;
}

void CheckReportListing(const RepGenView& view) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  WithFreshPool(exec, [&] {
    SetupVariables(view);
    StartReportTJob("Check Report", true);
    HdEnd();
    for (size_t i = 0; i < view.rows.size(); i++) {
      const RepGenRowType& r = view.rows[i];
      const bool output = r.type == 1 || r.type == 11 || r.type == 12 || r.type == 15 || r.type == 17 || r.type == 18;
      StartFormat(15);
      const int32_t index = int32_t(i);
      OpM42(11, "", &index, M4Long, false);
      const int32_t setNo = RepGenRowSetNo(r);
      const int32_t sect = output ? r.sectNo : r.type == kRgSection ? r.kind : -1;
      const int32_t line = output ? int16_t(r.lineNo) : -1;
      const int32_t selector = r.sectRowType;
      OpM42(41, "", &setNo, M4Long, false);
      OpM42(61, "", &sect, M4Long, false);
      OpM42(81, "", &line, M4Long, false);
      OpM42(101, "", &selector, M4Long, false);
      const int column = 140 + 20 * RepGenRowLevel(view, int(i));
      OutCell cell;
      cell.column = int16_t(column);
      OutStr(cell, RepGenRowDescription(view, int(i)));
      NewLin2(15);
      std::string message;
      if (!TestReportRow(exec, int(i), r, view, &message)) {
        StartFormat(15);
        cell.column = int16_t(column);
        OutStr(cell, message);
        NewLin2(15);
      }
    }
    End2Job();
    return 0;
  });
}

void CheckReport2(int wn) {
  RepGenView view;
  if (!WindowDefinition(wn, &view)) return;
  const short saved = CurrentMedia();
  SetMedia(6);
  CheckReportListing(view);
  SetMedia(saved);
}
