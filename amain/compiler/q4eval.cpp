#include "compiler/q4eval.h"

#include <strings.h>

#include <cstring>
#include <optional>

#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4stmt.h"
#include "compiler/q4unit.h"
#include "compiler/q4seams.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4interp.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4opcodes.h"
#include "vm/m4verify.h"
#include "vm/m4areas.h"
#include "vm/q4hash.h"
#include "vm/m4rectable.h"
#include "engine/d4types.h"
#include "values/m4val.h"

namespace {

constexpr int kEvalBudget = 1000000000;

bool empty_text(const char* text) { return !text || !*text || std::strcmp(text, ";") == 0; }

// Sets the first-error buffer from a C text, cut at 255 bytes.
void set_error(char* error, const std::string& text) {
  if (!error) return;
  size_t n = text.size() > 255 ? 255 : text.size();
  error[0] = char(n);
  std::memcpy(error + 1, text.data(), n);
}

// Keeps the context's evaluation mode and error buffer for one call.
struct EvalModeScope {
  glCompType* comp;
  bool mode;
  unsigned char* buffer;
  EvalModeScope(glCompType* c, char* error) : comp(c), mode(c->evalMode), buffer(c->evalError) {
    comp->evalMode = true;
    comp->evalError = reinterpret_cast<unsigned char*>(error);
    if (error) error[0] = 0;
  }
  ~EvalModeScope() {
    comp->evalMode = mode;
    comp->evalError = buffer;
  }
};

// Keeps the context's restricted mode for one call.
struct RestrictedScope {
  glCompType* comp;
  bool mode;
  RestrictedScope(glCompType* c, bool on) : comp(c), mode(c->restricted) { comp->restricted = on; }
  ~RestrictedScope() { comp->restricted = mode; }
};

bool compile_only(const char* text, stack_type wanted, glExecType* exec, char* error) {
  glCompType* comp = GetThreadComp();
  EvalModeScope scope(comp, error);
  std::vector<unsigned char> code;
  return compile_expr(nullptr, text, wanted, exec, &code);
}

}  // namespace

bool compile_expr(m4envtype*, const char* text, stack_type wanted, glExecType* exec, std::vector<unsigned char>* code) {
  code->clear();
  if (empty_text(text)) return true;
  glCompType* comp = GetThreadComp();
  comp->autoProto = true;
  int32_t savedPc = 0;
  StartCompiler(&savedPc, text, int(std::strlen(text)), exec, comp);
  m4LangState savedState{};
  char savedCode[16];
  SetCompilerLangState(&savedState, savedCode);
  // Literals of evaluated texts are taken as they are.
  comp->cpVariant = 2;
  for (int i = 0; i < 8; i++) Co_emit(0, exec, comp);
  CompilerHooksNow().declareTransVars(nullptr);
  Pre_token(nullptr, exec, comp);
  if (wanted == 0 && comp->restricted) {
    // One expression of any type; its value is dropped after the run.
    Co_expr(exec, comp, 0);
    if (comp->typeTop != 1 || comp->token != TOK_EOS) {
      if (comp->errCount == 0) Co_err("Illegal expression syntax", comp);
    }
  } else if (wanted == 0) {
    Co_comp2(nullptr, exec, comp);
  } else {
    Co_expr(exec, comp, 0);
    if (comp->typeTop != 1 || comp->token != TOK_EOS) {
      if (comp->errCount == 0) Co_err("Illegal expression syntax", comp);
    } else {
      Co_typ_match(co_full_type{wanted, 0, 0}, Co_full(comp->typeStack[1]), 1, exec, comp);
    }
  }
  Co_emit(kOpInline, exec, comp);
  Co_emit(kInStop, exec, comp);
  Co_emit(kOpInline, exec, comp);
  Co_emit(kInEndOfCode, exec, comp);
  int32_t end = exec->pc;
  Co_backpatch(exec, comp);
  CompilerHooksNow().cleanupTransVars(comp);
  RestoreCompilerLangState(&savedState, savedCode);
  exec->pc = savedPc;
  comp->autoProto = false;
  if (comp->errCount > 0 || comp->halted) {
    if (!comp->evalMode) EndCompErrs();
    return false;
  }
  code->assign(comp->code.begin(), comp->code.begin() + end);
  uint32_t head = uint32_t(end - 4);
  (*code)[0] = uint8_t(head >> 24);
  (*code)[1] = uint8_t(head >> 16);
  (*code)[2] = uint8_t(head >> 8);
  (*code)[3] = uint8_t(head);
  return true;
}

