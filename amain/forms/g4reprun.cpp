#include "forms/g4reprun.h"

#include "compiler/q4eval.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "compiler/q4eval.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "files/f4shutdown.h"
#include "forms/g4repvars.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"
#include "vm/g4styp.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "forms/g4reptext.h"
#include "forms/g4repgendef.h"
#include "output/r4jobarea.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {


bool Cancelled() { return GetThreadRepCancel(); }

short Media() { return CurrentMedia(); }

// Advances the open line unless the report is cancelled.
void Advance(int n) {
  if (!Cancelled()) NewLin2(int16_t(n));
}

// The value's text as Cvt2_str writes it, made without the stack.
std::string ValText(const m4val& v, int decimals) {
  unsigned char p[256];
  p[0] = 0;
  ValToStr(&v, int(short(decimals)), p);
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

int Decimals(const std::string& text) {
  if (text.empty()) return 2;
  // One digit, nearly every row: what strtol reads from it.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
  return int(std::strtol(text.c_str(), nullptr, 10));
}

void RoundTo(m4val* v, int decimals) {
  const roundoff_t rule = (CompanyRoundoff() & ~roundoff_t(0xFF)) | roundoff_t(uint8_t(decimals));
  M4ValRound(v, rule, v);
}

// The accumulator of a Total row (index i) in set n, created on first use.
TransVar* Accumulator(glExecType* exec, const RepGenView& view, int i, int setNumber) {
  const RepGenRowType& r = view.rows[size_t(i)];
  if (TransVar* var = RepGenRowAccumulator(exec, view, i)) return var;
  const std::string name = RepGenVarName(r.cond2, i);
  const int ftype = GetRowFieldType(exec, setNumber, view, i, r.cond1);
  stack_type st = ftype < 0 ? STYP_VAL : M4TypeToStyp(ftype);
  if (st == STYP_UNK) st = STYP_VAL;
  AddRepVariable(-1, name, st, "", exec);
  return RepGenRowAccumulator(exec, view, i);
}

// A value field's text as the Total reads it (the field rounded by the
// company's rule and written with its decimals in the writing format, read
// back in the reading format), taken from the field itself where that text
// provably reads back as the rounded value: no grouping, decimals not
// below 0 and no digit past them, a point that reads as the point and
// signs and points that are not taken for other marks. 1: *add holds it;
// 0: the text is blank; -1: not provable, the text decides.
int DirectFieldValue(const m4val* field, m4val* add) {
  using m4val_detail::Digits;
  using m4val_detail::SetDigits;
  using m4val_detail::u128;
  const m4LangState* state = ExecLangState(nullptr);
  char written = '.', read = 0, thousands = 0;
  bool grouping = false;
  if (state) {
    if (state->decimalPt[0] == 1 && static_cast<signed char>(state->decimalPt[1]) > ' ')
      written = char(state->decimalPt[1]);
    read = state->decimalPt[0] ? char(state->decimalPt[1]) : 0;
    thousands = state->thousSep[0] ? char(state->thousSep[1]) : 0;
    grouping = state->thousSep[0] == 1 && (state->thousSepf || state->reportThousSepf);
  }
  const roundoff_t rule = CompanyRoundoff();
  const int decimals = int(int8_t(rule & 0xFF));
  if (grouping || decimals < 0 || thousands == '-' || read == '-') return -1;
  if (decimals > 0) {
    if ((written >= '0' && written <= '9') || written == '-' || (thousands != 0 && written == thousands)) return -1;
    if (!((read != 0 && written == read) || (written == '.' && thousands != '.'))) return -1;
  }
  m4val r;
  M4ValRound(field, rule, &r);
  if (M4ValBlankTest(&r)) return 0;
  const uint8_t sign = M4ValState(&r);
  if (sign != kM4ValPositive && sign != kM4ValNegative) return -1;
  const int kept = decimals < kM4ValDecimals ? decimals : kM4ValDecimals;
  const u128 digits = Digits(&r);
  if (kept < kM4ValDecimals && (digits & ((u128(1) << (4 * (kM4ValDecimals - kept))) - 1)) != 0) return -1;
  // Zero without decimals is written as no digits: a blank text.
  if (digits == 0 && decimals == 0) return 0;
  SetDigits(add, digits, sign == kM4ValNegative && digits ? kM4ValNegative : kM4ValPositive);
  return 1;
}

// Adds a line's value to a Total's accumulator: a blank accumulator starts
// from zero, a blank value (or none) adds nothing.
void AddToTotal(m4val* total, const m4val* add) {
  if (M4ValBlankTest(total)) SetM4ValZero(total);
  if (!add || M4ValBlankTest(add)) return;
  m4val sum;
  AddM4Val(total, add, &sum);
  *total = sum;
}

void AccumulateTotal(glExecType* exec, const RepGenView& view, int i, int setNumber) {
  const RepGenRowType& r = view.rows[size_t(i)];
  TransVar* acc = Accumulator(exec, view, i, setNumber);
  if (!acc) return;
  const int ftype = GetRowFieldType(exec, setNumber, view, i, r.cond1);
  if (ftype < 0) {
    m4val add;
    if (!RepGenEvalVal(exec, r.cond1, &add)) return;
    if (acc->cell.type == STYP_VAL) AddToTotal(&acc->cell.val, &add);
    return;
  }
  if (BaseType(ftype) == M4Val && acc->cell.type == STYP_VAL) {
    if (const m4val* field = GetRowValField(exec, setNumber, view, i, r.cond1)) {
      m4val add;
      const int got = DirectFieldValue(field, &add);
      if (got >= 0) {
        AddToTotal(&acc->cell.val, got == 1 ? &add : nullptr);
        return;
      }
    }
  }
  std::string text;
  if (!GetRowFieldStr(exec, setNumber, view, i, &text, r.cond1, nullptr)) return;
  switch (BaseType(ftype)) {
    case M4Int:
      if (acc->cell.type == STYP_INT) acc->cell.ival = int16_t(acc->cell.ival + std::strtol(text.c_str(), nullptr, 10));
      break;
    case M4Long:
      if (acc->cell.type == STYP_LONGINT) {
        // A blank accumulator (-1) starts from 0.
        int32_t base = acc->cell.lval == -1 ? 0 : acc->cell.lval;
        acc->cell.lval = base + int32_t(std::strtol(text.c_str(), nullptr, 10));
      }
      break;
    case M4Val:
      if (acc->cell.type == STYP_VAL) {
        // The text read as Cvt_val reads a text: its first 255 bytes.
        hstring h;
        h.copy_data(text.data(), int(text.size() > 255 ? 255 : text.size()));
        m4val add;
        StrToVal(h, &add);
        AddToTotal(&acc->cell.val, &add);
      }
      break;
    default: break;
  }
}

void Output(const RepGenRowType& r, const std::string& text, bool strike, const std::string& action,
            const std::string& link) {
  OutCell cell;
  cell.column = int16_t(r.left);
  cell.column2 = int16_t(r.right);
  // Nearly every cell has neither: the empty strings are left as made.
  if (!action.empty()) cell.action = action;
  if (!link.empty()) cell.actionArg = link;
  cell.right = uint8_t(r.rightJust) != 0;
  cell.overstrike = strike ? 1 : 0;
  cell.mirror = -1;
  OutStr(cell, text);
}

// The text of an output row; false when nothing is printed.
bool ValueOf(glExecType* exec, const RepGenView& view, int i, int setNumber, std::string* text, bool* strike,
             std::string* action, std::string* link) {
  const RepGenRowType& r = view.rows[size_t(i)];
  *strike = false;
  action->clear();
  link->clear();
  switch (r.type) {
    case kRgFormula: {
      const int dec = Decimals(r.s4);
      if (r.kind == 1) {
        m4val v;
        if (!RepGenEvalVal(exec, r.cond1, &v)) {
          SetRepCancel("eval failed 3");
          return false;
        }
        RoundTo(&v, dec);
        *text = ValText(v, dec);
      } else {
        if (!RepGenEvalStr(exec, r.cond1, 254, text, short(dec))) {
          SetRepCancel("eval failed 3");
          return false;
        }
      }
      return true;
    }
    case kRgTotal: {
      if (r.cond1.empty()) return false;
      *strike = TestBoolCond(exec, r.s5, false);
      const int dec = Decimals(r.s3);
      TransVar* acc = Accumulator(exec, view, i, setNumber);
      if (!acc) return false;
      if (acc->cell.type == STYP_VAL) {
        RoundTo(&acc->cell.val, dec);
        *text = ValText(acc->cell.val, dec);
      } else {
        *text = RepGenVarText(exec, acc);
      }
      if (r.option) {
        if (acc->cell.type == STYP_INT) acc->cell.ival = 0;
        else if (acc->cell.type == STYP_LONGINT) acc->cell.lval = -1;
        else if (acc->cell.type == STYP_VAL) SetM4ValBlank(&acc->cell.val);
      }
      return true;
    }
    case kRgField: {
      // With Option2 the field drills down to its record: a marker asks
      // for the link, which comes back as that record's identifier.
      const char* marker = r.option2 ? "\x01" : "";
      // The link is empty here (cleared above).
      if (r.option2) *link = marker;
      const bool cut = r.cond1.size() > 255;
      if (!GetRowFieldStr(exec, setNumber, view, i, text, cut ? RepGenCut(r.cond1, 255) : r.cond1, link))
        return false;
      if (*link == marker) link->clear();
      if (!link->empty()) *action = "x";
      *strike = TestBoolCond(exec, r.s5, false);
      return true;
    }
    case kRgText:
      *text = RepGenCut(r.cond1, 255);
      *strike = TestBoolCond(exec, r.s5, false);
      return true;
    default: return false;
  }
}

void PrintRecord(const RepGenView& view, glExecType* exec, RepGenSetStack& sets, int index) {
  RepGenRunningSet* s = sets[index];
  const int n = s->setRow ? s->setRow->left : -1;
  if (s->printCond) {
    if (s->headerPending) {
      s->headerPending = false;
      ApplyFormat(view, n, kRgSetHeader, exec, sets, index);
    }
    ApplyFormat(view, n, kRgRecord, exec, sets, index);
  }
}

RepGenRunningSet* NewSet() { return new RepGenRunningSet(); }

void FreeSet(RepGenRunningSet*& s) {
  if (!s) return;
  s->Free();
  delete s;
  s = nullptr;
}

}  // namespace

