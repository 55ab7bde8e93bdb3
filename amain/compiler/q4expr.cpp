#include "compiler/q4expr.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/m4codepage.h"
#include "compiler/q4calls.h"
#include "compiler/q4diag.h"
#include "compiler/q4keyw.h"
#include "compiler/q4lex.h"
#include "compiler/q4vars.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

void Co_emit_slow(int byte, glExecType* exec, glCompType* comp) {
  if (exec->pc < 0) return;
  if (exec->pc >= kCodeStoreMax) {
    Co_fatal("Internal code storage full", comp);
    return;
  }
  // Grown on demand, by doubling.
  if (size_t(exec->pc) >= comp->code.size()) {
    size_t n = comp->code.size() < 256 ? 256 : comp->code.size() * 2;
    if (n > size_t(kCodeStoreMax)) n = size_t(kCodeStoreMax);
    comp->code.resize(n, 0);
  }
  comp->code[size_t(exec->pc)] = static_cast<unsigned char>(byte);
  exec->pc++;
}

void Co_emit16(int value, glExecType* exec, glCompType* comp) {
  Co_emit((value >> 8) & 0xFF, exec, comp);
  Co_emit(value & 0xFF, exec, comp);
}

void Co_emit32(int32_t value, glExecType* exec, glCompType* comp) {
  uint32_t u = uint32_t(value);
  for (int shift = 24; shift >= 0; shift -= 8) Co_emit(int((u >> shift) & 0xFF), exec, comp);
}

void Co_emit_bytes(const void* bytes, int n, glExecType* exec, glCompType* comp) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < n && !comp->halted; i++) Co_emit(p[i], exec, comp);
}

// ---- Value-type stack and nesting ----

void Co_type_push(int type, uint8_t flags, glCompType* comp) {
  if (comp->typeTop >= kTypeStackSize) {
    Co_fatal("Internal value stack full", comp);
    return;
  }
  CoTypeEntry& e = comp->typeStack[++comp->typeTop];
  e = CoTypeEntry{};
  e.type = int16_t(type);
  e.flags = flags;
}

CoTypeEntry* Co_type_top(glCompType* comp) { return &comp->typeStack[comp->typeTop]; }

co_full_type Co_full(const CoTypeEntry& e) {
  return co_full_type{e.type, uint8_t((e.flags & kTypeArray) != 0), uint8_t((e.flags & kTypeVector) != 0)};
}

bool Co_nest_enter(glCompType* comp) {
  comp->depth++;
  if (comp->depth <= kMaxNesting) return true;
  if (!comp->halted) {
    Co_err("Expression nested too deeply", comp);
    comp->halted = true;
  }
  return false;
}

// ---- Constants ----

void Co_integer(short value, glExecType* exec, glCompType* comp) {
  if (comp->langMode) {
    if (comp->langArg == 1) comp->cpSlot = value;
    if (comp->langArg == 3) comp->cpVariant = value;
  }
  if (value == 0) {
    Co_emit(kOpPushZero, exec, comp);
  } else if (value >= 1 && value <= 255) {
    Co_emit(kOpByte, exec, comp);
    Co_emit(value, exec, comp);
  } else {
    Co_emit(kOpInteger, exec, comp);
    Co_emit16(uint16_t(value), exec, comp);
  }
}

void Co_val(const m4val* value, glExecType* exec, glCompType* comp) {
  Co_emit(kOpVal, exec, comp);
  Co_emit_bytes(value->b, 16, exec, comp);
}

