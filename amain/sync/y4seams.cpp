#include "sync/y4seams.h"

#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4hooks.h"
#include "net/s4nethooks.h"
#include "records/m4rechooks.h"
#include "sync/y4autosync.h"
#include "sync/y4clone.h"
#include "sync/y4ftserver.h"
#include "sync/y4jobs.h"
#include "sync/y4syncconn.h"
#include "sync/y4syncglue.h"
#include "sync/y4syncpoll.h"
#include "sync/y4syncserve.h"
#include "net/s4socket.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncround.h"
#include "winmgr/w4idle.h"
#include "wire/c4structs.h"

void InitSyncSeams() {
  gEngineHooks.actualFileCompany = ActualFileCompany;
  gRecordsHooks.actionPossible = DbActionPossible;
  gRecordsHooks.mixedModeSync = MixedModeSync;
  gRecordsHooks.setSyncWanted = SetSyncWantedStatus;
  // The live-sync set-up names registers and blocks; those the dictionary
  // does not declare are passed over.
  gRecordsHooks.addRegisterToAutoSync = [](const std::string& name, int company) {
    FileDesc2* reg = NameToVc(gdefsp, name.c_str());
    if (reg) AddRegisterToAutoSync(reg, company);
    return reg != nullptr;
  };
  gRecordsHooks.addBlockToAutoSync = [](const std::string& name, int company) {
    BlockDesc* block = NameToBlock(name.c_str());
    if (block) AddBlockToAutoSync(block, company);
    return block != nullptr;
  };
  gRecordsHooks.addWhsRegisterToAutoSync = [](const record& row) {
    const size_t before = SyncList().regs.size();
    AddWhsRegisterToAutoSync(row);
    return SyncList().regs.size() != before;
  };
  gRecordsHooks.liveSyncSwitches = GetLiveSyncSwitches;
  gRecordsHooks.setLiveSyncSwitches = SetLiveSyncSwitches;
  gRecordsHooks.createAutosyncTaskIfNeeded = CreateAutosyncTaskIfNeeded;
  gRecordsHooks.updateSyncLeftToDo = UpdateSyncLeftToDo;
  gRecordsHooks.sendViJournalEntry = SendViJournalEntry;
  gNetHooks.repaintSyncWindow = [] {
    UpdateNamedWindow("SyncClass");
    UpdateNamedWindow("SyncOrExitClass");
  };
  InstallSyncQueueHandlers();
  gSyncHooks.openSyncConnection = OpenAutoSyncServerConnection;
  gSyncHooks.logInToSyncServer = LogInToSyncServer;
  gSyncHooks.shutDownSyncSocket = ShutDownSyncSocket;
  gSyncHooks.syncServerLost = [] { return SyncState().socket >= 0 && SocketDead(SyncState().socket); };
  gSyncHooks.pollSyncReg = PollSyncReg;
  gSyncHooks.pollSyncServerSlot = PollSyncServerSlot;
  // A clone's answer is checked against the password of the settings.
  SetClonePasswordSource(ClonePasswordFromSettings);
  // Remote backups: the messages of both file-transfer socket kinds.
  InstallFTReception();
  InstallJobSteps();
}
