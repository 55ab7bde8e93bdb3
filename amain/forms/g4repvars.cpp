#include "forms/g4repvars.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "accounting/a4period.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "compiler/q4eval.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "files/f4shutdown.h"
#include "forms/g4repsets.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "values/m4date.h"
#include "values/m4split.h"
#include "vm/g4styp.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/q4hash.h"
#include "vm/m4rectable.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "forms/g4reptext.h"

namespace {



// Whether ExprText leaves the text as it is.
bool ExprTextIsItself(const std::string& text, size_t limit) {
  if (text.size() > limit || text.empty()) return false;
  const char c = text.back();
  return c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

// An expression text: cut at limit bytes, without trailing blanks and
// ";" (the compiler takes one expression to the end of the text).
std::string ExprText(const std::string& text, size_t limit) {
  std::string t = RepGenCut(text, limit);
  while (!t.empty() && (t.back() == ';' || t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.pop_back();
  return t;
}

// The words of a variable list: separated by blanks, tabs or commas, each
// at most 20 characters.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(RepGenCut(cur, 20));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(RepGenCut(cur, 20));
  return out;
}

glExecType* Exec() { return GetThreadExec(); }

// The register or block of a record or row variable, and its image.
struct VarData {
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  void* image = nullptr;
  bool isRow = false;
};

bool DataOf(TransVar* var, VarData* d) {
  if (!var || (var->cell.type != STYP_RECORD && var->cell.type != STYP_ROW)) return false;
  d->reg = var->cell.rec.file;
  d->block = var->cell.rec.block;
  d->image = var->cell.rec.image;
  d->isRow = var->cell.type == STYP_ROW;
  return d->image != nullptr;
}

// The set variable of set number n: its set row's Cond1 or "xxxx" and the
// row's index.
TransVar* SetVariable(glExecType* exec, const RepGenView& view, int setNumber, const RepGenRowType** setRow) {
  int index = -1;
  const RepGenRowType* r = FindSetRow(setNumber, view, &index);
  if (!r) return nullptr;
  if (setRow) *setRow = r;
  return RepGenVar(exec, RepGenVarName(r->cond1, index));
}

const KeyDesc* FindKey(const FileDesc2* reg, const std::string& name) {
  const KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k)) {
    if (size_t(k->name[0]) == name.size() && strncasecmp(reinterpret_cast<const char*>(k->name + 1), name.c_str(),
                                                          name.size()) == 0)
      return k;
  }
  return nullptr;
}

thread_local bool t_restricted = false;

}  // namespace

RepGenRestrictedScope::RepGenRestrictedScope() : saved(t_restricted) { t_restricted = true; }
RepGenRestrictedScope::~RepGenRestrictedScope() { t_restricted = saved; }
bool RepGenRestricted() { return t_restricted; }

bool RepGenEval(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return t_restricted ? eval_restricted(text, wanted, exec, error) : eval(text, wanted, exec, error);
}

bool RepGenTestEval(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return t_restricted ? test_eval_restricted(text, wanted, exec, error) : test_eval(text, wanted, exec, error);
}

bool RepGenTypeSupported(int t) {
  return t == STYP_BOOL || t == STYP_INT || t == STYP_STR || t == STYP_VAL || t == STYP_LONGINT ||
         t == STYP_DATE || t == STYP_TIME || t == STYP_DURATION;
}

TransVar* RepGenVar(glExecType* exec, const std::string& name) {
  if (!exec || name.empty()) return nullptr;
  return FindVpVar(exec->varPool, RepGenHs(RepGenCut(name, 60)));
}

std::string RepGenVarText(glExecType* exec, TransVar* var) {
  if (!exec || !var) return "";
  const int t = var->cell.type;
  if (t == STYP_RECORD || t == STYP_ROW) return "";
  DoPushVpVar(var, 0, stack_type(t), hstring(), exec);
  if (t == STYP_VAL) Cvt2_str(2, exec);
  else if (t != STYP_STR) Cvt_str(exec);
  hstring h;
  Pop_m4str(h, exec);
  return RepGenStr(h);
}

void RepGenVarSetText(glExecType* exec, TransVar* var, const std::string& text) {
  if (!exec || !var) return;
  Push_hstr(RepGenHs(text), exec);
  SetVpVar(var, exec->top, STYP_STR, hstring(), exec);
  Pop_nul(exec);
}

void AddRepVariable(int rowIndex, const std::string& name, stack_type type, const std::string& registerName,
                    glExecType* exec) {
  if (!exec) return;
  if (!exec->varPool) exec->varPool = NewVarPool();
  const std::string n = RepGenCut(RepGenVarName(name, rowIndex), 60);
  if (n.empty() || RepGenVar(exec, n)) return;
  AddVpVar(exec->varPool, RepGenHs(n), type, RepGenHs(registerName));
}