namespace {

thread_local EvalCache* t_evalCache = nullptr;

// What compiled code depends on besides its text: the transaction
// variables the compiler declares (name, type, register and block of
// each, in order). The pool's stamp stands for the names and their
// order; types and registers are mixed in as they are now.
uint64_t ComputeVariablesSignature(const VarPool* pool) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  if (!pool) return h;
  mix(pool->stamp);
  for (const TransVar* v = pool->first; v; v = v->next) {
    mix(uint64_t(v->cell.type) << 32 | 0xffu);
    if (v->cell.type == STYP_RECORD || v->cell.type == STYP_ROW) {
      mix(uint64_t(reinterpret_cast<uintptr_t>(v->cell.rec.file)));
      mix(uint64_t(reinterpret_cast<uintptr_t>(v->cell.rec.block)));
    }
  }
  return h;
}

// The thread's last signature and what it was made of: while the pool
// holds the same stamp it holds the same variables in the same order, so
// comparing each one's type, register and block with what they were
// tells whether the signature stands, without hashing them again.
struct KeptSignature {
  const VarPool* pool = nullptr;
  uint64_t stamp = 0;
  uint64_t signature = 0;
  struct Var {
    const TransVar* var;
    int type;
    const void* file;
    const void* block;
  };
  std::vector<Var> vars;
};
thread_local KeptSignature t_signature;

uint64_t VariablesSignature(const glExecType* exec) {
  const VarPool* pool = exec ? exec->varPool : nullptr;
  if (!pool) return ComputeVariablesSignature(nullptr);
  KeptSignature& k = t_signature;
  if (k.pool == pool && k.stamp == pool->stamp) {
    bool same = true;
    for (const KeptSignature::Var& v : k.vars) {
      const stack_atom& c = v.var->cell;
      if (c.type != v.type || ((c.type == STYP_RECORD || c.type == STYP_ROW) &&
                               (c.rec.file != v.file || c.rec.block != v.block))) {
        same = false;
        break;
      }
    }
    if (same) return k.signature;
  }
  k.pool = pool;
  k.stamp = pool->stamp;
  k.signature = ComputeVariablesSignature(pool);
  k.vars.clear();
  for (const TransVar* v = pool->first; v; v = v->next) {
    const bool record = v->cell.type == STYP_RECORD || v->cell.type == STYP_ROW;
    k.vars.push_back({v, v->cell.type, record ? static_cast<const void*>(v->cell.rec.file) : nullptr,
                      record ? static_cast<const void*>(v->cell.rec.block) : nullptr});
  }
  return k.signature;
}

// Whether the expression's code (from offset 8 to its stop) only reads
// fields of transaction variables, pushes constants and joins or compares
// texts; *reads the fields it reads. Anything else (a call, a built-in, a
// conversion, a jump, a store) is no plain reading.
bool OnlyReads(const std::vector<unsigned char>& code, std::vector<EvalFieldRead>* reads, bool* oneRead,
               uint8_t* oneReadType) {
  reads->clear();
  *oneRead = false;
  int instructions = 0;
  const size_t end = code.size();
  size_t at = 8;
  auto pascal = [&](std::string* out) {
    if (at >= end) return false;
    const size_t n = code[at];
    if (at + 1 + n > end) return false;
    if (out) out->assign(reinterpret_cast<const char*>(code.data() + at + 1), n);
    at += 1 + n;
    return true;
  };
  while (at < end) {
    const uint8_t op = code[at++];
    instructions++;
    switch (op) {
      case kOpString:
        if (!pascal(nullptr)) return false;
        break;
      case kOpLongString: {
        if (at + 2 > end) return false;
        const size_t n = size_t(code[at]) << 8 | code[at + 1];
        at += 2 + n;
        if (at > end) return false;
        break;
      }
      case kOpByte: at += 1; break;
      case kOpInteger: at += 2; break;
      case kOpPushZero: break;
      case kOpVal: at += 16; break;
      case kOpGetTransVar: {
        EvalFieldRead r;
        if (!pascal(&r.variable) || at >= end) return false;
        *oneReadType = code[at++];
        if (!pascal(&r.field) || at >= end) return false;
        r.requested = stack_type(code[at++]);
        // A whole variable (no field) may be anything: not a plain read.
        if (r.variable.empty() || r.field.empty()) return false;
        reads->push_back(std::move(r));
        break;
      }
      case kOpStrOp: {
        if (at >= end) return false;
        const uint8_t o = code[at++];
        const bool joinOrCompare = o == kOpConcat || o == kOpEq || o == kOpNe || o == kOpGt || o == kOpGe ||
                                   o == kOpLt || o == kOpLe;
        if (!joinOrCompare) return false;
        break;
      }
      case kOpInline:
        // The stop the compiler puts after the expression ends it.
        if (at >= end || code[at] != kInStop) return false;
        *oneRead = instructions == 2 && reads->size() == 1;
        return true;
      default: return false;
    }
    if (at > end) return false;
  }
  return false;
}