void Co_string(const char* text, int length, glExecType* exec, glCompType* comp, unsigned char withOpcode) {
  std::string converted;
  // Literals of a UTF-8 source are UTF-8 already; others are in the code
  // page of the literals.
  if (comp->cpVariant != 2 && !comp->srcUtf8 && length > 0) {
    converted.resize(size_t(length) * 4);
    int n = CpToUtf8(text, length, converted.data(), int(converted.size()), tbl_touc(comp->cpSlot, comp->cpVariant));
    converted.resize(size_t(n));
    text = converted.data();
    length = n;
  }
  if (length > 65535) {
    Co_err("Too long string constant", comp);
    length = 65535;  // the unit fails; the code stays well formed
  }
  if (length > 255) {
    if (withOpcode) {
      Co_emit(kOpLongString, exec, comp);
    } else {
      Co_err("Too long string constant (2)", comp);
    }
    Co_emit16(length, exec, comp);
  } else {
    if (withOpcode) Co_emit(kOpString, exec, comp);
    Co_emit(length, exec, comp);
  }
  Co_emit_bytes(text, length, exec, comp);
}

// ---- Type matching ----

namespace {

void convert_to(int code, unsigned char convert, glExecType* exec, glCompType* comp) {
  if (!convert) return;
  Co_emit(kOpKeyword, exec, comp);
  Co_emit(code, exec, comp);
}

bool in(int t, std::initializer_list<int> list) {
  for (int x : list)
    if (t == x) return true;
  return false;
}

const char* type_word(int t) {
  switch (t) {
    case STYP_BOOL: return "BOOLEAN";
    case STYP_INT: return "INTEGER";
    case STYP_REAL: return "REAL";
    case STYP_STR: return "STRING";
    case STYP_VAL: return "VAL";
    case STYP_LONGINT: return "LONGINT";
    default: return "";
  }
}

}  // namespace

void Co_typ_match(co_full_type wanted, co_full_type got, unsigned char convert, glExecType* exec, glCompType* comp) {
  if (wanted.type == STYP_VECTOR && got.vector) return;
  if (got.type == STYP_VECTOR && wanted.vector) return;
  if (wanted.type == STYP_ARR && got.array) return;
  if (got.type == STYP_ARR && wanted.array) return;
  if (wanted.array != got.array) Co_err("array flag mismach", comp);
  if (wanted.vector != got.vector) Co_err("vector flag mismach", comp);
  int w = wanted.type, g = got.type;
  auto got_wanted = [&](const char* what) {
    std::string text = std::string("Got ") + what + " wanted " + type_word(w);
    Co_err(text.c_str(), comp);
  };
  switch (w) {
    case STYP_BOOL:
      if (g == STYP_BOOL) return;
      if (g == STYP_INT || g == STYP_LONGINT) {
        if (convert) {
          convert_to(kKwToBool, convert, exec, comp);
        } else {
          Co_err("Got INTEGER or LONGINT, wanted BOOLEAN", comp);
        }
        return;
      }
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_REAL) return got_wanted("REAL");
      if (g == STYP_STR) return got_wanted("STRING");
      break;
    case STYP_INT:
      if (g == STYP_INT) return;
      if (in(g, {STYP_REAL, STYP_VAL, STYP_LONGINT, STYP_ULONG64})) return convert_to(kKwToInt, convert, exec, comp);
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_BOOL) return got_wanted("BOOLEAN");
      if (g == STYP_STR) return got_wanted("STRING");
      break;
    case STYP_REAL:
      if (g == STYP_REAL) return;
      if (in(g, {STYP_INT, STYP_VAL, STYP_LONGINT})) return convert_to(kKwToReal, convert, exec, comp);
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_BOOL) return got_wanted("BOOLEAN");
      if (g == STYP_STR) return got_wanted("STRING");
      break;
    case STYP_STR:
      if (g == STYP_STR) return;
      if (in(g, {STYP_BOOL, STYP_INT, STYP_REAL, STYP_VAL, STYP_LONGINT, STYP_DATE, STYP_TIME, STYP_RECT, STYP_UUID,
                 STYP_DURATION, STYP_ULONG64}))
        return convert_to(kKwToStr, convert, exec, comp);
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_ROUNDOFF) return Co_err("Got roundoff wanted STRING (can't convert)", comp);
      break;
    case STYP_VAL:
      if (g == STYP_VAL) return;
      if (in(g, {STYP_INT, STYP_REAL, STYP_LONGINT, STYP_ULONG64})) return convert_to(kKwToVal, convert, exec, comp);
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_BOOL) return got_wanted("BOOLEAN");
      if (g == STYP_STR) return got_wanted("STRING");
      break;
    case STYP_LONGINT:
      if (g == STYP_LONGINT) return;
      if (in(g, {STYP_INT, STYP_REAL, STYP_STR, STYP_VAL, STYP_ULONG64})) return convert_to(kKwToLong, convert, exec, comp);
      if (g == 0) return got_wanted("procedure/instruction");
      if (g == STYP_BOOL) return got_wanted("BOOLEAN");
      break;
    case STYP_DATE:
      if (g == STYP_DATE) return;
      if (g == STYP_STR) return convert_to(kKwToDate, convert, exec, comp);
      break;
    case STYP_TIME:
      if (g == STYP_TIME) return;
      if (g == STYP_STR) return convert_to(kKwToTime, convert, exec, comp);
      break;
    case STYP_DURATION:
      if (g == STYP_DURATION) return;
      if (g == STYP_STR) return convert_to(kKwToDuration, convert, exec, comp);
      break;
    case STYP_ULONG64:
      if (g == STYP_ULONG64) return;
      if (in(g, {STYP_BOOL, STYP_INT, STYP_REAL, STYP_STR, STYP_VAL, STYP_LONGINT}))
        return convert_to(kKwToUlong64, convert, exec, comp);
      break;
    case STYP_RECORD: case STYP_ROW: case STYP_AREA: case STYP_RECT: case STYP_XML: case STYP_UUID:
    case STYP_ROUNDOFF: case STYP_JSON:
      if (g == w) return;
      break;
    default:
      break;
  }
  Co_err("Co_typ_match with unknown types", comp);
}

