#include "startup/m4stages.h"

#include <unistd.h>

#include "client/m4autoupdate.h"

#include <sys/stat.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/inthash.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "base/m4time.h"
#include "compiler/q4build.h"
#include "vm/q4hash.h"
#include "compiler/q4run.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "files/f4folder.h"
#include "files/f4name.h"
#include "defs/d8strings.h"
#include "defs/d8windef.h"
#include "records/m4progtype.h"
#include "startup/m4clientfiles.h"
#include "startup/m4global.h"
#include "startup/m4nametables.h"
#include "startup/m4switches.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "platform/osfiles.h"

void DisposeSlot(void* slot) { m4free(slot); }

void InitAppSlot(int32_t) {
  // The six application pointers of a slot belong to the session layer,
  // which clears them when it makes the slot.
}

void SetupApp1() {
  delete ggp->slotHash;
  ggp->slotHash = new inthash(DisposeSlot, kIntHash4096, pthread_self(), "slot hash");
  ggp->nextSlotNumber = kFirstSlotNumber;
  CheckMachineModeAndStartupEnablers();
}

void LoadCharTables() {
  if (ggp->qctData) return;
  // The QOB folder's tables when it has them (a folder named on the command
  // line, or one a server moved), else the ones the package keeps in its
  // resource folder beside the QOB folder it copies.
  hstring folder = ggp->qobFolder;
  if (!F4FileExists(hstring(folder).catc(kCharTableFile))) OSGetResourceFolder(folder);
  hstring path = folder;
  path.catc(kCharTableFile);
  std::string cpath(path.data() ? path.data() : "", size_t(path.length()));
  std::string cfolder(folder.data() ? folder.data() : "", size_t(folder.length()));
  LoadQCT(cpath.c_str(), cfolder.c_str());
  SetQCTs(0);
}

int SetupRf() {
  // A client's preparation: its source-file state, window classes,
  // character table, downloaded client files and value stack. The
  // others come with the layer that owns them (compiler, definitions,
  // client download, interpreter). Every role converts code pages, folds
  // case and sorts through the character tables, so they are loaded here
  // whatever the role, before a client fetches its objects.
  LoadCharTables();
  // The first start after an automatic update finishes it before anything
  // is fetched: the new build's objects are then in place, and only what
  // is still missing comes from the server.
  if (access("DoAutUEn", F_OK) == 0) FinishAutoUpgrade();
  if (IsClientToFetchFiles() && !DownloadClientFiles()) M4Exit();
  return 1;
}

void SetupCompList() {
  if (!ggp->companyTable) {
    ggp->companyTable = static_cast<m4company*>(std::calloc(kCompanyCount, sizeof(m4company)));
    if (!ggp->companyTable) std::abort();
  }
  for (int i = 0; i < kCompanyCount; i++) {
    m4company& c = ggp->companyTable[i];
    c.pollState = 0;
    c.socket = -1;
    c.loggedIn = 0;
    c.loggedOut = 0;
    c.counter = 0;
    c.serverCompany = 0;
    c.serverSlot = BlankSlotId();
    // Amounts and currency amounts: 7 decimals, step, mode and direction 0.
    const uint8_t rounding[8] = {7, 0, 0, 0, 7, 0, 0, 0};
    std::memcpy(c.rounding, rounding, sizeof rounding);
    c.closing = -1;
  }
}

int InitThings() {
  // The main execution context's output area and print area are set up
  // with the context itself (NewExecp).
  InitSlotTable();
  SetCurregdate();
  short hour = 0, minute = 0, second = 0;
  GetCurTime(&hour, &minute, &second, nullptr);
  ggp->startHour = hour;
  ggp->startMinute = minute;
  ggp->startSecond = second;
  ggp->onlineSince = m4date{ggp->curDay, ggp->curMonth, ggp->curYear, 0};
  // List and matrix rectangles are cut to whole rows of this height.
  ggp->listRowHeight = 17;
  if (!ggp->windowTable) {
    ggp->windowTable = static_cast<void**>(std::calloc(kWindowSlots, sizeof(void*)));
    ggp->windowTable2 = static_cast<void**>(std::calloc(kWindowSlots, sizeof(void*)));
    if (!ggp->windowTable || !ggp->windowTable2) std::abort();
  }
  SetupCompList();
  return 1;
}

void Exec_startups() {
  // The library object is loaded for calls by name, the start-up objects
  // run at code level 0; each run that leaves the value stack deeper or
  // shallower than it found it is logged and unwound by the runner.
  // Missing objects are skipped.
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  char path[256];
  MakeQobPathC("startlib.qob", path);
  MakeQob(path, 0, exec);
  for (const char* name : {"startup.qob", "startup2.qob"}) {
    MakeQobPathC(name, path);
    Exec_file(path, 0, exec);
  }
}

void Exec_startupsQuilo() {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  char path[256];
  MakeQobPathC("startupqlo.qob", path);
  Exec_file(path, 0, exec);
}

void RunCustomDataDef() {
  glExecType* exec = GetThreadExec();
  struct stat st;
  if (!exec || stat("qslcust/datadef.qsl", &st) != 0) return;
  ggp->custDefRedefinable = 1;
  ggp->custDefLengthWarnings = 1;
  // Registers the customised definition declares stay redefinable.
  SetCustomisedDefinition(true);
  Exec_2File("qslcust/datadef.qsl", kCodeLevel3, exec);
  SetCustomisedDefinition(false);
  ggp->custDefRedefinable = 0;
  ggp->custDefLengthWarnings = 0;
}

void SetupRegs() {
  // An empty dictionary (tables, hashes, counts), then the definition
  // objects of the objects folder in their fixed order: each declares its
  // registers and blocks through the definition built-ins. The program
  // ships none of them (its registers come from the customised definition
  // the database opening runs), so a missing one is skipped without a
  // word. Last, the fixed register and block slots are bound by name.
  ResetDataDictionary();
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  char path[256];
  bool ran = false;
  // The mail module's definitions and the two editions' are optional
  // objects like the others: present only where that module or edition
  // is installed.
  for (const char* name : {"datadef.qob", "datadef2.qob", "maildatadef.qob", "intdatadef.qob", "editiondatadef.qob",
                           "edition2datadef.qob"}) {
    MakeQobPathC(name, path);
    struct stat st;
    if (stat(path, &st) != 0) continue;
    Exec_file(path, 0, exec);
    ran = true;
  }
  if (ran) SetupDBCnames();
}

void Setup2Regs() {
  // The version check of the objects comes with the object loader; the
  // block flags need only the name tables. The program type is read from
  // the main language's texts; a tool run leaves it unset, so its log
  // (where it reports its errors) is still written.
  ClearWcds();
  SetupRegs();
  InitBlockMem();
  Exec_startups();
  ResetDefaultLang();
  if (!ggp->toolRun) SetProgramType();
}

void RecompileFiles(int flag) {
  if (ggp->recompileInProgress) return;
  ggp->recompileInProgress = 1;
  m4LangState saved;
  SaveLanguageState(&saved);
  RunCustomDataDef();
  Exec_startups();
  Exec_startupsQuilo();
  RestoreLanguageState(&saved, false);
  // The objects are rebuilt from their sources and the main object's
  // start-ups run; registers are bound again and the names re-read.
  MakeAllQslFiles(flag != 0);
  if (glExecType* exec = GetThreadExec()) CallAllStartups(exec, "qsl.qob");
  SetupDBCnames();
  ReloadUserInterface();
  RestoreLanguageState(&saved, false);
  ggp->recompileInProgress = 0;
}