// Whether a value of the type takes part in the arithmetic below.
bool NumericType(stack_type t) { return t == STYP_INT || t == STYP_LONGINT || t == STYP_VAL; }

// Reads off the expression's code (from offset 8 to its stop) the steps
// of a numeric formula: field reads of record variables as a whole number,
// a longint or a value, whole-number and value constants, the value operators and
// the longint operators * / + - and negation, and the conversion to a
// value, leaving one number of type *type. False, with the steps cleared,
// for any other code: a call, a text, a comparison, another conversion or
// operator, and any type the operators would not take as they are.
bool NumericSteps(const std::vector<unsigned char>& code, std::vector<EvalNumStep>* steps,
                  std::vector<EvalFieldRead>* reads, stack_type* type) {
  constexpr size_t kMaxSteps = 64;
  steps->clear();
  reads->clear();
  std::vector<stack_type> types;
  const size_t end = code.size();
  size_t at = 8;
  auto fail = [&] {
    steps->clear();
    reads->clear();
    return false;
  };
  auto pascal = [&](std::string* out) {
    if (at >= end) return false;
    const size_t n = code[at];
    if (at + 1 + n > end) return false;
    out->assign(reinterpret_cast<const char*>(code.data() + at + 1), n);
    at += 1 + n;
    return true;
  };
  while (at < end && steps->size() < kMaxSteps) {
    EvalNumStep step;
    step.op = code[at++];
    switch (step.op) {
      case kOpByte:
        if (at + 1 > end) return fail();
        step.constant = int16_t(code[at]);
        at += 1;
        types.push_back(STYP_INT);
        break;
      case kOpInteger:
        if (at + 2 > end) return fail();
        step.constant = int16_t(uint16_t(code[at] << 8 | code[at + 1]));
        at += 2;
        step.op = kOpByte;
        types.push_back(STYP_INT);
        break;
      case kOpPushZero:
        step.op = kOpByte;
        types.push_back(STYP_INT);
        break;
      case kOpVal:
        if (at + sizeof step.value.b > end) return fail();
        std::memcpy(step.value.b, code.data() + at, sizeof step.value.b);
        at += sizeof step.value.b;
        types.push_back(STYP_VAL);
        break;
      case kOpGetTransVar: {
        EvalFieldRead r;
        if (!pascal(&r.variable) || at >= end) return fail();
        const uint8_t variableType = code[at++];
        if (!pascal(&r.field) || at >= end) return fail();
        r.requested = stack_type(code[at++]);
        if (variableType != STYP_RECORD || r.variable.empty() || r.field.empty() || !NumericType(r.requested) ||
            reads->size() >= 0xFFFF)
          return fail();
        step.read = uint16_t(reads->size());
        types.push_back(r.requested);
        reads->push_back(std::move(r));
        break;
      }
      case kOpValOp:
      case kOpLongOp: {
        if (at >= end) return fail();
        step.operation = code[at++];
        const bool longs = step.op == kOpLongOp;
        auto takes = [&](stack_type t) { return longs ? t == STYP_INT || t == STYP_LONGINT : NumericType(t); };
        const uint8_t o = step.operation;
        if (o == kOpNeg) {
          if (types.empty() || !takes(types.back())) return fail();
        } else if (o == kOpMul || o == kOpDiv || o == kOpAdd || o == kOpSub) {
          if (types.size() < 2 || !takes(types.back()) || !takes(types[types.size() - 2])) return fail();
          types.pop_back();
        } else {
          return fail();
        }
        types.back() = longs ? STYP_LONGINT : STYP_VAL;
        break;
      }
      case kOpKeyword:
        if (at >= end) return fail();
        step.operation = code[at++];
        if (step.operation != kKwToVal || types.empty() || !NumericType(types.back())) return fail();
        types.back() = STYP_VAL;
        break;
      case kOpInline:
        if (at >= end || code[at] != kInStop || types.size() != 1 || steps->empty()) return fail();
        *type = types.back();
        return true;
      default: return fail();
    }
    steps->push_back(step);
  }
  return fail();
}

