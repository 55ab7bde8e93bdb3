#include "compiler/q4calls.h"

#include <cstring>
#include <string>

#include "base/m4baseenv.h"
#include "compiler/q4compilerenv.h"
#include "compiler/q4diag.h"
#include "compiler/q4eval.h"
#include "compiler/q4expr.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4vars.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

WindowToolHooks g_windowTools;  // set at start-up, before anything compiles

constexpr int kWindowBegin = 21;
constexpr int kEndWindow = 22;
constexpr int kSetLangMode = 94;

bool is_service(int k) {
  switch (k) {
    case CALLSERVICE: case CALLCLOUD: case CALLSERVICE2: case CALLCLOUDASYNC: case CALLSERVICEASYNC:
    case CALLCLOUDPARTNER: case CALLSERVICEASYNC2: case CALLCLOUDURL:
      return true;
    default:
      return false;
  }
}

int remote_instruction(int how) {
  switch (how) {
    case ASYNCREMOTE: return kOpAsyncCallRemote;
    case CLIENTREMOTEASYNC: return kOpAsyncCallToClient;
    case THREADREMOTE: return kOpThreadCallRemote;
    case ALLCLIENTSREMOTEASYNC: return kOpAsyncCallToAllClients;
    case ASYNCREMOTE2: return kOpAsyncCallRemote2;
    case CLIENTREMOTEASYNC2: return kOpAsyncCallToClient2;
    case THREADREMOTEASYNC: return kOpAsyncCallRemoteOnThread;
    case THREADASYNC: return kOpAsyncCallOnThread;
    default: return kOpCallRemote;
  }
}

int service_instruction(int how) {
  switch (how) {
    case CALLSERVICE: return kOpCallService;
    case CALLCLOUD: return kOpCallCloud;
    case CALLSERVICE2: return kOpCallService2;
    case CALLCLOUDASYNC: return kOpCallCloudAsync;
    case CALLSERVICEASYNC: return kOpCallServiceAsync;
    case CALLCLOUDPARTNER: return kOpCallCloudPartner;
    case CALLSERVICEASYNC2: return kOpCallServiceAsync2;
    case CALLCLOUDURL: return kOpCallCloudURL;
    default: return 0;
  }
}

// The raw text of a list argument: up to "," or ")" (left to be read
// next), a line end or the source end; quotes are dropped.
std::string raw_list_argument(glCompType* comp) {
  std::string text;
  while (comp->src < comp->srcEnd && *comp->src == ' ') comp->src++;
  while (comp->src < comp->srcEnd) {
    unsigned char c = *comp->src;
    if (c == ',' || c == ')' || c == 0 || c == '\r' || c == '\n') break;
    comp->src++;
    if (c == '"' || c == '\'') continue;
    text.push_back(char(c));
  }
  return text;
}

// One string expression of a service head.
void string_argument(glExecType* exec, glCompType* comp) {
  int16_t typeTop = comp->typeTop, opTop = comp->opTop, parens = comp->parens;
  Co_op_push(-1, comp);
  comp->parens = 0;
  Co_expr(exec, comp, 0);
  co_full_type got = comp->typeTop > typeTop ? Co_full(*Co_type_top(comp)) : co_full_type{0, 0, 0};
  Co_typ_match(co_full_type{STYP_STR, 0, 0}, got, 1, exec, comp);
  comp->typeTop = typeTop;
  comp->opTop = opTop;
  comp->parens = parens;
}

// The current token is a symbol nothing has declared and stands alone as
// its argument: only a "," or ")" follows it on the line.
bool lone_unknown_name(const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0) return false;
  if (comp->symbols[size_t(comp->tokSym)].cls != SY_UNKNOWN) return false;
  const unsigned char* p = comp->src;
  while (p < comp->srcEnd && (*p == ' ' || *p == '\t')) p++;
  return p < comp->srcEnd && (*p == ',' || *p == ')');
}

const CoRoutine* routine_of_token(const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0) return nullptr;
  const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
  if (s.cls != SY_USER || size_t(s.value) >= comp->scopeSyms.size()) return nullptr;
  const CoScopeSym& e = comp->scopeSyms[size_t(s.value)];
  if (e.kind != '*' && e.kind != ',' && e.kind != '1') return nullptr;
  if (e.number < 0 || size_t(e.number) >= comp->routines.size()) return nullptr;
  return &comp->routines[size_t(e.number)];
}

}  // namespace

