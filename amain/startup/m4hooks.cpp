#include "startup/m4hooks.h"

#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "commands/w4shell.h"
#include "files/f4folder.h"
#include "engine/d4fatal.h"
#include "records/m4localdb.h"
#include "startup/m4global.h"
#include "startup/m4stages.h"
#include "platform/osfolders.h"
#include "platform/osmenus.h"

namespace {

}  // namespace

// ---- Script support ----

bool CompileFiles(void*, unsigned char allowedInClient, unsigned char flag) {
  if (!allowedInClient && CompanyProgMode(GetThreadCompno(), 0) == 3) {
    M4Trace("Not allowed to recompile client files in client-server, please restart client to recompile", nullptr,
            M4NoType);
    return false;
  }
  RecompileFiles(flag);
  return true;
}

bool Init2Things() {
  ggp->quitState = 0;
  ggp->modalDialogEnded = 0;
  F4DeleteC("qsl.log");
  BuildLanguageMenu();
  SetupMenus(1);
  return InitM4DB();
}

void G4Trace(const char*, const char*) {}

void AppendHandleToFile(const char*, char*, int, handle_dummy_struct**) {}

void WriteEnumToFile(char*, int) {}

// ---- Field hooks and report statistics ----

void GetSyntField(const void*, const unsigned char* name, unsigned char* out) {
  static const char kUserAddr[] = "UserAddr";
  if (name[0] != sizeof kUserAddr - 1 || std::memcmp(name + 1, kUserAddr, name[0]) != 0) return;
  GetThreadBKAddrRef().topstr(reinterpret_cast<char*>(out), 255);
}

void ReportStatStart() {
  // The transaction count joins when the execution context counts them.
  ggp->reportStatTransactions = 0;
  ggp->reportStatStartMs = int32_t(MillisecondsSinceStart());
}

void ReportStatEnd() {
  // The rows "DB Transactions" and "Seconds" go under screen reports with
  // the report output; no report reaches the screen yet.
}