int RepGenNestingDepth(const RepGenView& view) {
  int deepest = 0;
  for (const RepGenRowType& r : view.rows)
    if (RepGenIsSetRow(r.type) && r.right > deepest) deepest = r.right;
  return deepest;
}

bool SkipSectionIfInnerNotEmpty(const RepGenView& view, int setNumber, int kind) {
  bool option = false;
  for (const RepGenRowType& r : view.rows)
    if (r.type == kRgSection && r.setNo == setNumber && r.kind == kind) option = r.option != 0;
  return option;
}

void RepGenHd(glExecType* exec, int* line, bool* side, const std::string& text) {
  (void)exec;
  if (*side) {
    HdLeft(int16_t(*line), text);
    *side = false;
  } else {
    HdRight(int16_t(*line), text);
    (*line)++;
    *side = true;
  }
}

namespace {

// A report shown in a report window keeps what a recalculation reruns:
// the window's variables become a copy of the given values and its record
// variable "RepGenRecord" holds the definition.
void KeepRunInReportWindow(const RepGenView& view, const VarPool* pool) {
  const int32_t wn = ThreadReportWindow();
  if (wn <= 0 || !IsMainThread()) return;
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = RepGenRegister();
  if (!d || !reg) return;
  FreeVarPool(&d->vars);
  d->vars = DupVarPool(pool);
  record definition(reg);
  StoreRepGenView(reg, definition.get_dpr(), view);
  PutWnRecord(short(wn), "RepGenRecord", reg, definition.get_dpr(), GetThreadExec());
}

}  // namespace

