#include "compiler/q4window.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/osdebug.h"
#include "base/m4lang.h"
#include "base/hstring.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4flow.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4seams.h"
#include "vm/m4exec.h"
#include "vm/m4exechooks.h"
#include "vm/m4opcodes.h"

// The aliases of one execution context, by upper-cased alias name.
struct RegisterAliasMap {
  std::map<std::string, std::string> names;
};

namespace {

constexpr int kBlockLabel = 0;
constexpr int kGoto = kOpGoto;
constexpr int kWindowEntryKind = 50;
constexpr int kMaxTagValue = 250;

int class_at(const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0 || comp->tokSym >= comp->symbolCount) return -1;
  return comp->symbols[size_t(comp->tokSym)].cls;
}

void next(glExecType* exec, glCompType* comp) { Pre_token(nullptr, exec, comp); }

void patch32(int32_t position, uint32_t value, glCompType* comp) {
  for (int i = 0; i < 4; i++)
    if (position + i >= 0 && size_t(position + i) < comp->code.size())
      comp->code[size_t(position + i)] = uint8_t(value >> (24 - 8 * i));
}

// A Pascal string as data, without an opcode.
void emit_pstring(const std::string& text, glExecType* exec, glCompType* comp) {
  int n = text.size() > 255 ? 255 : int(text.size());
  Co_emit(n, exec, comp);
  Co_emit_bytes(text.data(), n, exec, comp);
}

// The jump over a body: a block label pushed for its END.
int skip_body(glExecType* exec, glCompType* comp) {
  int skip = Co_new_label(kBlockLabel, comp);
  Co_label_push(skip, comp);
  Co_label_jump(skip, kGoto, exec, comp);
  return skip;
}

// A string literal of a WTAG clause; an empty string is written for a
// missing one so that the entry keeps two strings per counted pair.
std::string tag_string(glExecType* exec, glCompType* comp) {
  if (comp->token != TOK_STRING) {
    Co_err("String constant expected", comp);
    return std::string();
  }
  std::string text = comp->tokText;
  next(exec, comp);
  return text;
}

// WTAG "(" tag "," value ")"; the current token is after WTAG.
void tag_clause(glExecType* exec, glCompType* comp) {
  if (comp->token != TOK_LPAREN) {
    Co_err("( expected after keyword TAG", comp);
  } else {
    next(exec, comp);
  }
  std::string tag = tag_string(exec, comp);
  if (tag != "language" && tag != "product" && tag != "productcode" && tag != "device")
    Co_err("tag must be one of language,product,productcode,device", comp);
  emit_pstring(tag, exec, comp);
  if (comp->token != TOK_COMMA) {
    Co_err(", expected", comp);
  } else {
    next(exec, comp);
  }
  bool literal = comp->token == TOK_STRING;
  std::string value = tag_string(exec, comp);
  if (literal && value.size() > size_t(kMaxTagValue)) {
    Co_err("too long string constant", comp);
    value.resize(size_t(kMaxTagValue));
  }
  emit_pstring(value, exec, comp);
  if (comp->token != TOK_RPAREN) {
    Co_err(") expected", comp);
  } else {
    next(exec, comp);
  }
}

// window-statement: WINDOW name [":" token] {WTAG clause} BEGIN ...
void window_statement(glExecType* exec, glCompType* comp) {
  skip_body(exec, comp);
  comp->blockLevel++;
  std::string name;
  int cls = class_at(comp);
  if (cls == SY_UNKNOWN || cls == SY_USER) {
    name = comp->tokText;
    next(exec, comp);
  } else {
    Co_err("Window name expected", comp);
  }
  // The window number after ":" is not used.
  if (comp->token == TOK_COLON) {
    next(exec, comp);
    next(exec, comp);
  }
  comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
  // The entry, linked from the previous one like a routine's.
  int32_t entry = exec->pc;
  patch32(comp->lastLink, uint32_t(entry), comp);
  comp->lastLink = entry;
  Co_emit32(0, exec, comp);
  Co_emit16(0, exec, comp);
  for (int b : {0, kWindowEntryKind, 0, 0, 0, 0, 2}) Co_emit(b, exec, comp);
  if (name.size() > 255) {
    Co_err("Too long string constant (4)", comp);
    name.resize(255);
  }
  emit_pstring(name, exec, comp);
  int32_t countAt = exec->pc;
  Co_emit32(0, exec, comp);
  uint32_t pairs = 0;
  while (Co_at_keyword(WTAG, comp) && !comp->halted) {
    next(exec, comp);
    tag_clause(exec, comp);
    pairs++;
    if (comp->token != TOK_COMMA) break;
    next(exec, comp);
  }
  patch32(countAt, pairs, comp);
  if (!Co_at_keyword(BEGIN, comp)) {
    Co_err("BEGIN expected", comp);
  } else {
    next(exec, comp);
  }
  // The body always has a frame at this level; its END returns.
  Co_open_body(0, exec, comp);
}

