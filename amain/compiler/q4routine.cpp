#include "compiler/q4routine.h"

#include <cstring>

#include "compiler/q4comp.h"
#include "compiler/q4decl.h"
#include "compiler/q4diag.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "compiler/q4scope.h"
#include "compiler/q4expr.h"
#include "compiler/q4flow.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"
#include "vm/m4remote.h"

#include <string>
#include <vector>

namespace {

// A routine descriptor with its entry label; the caller binds a symbol.
int new_routine(char kind, bool global, bool updating, uint8_t webPublic, int callLevel, int32_t nameOff,
                glCompType* comp) {
  CoRoutine r{};
  r.kind = kind;
  r.label = Co_new_label(0, comp);
  r.callLevel = int8_t(callLevel);
  r.nameOff = nameOff;
  r.global = global;
  r.updating = updating;
  r.webPublic = webPublic;
  comp->routines.push_back(r);
  return int(comp->routines.size()) - 1;
}

// The routine number for the name at the current token. A name that
// cannot be a routine is reported; the statement then goes on against a
// routine of its own that no name reaches.
int routine_name(char kind, bool global, bool updating, uint8_t webPublic, int callLevel, glExecType* exec,
                 glCompType* comp) {
  int number = -1;
  int cls = comp->token == TOK_IDENT && comp->tokSym >= 0 ? comp->symbols[size_t(comp->tokSym)].cls : -1;
  if (cls == SY_UNKNOWN || cls == SY_USER) {
    number = Co_fundef(comp->tokSym, kind, global, updating, webPublic, callLevel, exec, comp);
    if (number < 0) Co_err("Illegal function name", comp);
    Pre_token(nullptr, exec, comp);
  } else {
    Co_err("Function name expected", comp);
  }
  if (number < 0) number = new_routine(kind, global, updating, webPublic, callLevel, 0, comp);
  return number;
}

// function-result: type [length]; a function without a type keyword has
// no result.
void result_type(int* type, int* length, const char* lengthMissing, glExecType* exec, glCompType* comp) {
  *type = Co_typ_test(comp);
  *length = 0;
  if (*type == 0) return;
  Pre_token(nullptr, exec, comp);
  if (*type != STYP_STR) return;
  if (comp->token == TOK_INT && comp->tokText.size() >= 1 && comp->tokText.size() <= 4) {
    *length = comp->tokInt;
    Pre_token(nullptr, exec, comp);
  } else {
    Co_err(lengthMissing, comp);
  }
}

void patch_byte(int32_t position, int value, glCompType* comp) {
  if (position >= 0 && size_t(position) < comp->code.size()) comp->code[size_t(position)] = uint8_t(value);
}

}  // namespace

int Co_fundef(int symbol, char kind, bool global, bool updating, uint8_t webPublic, int callLevel, glExecType*,
              glCompType* comp) {
  if (symbol < 0 || symbol >= comp->symbolCount) return -1;
  const SymbolEntry& s = comp->symbols[size_t(symbol)];
  if (s.cls == SY_USER) {
    if (s.value < 0 || size_t(s.value) >= comp->scopeSyms.size()) return -1;
    const CoScopeSym& e = comp->scopeSyms[size_t(s.value)];
    if (e.level == comp->blockLevel) {
      // Declared here already: a routine is taken again (a forward
      // declaration); a variable or label is no routine number.
      bool routine = e.kind == '*' || e.kind == ',' || e.kind == '1';
      return routine && e.number >= 0 && size_t(e.number) < comp->routines.size() ? e.number : -1;
    }
  } else if (s.cls != SY_UNKNOWN) {
    return -1;
  }
  if (comp->routines.size() >= size_t(kMaxRoutines)) {
    Co_fatal("Internal function table full", comp);
    return -1;
  }
  int number = new_routine(kind, global, updating, webPublic, callLevel, s.nameOff, comp);
  if (Co_user_new(symbol, kind, number, comp) < 0) {
    comp->routines.pop_back();
    return -1;
  }
  return number;
}

