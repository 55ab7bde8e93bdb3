// The auto-sync round: the idle task "AUTOSYNC" ("Auto Sync", built in,
// every second) runs PollSync on the main thread.
//
// A round: the queue (PollSyncQueue), the commit of what it stored and
// only then the results it answered (before the records the slot visits
// send, so a client hears its record was taken before it gets the stored
// copy back), the server's visit of the session slots, the client's part
// (PollSyncClient), the server's per-client progress records
// ("ClientSyncProgressVc", at most once a minute);
// a summary line "PollSync took ..." when the round moved records or took
// more than 50 ms. Each step checks the time budget before each message,
// slot, block or register: 180 ms, or the number in the marker file
// "EnSyncPollTicks", or 10000 ms with "--long-syncpoll"; while logged in to
// the sync server, 700 ms after 3 s and 3000 ms after 15 s without user
// input. A step slower than 50 ms logs "Sync function <step> took <n>ms".
//
// Main thread only.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

struct SyncRegPos;
struct SyncBlockPos;

// Creates the idle task once (through the start-up layer's hook).
void CreateAutosyncTaskIfNeeded();
bool AutosyncTaskExists();
// One round.
void PollSync();
// The client's part: nothing unless the wanted status is 1; the
// connection, the blocks, the registers and the serial-number routine,
// then the point-of-sale windows repainted.
void PollSyncClient(int startMs, int budgetMs);
// Recounts the records left to send of every register entry.
void UpdateSyncLeftToDo();
// Logs "Sync function <name> took <n>ms" when more than 50 ms passed since
// startMs, then restarts the step's clock.
void EndLogTimer(int& startMs, const char* name);
// The round's budget in milliseconds.
int SyncPollBudget();
// Whether the master window shows the sync as busy (more than 4 records
// moved in the last 15 rounds).
bool SyncBusy();

// What the round asks of parts of record sync that are built on their own
// (the sync connection and login, the register poll, the server's slot
// poll) and of the layers above (the idle task, the time of the last user
// input). The defaults: the connection state of SyncRunState, nothing
// polled, no task.
struct SyncHooks {
  void (*addAutosyncTask)() = [] {};
  // The next round at the next idle pass instead of the task's next
  // second (a slot made due at once).
  void (*runRoundSoon)() = [] {};
  // The next round no later than ms from now (a slot's next visit comes
  // due then).
  void (*runRoundWithin)(int64_t ms) = [](int64_t) {};
  // Milliseconds since start of the last user input; -1 not known.
  int64_t (*lastUserInputMs)() = [] { return int64_t(-1); };
  bool (*openSyncConnection)(int retrySeconds) = nullptr;
  bool (*logInToSyncServer)() = nullptr;
  void (*shutDownSyncSocket)() = nullptr;
  // Whether the sync server is lost (its socket dead).
  bool (*syncServerLost)() = [] { return false; };
  // One register's poll; the default marks it done for the round.
  void (*pollSyncReg)(SyncRegPos* entry, int wanted, int startMs, int budgetMs) = nullptr;
  // One slot's visit; true when the budget is spent.
  bool (*pollSyncServerSlot)(m4_slot_id slot, int startMs, int budgetMs) = [](m4_slot_id, int, int) {
    return false;
  };
};
extern SyncHooks gSyncHooks;

// Forgets the task, the ring of totals and the timers (tests).
void ResetSyncRound();
