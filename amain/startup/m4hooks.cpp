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
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4localdb.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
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

namespace {

// The statistics of the report job running on this thread: reports run
// on several threads at once, each with its own start.
thread_local int32_t t_statTransactions = 0;
thread_local int64_t t_statStartMs = 0;

int32_t ContextTransactions() {
  const glExecType* exec = GetThreadExec();
  return exec ? exec->dbTransactions : 0;
}

}  // namespace

void ReportStatStart() {
  t_statTransactions = ContextTransactions();
  t_statStartMs = MillisecondsSinceStart();
}

void ReportStatEnd() {
  if (CurrentMedia() != 6) return;  // the screen
  int64_t on = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "ModuleBlock", kReportStatisticsField, &on) || on == 0) return;
  Gray_Divider(0, 1);
  const int32_t transactions = ContextTransactions() - t_statTransactions;
  StartFormat(15);
  OpM42c(0, nullptr, "DB Transactions", false);
  OpM42(400, nullptr, &transactions, M4Long, false);
  End2Format();
  m4val seconds;
  SetM4Int64Val(&seconds, MillisecondsSinceStart() - t_statStartMs);
  ShiftM4Val(&seconds, -3);
  StartFormat(15);
  OpM42c(0, nullptr, "Seconds", false);
  OpM42(400, nullptr, &seconds, M4Val, false);
  End2Format();
}