void Co_recdef(int mode, int routine, int entryKind, bool final, uint8_t webPublic, int callLevel, glExecType* exec,
               glCompType* comp) {
  int32_t entry = 0;
  if (entryKind != 0) {
    entry = exec->pc;
    for (int i = 0; i < 4; i++) patch_byte(comp->lastLink + i, int(uint32_t(entry) >> (24 - 8 * i)) & 255, comp);
    comp->lastLink = entry;
    const CoRoutine& r = comp->routines[size_t(routine)];
    Co_emit32(0, exec, comp);
    Co_emit16(0, exec, comp);
    for (int b : {0, entryKind, r.result & 255, int(r.updating), int(final), int(webPublic), callLevel})
      Co_emit(b, exec, comp);
    Co_emit_name(comp->namePool.data() + r.nameOff, exec, comp);
  }
  comp->routines[size_t(routine)].entry = entry;
  if (comp->token != TOK_LPAREN) {
    Co_err("Missing (", comp);
  } else {
    Pre_token(nullptr, exec, comp);
  }
  int count = 0;
  std::vector<int32_t> argVars;
  for (;;) {
    bool var = false, array = false, vector = false;
    if (Co_at_keyword(VAR, comp)) {
      var = true;
      Pre_token(nullptr, exec, comp);
      if (comp->token != TOK_IDENT) break;
    }
    Co_collection_prefix(&array, &vector, exec, comp);
    int type = Co_typ_test(comp);
    if (type == 0) break;
    Pre_token(nullptr, exec, comp);
    if (webPublic) Co_err("parameters are not allowed to web-procedures", comp);
    bool refByte = var || array || vector;
    bool byRef = refByte || type == STYP_RECORD || type == STYP_ROW || type == STYP_AREA;
    FileDesc2* reg = nullptr;
    BlockDesc* block = nullptr;
    if (type == STYP_RECORD || type == STYP_ROW) {
      char regName[64];
      Co_record_name(type, type == STYP_RECORD ? "Record fnr missing" : "Row fnr missing", &reg, &block, regName,
                     exec, comp);
    }
    if (count < kMaxRoutineArgs) {
      CoRoutine& r = comp->routines[size_t(routine)];
      r.args[count] = co_full_type{int16_t(type), uint8_t(array), uint8_t(vector)};
      r.marks[count] = uint8_t(1 | (byRef ? 2 : 0) | (array ? 4 : 0) | (vector ? 8 : 0));
      if (entry) {
        Co_emit(type, exec, comp);
        // The reference byte tells VAR (1), ARRAY (2) and VECTOR (4)
        // arguments apart, so a call from outside can be held to them.
        Co_emit((var ? kDescByVar : 0) | (array ? kDescArray : 0) | (vector ? kDescVector : 0), exec, comp);
      }
      count++;
    } else {
      Co_err("Too many arguments", comp);
    }
    if (mode == kCoRecdefDefinition) {
      if (comp->token != TOK_IDENT || comp->tokSym < 0) {
        Co_err("Variable name expected", comp);
        break;
      }
      int cls = comp->symbols[size_t(comp->tokSym)].cls;
      if (cls != SY_UNKNOWN && cls != SY_USER) {
        Co_err((std::string("Illegal as variable name: ") + comp->tokText).c_str(), comp);
        break;
      }
      CoVarDesc v{};
      v.type = int16_t(type);
      v.array = array;
      v.vector = vector;
      v.reg = reg;
      v.block = block;
      int number = Co_new_var(v, comp);
      if (number < 0) break;
      int e = Co_user_new(comp->tokSym, byRef ? '/' : '.', number, comp);
      // Arguments are never reported unused.
      if (e >= 0) comp->scopeSyms[size_t(e)].useCount = 1;
      if (count <= kMaxRoutineArgs) argVars.push_back(number);
      Pre_token(nullptr, exec, comp);
    }
    if (comp->token != TOK_COMMA) break;
    Pre_token(nullptr, exec, comp);
  }
  CoRoutine& r = comp->routines[size_t(routine)];
  r.argCount = int16_t(count);
  r.args[count] = co_full_type{0, 0, 0};
  if (entry) {
    int32_t length = exec->pc - entry;
    patch_byte(entry + 4, (length >> 8) & 255, comp);
    patch_byte(entry + 5, length & 255, comp);
    patch_byte(entry + 6, count, comp);
  }
  // The arguments lie directly below the block marker, the last at -1.
  int n = int(argVars.size());
  for (int k = 0; k < n; k++) comp->vars[size_t(argVars[size_t(k)])].slot = int16_t(k - n);
  if (comp->token != TOK_RPAREN) {
    Co_err("Missing ) 2", comp);
  } else {
    Pre_token(nullptr, exec, comp);
  }
}

void Co_routine_def(int keyword, glExecType* exec, glCompType* comp) {
  bool global = keyword == GLOBAL, final = false, updating = keyword == UPDATING;
  bool webPublic = keyword == WEBPUBLIC, procedure = keyword == PROCEDURE, function = keyword == FUNCTION;
  if (!procedure && !function) {
    // The remaining modifiers, each once and in this order.
    const int order[] = {GLOBAL, FINAL, WEBPUBLIC, UPDATING};
    bool* flags[] = {&global, &final, &webPublic, &updating};
    int i = 0;
    while (order[i] != keyword) i++;
    for (i++; i < 4; i++) {
      if (Co_at_keyword(order[i], comp)) {
        *flags[i] = true;
        Pre_token(nullptr, exec, comp);
      }
    }
    if (Co_at_keyword(PROCEDURE, comp)) {
      procedure = true;
      Pre_token(nullptr, exec, comp);
    } else if (Co_at_keyword(FUNCTION, comp)) {
      function = true;
      Pre_token(nullptr, exec, comp);
    }
  }
  if ((procedure && Co_at_keyword(FUNCTION, comp)) || (function && Co_at_keyword(PROCEDURE, comp))) {
    Co_err("Can not be both procedure and function", comp);
    return;
  }
  if (!procedure && !function) {
    Co_err("Must be one of procedure or function", comp);
    return;
  }
  if (webPublic && function) Co_err("web-procedures must be procedures", comp);
  // Straight-line code jumps over the body.
  int skip = Co_new_label(0, comp);
  Co_label_push(skip, comp);
  Co_label_jump(skip, kOpGoto, exec, comp);
  int type = 0, length = 0;
  if (function) result_type(&type, &length, "String length missing 2", exec, comp);
  if (comp->blockLevel > 0) Co_err("Illegal function definition inside begin ... end block", comp);
  comp->blockLevel++;
  if (comp->blockLevel >= kFrameScopes) Co_err("display level not allowed", comp);
  int routine = routine_name('*', global, updating, webPublic ? 1 : 0, 2, exec, comp);
  comp->currentRoutine = routine;
  comp->routines[size_t(routine)].result = int16_t(type);
  comp->routines[size_t(routine)].strLen = int16_t(length);
  comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
  if (comp->token == TOK_LPAREN)
    Co_recdef(kCoRecdefDefinition, routine, global ? 21 : 2, final, webPublic ? 1 : 0, 2, exec, comp);
  if (!Co_at_keyword(BEGIN, comp)) {
    Co_err("BEGIN expected", comp);
  } else {
    Pre_token(nullptr, exec, comp);
  }
  comp->blockLevel--;
  Co_label_def(comp->routines[size_t(routine)].label, exec, comp);
  comp->blockLevel++;
  Co_open_body(comp->routines[size_t(routine)].argCount, exec, comp);
}