void SetWindowToolHooks(const WindowToolHooks& hooks) { g_windowTools = hooks; }

int Co_argl(m4envtype* env, const co_full_type* types, const unsigned char* flags, int position, glExecType* exec,
            glCompType* comp, bool bareNames) {
  if (!types || types[0].type == 0) return 0;
  int16_t opTop = comp->opTop, typeTop = comp->typeTop, parens = comp->parens;
  int count = 0;
  if (!Co_nest_enter(comp)) {
    Co_nest_leave(comp);
    return 0;
  }
  if (comp->token != TOK_LPAREN) {
    Co_err("Missing (", comp);
  } else if (types[0].type != STYP_LIST) {
    Pre_token(env, exec, comp);
  }
  Co_op_push(-1, comp);
  bool closed = false;
  for (int i = 0; types[i].type != 0 && !comp->halted; i++) {
    co_full_type want = types[i];
    int fl = flags ? flags[i] : 1;
    if (want.type == STYP_LIST) {
      std::string text = raw_list_argument(comp);
      Co_string(text.data(), int(text.size()), exec, comp, 1);
      Pre_token(env, exec, comp);
    } else if (want.type == STYP_EXPORTSYMBOL) {
      if (comp->token == TOK_IDENT && comp->tokSym >= 0) {
        std::string name = comp->tokText;
        int sym = comp->tokSym;
        if (comp->symbols[size_t(sym)].cls == SY_UNKNOWN) {
          int e = Co_user_new(sym, '0', comp->symbols[size_t(sym)].nameOff, comp);
          if (e >= 0) comp->scopeSyms[size_t(e)].scopeId = position;
          if (e >= 0) comp->windowExports.push_back({position, comp->symbols[size_t(sym)].nameOff});
        }
        Co_string(name.data(), int(name.size()), exec, comp, 1);
        Pre_token(env, exec, comp);
      }
    } else if (fl & 2) {
      const CoScopeSym* e = nullptr;
      if (comp->token == TOK_IDENT && comp->tokSym >= 0) {
        const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
        if (s.cls == SY_USER && size_t(s.value) < comp->scopeSyms.size()) e = &comp->scopeSyms[size_t(s.value)];
      }
      if (e && (e->kind == ')' || e->kind == '.' || e->kind == '/')) {
        Co_getvar(env, comp->symbols[size_t(comp->tokSym)].value, kOpRefVar, exec, comp);
        co_full_type got = Co_full(*Co_type_top(comp));
        co_full_type declared{want.type, uint8_t((fl & 4) != 0), uint8_t((fl & 8) != 0)};
        bool same = got.type == declared.type && got.array == declared.array && got.vector == declared.vector;
        if (declared.type == STYP_ARR && got.array) same = true;
        if (!same) {
          std::string text = "a \"var\" declared argument must match type exactly. Argument " + std::to_string(i + 1);
          Co_err(text.c_str(), comp);
        }
      }
    } else if (bareNames && want.type == STYP_STR && lone_unknown_name(comp)) {
      // A name written bare is its text as written, the same as quoted.
      comp->langArg = int16_t(i + 1);
      std::string text(reinterpret_cast<const char*>(comp->tokStart), size_t(comp->src - comp->tokStart));
      if (comp->langMode && comp->langCode.empty()) comp->langCode = text;
      Co_string(text.data(), int(text.size()), exec, comp, 1);
      Pre_token(env, exec, comp);
    } else {
      comp->parens = 0;
      comp->langArg = int16_t(i + 1);
      int16_t before = comp->typeTop;
      Co_expr(exec, comp, 0);
      co_full_type got = comp->typeTop > before ? Co_full(*Co_type_top(comp)) : co_full_type{0, 0, 0};
      co_full_type declared{want.type, uint8_t((fl & 4) != 0), uint8_t((fl & 8) != 0)};
      Co_typ_match(declared, got, 1, exec, comp);
    }
    comp->typeTop = typeTop;
    count++;
    if (comp->token == TOK_COMMA) {
      if (types[i + 1].type != STYP_LIST) Pre_token(env, exec, comp);
      continue;
    }
    if (comp->token == TOK_RPAREN) {
      Pre_token(env, exec, comp);
      if (types[i + 1].type != 0) Co_err("Missing arguments", comp);
      closed = true;
      break;
    }
    Co_err("Missing ,", comp);
  }
  if (!closed) {
    if (comp->token == TOK_RPAREN) {
      Pre_token(env, exec, comp);
    } else {
      Co_err("Missing )", comp);
    }
  }
  comp->opTop = opTop;
  comp->typeTop = typeTop;
  comp->parens = parens;
  Co_nest_leave(comp);
  return count;
}