namespace {

// RepGenEvalStr's value as the text the stack held.
// Texts whose kept code is one read of a text field of a record variable
// ("Cu.Name", a look-up's key): the field is read where it lies, as the
// run reads a text field, without the interpreter. An entry stands while
// the pool holds the stamp it was made under, the compiled objects their
// generation and the variable the same register and image.
// What an entry of the two kinds below stands on: the text, the context
// and the pool's stamp it was made under, and the compiled objects'
// generation.
struct DirectEntry {
  std::string source;
  bool restricted = false;
  const glExecType* exec = nullptr;
  const VarPool* pool = nullptr;  // null: an empty entry
  uint64_t stamp = 0;
  uint32_t objects = 0;
  bool Serves(const glExecType* e, const std::string& text, bool r) const {
    return pool == e->varPool && stamp == e->varPool->stamp && exec == e && restricted == r && source == text &&
           objects == QslHashGeneration();
  }
  void Stamp(const glExecType* e, const std::string& text, bool r) {
    source = text;
    restricted = r;
    exec = e;
    pool = e->varPool;
    stamp = e->varPool->stamp;
    objects = QslHashGeneration();
  }
};

struct DirectRead : DirectEntry {
  TransVar* var = nullptr;
  FileDesc2* file = nullptr;
  void* image = nullptr;
  int field = -1;
};
constexpr int kDirectReads = 8;
thread_local DirectRead t_directReads[kDirectReads];
thread_local int t_nextDirectRead = 0;

const hstring* DirectText(const DirectRead& d) {
  const stack_atom& c = d.var->cell;
  if (c.type != STYP_RECORD || c.rec.file != d.file || c.rec.block || c.rec.image != d.image) return nullptr;
  return static_cast<const hstring*>(GetRecordAccess()->FieldPtr(d.file, nullptr, false, d.field, d.image));
}

const DirectRead* FindDirectRead(const glExecType* exec, const std::string& source) {
  if (!exec->varPool || exec->runError) return nullptr;
  const bool restricted = RepGenRestricted();
  for (const DirectRead& d : t_directReads)
    if (d.Serves(exec, source, restricted)) return &d;
  return nullptr;
}

// After the source was evaluated to *value: an entry for it when its kept
// code is one read of a text field that now reads as that value.
void KeepDirectRead(glExecType* exec, const std::string& source, const hstring& value) {
  if (!exec->varPool || exec != GetThreadExec()) return;
  const bool restricted = RepGenRestricted();
  std::shared_ptr<const EvalCode> code = EvalKeptReadsOnly(source.c_str(), STYP_STR, exec, restricted);
  if (!code || !code->oneRead || code->reads.size() != 1 || code->reads[0].requested != STYP_STR) return;
  const EvalFieldRead& read = code->reads[0];
  TransVar* var = FindVpVarText(exec->varPool, read.variable.data(), int(read.variable.size()));
  if (!var) return;
  const stack_atom& c = var->cell;
  if (c.type != STYP_RECORD || c.rec.block || !c.rec.file || !c.rec.image) return;
  const RecordAccess* access = GetRecordAccess();
  const int n = access->FieldNumber(c.rec.file, nullptr, false, read.field.c_str());
  if (n < 0 || n >= access->FieldCount(c.rec.file, nullptr, false) ||
      BaseType(access->FieldType(c.rec.file, nullptr, false, n)) != M4Str)
    return;
  DirectRead d;
  d.Stamp(exec, source, restricted);
  d.var = var;
  d.file = c.rec.file;
  d.image = c.rec.image;
  d.field = n;
  const hstring* now = DirectText(d);
  if (!now || now->length() != value.length() ||
      (value.length() && std::memcmp(now->data(), value.data(), size_t(value.length())) != 0))
    return;
  t_directReads[t_nextDirectRead] = std::move(d);
  t_nextDirectRead = (t_nextDirectRead + 1) % kDirectReads;
}

// The text's value into *out; with direct, a text read in place is left
// where it lies instead (*direct points at it, *out is not written).
bool EvalToText(glExecType* exec, const std::string& text, size_t limit, hstring* out,
                const hstring** direct = nullptr) {
  if (!exec) return false;
  // The row's own text where it needs no change: no copy of it is made.
  const bool itself = ExprTextIsItself(text, limit);
  const std::string cut = itself ? std::string() : ExprText(text, limit);
  const std::string& source = itself ? text : cut;
  if (source.empty()) return false;
  if (const DirectRead* d = FindDirectRead(exec, source)) {
    if (const hstring* h = DirectText(*d)) {
      if (direct) *direct = h;
      else *out = *h;
      return true;
    }
  }
  char error[256];
  if (!RepGenEval(source.c_str(), STYP_STR, exec, error)) return false;
  Pop_m4str(*out, exec);
  KeepDirectRead(exec, source, *out);
  return true;
}

}  // namespace

bool RepGenEvalStr(glExecType* exec, const std::string& text, size_t limit, std::string* out, short decimals) {
  (void)decimals;
  hstring h;
  const hstring* direct = nullptr;
  if (!EvalToText(exec, text, limit, &h, &direct)) return false;
  if (out) {
    const hstring& value = direct ? *direct : h;
    out->assign(value.data() ? value.data() : "", size_t(value.length()));
  }
  return true;
}