// A number of the formula run: a whole number (int or longint) or a value.
struct NumCell {
  stack_type type;
  int32_t whole;
  m4val val;
};

// The number as Pop_val takes it.
void AsVal(const NumCell& c, m4val* out) {
  if (c.type == STYP_VAL) *out = c.val;
  else SetM4IntVal(out, c.whole);
}

// a op b as the longint operator computes it: overflow wraps around, a
// quotient by or of zero is zero.
int32_t LongResult(uint8_t o, int32_t a, int32_t b) {
  const uint32_t ua = uint32_t(a), ub = uint32_t(b);
  switch (o) {
    case kOpMul: return int32_t(ua * ub);
    case kOpAdd: return int32_t(ua + ub);
    case kOpSub: return int32_t(ua - ub);
    default: return (a == 0 || b == 0) ? 0 : b == -1 ? int32_t(0u - ua) : a / b;
  }
}

// Where the formula's read i lies now: the variable of the pool, a record
// variable with its own image (no block), and the field's number; null
// when the read is not a plain read of a field of that type, which the
// interpreter then runs (with its message for a missing one).
void* NumericField(const EvalCode& code, size_t i, glExecType* exec) {
  VarPool* pool = exec->varPool;
  if (!pool) return nullptr;
  if (code.numericFields.size() != code.numericReads.size()) code.numericFields.assign(code.numericReads.size(), {});
  EvalCode::NumericField& f = code.numericFields[i];
  const RecordAccess* access = GetRecordAccess();
  if (f.pool != pool || f.stamp != pool->stamp || !f.var) {
    f = EvalCode::NumericField();
    const EvalFieldRead& r = code.numericReads[i];
    TransVar* var = FindVpVarText(pool, r.variable.data(), int(r.variable.size()));
    if (!var || var->cell.type != STYP_RECORD || !var->cell.rec.file || var->cell.rec.block) return nullptr;
    FileDesc2* file = var->cell.rec.file;
    const int n = access->FieldNumber(file, nullptr, false, r.field.c_str());
    if (n < 0 || n >= access->FieldCount(file, nullptr, false)) return nullptr;
    const int base = BaseType(access->FieldType(file, nullptr, false, n));
    const bool same = r.requested == STYP_VAL ? base == M4Val : r.requested == STYP_LONGINT ? base == M4Long
                                                                                             : base == M4Int;
    if (!same) return nullptr;
    f.pool = pool;
    f.stamp = pool->stamp;
    f.var = var;
    f.file = file;
    f.field = n;
  }
  const stack_atom& c = f.var->cell;
  if (c.type != STYP_RECORD || c.rec.file != f.file || c.rec.block || !c.rec.image) return nullptr;
  return access->FieldPtr(f.file, nullptr, false, f.field, c.rec.image);
}

