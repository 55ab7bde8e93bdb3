// The built-ins of logins: password values for scripts that create users.

#include <iterator>
#include <string>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "users/u4pwhash.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// CALCPASSWORD (code, password, value): the legacy value of the code
// followed by the password; a non-zero value comes back unchanged.
int calc_password(glExecType* exec, unsigned char*) {
  const int given = Pop_long(exec);
  hstring password, code;
  Pop_m4str(password, exec);
  Pop_m4str(code, exec);
  if (exec->runError) return 0;
  Push_long(CalcPasswordOld(ToStd(password), ToStd(code), given), exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 120, calc_password},
};

}  // namespace

BuiltinCases LoginCases() { return {kCases, int(std::size(kCases))}; }
