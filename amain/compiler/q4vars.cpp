#include "compiler/q4vars.h"

#include <string>
#include <strings.h>

#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4lex.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "vm/m4opcodes.h"

namespace {

void emit_pstr(const std::string& s, glExecType* exec, glCompType* comp) {
  int n = s.size() > 255 ? 255 : int(s.size());
  Co_emit(n, exec, comp);
  Co_emit_bytes(s.data(), n, exec, comp);
}

bool has_field(FileDesc2* reg, BlockDesc* block, bool row, const char* name) {
  if (row) {
    if (block) return BlockRowFieldNumber(block, name) >= 0;
    return reg && RecordRowFieldNumber(reg, name) >= 0;
  }
  if (reg) return RecordFieldNumber(reg, name) >= 0;
  return block && BlockFieldNumber(block, name) >= 0;
}

}  // namespace

bool Co_subscript(int wanted, glExecType* exec, glCompType* comp) {
  int16_t opTop = comp->opTop, typeTop = comp->typeTop, parens = comp->parens;
  Pre_token(nullptr, exec, comp);
  Co_op_push(-1, comp);
  comp->parens = 0;
  Co_expr(exec, comp, 0);
  if (comp->typeTop > typeTop) Co_typ_match(co_full_type{int16_t(wanted), 0, 0}, Co_full(*Co_type_top(comp)), 1, exec, comp);
  comp->opTop = opTop;
  comp->typeTop = typeTop;
  comp->parens = parens;
  if (comp->token != TOK_RBRACKET) {
    Co_err("Missing ]", comp);
    return false;
  }
  Pre_token(nullptr, exec, comp);
  return true;
}

int16_t Co_GetFieldType(FileDesc2* reg, BlockDesc* block, unsigned char variableType, const char* fieldName,
                        glCompType* comp) {
  bool row = variableType == STYP_ROW;
  if (!has_field(reg, block, row, fieldName)) {
    std::string text = std::string("Field missing: ") + fieldName;
    Co_err(text.c_str(), comp);
    return STYP_STR;
  }
  int type;
  if (row) {
    type = block ? GetBlockRowFieldType(block, fieldName) : GetRowFieldType(reg, fieldName);
  } else {
    type = reg ? GetRecordFieldType(reg, fieldName) : GetBlockFieldType(block, fieldName);
  }
  switch (BaseType(type)) {
    case M4Val: return STYP_VAL;
    case M4Long: return STYP_LONGINT;
    case M4Date: return STYP_DATE;
    case M4Int: return STYP_INT;
    case M4Time: return STYP_TIME;
    case M4UUID: return STYP_UUID;
    case M4CalPeriod: return STYP_PERIOD;
    case M4Duration: return STYP_DURATION;
    case M4ULong64: return STYP_ULONG64;
    default: return STYP_STR;
  }
}

void Co_PutFieldNumber(short variableType, const char* fieldName, short variableNumber, glExecType* exec,
                       glCompType* comp) {
  if (variableNumber < 0 || size_t(variableNumber) >= comp->vars.size()) return;
  const CoVarDesc& v = comp->vars[size_t(variableNumber)];
  int n;
  if (variableType == STYP_ROW) {
    if (v.reg) n = RecordRowFieldNumber(v.reg, fieldName);
    else if (v.block) n = BlockRowFieldNumber(v.block, fieldName);
    else return;
  } else {
    if (v.reg) n = RecordFieldNumber(v.reg, fieldName);
    else if (v.block) n = BlockFieldNumber(v.block, fieldName);
    else return;
  }
  Co_emit16(n, exec, comp);
}

int GetSubscriptFieldType(unsigned char type, const char* partName, glCompType* comp) {
  struct Parts {
    int type;
    const char* names[4];
    const char* message;
  };
  static const Parts kParts[] = {
      {STYP_DATE, {"YEAR", "MONTH", "DAY", nullptr}, "Date subscript must be year, month or day"},
      {STYP_TIME, {"HOUR", "MINUTE", "SECOND", nullptr}, "Time subscript must be hour, minute or second"},
      {STYP_ARR, {nullptr, "LENGTH", nullptr, nullptr}, "Array subscript must be length"},
      {STYP_RECT, {"LEFT", "RIGHT", "TOP", "BOTTOM"}, "Rect subscript must be left, right, top or bottom"},
      {STYP_DURATION, {"HOUR", "MINUTE", "SECOND", "HUNDREDS"},
       "Duration subscript must be hour, minute, second or hundreds"},
      {STYP_ROUNDOFF, {"DECIMALS", "STEP", "MODE", "DIRECTION"},
       "Roundoff subscript must be decimals, step, mode or direction"},
  };
  for (const Parts& p : kParts) {
    if (p.type != type) continue;
    for (int i = 0; i < 4; i++)
      if (p.names[i] && strcasecmp(p.names[i], partName) == 0) return i;
    Co_err(p.message, comp);
    return -1;
  }
  return -1;
}

