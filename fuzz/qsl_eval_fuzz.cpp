// Fuzz target of the QSL lexer and the expression compiler: any bytes
// read as source must tokenize up to their end, and compile as an
// expression text (test_eval) to code or to an error, without a crash, a
// hang or a read outside the input. The first byte chooses the wanted
// value type; the rest is the text. The lexer runs over the fuzzer's own
// buffer, which has no terminating zero.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "compiler/q4eval.h"
#include "compiler/q4lex.h"
#include "fuzz_init.h"
#include "vm/m4execarea.h"

namespace {

glExecType* g_exec = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_exec = FuzzCompilerInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  stack_type wanted = stack_type(data[0] % kStackTypeCount);
  const char* text = reinterpret_cast<const char*>(data + 1);
  int length = int(size - 1);

  glCompType* comp = GetThreadComp();
  NewIceAreas(comp);
  Co_set_source(text, length, comp);
  comp->evalMode = true;
  for (int i = 0; i <= length + 1; i++) {
    Token_get(nullptr, 1, g_exec, comp, 1);
    if (comp->token == TOK_EOS) break;
  }
  comp->evalMode = false;
  Clear_symbols(comp);

  std::string copy(text, size_t(length));
  char error[256];
  test_eval(copy.c_str(), wanted, g_exec, error);
  return 0;
}