// event-statement: EVENT kind BEGIN ...
void event_statement(glExecType* exec, glCompType* comp) {
  if (comp->events.size() >= size_t(kMaxEvents)) {
    Co_fatal("Too many events", comp);
    return;
  }
  skip_body(exec, comp);
  int body = Co_new_label(kBlockLabel, comp);
  comp->blockLevel++;
  comp->events.push_back({body, exec->pc});
  int kind = Co_at_keyword(STARTUP, comp) ? STARTUP
             : Co_at_keyword(DEFINEWINDOWS, comp) ? DEFINEWINDOWS
             : Co_at_keyword(ONLOAD, comp) ? ONLOAD
                                           : 0;
  if (kind != 0) {
    Co_emit(kind, exec, comp);
    next(exec, comp);
  } else {
    Co_err("Event type expected", comp);
  }
  if (!Co_at_keyword(BEGIN, comp)) {
    Co_err("BEGIN expected", comp);
  } else {
    next(exec, comp);
  }
  comp->blockLevel--;
  Co_label_def(body, exec, comp);
  // The body's frame lies one level below the event's own.
  comp->blockLevel += 2;
  comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
  Co_open_body(0, exec, comp);
  comp->blockKinds.back() = EVENT | kBlockFrame;
}

// enum-statement: ENUM [name] BEGIN {constant ["=" ["-"] number] [","]} END ";"
void enum_statement(glExecType* exec, glCompType* comp) {
  if (class_at(comp) == SY_UNKNOWN) next(exec, comp);
  if (!Co_at_keyword(BEGIN, comp)) {
    Co_err("Expected BEGIN", comp);
    return;
  }
  next(exec, comp);
  int counter = 0;
  while (!comp->halted) {
    if (comp->token == TOK_EOS) {
      Co_err("Expected END", comp);
      return;
    }
    if (comp->token == TOK_SEMI) {
      Co_err("Expected END", comp);
      next(exec, comp);
      return;
    }
    if (Co_at_keyword(END, comp)) {
      next(exec, comp);
      if (comp->token != TOK_SEMI) Co_err("; expected", comp);
      return;
    }
    int cls = class_at(comp);
    if (cls == SY_UNKNOWN) {
      int symbol = comp->tokSym;
      std::string name = comp->tokText;
      next(exec, comp);
      int value = counter;
      if (comp->token == TOK_OP && comp->tokOp == 7) {
        next(exec, comp);
        bool negative = comp->token == TOK_OP && comp->tokOp == 4;
        if (negative) next(exec, comp);
        if (comp->token == TOK_INT) {
          value = negative ? -comp->tokInt : comp->tokInt;
          next(exec, comp);
        } else {
          Co_err("ENUM = with illegal value", comp);
        }
      }
      if (comp->token == TOK_COMMA) next(exec, comp);
      SymbolEntry& s = comp->symbols[size_t(symbol)];
      if (symbol < comp->iceSymbols) comp->iceTouched = true;
      s.cls = SY_ENUM;
      s.value = int16_t(value);
      CompilerHooksNow().writeEnum(name.data(), value);
      counter = value + 1;
    } else if (cls >= 0) {
      Co_err("ENUM with known symbol", comp);
      next(exec, comp);
    } else {
      Co_err("Strange token", comp);
      next(exec, comp);
    }
  }
}