namespace {

// Texts whose kept code is a numeric formula ("It.Amount * 2"): its steps
// run on the fields where they lie, without the stack and the cache's
// look-up. An entry stands while the pool holds the stamp it was made
// under (the same variables by the same names) and the compiled objects
// their generation and the run's cache the code (an entry does not keep
// it past the run); the steps check each variable they read (a record of
// the same register with its image) at every run.
struct DirectNumber : DirectEntry {
  std::weak_ptr<const EvalCode> code;
};
constexpr int kDirectNumbers = 8;
thread_local DirectNumber t_directNumbers[kDirectNumbers];
thread_local int t_nextDirectNumber = 0;

DirectNumber* FindDirectNumber(const glExecType* exec, const std::string& source) {
  // Texts run on the thread's own context only, as eval runs them.
  if (!exec->varPool || exec->runError || exec != GetThreadExec()) return nullptr;
  const bool restricted = RepGenRestricted();
  for (DirectNumber& d : t_directNumbers)
    if (d.Serves(exec, source, restricted)) return &d;
  return nullptr;
}

// After the source was evaluated: an entry for it when its kept code is a
// numeric formula, in place of the entry the source had (slot) if any.
void KeepDirectNumber(glExecType* exec, const std::string& source, DirectNumber* slot) {
  if (!exec->varPool || exec != GetThreadExec()) return;
  const bool restricted = RepGenRestricted();
  std::shared_ptr<const EvalCode> code = EvalKeptNumeric(source.c_str(), STYP_VAL, exec, restricted);
  if (!code) return;
  if (!slot) {
    slot = &t_directNumbers[t_nextDirectNumber];
    t_nextDirectNumber = (t_nextDirectNumber + 1) % kDirectNumbers;
  }
  DirectNumber& d = *slot;
  d.Stamp(exec, source, restricted);
  d.code = code;
}

}  // namespace

bool RepGenEvalVal(glExecType* exec, const std::string& text, m4val* out) {
  if (!exec) return false;
  const bool itself = ExprTextIsItself(text, 254);
  const std::string cut = itself ? std::string() : ExprText(text, 254);
  const std::string& source = itself ? text : cut;
  if (source.empty()) return false;
  m4val v;
  DirectNumber* d = FindDirectNumber(exec, source);
  bool keep = true;
  if (d) {
    const std::shared_ptr<const EvalCode> code = d->code.lock();
    if (code && EvalNumeric(*code, exec, &v)) {
      if (out) *out = v;
      return true;
    }
    // Steps whose fields did not serve this time stay as they are; the
    // code of a cache gone is taken anew, into the same entry.
    keep = !code;
  }
  char error[256];
  if (!RepGenEval(source.c_str(), STYP_VAL, exec, error)) return false;
  Pop_val(&v, exec);
  if (out) *out = v;
  if (keep) KeepDirectNumber(exec, source, d);
  return true;
}

void SetupVariables(const RepGenView& view) {
  glExecType* exec = Exec();
  if (!exec) return;
  if (!exec->varPool) exec->varPool = NewVarPool();
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& r = view.rows[i];
    const int index = int(i);
    switch (r.type) {
      case kRgRegister: {
        FileDesc2* reg = nullptr;
        std::string key;
        if (GetLoopData(exec, r, &reg, &key)) AddRepVariable(index, r.cond1, STYP_RECORD, r.cond2, exec);
        break;
      }
      case kRgVariable: {
        if (!RepGenTypeSupported(r.kind)) break;
        for (const std::string& w : Words(r.cond1)) {
          AddRepVariable(-1, w, stack_type(r.kind), "", exec);
          if (r.cond2.empty()) continue;
          TransVar* var = RepGenVar(exec, w);
          if (!var) continue;
          if (r.kind == STYP_STR) {
            RepGenVarSetText(exec, var, RepGenCut(r.cond2, 255));
          } else {
            std::string value;
            if (RepGenEvalStr(exec, r.cond2, 255, &value)) RepGenVarSetText(exec, var, value);
            else SetRepCancel("eval failed 4");
          }
        }
        break;
      }
      case kRgInput: {
        if (!RepGenTypeSupported(r.kind) || r.cond2.empty() || RepGenVar(exec, r.cond2)) break;
        AddRepVariable(-1, r.cond2, stack_type(r.kind), "", exec);
        if (TransVar* var = RepGenVar(exec, r.cond2)) RepGenVarSetText(exec, var, r.key);
        break;
      }
      case kRgSelection: {
        const std::string name = RepGenVarName(r.s4, index);
        AddRepVariable(-1, name, STYP_STR, "", exec);
        TransVar* var = RepGenVar(exec, name);
        if (!var) break;
        if (strcasecmp(r.s6.c_str(), "PerSClass") == 0 && !IsServingClient()) {
          hstring period;
          DefaultPeriod(period);
          RepGenVarSetText(exec, var, RepGenStr(period));
        }
        if (!r.cond1.empty()) {
          if (r.kind == STYP_STR || r.kind == 0) {
            RepGenVarSetText(exec, var, RepGenCut(r.cond1, 255));
          } else if (r.kind != STYP_RECORD && r.kind != STYP_ROW) {
            std::string value;
            if (RepGenEvalStr(exec, r.cond1, 255, &value)) RepGenVarSetText(exec, var, value);
            else SetRepCancel("eval failed 4");
          }
        }
        break;
      }
      case kRgLookup: {
        FileDesc2* reg = nullptr;
        BlockDesc* block = nullptr;
        if (GetMatrixData(r, &reg, &block)) AddRepVariable(index, r.cond1, STYP_RECORD, r.cond2, exec);
        break;
      }
      case kRgRegisterMatrix: {
        FileDesc2* reg = nullptr;
        BlockDesc* block = nullptr;
        if (GetMatrixData(r, &reg, &block)) AddRepVariable(index, r.cond1, STYP_ROW, r.cond2, exec);
        break;
      }
      case kRgCheckbox:
      case kRgRadiobutton: {
        if (r.kind != STYP_INT || r.cond2.empty()) break;
        AddRepVariable(-1, r.cond2, STYP_INT, "", exec);
        TransVar* var = RepGenVar(exec, r.cond2);
        if (var && r.option) RepGenVarSetText(exec, var, r.type == kRgCheckbox ? "1" : r.key);
        break;
      }
      default: break;
    }
  }
}

