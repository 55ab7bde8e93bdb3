#include "compiler/q4decl.h"

#include <cstring>
#include <string>

#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4keyw.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "defs/d8dict.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

constexpr int kMaxRecordName = 50;
constexpr int kMaxBlockVariables = 127;

// Element types the interpreter can make a collection of: arrays need an
// element size, vectors a fresh value and a copy rule.
bool element_type_ok(int type, bool array, bool vector) {
  if (array) return ArrayElementSize(type) > 0;
  if (vector) return type != STYP_AREA && type != STYP_ROW && type != STYP_UUID;
  return true;
}

}  // namespace

void Co_emit_name(const std::string& name, glExecType* exec, glCompType* comp) {
  int n = int(name.size());
  if (n > 255) {
    Co_err("Too long string constant (4)", comp);
    n = 255;
  }
  Co_emit(n, exec, comp);
  Co_emit_bytes(name.data(), n, exec, comp);
}

void Co_collection_prefix(bool* array, bool* vector, glExecType* exec, glCompType* comp) {
  *array = *vector = false;
  if (Co_at_keyword(ARRAY, comp)) {
    *array = true;
    Pre_token(nullptr, exec, comp);
    if (Co_at_keyword(VECTOR, comp)) {
      *vector = true;
      Pre_token(nullptr, exec, comp);
    }
  } else if (Co_at_keyword(VECTOR, comp)) {
    *vector = true;
    Pre_token(nullptr, exec, comp);
  }
}

bool Co_starts_declaration(glCompType* comp) {
  return Co_typ_test(comp) != 0 || Co_at_keyword(TRANSACTION, comp) || Co_at_keyword(ARRAY, comp) ||
         Co_at_keyword(VECTOR, comp);
}

bool Co_record_name(int type, const char* missingName, FileDesc2** reg, BlockDesc** block, char* name,
                    glExecType* exec, glCompType* comp) {
  *reg = nullptr;
  *block = nullptr;
  name[0] = 0;
  if (comp->token != TOK_IDENT) {
    Co_err(missingName, comp);
    return false;
  }
  if (comp->tokText.size() > size_t(kMaxRecordName)) {
    Co_fatal("Too long record or block name", comp);
    return false;
  }
  std::memcpy(name, comp->tokText.c_str(), comp->tokText.size() + 1);
  VcBlock(name, reg, block);
  Pre_token(nullptr, exec, comp);
  if (type == STYP_ROW) {
    if (*reg && !FileMatrix(*reg)) {
      Co_err("register has no matrix", comp);
    } else if (*block && !BlockMatrix(*block)) {
      Co_err("block has no matrix", comp);
    } else if (!*reg && !*block) {
      Co_err("register or block does not exist", comp);
    } else {
      return true;
    }
    return false;
  }
  return *reg || *block;
}

bool Co_begin(bool force, int args, glExecType* exec, glCompType* comp) {
  bool frame = false;
  auto open_frame = [&]() {
    frame = true;
    if (args < 0) comp->blockLevel++;
    comp->frameIds.push_back(++comp->frameCount);
    // Each level is a block-marker slot of the running frame.
    if (comp->blockLevel >= kFrameScopes) Co_err("display level not allowed", comp);
    Co_emit(kOpMakeBlock, exec, comp);
    Co_emit(comp->blockLevel, exec, comp);
    Co_emit(args < 0 ? 0 : args, exec, comp);
  };
  if (force) open_frame();
  int count = 0, strLen = 0;
  for (bool more = true; more;) {
    // Errors in a declaration name its own line, not the block's header.
    comp->line = comp->lineCount;
    bool trans = false, array = false, vector = false;
    if (Co_at_keyword(TRANSACTION, comp)) {
      trans = true;
      Pre_token(nullptr, exec, comp);
    }
    Co_collection_prefix(&array, &vector, exec, comp);
    int type = Co_typ_test(comp);
    if (type == 0) break;
    if (!frame) open_frame();
    Pre_token(nullptr, exec, comp);
    // A collection the interpreter cannot make would stop the program when
    // the block runs.
    if (!element_type_ok(type, array, vector)) Co_err(array ? "Illegal array type" : "Illegal vector type", comp);
    FileDesc2* reg = nullptr;
    BlockDesc* block = nullptr;
    char regName[kMaxRecordName + 1] = {0};
    if (type == STYP_RECORD || type == STYP_ROW) {
      if (!Co_record_name(type, "Record fnr missing", &reg, &block, regName, exec, comp) && type == STYP_RECORD &&
          regName[0])
        Co_err("Unknown Record", comp);
    } else if (type == STYP_STR) {
      if (comp->token == TOK_INT) {
        strLen = comp->tokInt;
        Pre_token(nullptr, exec, comp);
      } else {
        Co_err("String length missing", comp);
      }
    }
    for (;;) {
      if (comp->token != TOK_IDENT || comp->tokSym < 0) {
        Co_err("Variable name expected", comp);
        more = false;
        break;
      }
      const SymbolEntry& sym = comp->symbols[size_t(comp->tokSym)];
      if (sym.cls != SY_UNKNOWN && sym.cls != SY_USER) {
        Co_err((std::string("Illegal as variable name: ") + comp->tokText).c_str(), comp);
        more = false;
        break;
      }
      if (sym.cls == SY_USER && size_t(sym.value) >= size_t(comp->scopeStack.back()))
        Co_err((std::string("Already defined in this block ") + comp->tokText).c_str(), comp);
      if (++count > kMaxBlockVariables) Co_err("Too many variables", comp);
      for (int b : {type, int(array), int(vector), int(trans)}) Co_emit(b, exec, comp);
      if (trans) Co_emit_name(comp->tokText, exec, comp);
      if (type == STYP_RECORD || type == STYP_ROW) {
        Co_emit_name(regName, exec, comp);
      } else if (type == STYP_STR) {
        Co_emit16(strLen, exec, comp);
      }
      int entry = Co_declare_var(comp->tokSym, type, array, vector, trans, reg, block, comp);
      if (entry >= 0) {
        const CoScopeSym& e = comp->scopeSyms[size_t(entry)];
        comp->vars[size_t(e.number)].strLen = int16_t(type == STYP_STR ? strLen : 0);
      }
      Pre_token(nullptr, exec, comp);
      if (comp->token != TOK_COMMA) break;
      Pre_token(nullptr, exec, comp);
    }
    if (!more || comp->token != TOK_SEMI) break;
    Pre_token(nullptr, exec, comp);
  }
  if (frame) Co_emit(0, exec, comp);
  return frame;
}
