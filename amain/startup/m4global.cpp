#include "startup/m4global.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/m4time.h"
#include "base/stringhash.h"
#include "users/m4slot.h"
#include "values/m4pack.h"
#include "amac/osfiles.h"
#include "amac/osthread.h"

m4envtype* ggp = nullptr;

void SetupGlobals() {
  // The record comes zero-filled from permanent memory and is never freed
  // (its members are never destroyed either, so nothing of it runs at
  // process exit).
  void* memory = std::calloc(1, sizeof(m4envtype));
  if (!memory) std::abort();
  ggp = new (memory) m4envtype();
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
  ggp->defaultPackKey = kDefaultPackKey;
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
  ggp->eventListSem = new m4sem_t;
  (void)m4sem_init(ggp->eventListSem, 0);
  ggp->currentExecArea = -1;
}

void ReleaseGlobals() {
  if (!ggp) return;
  ReleaseCmdLine(ggp->cmd);
}

void M4SetExitStatus(int status) {
  if (ggp) ggp->exitStatus = int16_t(status);
}

[[noreturn]] void M4Exit() {
  bool toolRun = ggp ? ggp->toolRun : false;
  int status = ggp ? ggp->exitStatus : 1;
  ReleaseGlobals();
  OSM4Exit(toolRun, status);
}

void ErrorStr(const unsigned char* text) { OSErrorStr(text); }

void SysErrorStr(const unsigned char* text) { OSSysErrorStr(text); }

void CheckmarkStr(const unsigned char* text) { OSCheckmarkStr(text); }

bool check_timeout(int& stamp, int ms) {
  int now = int(MillisecondsSinceStart());
  if (stamp == 0 || stamp == -1) {
    stamp = now;
    return false;
  }
  if (now - stamp > ms) {
    stamp = now;
    return true;
  }
  return false;
}