std::string RepGenSetCodeStr(const RepGenRowType& row) {
  if (row.s5.empty()) return "";
  return RepGenCut(row.s5, 254) + ";";
}

bool GetCondRange(glExecType* exec, int rowIndex, const RepGenRowType& row, std::string* text) {
  // A range code (its text is RepGenSetCodeStr's) is evaluated.
  if (!row.s5.empty()) {
    std::string value;
    if (RepGenEvalStr(exec, row.s5, 254, &value)) {
      *text = value;
      return true;
    }
    SetRepCancel("GetCondRange failed");
    return false;
  }
  if (!row.s3.empty()) {
    TransVar* var = RepGenVar(exec, row.s4);
    if (!var) var = RepGenVar(exec, RepGenVarName("", rowIndex));
    *text = var ? RepGenVarText(exec, var) : row.cond1;
    return true;
  }
  *text = row.cond1;
  return true;
}

bool TestBoolCond(glExecType* exec, const std::string& field, bool fallback) {
  // Most rows have no condition: nothing to cut or evaluate.
  if (field.empty()) return fallback;
  const std::string text = RepGenCut(field, 254);
  if (text.empty()) return fallback;
  std::string value;
  if (!RepGenEvalStr(exec, text, 254, &value, 2)) {
    SetRepCancel("eval failed 6");
    return fallback;
  }
  // Exactly these texts are false: "FALSE" in capitals is true.
  return !(value.empty() || value == "0" || value == "false");
}

bool TestPrintCond(const RepGenView& view, int setNumber) {
  glExecType* exec = Exec();
  bool all = true;
  for (const RepGenRowType& r : view.rows) {
    if (r.type != kRgPrintIf || r.setNo != setNumber) continue;
    if (r.cond1.empty()) continue;
    std::string value;
    if (!RepGenEvalStr(exec, r.cond1, 254, &value, 2)) {
      SetRepCancel("eval failed 1");
      all = false;
      continue;
    }
    if (value.empty() || value == "0" || value == "false") all = false;
  }
  return all;
}

void RepGenEvalCode(glExecType* exec, const RepGenRowType& row) {
  if (!exec || row.cond1.empty()) return;
  // Statements end with ";"; a restricted text is one expression.
  const std::string source = RepGenRestricted() ? ExprText(row.cond1, 254) : RepGenCut(row.cond1, 254) + ";";
  char error[256];
  if (!RepGenEval(source.c_str(), STYP_UNK, exec, error)) SetRepCancel("eval failed 2");
}

// What a look-up row resolves before it reads: its register or block, its
// variable, the key and the fields its key texts go into.
struct RepGenLookupTarget {
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  TransVar* var = nullptr;
  const KeyDesc* key = nullptr;
  std::string keyName;
  const FieldDesc* fields[3] = {nullptr, nullptr, nullptr};
  // A row read again and again through a run keeps what each key read.
  std::unique_ptr<KeyLookup> reads;
};

