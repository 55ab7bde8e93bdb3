#include "startup/m4global.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/hstring.h"
#include "base/m4time.h"
#include "base/stringhash.h"
#include "files/f4log.h"
#include "vm/q4hash.h"
#include "net/s4start.h"
#include "base/m4slot.h"
#include "values/m4pack.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "platform/osrunloop.h"
#include "platform/osthread.h"

m4envtype* ggp = nullptr;

namespace {

// The steps of M4Exit owned up here: a run ending during start-up writes
// the lines kept so far to the data folder's log when that folder is known
// and exists, else to the console, never into the caller's folder; peers
// see their connections end and the network threads stop before the
// globals they read go away.
void ReleaseHeldLogAtExit() {
  if (!LogLinesHeld()) return;
  const char* folder = ggp && ggp->workFolder[0] ? ggp->workFolder : OSChosenDataFolder();
  ReleaseHeldLogLines(!(folder[0] && chdir(folder) == 0));
}

void ShutDownAtExit() {
  if (ggp && TcpRunning()) ShutDownTCP();
  ReleaseGlobals();
}

void LogExitError(const hstring& text) { LogText(text, kVerbSilent, nullptr); }

}  // namespace

void SetupGlobals() {
  // The record comes zero-filled from permanent memory and is never freed
  // (its members are never destroyed either, so nothing of it runs at
  // process exit).
  void* memory = std::calloc(1, sizeof(m4envtype));
  if (!memory) std::abort();
  ggp = new (memory) m4envtype();
  gbasep = gvaluesp = gfilesp = genginep = gdefsp = gwirep = gvmp = gcompilerp = grecordsp = gusersp = gclientp =
      gserverp = gwinmgrp = gwebp = gdevtoolsp = gbuiltinsp = ggp;
  SetM4ExitHooks({ReleaseHeldLogAtExit, ShutDownAtExit, LogExitError});
  ggp->verbosity = 3;
  static const char kLogName[] = "tarno.log";
  ggp->defaultLogName[0] = sizeof kLogName - 1;
  std::memcpy(ggp->defaultLogName + 1, kLogName, sizeof kLogName - 1);
  pthread_mutex_init(&ggp->logMutex, nullptr);
  pthread_mutex_init(&ggp->dateTimeMutex, nullptr);
  ggp->viewNameHash = new stringhash(nullptr);
  ggp->tagHash = new stringhash(nullptr);
  ggp->blockTagHash = new stringhash(nullptr);
  ggp->defaultSlot = BlankSlotId();
  pthread_mutex_init(&ggp->execAreaMutex, nullptr);
  ggp->programType = 75;
  ggp->buildProgramType = 75;
  pthread_mutex_init(&ggp->buildProductCodeMutex, nullptr);
  ggp->packKey = kDefaultPackKey;
  pthread_mutex_init(&ggp->namedSemMutex, nullptr);
  ggp->exitStatus = 1;

  // Files and logging.
  pthread_mutex_init(&ggp->logRotationMutex, nullptr);
  pthread_mutex_init(&ggp->loginJournalMutex, nullptr);
  for (int& file : ggp->ioTraceFiles) file = -1;

  // Start-up: folders, command-line defaults, the system slot.
  ggp->qobFolder.copyc("qob/");
  ggp->autoImportFolder.copyc("AutIn");
  ggp->singleUserBlocks = 1;
  ggp->systemSlot = BlankSlotId();
  ggp->defaultVATLaw = -1;
  ggp->serverAddressReadable = 1;
  InitCmdLine(ggp->cmd);

  // Operating-system services.
  pthread_mutex_init(&ggp->childListMutex, nullptr);
  ggp->childPids = new std::vector<int>();

  // Native shell and start-up: the main event list, no execution area.
  pthread_mutex_init(&ggp->eventListMutex, nullptr);
  ggp->mainEventSemaphore = new m4sem_t;
  (void)m4sem_init(ggp->mainEventSemaphore, 0);
  ggp->currentExecArea = -1;

  // The routine hash, empty until objects are loaded.
  InitHLP();
}

void ReleaseGlobals() {
  if (!ggp) return;
  ReleaseCmdLine(ggp->cmd);
}