short Co_typ_test(glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0) return 0;
  const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
  if (s.cls != SY_KEYW) return 0;
  switch (s.value) {
    case BOOLEAN: return STYP_BOOL;
    case INTEGER: return STYP_INT;
    case REAL: return STYP_REAL;
    case STRING: return STYP_STR;
    case RECORD: return STYP_RECORD;
    case ROW: return STYP_ROW;
    case VAL: return STYP_VAL;
    case LONGINT: return STYP_LONGINT;
    case DATE: return STYP_DATE;
    case TIME: return STYP_TIME;
    case AREA: return STYP_AREA;
    case RECT: return STYP_RECT;
    case XML: return STYP_XML;
    case UUID: return STYP_UUID;
    case DURATION: return STYP_DURATION;
    case ROUNDMODE: return STYP_ROUNDOFF;
    case ULONG64: return STYP_ULONG64;
    case JSON: return STYP_JSON;
    default: return 0;
  }
}

// ---- Operators ----

void Co_op_push(short op, glCompType* comp) {
  if (comp->opTop >= kOpStackSize) {
    Co_fatal("Internal operation stack full", comp);
    return;
  }
  comp->opStack[++comp->opTop] = op;
}

namespace {

bool numeric(const CoTypeEntry& e) {
  return !(e.flags & (kTypeArray | kTypeVector)) &&
         in(e.type, {STYP_INT, STYP_REAL, STYP_VAL, STYP_LONGINT, STYP_ULONG64});
}

// The family code and result of an arithmetic operator by its operand types.
void arith_types(int l, int r, bool prefix, int* code, int* result) {
  switch (l) {
    case STYP_INT:
      if (!prefix && r == STYP_REAL) { *code = kOpRealOp; *result = STYP_REAL; }
      else if (!prefix && r == STYP_VAL) { *code = kOpValOp; *result = STYP_VAL; }
      else if (!prefix && r == STYP_LONGINT) { *code = kOpLongOp; *result = STYP_LONGINT; }
      else if (!prefix && r == STYP_ULONG64) { *code = kOpUlong64Op; *result = STYP_ULONG64; }
      else { *code = kOpIntOp; *result = STYP_INT; }
      return;
    case STYP_REAL:
      if (!prefix && r == STYP_VAL) { *code = kOpValOp; *result = STYP_VAL; }
      else { *code = kOpRealOp; *result = STYP_REAL; }
      return;
    case STYP_VAL:
      *code = kOpValOp; *result = STYP_VAL;
      return;
    case STYP_LONGINT:
      if (!prefix && r == STYP_REAL) { *code = kOpRealOp; *result = STYP_REAL; }
      else if (!prefix && r == STYP_VAL) { *code = kOpValOp; *result = STYP_VAL; }
      else if (!prefix && r == STYP_ULONG64) { *code = kOpUlong64Op; *result = STYP_ULONG64; }
      else { *code = kOpLongOp; *result = STYP_LONGINT; }
      return;
    default:  // unsigned 64-bit, whatever the right operand
      *code = kOpUlong64Op; *result = STYP_ULONG64;
      return;
  }
}

int compare_code(int a, int b) {
  auto pair = [&](int x, std::initializer_list<int> ys) {
    return (a == x && in(b, ys)) || (b == x && in(a, ys));
  };
  if ((a == STYP_BOOL && b == STYP_BOOL) || (a == STYP_INT && b == STYP_INT)) return kOpIntOp;
  if (pair(STYP_REAL, {STYP_INT, STYP_REAL, STYP_LONGINT})) return kOpRealOp;
  if (a == STYP_STR && b == STYP_STR) return kOpStrOp;
  if (pair(STYP_VAL, {STYP_INT, STYP_REAL, STYP_VAL, STYP_LONGINT, STYP_ULONG64})) return kOpValOp;
  if (a == STYP_DATE && b == STYP_DATE) return kOpDateOp;
  if (pair(STYP_LONGINT, {STYP_INT, STYP_LONGINT})) return kOpLongOp;
  if (a == STYP_TIME && b == STYP_TIME) return kOpTimeOp;
  if (a == STYP_UUID && b == STYP_UUID) return kOpUuidOp;
  if (a == STYP_DURATION && b == STYP_DURATION) return kOpDurationOp;
  if (pair(STYP_ULONG64, {STYP_INT, STYP_LONGINT, STYP_ULONG64})) return kOpUlong64Op;
  return 0;
}

// Empties the operator stack down to the innermost argument-list marker.
void drop_operators(glCompType* comp) {
  while (comp->opTop > 0 && comp->opStack[comp->opTop] != -1) comp->opTop--;
}

}  // namespace