namespace {

using LookupTarget = RepGenLookupTarget;

// Resolves the row; false when it reads nothing (no register or block,
// no record or row variable). A variable of another register, or a key
// the register lacks, leaves key null.
bool ResolveLookup(glExecType* exec, const RepGenRowType& row, LookupTarget* t) {
  if (!GetMatrixData(row, &t->reg, &t->block)) return false;
  t->var = RepGenVar(exec, row.cond1);
  VarData d;
  if (!DataOf(t->var, &d)) return false;
  if (t->block || d.reg != t->reg) return true;
  t->key = FindKey(t->reg, RepGenCut(row.key, 256));
  if (!t->key) return true;
  t->keyName.assign(reinterpret_cast<const char*>(t->key->name + 1), t->key->name[0]);
  for (int s = 0; s < 3 && s < t->key->segCount; s++) {
    const KeySeg& seg = KeySegs(t->key)[s];
    t->fields[s] = seg.segFo >= 0 ? FieldFoDesc(t->reg, seg.segFo) : nullptr;
  }
  return true;
}

// Reads the record (or the block) the row's key texts name into the
// variable's image.
void ReadLookup(glExecType* exec, const RepGenRowType& row, const LookupTarget& t) {
  VarData d;
  if (!DataOf(t.var, &d)) return;
  if (t.block) {
    if (d.block == t.block) SBlockNGet(t.block, d.image, BlockSize(t.block), true);
    return;
  }
  if (d.reg != t.reg || !t.key) return;
  FileDesc2* reg = t.reg;
  const std::string* exprs[3] = {&row.s4, &row.s5, &row.s6};
  int last = -1;
  for (int s = 0; s < 3 && s < t.key->segCount; s++) {
    if (exprs[s]->empty()) continue;
    hstring value;
    if (!EvalToText(exec, *exprs[s], 255, &value)) continue;
    const FieldDesc* f = t.fields[s];
    if (!f) continue;
    M4DFromStr(static_cast<char*>(d.image) + f->fo, M4Type(f->type), f->length, value, 0, 1);
    last = s;
  }
  const int segments = last + 1;
  bool found = false;
  if (row.option2 == 0) {
    found = t.reads ? t.reads->read(d.image, segments, kIxNearest)
                    : m4_ReadFirstCKey(reg, t.keyName.c_str(), d.image, segments, kIxNearest);
  } else if (row.option2 == 1) {
    found = m4_ReadLastCKey(reg, t.keyName.c_str(), d.image, segments, kIxNearest, nullptr, nullptr);
  }
  if (!found) RecordClear(reg, d.image);
}

}  // namespace

void LookupPost(glExecType* exec, const RepGenRowType& row) {
  LookupTarget t;
  if (ResolveLookup(exec, row, &t)) ReadLookup(exec, row, t);
}

void LookupPostRow(glExecType* exec, const RepGenView& view, int rowIndex) {
  const RepGenRowType& row = view.rows[size_t(rowIndex)];
  if (!exec || !exec->varPool) {
    LookupPost(exec, row);
    return;
  }
  std::vector<RepGenRowMemo>& rows = view.memo.rows;
  if (rows.size() != view.rows.size()) rows.assign(view.rows.size(), RepGenRowMemo());
  RepGenRowMemo& m = rows[size_t(rowIndex)];
  // The register, block and key stand for the run (the dictionary does
  // not change while it runs); the variable while the pool keeps its stamp.
  if (!m.lookup || m.lookupPool != exec->varPool || m.lookupStamp != exec->varPool->stamp) {
    auto t = std::make_shared<LookupTarget>();
    if (!ResolveLookup(exec, row, t.get())) {
      m.lookup = nullptr;
      return;
    }
    if (t->key && row.option2 == 0) t->reads = std::make_unique<KeyLookup>(t->reg, t->keyName.c_str());
    m.lookup = std::move(t);
    m.lookupPool = exec->varPool;
    m.lookupStamp = exec->varPool->stamp;
  }
  ReadLookup(exec, row, *m.lookup);
}

int GetSetFieldType(glExecType* exec, int setNumber, const RepGenView& view, const std::string& fieldName) {
  const RepGenRowType* setRow = nullptr;
  TransVar* var = SetVariable(exec, view, setNumber, &setRow);
  VarData d;
  if (!DataOf(var, &d) || fieldName.empty()) return -1;
  if (setRow->type == kRgRegisterMatrix) {
    if (d.block || !d.reg) return -1;
    const RowFieldDesc* f = GetAr2Fdp(fieldName.c_str(), d.reg, nullptr);
    return f ? f->type : -1;
  }
  if (!d.reg) return -1;
  const FieldDesc* f = FieldNameDescC(d.reg, fieldName.c_str());
  return f ? f->type : -1;
}

namespace {

// The identifier of the record of reg whose main key (its first segment)
// holds the text; empty when there is none.
std::string ReferredRecordId(FileDesc2* reg, const std::string& keyText) {
  const KeyDesc* key = reg ? FirstKey(reg) : nullptr;
  if (!key || key->segCount < 1 || keyText.empty()) return std::string();
  const KeySeg& seg = KeySegs(key)[0];
  if (seg.segFo < 0) return std::string();
  const FieldDesc* field = nullptr;
  for (int i = 0; i < reg->fieldCount && !field; i++)
    if (FileFields(reg)[i].fo == seg.segFo) field = &FileFields(reg)[i];
  if (!field) return std::string();
  record found(reg);
  hstring value;
  value.copy_data(keyText.data(), int(keyText.size()));
  M4FromStr(static_cast<char*>(found.get_dpr()) + field->fo, field->type, field->length, value, 0, 0);
  if (!m4_ReadFirstLPMain(reg, found.get_dpr(), 1, kIxExact, nullptr, nullptr)) return std::string();
  hstring id;
  return BuildRecordIdStrH(reg, GetThreadCompno(), found.get_dpr(), id) ? RepGenStr(id) : std::string();
}

}  // namespace

