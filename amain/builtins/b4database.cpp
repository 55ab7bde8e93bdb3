// The built-ins that replace the open database: the reset to an empty
// database and the reset to a text backup.

#include <iterator>

#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "records/m4reopen.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// RESETDATABASE: a new empty database with the default data.
int reset_database(glExecType* exec, unsigned char*) {
  if (exec->runError) return 0;
  ResetDatabase();
  return 1;
}

// RESETDATABASETOTBANDEXITFROMQSL (text backup 1, exit afterwards 0).
int reset_database_to_tb(glExecType* exec, unsigned char* stop) {
  const bool exitAfter = Pop_bool(exec) != 0;
  hstring backup;
  Pop_m4str(backup, exec);
  if (exec->runError) return 0;
  (void)ResetDatabaseToTBAndExitFromQsl(backup, exitAfter ? 1 : 0);
  // The routine ends when the program is to restart.
  if (exitAfter && stop) *stop = 1;
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 51, reset_database},
    {0x85, 252, reset_database_to_tb},
};

}  // namespace

BuiltinCases DatabaseCases() { return {kCases, int(std::size(kCases))}; }