void Co_op_pop(short precedence, glExecType* exec, glCompType* comp) {
  while (comp->opTop > 0) {
    int op = comp->opStack[comp->opTop];
    if (op < 1 || op >= kOperatorRows || comp->ops[op].precedence < precedence) return;
    const OperatorRow& row = comp->ops[op];
    bool prefix = row.operands == 1;
    int need = prefix ? 1 : 2;
    if (comp->typeTop - comp->typeBase < need || row.operands == 4) {
      Co_err("Missing operands", comp);
      drop_operators(comp);
      return;
    }
    comp->opTop--;
    CoTypeEntry& right = comp->typeStack[comp->typeTop];
    CoTypeEntry& left = prefix ? right : comp->typeStack[comp->typeTop - 1];
    int code = kOpIntOp, result = STYP_INT;
    switch (row.cls) {
      case 1: {
        bool ok = true;
        if (!numeric(left)) {
          Co_err("Arithmetic operator wants numeric operand 1", comp);
          ok = false;
        }
        if (!prefix && !numeric(right)) {
          Co_err("Arithmetic operator wants numeric operand 2", comp);
          ok = false;
        }
        if (ok) {
          arith_types(left.type, right.type, prefix, &code, &result);
        } else {
          code = kOpValOp;
          result = left.type;
        }
        break;
      }
      case 2:
        Co_typ_match(co_full_type{STYP_STR, 0, 0}, Co_full(right), 1, exec, comp);
        code = kOpStrOp;
        result = STYP_STR;
        break;
      case 3:
        code = compare_code(left.type, right.type);
        if (code == 0) Co_err("Illegal combination of types in comparison", comp);
        result = STYP_BOOL;
        break;
      default:
        if (prefix) {
          Co_typ_match(co_full_type{STYP_BOOL, 0, 0}, Co_full(right), 1, exec, comp);
        } else {
          Co_typ_match(co_full_type{STYP_BOOL, 0, 0}, Co_full(left), 0, exec, comp);
          Co_typ_match(co_full_type{STYP_BOOL, 0, 0}, Co_full(right), 1, exec, comp);
        }
        code = kOpIntOp;
        result = STYP_BOOL;
        break;
    }
    if (op == 19 || op == 22) {
      // A compound assignment stores through the left operand: only a
      // plain INTEGER or REAL variable has a slot to store into.
      bool storable = (left.flags & kTypeFromVar) && !(left.flags & (kTypeArray | kTypeVector)) &&
                      (left.type == STYP_INT || left.type == STYP_REAL) && left.varNo >= 0 &&
                      size_t(left.varNo) < comp->vars.size() && !comp->vars[size_t(left.varNo)].trans;
      if (!storable) {
        Co_err("+= and -= need an INTEGER or REAL variable", comp);
      } else {
        Co_emit(code, exec, comp);
        Co_emit(op == 19 ? kOpAdd : kOpSub, exec, comp);
        Co_emit(kOpStoreVar, exec, comp);
        Co_emit(left.type, exec, comp);
        Co_emit(left.scope, exec, comp);
        Co_emit(comp->vars[size_t(left.varNo)].slot, exec, comp);
        if (left.symEntry >= 0 && size_t(left.symEntry) < comp->scopeSyms.size())
          comp->scopeSyms[size_t(left.symEntry)].useCount++;
      }
    } else {
      Co_emit(code, exec, comp);
      Co_emit(op, exec, comp);
    }
    if (!prefix) comp->typeTop--;
    CoTypeEntry& top = comp->typeStack[comp->typeTop];
    top = CoTypeEntry{};
    top.type = int16_t(result);
  }
}