namespace {

// The named field of the set variable's image (a row's block field, else
// its register's): its offset, type and the register it refers to.
bool FindSetField(const VarData& d, const char* name, int32_t* fo, int32_t* type, const char** referred) {
  if (d.isRow) {
    if (const RowFieldDesc* f = GetAr2Fdp(name, d.block ? nullptr : d.reg, d.block)) {
      *fo = f->fo, *type = f->type, *referred = f->linkVc;
      return true;
    }
  } else if (d.reg) {
    if (const FieldDesc* f = FieldNameDescC(d.reg, name)) {
      *fo = f->fo, *type = f->type, *referred = f->linkVc;
      return true;
    }
  }
  return false;
}

// The text of the field at fo (of type type) in the set variable's image,
// at most 255 bytes cut where a character begins: where the image keeps it
// (a text field), else in digits (a whole number's) or *out.
std::string_view FieldView(const VarData& d, bool found, int32_t fo, int32_t type, char (&digits)[16],
                           hstring* out) {
  const char* at = found ? static_cast<char*>(d.image) + fo : nullptr;
  const char* p = nullptr;
  size_t n = 0;
  const M4Type t = M4Type(type);
  std::string_view number;
  if (at && BaseType(t) == M4Str && t != M4StrSet) {
    // A text field's text is the field itself (what M4DToHStr would copy
    // out): read where the image keeps it.
    const hstring& h = *reinterpret_cast<const hstring*>(at);
    p = h.data();
    n = p ? size_t(h.length()) : 0;
  } else if (at && (t == M4Int || t == M4Image || t == M4Long || t == M4NLong) &&
             M4DTextView(at, t, 0, digits, &number)) {
    // A whole number's digits (its text as M4DToHStr writes it), made
    // without a text of their own.
    p = number.data();
    n = number.size();
  } else {
    if (at) M4DToHStr(at, M4Type(type), 0, *out, 0);
    p = out->data();
    n = p ? size_t(out->length()) : 0;
  }
  if (n > 255) {
    n = 255;
    while (n > 0 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) n--;
  }
  return p ? std::string_view(p, n) : std::string_view();
}

// The field's text (FieldView's) and its drill-down link (see
// GetSetNoFieldStr).
void FieldText(const VarData& d, bool found, int32_t fo, int32_t type, const char* referred, std::string* text,
               std::string* link) {
  char digits[16];
  hstring out;
  text->assign(FieldView(d, found, fo, type, digits, &out));
  if (link && !link->empty()) {
    // A drill-down link: the referred record, else the set's own record;
    // a matrix field that refers to nothing keeps the link given.
    if (referred && referred[0] && std::strcmp(referred, "0") != 0) {
      *link = ReferredRecordId(NameToVc(gdefsp, referred), *text);
    } else if (!d.isRow && d.reg) {
      hstring id;
      *link = BuildRecordIdStrH(d.reg, GetThreadCompno(), d.image, id) ? RepGenStr(id) : std::string();
    }
  }
}

// Row rowIndex's memo, resolved anew when the pool changed since or the
// set's variable holds another register; null when the row is out of the
// view or the name too long for one resolution to serve both readers.
const RepGenRowMemo* RowMemo(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex,
                             const std::string& fieldName, VarData* d) {
  if (!exec || !exec->varPool || rowIndex < 0 || size_t(rowIndex) >= view.rows.size() || fieldName.empty() ||
      fieldName.size() > 255)
    return nullptr;
  std::vector<RepGenRowMemo>& rows = view.memo.rows;
  if (rows.size() != view.rows.size()) rows.assign(view.rows.size(), RepGenRowMemo());
  RepGenRowMemo& m = rows[size_t(rowIndex)];
  if (m.stamp != 0 && m.pool == exec->varPool && m.stamp == exec->varPool->stamp && m.setNumber == setNumber) {
    if (DataOf(m.var, d) && d->reg == m.reg && d->block == m.block && d->isRow == m.isRow) return &m;
  }
  m = RepGenRowMemo();
  const RepGenRowType* setRow = nullptr;
  m.var = SetVariable(exec, view, setNumber, &setRow);
  m.pool = exec->varPool;
  m.stamp = exec->varPool->stamp;
  m.setNumber = setNumber;
  if (!DataOf(m.var, d)) {
    // Nothing to read: neither a type nor a text; resolved again next time.
    m.var = nullptr;
    m.stamp = 0;
    return &m;
  }
  m.reg = d->reg;
  m.block = d->block;
  m.isRow = d->isRow;
  if (setRow->type == kRgRegisterMatrix) {
    const RowFieldDesc* f = d->block || !d->reg ? nullptr : GetAr2Fdp(fieldName.c_str(), d->reg, nullptr);
    m.fieldType = f ? f->type : -1;
  } else {
    const FieldDesc* f = d->reg ? FieldNameDescC(d->reg, fieldName.c_str()) : nullptr;
    m.fieldType = f ? f->type : -1;
  }
  m.hasField = FindSetField(*d, fieldName.c_str(), &m.fo, &m.type, &m.linkVc);
  return &m;
}

}  // namespace