void Co_prototype(char kind, int keyword, glExecType* exec, glCompType* comp) {
  if (comp->token != TOK_IDENT) return;
  bool inner = false, outer = false, webPublic = false, updating = false;
  const int order[] = {INNER, OUTER, WEBPUBLIC, UPDATING};
  bool* flags[] = {&inner, &outer, &webPublic, &updating};
  for (int i = 0; i < 4; i++) {
    if (Co_at_keyword(order[i], comp)) {
      *flags[i] = true;
      Pre_token(nullptr, exec, comp);
      if (comp->token != TOK_IDENT) return;
    }
  }
  bool procedure = Co_at_keyword(PROCEDURE, comp), function = Co_at_keyword(FUNCTION, comp);
  if (!procedure && !function) return;
  Pre_token(nullptr, exec, comp);
  if ((procedure && Co_at_keyword(FUNCTION, comp)) || (function && Co_at_keyword(PROCEDURE, comp))) {
    Co_err("Can not be both procedure and function", comp);
    return;
  }
  if (inner && outer) Co_err("Can not be both inner and outer", comp);
  int type = 0, length = 0;
  if (function) result_type(&type, &length, "String length missing 3", exec, comp);
  comp->blockLevel++;
  int callLevel = inner ? 0 : outer ? 1 : 2;
  int routine = routine_name(kind, false, updating, webPublic ? 1 : 0, callLevel, exec, comp);
  comp->routines[size_t(routine)].result = int16_t(type);
  comp->routines[size_t(routine)].strLen = int16_t(length);
  if (comp->token == TOK_LPAREN) {
    // Straight-line code jumps over the entry written here.
    int skip = Co_new_label(0, comp);
    Co_label_jump(skip, kOpGoto, exec, comp);
    Co_recdef(kCoRecdefPrototype, routine, keyword, false, webPublic ? 1 : 0, callLevel, exec, comp);
    Co_label_def(skip, exec, comp);
  }
  comp->blockLevel--;
  if (comp->token != TOK_SEMI) Co_err("; expected", comp);
}

bool AutoPrototype(int symbol, glExecType* exec, glCompType* comp) {
  if (!comp->autoProto || !comp->evalMode) return false;
  const char* name = GetSymCString(short(symbol), comp);
  VmRoutine routine{};
  if (!QslRoutine(name, &routine, nullptr) || !routine.codeBase) return false;
  VmRoutineHeader hdr{};
  if (!ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &hdr)) return false;
  int number = Co_fundef(symbol, ',', false, hdr.info[3] != 0, hdr.info[5], 1, exec, comp);
  if (number < 0) return false;
  CoRoutine& r = comp->routines[size_t(number)];
  r.result = int16_t(hdr.info[2]);
  int count = hdr.info[0];
  if (count > kMaxRoutineArgs) {
    Co_err("Too many arguments", comp);
    count = kMaxRoutineArgs;
  }
  const unsigned char* args = routine.codeBase + hdr.argsOffset;
  for (int i = 0; i < count; i++) {
    int16_t type = args[2 * i];
    bool byRef = args[2 * i + 1] != 0 || type == STYP_RECORD || type == STYP_ROW || type == STYP_AREA;
    const bool array = (args[2 * i + 1] & kDescArray) != 0, vector = (args[2 * i + 1] & kDescVector) != 0;
    r.args[i] = co_full_type{type, uint8_t(array), uint8_t(vector)};
    r.marks[i] = uint8_t(1 | (byRef ? 2 : 0) | (array ? 4 : 0) | (vector ? 8 : 0));
  }
  r.argCount = int16_t(count);
  r.args[count] = co_full_type{0, 0, 0};
  return true;
}