void Co_operator(m4envtype* env, short op, short haveOperand, glExecType* exec, glCompType* comp) {
  if (op < 1 || op >= kOperatorRows) return;
  const OperatorRow& row = comp->ops[op];
  if (!haveOperand && row.operands != 1) {
    Co_err("Illegal expression syntax", comp);
    Pre_token(env, exec, comp);
    return;
  }
  Co_op_pop(row.precedence, exec, comp);
  if (row.operands == 2 && (row.cls == 2 || row.cls == 4) && comp->typeTop > comp->typeBase) {
    CoTypeEntry& left = comp->typeStack[comp->typeTop];
    int want = row.cls == 2 ? STYP_STR : STYP_BOOL;
    Co_typ_match(co_full_type{int16_t(want), 0, 0}, Co_full(left), 1, exec, comp);
    left = CoTypeEntry{};
    left.type = int16_t(want);
  }
  Co_op_push(op, comp);
  Pre_token(env, exec, comp);
}

// ---- Expressions ----

namespace {

bool is_service(int k) {
  return in(k, {CALLSERVICE, CALLCLOUD, CALLCLOUDPARTNER, CALLSERVICE2, CALLSERVICEASYNC2, CALLCLOUDURL});
}

// After "(" with an operand already seen: an empty "()" (a call written
// with parentheses but declared without arguments) is read over; true
// then. Anything else is left unread.
bool empty_parens(m4envtype* env, glExecType* exec, glCompType* comp) {
  const unsigned char* src = comp->src;
  const unsigned char* lineStart = comp->lineStart;
  int32_t lines = comp->lineCount;
  Pre_token(env, exec, comp);
  if (comp->token == TOK_RPAREN) {
    Pre_token(env, exec, comp);
    return true;
  }
  comp->src = src;
  comp->lineStart = lineStart;
  comp->lineCount = lines;
  comp->token = TOK_LPAREN;
  return false;
}

// A keyword inside an expression; false when it ends the expression.
bool keyword_operand(int k, glExecType* exec, glCompType* comp) {
  if (is_service(k)) {
    Pre_token(nullptr, exec, comp);
    if (Co_callservice(comp, exec, KEYW(k))) {
      if (comp->token == TOK_DOT) {
        Pre_token(nullptr, exec, comp);
        int routine = -1;
        if (comp->token == TOK_IDENT && comp->tokSym >= 0) {
          const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
          if (s.cls == SY_USER && size_t(s.value) < comp->scopeSyms.size())
            routine = comp->scopeSyms[size_t(s.value)].number;
        }
        if (routine >= 0 && size_t(routine) < comp->routines.size() && comp->routines[size_t(routine)].result != 0) {
          Co_err("service functions can not return their own value", comp);
        } else {
          Co_userfuncall('3', KW_NONE, KEYW(k), exec, comp);
        }
      } else {
        Co_err("Keyword \"callservice\" is not allowed here", comp);
      }
    }
    Co_type_push(STYP_LONGINT, 0, comp);
    return true;
  }
  if (k == INNER || k == OUTER || k == QUPDATING) {
    Pre_token(nullptr, exec, comp);
    if (comp->token != TOK_DOT) {
      Co_err(k == QUPDATING ? "Keyword \"qupdating\" is not allowed here"
                            : "Keyword \"inner\" or \"outer\" is not allowed here",
             comp);
      Co_type_push(STYP_INT, 0, comp);
      return true;
    }
    Pre_token(nullptr, exec, comp);
    int16_t t = k == QUPDATING ? Co_userfuncall('2', KW_NONE, QUPDATING, exec, comp)
                               : Co_userfuncall(',', KEYW(k), KW_NONE, exec, comp);
    Co_type_push(t, 0, comp);
    return true;
  }
  return false;
}

// An operator, a word or a sign: a minus with no operand before it
// negates. True when it ends the expression (a prefix operator right
// after an operand); otherwise it is compiled and an operand comes next.
bool take_operator(int op, bool* operand, glExecType* exec, glCompType* comp) {
  if (op == kOpSub && !*operand) op = kOpNeg;
  if (*operand && op > 0 && op < kOperatorRows && comp->ops[op].operands == 1) return true;
  Co_operator(nullptr, short(op), *operand, exec, comp);
  *operand = false;
  return false;
}

}  // namespace