void Co_sysfuncall(m4envtype* env, short builtin, short context, glExecType* exec, glCompType* comp) {
  if (builtin < 0 || builtin > comp->builtinCount || size_t(builtin) >= comp->builtins.size()) {
    Pre_token(env, exec, comp);
    comp->lastResult = co_full_type{STYP_INT, 0, 0};
    return;
  }
  const BuiltinDecl d = comp->builtins[size_t(builtin)];
  // Where the built-in's name starts in the source.
  const int32_t nameOffset = comp->tokStart && comp->srcStart ? int32_t(comp->tokStart - comp->srcStart) : -1;
  Pre_token(env, exec, comp);
  if (comp->restricted && !RestrictedBuiltinAllowed(d.name)) Co_err(kRestrictedRefusal, comp);
  if (d.updating) {
    if (comp->currentRoutine < 0) {
      Co_err("Updating primitive function, not allowed here", comp);
    } else if (size_t(comp->currentRoutine) < comp->routines.size() &&
               !comp->routines[size_t(comp->currentRoutine)].updating) {
      Co_err("Updating primitive function", comp);
    }
  }
  // The argument types and flags from their interned strings.
  co_full_type types[256];
  unsigned char flags[256];
  const char* typeText = d.argTypes >= 0 ? GetSymCString(d.argTypes, comp) : "";
  const char* flagText = d.argFlags >= 0 ? GetSymCString(d.argFlags, comp) : nullptr;
  int n = int(std::strlen(typeText));
  if (n > 255) n = 255;
  int nf = flagText ? int(std::strlen(flagText)) : 0;
  for (int i = 0; i < n; i++) {
    flags[i] = i < nf ? static_cast<unsigned char>(flagText[i]) : 1;
    types[i] = co_full_type{int16_t(static_cast<unsigned char>(typeText[i])), uint8_t((flags[i] & 4) != 0),
                            uint8_t((flags[i] & 8) != 0)};
  }
  types[n] = co_full_type{0, 0, 0};
  int position = 0;
  bool general = d.family == kOpGeneral1;
  if (general && d.index == kWindowBegin) {
    position = exec->pc;
    if (gbasep) {
      gcompilerp->windowBeginSource = nameOffset;
      gcompilerp->windowBeginCode = exec->pc;
    }
    if (g_windowTools.startWindow) g_windowTools.startWindow(comp);
  }
  bool langMode = general && d.index == kSetLangMode;
  if (langMode) comp->langMode = true;
  // Definitions name registers, fields, keys and tags: there a text
  // argument may be written as a bare name.
  Co_argl(env, types, flags, position, exec, comp, general);
  if (langMode) comp->langMode = false;
  Co_emit(d.family, exec, comp);
  Co_emit(d.index, exec, comp);
  if (context == 1 && d.result == 0) Co_err("Instruction in illegal context", comp);
  if (context == 0 && d.result != 0) Co_emit(kOpPopNull, exec, comp);
  if (general && d.index == kEndWindow) {
    if (gbasep) {
      gcompilerp->endWindowSource = comp->src && comp->srcStart ? int32_t(comp->src - comp->srcStart) : -1;
      gcompilerp->endWindowCode = exec->pc;
    }
    if (g_windowTools.dataWanted && g_windowTools.dataWanted()) {
      if (g_windowTools.addData) g_windowTools.addData(comp, exec);
    } else if (g_windowTools.switchOn && g_windowTools.switchOn() && gbasep) {
      gcompilerp->windowCompiled = 1;
    }
  }
  comp->lastResult = co_full_type{int16_t(d.result), 0, 0};
}