bool InitGenerateReport(glExecType* exec, const RepGenView& view, VarPool* pool, RepGenSetStack& sets) {
  for (int i = 0; i < kRepGenSetSlots; i++) sets[i] = nullptr;
  if (RepGenNestingDepth(view) > kRepGenSetSlots - 1) {
    SetRepCancel("Too deeply nested sets");
    return false;
  }
  if (!exec->varPool) exec->varPool = NewVarPool();
  ResetRepGenMemo(view);
  SetupVariables(view);
  // The values given in the criteria window.
  auto copy = [&](const std::string& name, const std::string& fallback) {
    TransVar* to = RepGenVar(exec, name);
    if (!to && !fallback.empty()) to = RepGenVar(exec, fallback);
    if (!to || !pool) return;
    TransVar* from = FindVpVar(pool, [&] {
      hstring h;
      h.copy_data(name.data(), int(name.size()));
      return h;
    }());
    if (!from && !fallback.empty()) {
      hstring h;
      h.copy_data(fallback.data(), int(fallback.size()));
      from = FindVpVar(pool, h);
    }
    if (from) SetVpVar(to, &from->cell, from->cell.type, hstring(), exec);
  };
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (r.type == kRgInput || r.type == kRgCheckbox || r.type == kRgRadiobutton) copy(r.cond2, "");
    else if (r.type == kRgSelection) copy(r.s4.empty() ? RepGenVarName("", int(i)) : r.s4, RepGenVarName("", int(i)));
  }
  if (view.media > 0) SetMedia(view.media);
  if (record* rc = ThreadReportCriteria()) {
    if (rc->field_offset("Scaling") >= 0) rc->set_integer("Scaling", view.scaling);
    if (rc->field_offset("BaseWidth") >= 0) rc->set_long("BaseWidth", view.baseWidth);
    if (rc->field_offset("Media") >= 0) rc->set_integer("Media", view.media);
    if (rc->field_offset("JobDf") >= 0) rc->set_integer("JobDf", view.jobDf);
  }
  StartRepGenJob(view.comment, view.noHeader == 0);
  KeepRunInReportWindow(view, pool);
  SetRepCol(1, int16_t(view.baseWidth & 0xFFFF));
  for (const RepGenRowType& r : view.rows) {
    if (r.setNo != -1) continue;
    if (r.type == kRgCode) RepGenEvalCode(exec, r);
    else if (r.type == kRgLookup) LookupPost(exec, r);
  }
  if (!view.noHeader) {
    int line = 1;
    bool side = false;
    for (size_t i = 0; i < view.rows.size(); i++) {
      const RepGenRowType& r = view.rows[i];
      if (r.type != kRgSelection || r.s3.empty()) continue;
      TransVar* var = RepGenVar(exec, RepGenVarName(r.s4, int(i)));
      std::string value = var ? RepGenVarText(exec, var) : "";
      RepGenHd(exec, &line, &side, r.s3 + ": " + (value.empty() ? "*" : value));
    }
    for (const RepGenRowType& r : view.rows) {
      if (r.type == kRgInput) {
        TransVar* var = RepGenVar(exec, r.cond2);
        RepGenHd(exec, &line, &side, r.cond1 + ": " + (var ? RepGenVarText(exec, var) : ""));
      } else if (r.type == kRgCheckbox) {
        TransVar* var = RepGenVar(exec, r.cond2);
        if (var && var->cell.type == STYP_INT && var->cell.ival != 0) RepGenHd(exec, &line, &side, r.cond1);
      } else if (r.type == kRgRadiobutton) {
        TransVar* var = RepGenVar(exec, r.cond2);
        if (var && strcasecmp(RepGenVarText(exec, var).c_str(), r.key.c_str()) == 0)
          RepGenHd(exec, &line, &side, r.cond1);
      }
    }
  }
  HdEnd();
  RepGenRunningSet* top = NewSet();
  top->definition = &view;
  top->rowCount = int(view.rows.size());
  sets[0] = top;
  ApplyFormat(view, -1, kRgReportStart, exec, sets, 0);
  return true;
}

