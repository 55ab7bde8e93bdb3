// Family 0x83: the application members built so far (texts).
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "defs/d8lang.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// USetStr(number long): pushes user-interface text number n of the
// thread's language, whole.
int u_set_str(glExecType* exec, unsigned char*) {
  const int number = Pop_long(exec);
  if (exec->runError) return 0;
  hstring text;
  HSetStr(text, number);
  Push_hstr(text, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x83, 13, u_set_str},
};

}  // namespace

bool TestReportName(const char* name) {
  const std::string n(name ? name : "");
  if (n.size() < 4) return false;
  const char a = n[n.size() - 2], b = n[n.size() - 1];
  if ((a == 'R' || a == 'r') && (b == 'N' || b == 'n')) return true;
  return n == "LetForm" || b == 'm';
}

BuiltinCases Family83Cases() { return {kCases, int(std::size(kCases))}; }