int16_t Co_userfuncall(short callKind, KEYW mode, KEYW how, glExecType* exec, glCompType* comp) {
  const CoRoutine* found = routine_of_token(comp);
  if (!found) {
    std::string text = "Unknown symbol 1:" + comp->tokText;
    Co_err(text.c_str(), comp);
    Pre_token(nullptr, exec, comp);
    return 0;
  }
  int routineNo = int(found - comp->routines.data());
  Pre_token(nullptr, exec, comp);
  // Copy: argument compilation may declare routines and move the table.
  const CoRoutine r = comp->routines[size_t(routineNo)];
  if (comp->restricted && (mode != KW_NONE || how != KW_NONE || !r.global || r.updating))
    Co_err(kRestrictedRefusal, comp);
  if (is_service(how) && r.kind == '*' && !r.global)
    Co_err("Can't call a service that's neither global nor external", comp);
  if (callKind != '2' && callKind != '3' && how != ASYNCREMOTE && r.updating) {
    if (comp->currentRoutine < 0) {
      Co_err("Updating user function, not allowed here", comp);
    } else if (size_t(comp->currentRoutine) < comp->routines.size() &&
               !comp->routines[size_t(comp->currentRoutine)].updating) {
      Co_err("Updating user function", comp);
    }
  }
  if (r.result != 0) {
    Co_emit(kOpMakeVar, exec, comp);
    Co_emit(r.result, exec, comp);
    // The interpreter reads a block name for both record and row cells.
    if (r.result == STYP_RECORD || r.result == STYP_ROW) Co_emit(0, exec, comp);
    if (r.result == STYP_STR) Co_emit16(r.strLen, exec, comp);
  }
  int count = Co_argl(nullptr, r.args, r.marks, -1, exec, comp);
  int callMode = mode == OUTER ? 1 : mode == INNER ? 0 : mode == KW_NONE ? r.callLevel : 2;
  int queueMode = how == QUEUED ? 1 : how == QUPDATING ? 2 : 0;
  switch (callKind) {
    case '*': {
      int label = r.label;
      if (label < 0) {
        label = Co_new_label(0, comp);
        comp->routines[size_t(routineNo)].label = label;
      }
      Co_label_jump(label, kOpCall, exec, comp);
      break;
    }
    case ',': {
      Co_emit(kOpCallExternal, exec, comp);
      Co_emit(callMode, exec, comp);
      Co_emit(queueMode, exec, comp);
      Co_emit(count, exec, comp);
      const char* name = comp->namePool.data() + r.nameOff;
      int n = int(std::strlen(name));
      if (n > 255) n = 255;
      Co_emit(n, exec, comp);
      Co_emit_bytes(name, n, exec, comp);
      break;
    }
    case '1':
      Co_emit(remote_instruction(how), exec, comp);
      Co_emit(callMode, exec, comp);
      Co_emit32(r.entry, exec, comp);
      break;
    case '2':
      Co_emit(kOpQueueCall, exec, comp);
      Co_emit(callMode, exec, comp);
      Co_emit(queueMode, exec, comp);
      Co_emit32(r.entry, exec, comp);
      break;
    case '3': {
      int op = service_instruction(how);
      if (op) {
        Co_emit(op, exec, comp);
      } else {
        Co_err("Unknown service type", comp);
      }
      Co_emit32(r.entry, exec, comp);
      break;
    }
    default:
      break;
  }
  return r.result;
}

bool Co_callservice(glCompType* comp, glExecType* exec, KEYW service) {
  Co_emit(kOpMakeVar, exec, comp);
  Co_emit(STYP_LONGINT, exec, comp);
  if (comp->token != TOK_LPAREN) {
    Co_err("Syntax error, missing '(', should be CallService(string).Function(...", comp);
    return false;
  }
  Pre_token(nullptr, exec, comp);
  string_argument(exec, comp);
  if (service == CALLCLOUDPARTNER || service == CALLSERVICE2 || service == CALLSERVICEASYNC2) {
    if (comp->token == TOK_COMMA) {
      Pre_token(nullptr, exec, comp);
      string_argument(exec, comp);
    } else {
      Co_err("Missing ,", comp);
    }
  }
  if (comp->token != TOK_RPAREN) {
    Co_err("Syntax error, missing ')', should be CallService(string).Function(...", comp);
    return false;
  }
  Pre_token(nullptr, exec, comp);
  return true;
}