namespace {

const RepGenSetRowsMemo& SetRowsOf(const RepGenView& view, int setNumber) {
  for (const RepGenSetRowsMemo& m : view.memo.setRows)
    if (m.setNumber == setNumber) return m;
  RepGenSetRowsMemo m;
  m.setNumber = setNumber;
  m.skipRecord = SkipSectionIfInnerNotEmpty(view, setNumber, kRgRecord);
  m.skipRecordEnd = SkipSectionIfInnerNotEmpty(view, setNumber, kRgRecordEnd);
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (r.type == kRgPrintIf && r.setNo == setNumber) m.anyPrintIf = true;
    if (r.type == kRgCode && r.setNo == setNumber) m.code.push_back(int(i));
    if (RepGenRowSetNo(r) == setNumber && (r.type == kRgLookup || r.type == kRgSelection || r.type == kRgTotal))
      m.step.push_back(int(i));
  }
  view.memo.setRows.push_back(std::move(m));
  return view.memo.setRows.back();
}

// The view's next set rows (RepGenRunMemo::nextSetRow), made once a run.
const std::vector<int>& NextSetRows(const RepGenView& view) {
  std::vector<int>& next = view.memo.nextSetRow;
  if (next.size() == view.rows.size() + 1) return next;
  next.assign(view.rows.size() + 1, int(view.rows.size()));
  for (size_t i = view.rows.size(); i-- > 0;)
    next[i] = RepGenIsSetRow(view.rows[i].type) ? int(i) : next[i + 1];
  return next;
}