bool GetSetNoFieldStr(glExecType* exec, int setNumber, const RepGenView& view, std::string* text,
                      const std::string& fieldName, std::string* link) {
  if (fieldName.empty()) return false;
  TransVar* var = SetVariable(exec, view, setNumber, nullptr);
  VarData d;
  if (!DataOf(var, &d)) return false;
  const std::string name = RepGenCut(fieldName, 255);
  const char* referred = nullptr;  // the register the field refers to
  int32_t fo = 0, type = 0;
  const bool found = FindSetField(d, name.c_str(), &fo, &type, &referred);
  FieldText(d, found, fo, type, referred, text, link);
  return true;
}

int GetRowFieldType(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex,
                    const std::string& fieldName) {
  VarData d;
  const RepGenRowMemo* m = RowMemo(exec, setNumber, view, rowIndex, fieldName, &d);
  if (!m) return GetSetFieldType(exec, setNumber, view, fieldName);
  return m->var ? m->fieldType : -1;
}

bool GetRowFieldStr(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex, std::string* text,
                    const std::string& fieldName, std::string* link) {
  VarData d;
  const RepGenRowMemo* m = RowMemo(exec, setNumber, view, rowIndex, fieldName, &d);
  if (!m) return GetSetNoFieldStr(exec, setNumber, view, text, fieldName, link);
  if (!m->var) return false;
  FieldText(d, m->hasField, m->fo, m->type, m->linkVc, text, link);
  return true;
}

const m4val* GetRowValField(glExecType* exec, int setNumber, const RepGenView& view, int rowIndex,
                            const std::string& fieldName) {
  VarData d;
  const RepGenRowMemo* m = RowMemo(exec, setNumber, view, rowIndex, fieldName, &d);
  if (!m || !m->var || !m->hasField || m->type != M4Val || !d.image) return nullptr;
  return reinterpret_cast<const m4val*>(static_cast<const char*>(d.image) + m->fo);
}

TransVar* RepGenRowAccumulator(glExecType* exec, const RepGenView& view, int rowIndex) {
  if (rowIndex < 0 || size_t(rowIndex) >= view.rows.size()) return nullptr;
  auto name = [&] { return RepGenVarName(view.rows[size_t(rowIndex)].cond2, rowIndex); };
  if (!exec || !exec->varPool) return RepGenVar(exec, name());
  std::vector<RepGenRowMemo>& rows = view.memo.rows;
  if (rows.size() != view.rows.size()) rows.assign(view.rows.size(), RepGenRowMemo());
  RepGenRowMemo& m = rows[size_t(rowIndex)];
  if (m.acc && m.accPool == exec->varPool && m.accStamp == exec->varPool->stamp) return m.acc;
  m.acc = RepGenVar(exec, name());
  m.accPool = exec->varPool;
  m.accStamp = exec->varPool->stamp;
  return m.acc;
}

void ResetRepGenMemo(const RepGenView& view) {
  view.memo.rows.clear();
  view.memo.setRows.clear();
  view.memo.sections.clear();
  view.memo.nextSetRow.clear();
}

namespace {

// The text of field n of a record image, as a read of it as a text gets it;
// false when the field holds no text.
bool RecordFieldText(FileDesc2* file, void* image, int n, std::string* out) {
  const RecordAccess* access = GetRecordAccess();
  if (n < 0 || n >= access->FieldCount(file, nullptr, false) || BaseType(access->FieldType(file, nullptr, false, n)) != M4Str)
    return false;
  const auto* h = static_cast<const hstring*>(access->FieldPtr(file, nullptr, false, n, image));
  if (!h) return false;
  out->assign(h->data() ? h->data() : "", size_t(h->length()));
  return true;
}

// The row's range in its memo, when the code was kept there and the
// fields it read hold the texts they held; null otherwise.
const std::string* KeptRange(const glExecType* exec, const RepGenRowMemo& m) {
  if (!m.rangeStamp || m.rangePool != exec->varPool || m.rangeStamp != exec->varPool->stamp) return nullptr;
  const RecordAccess* access = GetRecordAccess();
  for (const RepGenRowMemo::RangeInput& in : m.rangeInputs) {
    const stack_atom& c = in.var->cell;
    if (c.type != STYP_RECORD || c.rec.file != in.file || c.rec.block || c.rec.image != in.image) return nullptr;
    const auto* h = static_cast<const hstring*>(access->FieldPtr(in.file, nullptr, false, in.field, in.image));
    const size_t n = h ? size_t(h->length()) : 0;
    if (!h || n != in.text.size() || (n && std::memcmp(h->data(), in.text.data(), n) != 0)) return nullptr;
  }
  return &m.range;
}

// Keeps the range the row's code gave in its memo when the code only reads
// text fields of records (the compiler tells which); otherwise keeps none.
void KeepRange(glExecType* exec, const RepGenRowType& r, RepGenRowMemo* m, const std::string& range) {
  m->rangeStamp = 0;
  m->rangeInputs.clear();
  if (!exec->varPool) return;
  const bool itself = ExprTextIsItself(r.s5, 254);
  const std::string cut = itself ? std::string() : ExprText(r.s5, 254);
  const std::string& source = itself ? r.s5 : cut;
  std::shared_ptr<const EvalCode> code = EvalKeptReadsOnly(source.c_str(), STYP_STR, exec, RepGenRestricted());
  if (!code) return;
  const RecordAccess* access = GetRecordAccess();
  for (const EvalFieldRead& read : code->reads) {
    TransVar* var = FindVpVarText(exec->varPool, read.variable.data(), int(read.variable.size()));
    if (!var || read.requested != STYP_STR) return;
    const stack_atom& c = var->cell;
    if (c.type != STYP_RECORD || c.rec.block || !c.rec.file || !c.rec.image) return;
    RepGenRowMemo::RangeInput in;
    in.var = var;
    in.file = c.rec.file;
    in.image = c.rec.image;
    in.field = access->FieldNumber(c.rec.file, nullptr, false, read.field.c_str());
    if (!RecordFieldText(in.file, in.image, in.field, &in.text)) return;
    m->rangeInputs.push_back(std::move(in));
  }
  m->range = range;
  m->rangePool = exec->varPool;
  m->rangeStamp = exec->varPool->stamp;
}

}  // namespace

