// The built-ins of the client connection: whether a server answers.

#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "client/m4responding.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

std::string Text(const hstring& text) {
  return std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0));
}

// IsTarnoServerResponding (host, port): the test's result, the key of the
// empty key text.
int is_tarno_server_responding(glExecType* exec, unsigned char*) {
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (!Ok(exec)) return 0;
  Push_long(IsTarnoServerResponding(Text(host), port, std::string()), exec);
  return 1;
}

// IsTarnoServerResponding2 (host, port, key text).
int is_tarno_server_responding2(glExecType* exec, unsigned char*) {
  hstring key;
  Pop_m4str(key, exec);
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (!Ok(exec)) return 0;
  Push_long(IsTarnoServerResponding(Text(host), port, Text(key)), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x86, 193, is_tarno_server_responding},
    {0x88, 0, is_tarno_server_responding2},
};

}  // namespace

BuiltinCases ClientCases() { return {kCases, int(std::size(kCases))}; }