// TestPrintCond, which is true without a Print If row.
bool PrintCond(const RepGenView& view, const RepGenSetRowsMemo& rows, int setNumber) {
  return !rows.anyPrintIf || TestPrintCond(view, setNumber);
}

}  // namespace

bool StepRepGenReport(glExecType* exec, RepGenSetStack& sets, int* depth) {
  RepGenRunningSet* s = sets[*depth];
  const RepGenView& view = *s->definition;
  const int n = s->setRow ? s->setRow->left : -1;
  const int level = s->setRow ? s->setRow->right : 0;
  if (s->setRow && level > 0 && s->cycleDone) {
    const RepGenSetRowsMemo& rows = SetRowsOf(view, n);
    if (!s->headerPending && s->passed && s->printCond && (!rows.skipRecordEnd || s->recordPrinted))
      ApplyFormat(view, n, kRgRecordEnd, exec, sets, *depth);
    if (!s->StepSet(exec)) {
      if (!s->headerPending) ApplyFormat(view, n, kRgSetFooter, exec, sets, *depth);
      FreeSet(sets[*depth]);
      (*depth)--;
      return true;
    }
    bool rejected = false;
    if (RepGenPastUpperBound(*s)) {
      s->hasRecord = false;
      rejected = true;
    }
    for (size_t k = 0; !rejected && k < rows.step.size(); k++) {
      const int i = rows.step[k];
      const RepGenRowType& r = view.rows[size_t(i)];
      if (r.type == kRgLookup) {
        LookupPostRow(exec, view, i);
      } else if (r.type == kRgSelection) {
        if (!TestSelection(exec, view, i)) rejected = true;
      } else if (r.type == kRgTotal) {
        s->printCond = PrintCond(view, rows, n);
        if ((!s->printCond && r.option3 == 1) || r.cond1.empty() || !TestBoolCond(exec, r.s4, true)) continue;
        AccumulateTotal(exec, view, i, n);
      }
    }
    if (!rejected) {
      for (const int i : rows.code) RepGenEvalCode(exec, view.rows[size_t(i)]);
      s->printCond = PrintCond(view, rows, n);
    }
    s->passed = !rejected;
    if (rejected) {
      s->cycleDone = true;
      s->nextRow = s->firstRow;
      return true;
    }
    s->accepted = true;
    s->recordPrinted = false;
    if (!rows.skipRecord) {
      s->recordPrinted = true;
      PrintRecord(view, exec, sets, *depth);
    }
  }
  // Inner sets of the current record (or of the report); the rows between
  // set rows are passed over at once.
  const std::vector<int>& nextSet = NextSetRows(view);
  while (s->nextRow < s->rowCount) {
    if (s->nextRow >= 0 && size_t(s->nextRow) < nextSet.size())
      s->nextRow = std::min(nextSet[size_t(s->nextRow)], s->rowCount);
    if (s->nextRow >= s->rowCount) break;
    const int i = s->nextRow++;
    const RepGenRowType& r = view.rows[size_t(i)];
    if (!RepGenIsSetRow(r.type)) continue;
    if (r.right <= level) break;
    if (r.right != level + 1) continue;
    if (!TestBoolCond(exec, r.s5, true)) continue;
    s->noInnerSet = false;
    if (*depth + 1 >= kRepGenSetSlots) {
      SetRepCancel("Too deeply nested sets");
      break;
    }
    RepGenRunningSet* inner = NewSet();
    sets[*depth + 1] = inner;
    (*depth)++;
    if (!inner->SetupSet(view, i, exec)) {
      FreeSet(sets[*depth]);
      (*depth)--;
    }
    return true;
  }
  if (s->noInnerSet && s->accepted && !s->recordPrinted) {
    s->recordPrinted = true;
    PrintRecord(view, exec, sets, *depth);
  }
  if (*depth == 0) return false;
  s->cycleDone = true;
  s->nextRow = s->firstRow;
  return true;
}