// Runs the formula's steps into *out; false, with nothing done that shows,
// where a field is not there as the steps read it.
bool RunNumeric(const EvalCode& code, glExecType* exec, NumCell* out) {
  NumCell cells[64];
  size_t depth = 0;
  for (const EvalNumStep& s : code.numeric) {
    switch (s.op) {
      case kOpByte:
        cells[depth].type = STYP_INT;
        cells[depth].whole = s.constant;
        depth++;
        break;
      case kOpVal:
        cells[depth].type = STYP_VAL;
        cells[depth].val = s.value;
        depth++;
        break;
      case kOpGetTransVar: {
        const void* at = NumericField(code, s.read, exec);
        if (!at) return false;
        NumCell& c = cells[depth++];
        c.type = code.numericReads[s.read].requested;
        if (c.type == STYP_VAL) {
          std::memcpy(&c.val, at, sizeof c.val);
        } else if (c.type == STYP_LONGINT) {
          std::memcpy(&c.whole, at, 4);
        } else {
          int16_t v;
          std::memcpy(&v, at, 2);
          c.whole = v;
        }
        break;
      }
      case kOpValOp: {
        m4val a, b, r;
        AsVal(cells[depth - 1], &b);
        if (s.operation == kOpNeg) {
          NegM4Val(&b, &r);
        } else {
          depth--;
          AsVal(cells[depth - 1], &a);
          switch (s.operation) {
            case kOpMul: MulM4Val(&a, &b, &r); break;
            case kOpDiv: DivM4Val(&a, &b, &r); break;
            case kOpAdd: AddM4Val(&a, &b, &r); break;
            default: SubM4Val(&a, &b, &r); break;
          }
        }
        cells[depth - 1].type = STYP_VAL;
        cells[depth - 1].val = r;
        break;
      }
      case kOpLongOp: {
        const int32_t b = cells[depth - 1].whole;
        int32_t r;
        if (s.operation == kOpNeg) {
          r = int32_t(0u - uint32_t(b));
        } else {
          depth--;
          r = LongResult(s.operation, cells[depth - 1].whole, b);
        }
        cells[depth - 1].type = STYP_LONGINT;
        cells[depth - 1].whole = r;
        break;
      }
      default: {  // to a value
        NumCell& c = cells[depth - 1];
        if (c.type != STYP_VAL) {
          SetM4IntVal(&c.val, c.whole);
          c.type = STYP_VAL;
        }
        break;
      }
    }
  }
  *out = cells[0];
  return true;
}

// The key of a text's code in a cache, as a look-up names it.
EvalCacheProbe CacheProbe(const char* text, stack_type wanted, bool restricted) {
  return {std::string_view(text), char(wanted), restricted ? 'r' : 'f'};
}

// The same key as the cache keeps it.
std::string CacheKey(const EvalCacheProbe& probe) {
  std::string key;
  key.reserve(probe.text.size() + 3);
  key.assign(probe.text);
  key.push_back('\0');
  key.push_back(probe.wanted);
  key.push_back(probe.mode);
  return key;
}

// The cache's entry for the key; null when it holds none.
EvalCache::Entry* FindKept(EvalCache* cache, const EvalCacheProbe& probe) {
  for (const EvalCache::Recent& r : cache->recent)
    if (r.text == probe.text.data() && EvalCacheKeyEqual::Same(probe, EvalCacheKeyHash::Probe(*r.key)))
      return r.entry;
  auto it = cache->entries.find(probe);
  if (it == cache->entries.end()) return nullptr;
  EvalCache::Recent& r = cache->recent[cache->nextRecent++ % EvalCache::kRecent];
  r.text = probe.text.data();
  r.key = &it->first;
  r.entry = &it->second;
  return &it->second;
}