bool TestSelection(glExecType* exec, const RepGenView& view, int rowIndex) {
  const RepGenRowType& r = view.rows[size_t(rowIndex)];
  bool pass;
  if (r.cond2.empty()) {
    std::string value;
    if (!r.s5.empty() && RepGenEvalStr(exec, r.s5, 254, &value, 2)) {
      pass = !(value.empty() || value == "0" || value == "false");
      return r.option ? !pass : pass;
    }
  }
  // The field's type and text, the text where it lies.
  int ftype = -1;
  std::string valueText;
  std::string_view value;
  char digits[16];
  hstring scratch;
  VarData d;
  if (const RepGenRowMemo* fm = RowMemo(exec, r.setNo, view, rowIndex, r.cond2, &d)) {
    if (fm->var) {
      ftype = fm->fieldType;
      value = FieldView(d, fm->hasField, fm->fo, fm->type, digits, &scratch);
    }
  } else {
    ftype = GetSetFieldType(exec, r.setNo, view, r.cond2);
    if (!GetSetNoFieldStr(exec, r.setNo, view, &valueText, r.cond2, nullptr)) valueText.clear();
    value = valueText;
  }
  const stack_type st = ftype < 0 ? STYP_STR : FieldToStackType(ftype);
  std::string rangeText;
  const std::string* kept = nullptr;
  if (!r.s5.empty()) {
    // The range code runs for every record; where it reads only fields
    // that still hold what they held at its last run, that run's value
    // stands.
    std::vector<RepGenRowMemo>& rows = view.memo.rows;
    if (rows.size() != view.rows.size()) rows.assign(view.rows.size(), RepGenRowMemo());
    kept = KeptRange(exec, rows[size_t(rowIndex)]);
  }
  if (!kept) {
    // Evaluating the range may read records into the image the text lies
    // in: the text is taken first.
    if (value.data() != valueText.data()) {
      valueText.assign(value);
      value = valueText;
    }
    if (r.s5.empty()) {
      GetCondRange(exec, rowIndex, r, &rangeText);
    } else {
      RepGenRowMemo& m = view.memo.rows[size_t(rowIndex)];
      if (GetCondRange(exec, rowIndex, r, &rangeText)) KeepRange(exec, r, &m, rangeText);
      else m.rangeStamp = 0;
    }
  }
  const std::string& range = kept ? *kept : rangeText;
  if (st == STYP_DATE) {
    if (range.empty()) {
      pass = true;
    } else {
      m4date date{}, from{}, to{};
      M4DFromStr(&date, M4Date, 0, RepGenHs(value), 0, 0);
      In2Period(RepGenHs(range), &from, &to);
      pass = DateInRange(&date, &from, &to);
    }
  } else {
    // The verdict depends on the value and the range alone: records in a
    // row that bring the pair of the record before take its verdict.
    std::vector<RepGenRowMemo>& rows = view.memo.rows;
    if (rows.size() != view.rows.size()) rows.assign(view.rows.size(), RepGenRowMemo());
    RepGenRowMemo& m = rows[size_t(rowIndex)];
    if (m.verdictKept && m.verdictType == st && m.verdictValue == value && m.verdictRange == range) {
      pass = m.verdict;
    } else {
      if (st == STYP_LONGINT)
        pass = range.empty() || LongInRange(int32_t(std::strtol(std::string(value).c_str(), nullptr, 10)), RepGenHs(range));
      else
        pass = StringInRange(RepGenHs(value), RepGenHs(range));
      m.verdictKept = true;
      m.verdictType = st;
      m.verdictValue = value;
      m.verdictRange = range;
      m.verdict = pass;
    }
  }
  return r.option ? !pass : pass;
}