void EndGenerateReport(glExecType* exec, RepGenSetStack& sets, const RepGenView& view) {
  if (sets[0]) ApplyFormat(view, -1, kRgReportEnd, exec, sets, 0);
  End2Job();
}

void FreeRepGenSets(RepGenSetStack& sets, int depth) {
  for (int i = depth; i >= 0; i--) FreeSet(sets[i]);
}

void DoGenerateReport(glExecType* exec, const RepGenView& view, VarPool* pool) {
  // The definition's formulas, selections and look-ups are evaluated once
  // a row: each is compiled once for the run.
  EvalCache compiled;
  EvalCacheScope cached(&compiled);
  RepGenSetStack sets;
  if (!InitGenerateReport(exec, view, pool, sets)) return;
  int depth = 0;
  // A cancelled report ends every set at its next read, so the loop ends.
  while (StepRepGenReport(exec, sets, &depth)) {
  }
  EndGenerateReport(exec, sets, view);
  FreeRepGenSets(sets, depth);
}

namespace {

// The section printed for the set, kind and row type, worked out once a
// run: the rows do not change while it runs.
const RepGenSectionMemo& SectionOf(const RepGenView& view, int setNumber, int kind, int rowType) {
  for (const RepGenSectionMemo& m : view.memo.sections)
    if (m.setNumber == setNumber && m.kind == kind && m.rowType == rowType) return m;
  RepGenSectionMemo m;
  m.setNumber = setNumber;
  m.kind = kind;
  m.rowType = rowType;
  int chosen = -1;
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (r.type == kRgSection && r.setNo == setNumber && r.kind == kind && r.sectRowType == rowType && rowType >= 1)
      chosen = int(i);
  }
  if (chosen < 0) {
    for (size_t i = 0; i < view.rows.size(); i++) {
      const RepGenRowType& r = view.rows[i];
      if (r.type == kRgSection && r.setNo == setNumber && r.kind == kind && r.sectRowType < 1) chosen = int(i);
    }
  }
  m.chosen = chosen;
  const int selector = chosen >= 0 ? view.rows[size_t(chosen)].sectRowType : -1;
  auto sameSelector = [&](int v) { return selector < 1 ? v < 1 : v == selector; };
  for (size_t i = chosen >= 0 ? size_t(chosen) : 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    if (r.type == kRgSection) continue;
    if (r.setNo != setNumber || r.sectNo != kind || !sameSelector(r.sectRowType)) continue;
    m.rows.push_back(int(i));
  }
  view.memo.sections.push_back(std::move(m));
  return view.memo.sections.back();
}

}  // namespace