// The text's code: from the thread's cache when one is open and holds it
// for this context, else compiled (and kept, verified, when it compiled).
// A text compiled without a cache comes back unverified.
bool code_for(const char* text, stack_type wanted, glExecType* exec, char* error, bool restricted,
              std::shared_ptr<const EvalCode>* code) {
  glCompType* comp = GetThreadComp();
  EvalCache* cache = t_evalCache;
  // A look-up names the text where it lies: it copies and allocates
  // nothing.
  const bool keep = cache && !empty_text(text);
  uint64_t variables = 0;
  uint32_t objects = 0;
  if (keep) {
    variables = VariablesSignature(exec);
    objects = QslHashGeneration();
    const EvalCache::Entry* e = FindKept(cache, CacheProbe(text, wanted, restricted));
    if (e && e->exec == exec && e->variables == variables && e->objects == objects) {
      if (error) error[0] = 0;
      *code = e->code;
      return true;
    }
  }
  // A miss keeps its own key: compiling may evaluate a text of its own.
  const std::string missKey = keep ? CacheKey(CacheProbe(text, wanted, restricted)) : std::string();
  auto compiled = std::make_shared<EvalCode>();
  bool ok;
  {
    EvalModeScope scope(comp, error);
    RestrictedScope only(comp, restricted);
    ok = compile_expr(nullptr, text, wanted, exec, &compiled->code);
  }
  if (ok && cache && !missKey.empty() && !compiled->code.empty()) {
    auto it = cache->entries.find(missKey);
    if (it != cache->entries.end() || cache->entries.size() < EvalCache::kMaxEntries) {
      // Run many times: verified once here, so that every run takes the
      // fast loop. Code that does not verify is not kept.
      // What it reads is read off the code before verifying it rewrites
      // its dispatch bytes.
      compiled->onlyReads = OnlyReads(compiled->code, &compiled->reads, &compiled->oneRead, &compiled->oneReadType);
      if (!NumericSteps(compiled->code, &compiled->numeric, &compiled->numericReads, &compiled->numericType))
        compiled->numericType = STYP_UNK;
      compiled->verified = QslAdoptVerified(compiled->code.data(), int32_t(compiled->code.size()));
      if (compiled->verified) compiled->proved = QslFindVerified(compiled->code.data());
      if (compiled->verified) {
        EvalCache::Entry& e = cache->entries[missKey];
        e.exec = exec;
        e.variables = variables;
        e.objects = objects;
        e.code = compiled;
      }
    }
  }
  *code = std::move(compiled);
  return ok;
}

bool eval_impl(const char* text, stack_type wanted, glExecType* exec, char* error, bool restricted) {
  std::shared_ptr<const EvalCode> held;
  bool ok = code_for(text, wanted, exec, error, restricted, &held);
  // A restricted text is always one expression: it leaves a value.
  const bool leavesValue = wanted != 0 || restricted;
  if (!ok || !held || held->code.empty()) return false;
  const std::vector<unsigned char>& code = held->code;
  if (exec != GetThreadExec()) {
    // The interpreter runs on the thread's own context only.
    set_error(error, "Not the thread's execution context");
    return false;
  }

  // Statements may loop: verified once, so that the interpreter runs them
  // unchecked. An expression run once runs straight through, where the
  // checked loop costs less than verifying it would; a kept one was
  // verified when it was kept.
  std::optional<QslVerifiedScope> verified;
  if (!leavesValue && !held->verified) {
    verified.emplace(code.data(), int32_t(code.size()));
    if (!verified->ok()) {
      set_error(error, "Code damaged");
      return false;
    }
  }

  // Run; a run-time error unwinds the stacks to where they were.
  int32_t startSz = exec->stackSz;
  int16_t startFrames = exec->frameCount;
  stack_atom* startMarker = exec->markerHead;
  bool outermost = exec->runDepth == 0;
  unsigned char stop = 0;
  bool failed;
  const bool direct = held->oneRead && leavesValue;
  NumCell number;
  if (!held->numeric.empty() && held->numericType == wanted && RunNumeric(*held, exec, &number)) {
    // A numeric formula (a field, a product, a sum): its number, computed
    // as the interpreter's operators compute it.
    if (number.type == STYP_VAL) Push_val(number.val, exec);
    else if (number.type == STYP_LONGINT) Push_long(number.whole, exec);
    else Push_int(short(number.whole), exec);
    if (exec->runError != 0 || exec->stackSz != startSz + 48) {
      std::string why = exec->runError ? LastRunErrorText() : "Illegal expression syntax";
      UnwindRun(exec, startSz, startFrames, startMarker);
      if (outermost) exec->runError = 0;
      set_error(error, why);
      return false;
    }
    return true;
  }
  if (direct) {
    // One field read (a look-up's key, a formula naming a field): what the
    // instruction does, without a frame and the interpreter's loop.
    const EvalFieldRead& r = held->reads[0];
    exec->runDepth++;
    GetTransVarText(held->oneReadType, r.variable.data(), int(r.variable.size()), r.field.c_str(), r.requested, exec);
    exec->runDepth--;
    failed = exec->runError != 0 || exec->stackSz != startSz + 48;
  } else {
    if (!Push_code_pointer(nullptr, exec, nullptr, 0)) {
      set_error(error, "Call stack full");
      return false;
    }
    // The evaluated code is a run of its own: a run-time error in it ends
    // this run, never the program (the text is user input).
    exec->runDepth++;
    Interp2Known(exec, 8, code.data(), 0, &stop, kEvalBudget, held->proved.get());
    exec->runDepth--;
    failed = exec->runError != 0;
  }
  if (!failed && !direct) {
    // A top-level block's END returns through the frame pushed above;
    // otherwise the end of the code leaves it for us to pop.
    if (exec->frameCount > startFrames) Pop_code_pointer(exec);
    // One value more than before (none for statements), and nothing else.
    if (exec->stackSz != startSz + (leavesValue ? 48 : 0)) failed = true;
  }
  if (failed) {
    std::string why = exec->runError ? LastRunErrorText() : "Illegal expression syntax";
    UnwindRun(exec, startSz, startFrames, startMarker);
    if (outermost) exec->runError = 0;
    set_error(error, why);
    return false;
  }
  if (restricted && wanted == 0) Pop_nul(exec);
  return true;
}