// The current token's text as written in the source (identifiers are
// upper-cased in the token).
std::string token_as_written(const glCompType* comp) {
  if (comp->token == TOK_IDENT) {
    size_t n = comp->tokText.size();
    if (comp->src >= comp->srcStart + n) {
      std::string raw(reinterpret_cast<const char*>(comp->src - n), n);
      bool same = true;
      for (size_t i = 0; i < n && same; i++) same = CoUpper(uint8_t(raw[i])) == uint8_t(comp->tokText[i]);
      if (same) return raw;
    }
  }
  return comp->tokText;
}

// registeralias-statement: REGISTERALIAS register alias ";"
void alias_statement(glExecType* exec, glCompType* comp) {
  std::string reg = token_as_written(comp);
  next(exec, comp);
  std::string alias = token_as_written(comp);
  next(exec, comp);
  if (comp->token != TOK_SEMI) {
    Co_err("Missing ; after RegisterAlias", comp);
    return;
  }
  next(exec, comp);
  if (!exec->registerAliases) {
    // The aliases go with the context: freed when its stacks are disposed.
    static std::once_flag hooked;
    std::call_once(hooked, [] { AddExecEndHook(FreeRegisterAliases); });
    exec->registerAliases = new RegisterAliasMap();
  }
  hstring key;
  key.copyc(alias.c_str());
  UppercaseStr(key);
  exec->registerAliases->names[std::string(key.data(), size_t(key.length()))] = reg;
}

}  // namespace

bool Co_window_keyw(int keyword, glExecType* exec, glCompType* comp) {
  switch (keyword) {
    case WINDOW: window_statement(exec, comp); return true;
    case EVENT: event_statement(exec, comp); return true;
    case ENUM: enum_statement(exec, comp); return true;
    case REGISTERALIAS: alias_statement(exec, comp); return true;
    case CODEBUGBREAK: M4Debugger(); return true;
    default: return false;
  }
}

bool Co_event_end(glExecType* exec, glCompType* comp) {
  if (comp->blockKinds.empty() || (comp->blockKinds.back() & 0xFFFF) != EVENT) return false;
  comp->blockKinds.pop_back();
  Co_user_pop(comp);
  // Return from the body's frame; the event run ends here.
  for (int i = 0; i < 3; i++) {
    Co_emit(kOpInline, exec, comp);
    Co_emit(kInReturn, exec, comp);
  }
  comp->blockLevel = int16_t(comp->blockLevel >= 2 ? comp->blockLevel - 2 : 0);
  if (!comp->frameIds.empty()) comp->frameIds.pop_back();
  if (comp->labelStack.empty()) {
    Co_err("END or ELSE or ELSE without preceding IF", comp);
  } else {
    int skip = comp->labelStack.back();
    comp->labelStack.pop_back();
    Co_label_def(skip, exec, comp);
  }
  if (comp->token != TOK_SEMI) Co_err("; expected", comp);
  return true;
}

void Co_unit_tables(glExecType* exec, glCompType* comp) {
  for (const CoWindowExport& w : comp->windowExports) {
    Co_emit32(w.position, exec, comp);
    emit_pstring(comp->langCode + ":" + (comp->namePool.data() + w.nameOff), exec, comp);
  }
  Co_emit32(-1, exec, comp);
  for (const CoEvent& e : comp->events) {
    int32_t body = e.bodyLabel >= 0 && size_t(e.bodyLabel) < comp->labels.size()
                       ? comp->labels[size_t(e.bodyLabel)].address
                       : -1;
    Co_emit32(body, exec, comp);
    Co_emit32(e.typePos, exec, comp);
  }
  Co_emit32(-1, exec, comp);
}

bool RegisterAliasTarget(glExecType* exec, const char* alias, std::string* registerName) {
  if (!exec || !exec->registerAliases || !alias) return false;
  hstring key;
  key.copyc(alias);
  UppercaseStr(key);
  auto it = exec->registerAliases->names.find(std::string(key.data(), size_t(key.length())));
  if (it == exec->registerAliases->names.end()) return false;
  *registerName = it->second;
  return true;
}

void FreeRegisterAliases(glExecType* exec) {
  delete exec->registerAliases;
  exec->registerAliases = nullptr;
}