void Co_expr(glExecType* exec, glCompType* comp, unsigned char inAssignment) {
  int16_t savedBase = comp->typeBase;
  comp->typeBase = comp->typeTop;
  if (!Co_nest_enter(comp)) {
    Co_nest_leave(comp);
    comp->typeBase = savedBase;
    return;
  }
  bool operand = false;
  for (bool done = false; !done && !comp->halted;) {
    comp->line = comp->lineCount;
    switch (comp->token) {
      case TOK_IDENT: {
        int cls = comp->tokSym >= 0 ? comp->symbols[size_t(comp->tokSym)].cls : int(SY_UNKNOWN);
        int value = comp->tokSym >= 0 ? comp->symbols[size_t(comp->tokSym)].value : 0;
        if (cls == SY_OP) {
          done = take_operator(value, &operand, exec, comp);
          break;
        }
        // An operand right after an operand ends the expression.
        if (operand || cls == SY_TYPESTR) {
          done = true;
          break;
        }
        switch (cls) {
          case SY_FUN:
            Co_sysfuncall(nullptr, short(value), 1, exec, comp);
            Co_type_push(comp->lastResult.type,
                         uint8_t((comp->lastResult.array ? kTypeArray : 0) | (comp->lastResult.vector ? kTypeVector : 0)),
                         comp);
            operand = true;
            break;
          case SY_USER: {
            char kind = size_t(value) < comp->scopeSyms.size() ? comp->scopeSyms[size_t(value)].kind : 0;
            if (kind == ')' || kind == '.' || kind == '/') {
              Co_getvar(nullptr, short(value), kOpGetVar, exec, comp);
            } else if (kind == '*' || kind == ',' || kind == '1') {
              Co_type_push(Co_userfuncall(kind, KW_NONE, KW_NONE, exec, comp), 0, comp);
            } else {
              std::string text = "Unknown symbol 2:" + comp->tokText;
              Co_err(text.c_str(), comp);
              Co_emit(kOpPushZero, exec, comp);
              Co_type_push(STYP_INT, 0, comp);
              Pre_token(nullptr, exec, comp);
            }
            operand = true;
            break;
          }
          case SY_KEYW:
            if (keyword_operand(value, exec, comp)) {
              operand = true;
            } else {
              done = true;
            }
            break;
          case SY_UNKNOWN: {
            std::string text = "Unknown symbol 1:" + comp->tokText;
            Co_err(text.c_str(), comp);
            Pre_token(nullptr, exec, comp);
            break;
          }
          case SY_ENUM:
            Co_integer(short(value), exec, comp);
            Co_type_push(STYP_INT, 0, comp);
            operand = true;
            Pre_token(nullptr, exec, comp);
            break;
          default:
            done = true;
            break;
        }
        break;
      }
      case TOK_STRING:
        if (operand) {
          done = true;
          break;
        }
        if (comp->langMode && comp->langCode.empty()) comp->langCode = comp->tokText;
        Co_string(comp->tokText.data(), int(comp->tokText.size()), exec, comp, 1);
        Co_type_push(STYP_STR, 0, comp);
        operand = true;
        Pre_token(nullptr, exec, comp);
        break;
      case TOK_NUMBER:
        if (operand) {
          done = true;
          break;
        }
        Co_val(&comp->tokVal, exec, comp);
        Co_type_push(STYP_VAL, 0, comp);
        operand = true;
        Pre_token(nullptr, exec, comp);
        break;
      case TOK_INT:
        if (operand) {
          done = true;
          break;
        }
        Co_integer(comp->tokInt, exec, comp);
        Co_type_push(STYP_INT, 0, comp);
        operand = true;
        Pre_token(nullptr, exec, comp);
        break;
      case TOK_OP: {
        int op = comp->tokOp;
        if (op == kOpAssign) {
          // "=" inside an expression compares.
          if (inAssignment) Co_err("= inside assignment expression not allowed", comp);
          op = kOpEq;
        }
        done = take_operator(op, &operand, exec, comp);
        break;
      }
      case TOK_LPAREN:
        if (operand) {
          if (!empty_parens(nullptr, exec, comp)) done = true;
          break;
        }
        Co_op_push(0, comp);
        comp->parens++;
        Pre_token(nullptr, exec, comp);
        break;
      case TOK_RPAREN:
        if (!operand) Co_err("Unexpected )", comp);
        if (comp->parens == 0) {
          done = true;
          break;
        }
        Co_op_pop(0, exec, comp);
        if (comp->opTop > 0 && comp->opStack[comp->opTop] == 0) comp->opTop--;
        comp->parens--;
        operand = true;
        Pre_token(nullptr, exec, comp);
        break;
      default:
        done = true;
        break;
    }
  }
  Co_op_pop(0, exec, comp);
  if (comp->parens > 0) {
    while (comp->parens > 0) {
      while (comp->opTop > 0 && comp->opStack[comp->opTop] > 0) comp->opTop--;
      if (comp->opTop > 0 && comp->opStack[comp->opTop] == 0) comp->opTop--;
      comp->parens--;
    }
    Co_err("Missing ) 1", comp);
  }
  Co_nest_leave(comp);
  comp->typeBase = savedBase;
}