const char* const kAllowed[] = {
    // Texts.
    "left", "right", "mid", "len", "trim", "StringToVal", "StringToInt", "StringToLongInt", "ValToString",
    "DateToString", "StringToDate", "blank", "nonblank", "StrReplace", "UpperCase", "LowerCase",
    // Numbers.
    "Round", "mod", "abs", "BlankVal",
    // Dates and times.
    "CurrentDate", "CurrentTime", "AddDay", "AddMonth", "AddYear", "GetDay", "GetMonth", "GetYear", "blankdate",
    "nonblankdate",
    // Field and register reads.
    "ReadFirstMain", "ReadFirstKey", "ReadLastMain", "ReadLastKey", "MatRowCnt", "MatRowGet",
};

}  // namespace

const char kRestrictedRefusal[] = "not allowed in a report definition";

EvalCode::~EvalCode() {
  if (verified) QslForgetVerified(code.data());
}

namespace {

// The thread's open cache's entry for the text when it was kept for this
// context as it stands (its variables and the compiled objects); null
// otherwise.
const EvalCache::Entry* kept_for(const char* text, stack_type wanted, glExecType* exec, bool restricted) {
  EvalCache* cache = t_evalCache;
  if (!cache || empty_text(text)) return nullptr;
  const EvalCache::Entry* e = FindKept(cache, CacheProbe(text, wanted, restricted));
  if (!e || e->exec != exec || e->variables != VariablesSignature(exec) || e->objects != QslHashGeneration())
    return nullptr;
  return e;
}

}  // namespace

std::shared_ptr<const EvalCode> EvalKeptReadsOnly(const char* text, stack_type wanted, glExecType* exec,
                                                  bool restricted) {
  const EvalCache::Entry* e = kept_for(text, wanted, exec, restricted);
  return e && e->code->onlyReads ? e->code : nullptr;
}

std::shared_ptr<const EvalCode> EvalKeptNumeric(const char* text, stack_type wanted, glExecType* exec,
                                                bool restricted) {
  const EvalCache::Entry* e = kept_for(text, wanted, exec, restricted);
  return e && !e->code->numeric.empty() && e->code->numericType == wanted ? e->code : nullptr;
}

bool EvalNumeric(const EvalCode& code, glExecType* exec, m4val* out) {
  NumCell number;
  if (code.numeric.empty() || !exec || exec->runError || !RunNumeric(code, exec, &number)) return false;
  AsVal(number, out);
  return true;
}

EvalCacheScope::EvalCacheScope(EvalCache* cache) : saved_(t_evalCache) { t_evalCache = cache; }
EvalCacheScope::~EvalCacheScope() { t_evalCache = saved_; }

bool RestrictedBuiltinAllowed(const char* name) {
  if (!name) return false;
  for (const char* a : kAllowed)
    if (strcasecmp(a, name) == 0) return true;
  return false;
}

bool eval(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return eval_impl(text, wanted, exec, error, false);
}

bool eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return eval_impl(text, wanted, exec, error, true);
}

bool test_eval_restricted(const char* text, stack_type wanted, glExecType* exec, char* error) {
  glCompType* comp = GetThreadComp();
  RestrictedScope only(comp, true);
  return compile_only(text, wanted, exec, error);
}

bool test_eval(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return compile_only(text, wanted, exec, error);
}

bool can_eval(const char* text, stack_type wanted, glExecType* exec, char* error) {
  return compile_only(text, wanted, exec, error);
}