void ApplyFormat(const RepGenView& view, int setNumber, int kind, glExecType* exec, RepGenSetStack& sets,
                 int index) {
  if (index >= 2 && sets[index - 1] && sets[index - 1]->accepted && !sets[index - 1]->recordPrinted) {
    sets[index - 1]->recordPrinted = true;
    PrintRecord(view, exec, sets, index - 1);
  }
  const int rowType = sets[index] ? sets[index]->rowType : 0;
  const RepGenSectionMemo& section = SectionOf(view, setNumber, kind, rowType);
  const int chosen = section.chosen;
  const int option2 = chosen >= 0 ? view.rows[size_t(chosen)].option2 : 0;
  const bool pageBreak = option2 == 1;
  if (pageBreak) {
    EndM4Page(false);
    if (view.noHeader && Media() == 1) {
      StartFormat(15);
      Advance(15);
    }
  }
  if (kind == kRgReportStart && Media() == 1 && view.noHeader) {
    StartFormat(15);
    Advance(15);
  }
  bool lineOpen = false, printed = false, firstLine = true;
  int lineHeight = 15;
  // A value's texts, kept across the rows: ValueOf sets each it returns.
  std::string text, action, link;
  for (const int i : section.rows) {
    const RepGenRowType& r = view.rows[size_t(i)];
    switch (r.type) {
      case kRgRow: {
        if (lineOpen) {
          Advance(printed ? lineHeight : 0);
          firstLine = false;
        }
        lineHeight = M4ValBlankTest(&r.height) ? 15 : ValToLong(&r.height);
        if (lineHeight < 15) lineHeight = 15;
        StartFormat(int16_t(lineHeight));
        printed = r.option != 0;
        lineOpen = true;
        break;
      }
      case kRgFormula:
      case kRgTotal:
      case kRgField:
      case kRgText: {
        if (lineOpen && lineHeight > 15) {
          Advance(lineHeight - 15);
          lineHeight = 15;
          StartFormat(15);
          firstLine = false;
        }
        bool strike = false;
        if (ValueOf(exec, view, int(i), setNumber, &text, &strike, &action, &link) && !text.empty()) {
          if (!lineOpen) {
            // Values before any Row row print on a line of their own.
            StartFormat(15);
            lineOpen = true;
            lineHeight = 15;
          }
          Output(r, text, strike, action, link);
          printed = true;
        }
        break;
      }
      case kRgDivider: {
        if (lineOpen) Advance(printed ? lineHeight : 0);
        if (firstLine && Media() == 1 && pageBreak) {
          StartFormat(4);
          Advance(4);
        }
        if (r.kind == 1) Black_Divider(int16_t(r.left), int16_t(r.right));
        else Gray_Divider(int16_t(r.left), int16_t(r.right));
        lineOpen = false;
        firstLine = false;
        break;
      }
      default: break;
    }
  }
  if (lineOpen) Advance(printed ? lineHeight : 0);
  if (option2 == 2) {
    EndM4Page(false);
    if (view.noHeader && Media() == 1) {
      StartFormat(15);
      Advance(15);
    }
  }
}
