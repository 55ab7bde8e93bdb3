// What the database operations ask of synchronisation: whether its rules
// allow a write, the mixed-mode switch and new record identifiers. The
// synchronisation layer registers its rules at start-up (and in the test
// set-ups) before any other thread runs; unregistered, every action is
// allowed and mixed-mode synchronisation is off.
#pragma once

#include <string>

struct FileDesc2;
struct DataBaseVersionType;
struct m4_uuid_t;

struct SyncRuleHooks {
  // Whether the synchronisation rules allow the action (kDbAction of
  // records/m4history.h); show: a refusal shows message 1758.
  bool (*actionPossible)(const FileDesc2* reg, int action, const void* stored, const void* image, bool show) =
      [](const FileDesc2*, int, const void*, const void*, bool) { return true; };
  // Whether mixed-mode synchronisation is on (with flag: only when the
  // current company is local).
  bool (*mixedModeSync)(bool flag) = [](bool) { return false; };
  // Asks for a synchronisation run (nothing).
  void (*setSyncWanted)(int status) = [](int) {};
  // Puts the named register under automatic synchronisation in the
  // thread's company (false: nothing done).
  bool (*addRegisterToAutoSync)(const std::string& name, int value) = [](const std::string&, int) {
    return false;
  };
};
void SetSyncRuleHooks(const SyncRuleHooks& hooks);
const SyncRuleHooks& SyncRulesNow();

// A new record identifier from the cryptographic random source.
void MakeUUID(DataBaseVersionType* v, m4_uuid_t* id);