void Co_getvar(m4envtype* env, short entry, int op, glExecType* exec, glCompType* comp) {
  if (entry < 0 || size_t(entry) >= comp->scopeSyms.size()) {
    Pre_token(env, exec, comp);
    Co_type_push(STYP_INT, 0, comp);
    return;
  }
  CoScopeSym& sym = comp->scopeSyms[size_t(entry)];
  sym.useCount++;
  int scope = sym.level;
  int varNo = sym.number;
  if (varNo < 0 || size_t(varNo) >= comp->vars.size()) {
    Pre_token(env, exec, comp);
    Co_type_push(STYP_INT, 0, comp);
    return;
  }
  const CoVarDesc v = comp->vars[size_t(varNo)];
  std::string name = comp->tokText;
  Pre_token(env, exec, comp);
  if (v.type == STYP_AREA) op = kOpRefVar;
  co_full_type result{v.type, v.array, v.vector};

  if (v.trans) {
    Co_emit(op == kOpRefVar ? kOpRefTransVar : kOpGetTransVar, exec, comp);
    emit_pstr(name, exec, comp);
    Co_emit(v.type, exec, comp);
    if ((v.type == STYP_RECORD || v.type == STYP_ROW) && comp->token == TOK_DOT) {
      Tok_fldnam(comp);
      std::string field = comp->tokText;
      Pre_token(env, exec, comp);
      int16_t ft = Co_GetFieldType(v.reg, v.block, uint8_t(v.type), field.c_str(), comp);
      emit_pstr(field, exec, comp);
      Co_emit(ft, exec, comp);
      result = co_full_type{ft, 0, 0};
    } else {
      Co_emit(0, exec, comp);
      Co_emit(0, exec, comp);
    }
  } else if ((v.type == STYP_RECORD || v.type == STYP_ROW) && !v.array && comp->token == TOK_DOT) {
    Tok_fldnam(comp);
    std::string field = comp->tokText;
    Pre_token(env, exec, comp);
    int16_t ft = Co_GetFieldType(v.reg, v.block, uint8_t(v.type), field.c_str(), comp);
    Co_emit(op == kOpRefVar ? kOpRefField : kOpGetField, exec, comp);
    Co_emit(ft, exec, comp);
    Co_emit(scope, exec, comp);
    Co_emit(v.slot, exec, comp);
    Co_PutFieldNumber(v.type, field.c_str(), int16_t(varNo), exec, comp);
    result = co_full_type{ft, 0, 0};
  } else if ((v.array || v.type == STYP_DATE || v.type == STYP_TIME || v.type == STYP_RECT ||
              v.type == STYP_DURATION || v.type == STYP_ROUNDOFF) &&
             comp->token == TOK_DOT) {
    Tok_fldnam(comp);
    std::string part = comp->tokText;
    Pre_token(env, exec, comp);
    int type = v.array ? int(STYP_ARR) : int(v.type);
    int number = GetSubscriptFieldType(uint8_t(type), part.c_str(), comp);
    Co_emit(kOpGetPart, exec, comp);
    Co_emit(type, exec, comp);
    Co_emit(scope, exec, comp);
    Co_emit(v.slot, exec, comp);
    Co_emit(number, exec, comp);
    int16_t rt = v.array ? STYP_LONGINT : v.type == STYP_RECT ? STYP_VAL : STYP_INT;
    result = co_full_type{rt, 0, 0};
  } else if ((v.vector || v.array) && comp->token == TOK_LBRACKET) {
    if (Co_nest_enter(comp) && Co_subscript(v.vector ? STYP_STR : STYP_LONGINT, exec, comp)) {
      Co_emit(v.vector ? kOpGetVecVar : kOpGetArrVar, exec, comp);
      Co_emit(v.type, exec, comp);
      Co_emit(scope, exec, comp);
      Co_emit(v.slot, exec, comp);
    }
    Co_nest_leave(comp);
    result = co_full_type{v.type, 0, 0};
  } else {
    Co_emit(op, exec, comp);
    Co_emit(v.vector ? int(STYP_VECTOR) : v.array ? int(STYP_ARR) : int(v.type), exec, comp);
    Co_emit(scope, exec, comp);
    Co_emit(v.slot, exec, comp);
  }
  comp->lastResult = result;
  Co_type_push(result.type, uint8_t(kTypeFromVar | (result.array ? kTypeArray : 0) | (result.vector ? kTypeVector : 0)),
               comp);
  CoTypeEntry* e = Co_type_top(comp);
  e->scope = int16_t(scope);
  e->varNo = varNo;
  e->symEntry = entry;
}
