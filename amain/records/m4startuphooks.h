// What the database layer asks of the start-up layer: the language and
// script steps of opening a database and of the soft restart, the cache
// size, backups and the external settings. The start-up layer registers
// them once at start-up (and in the test set-ups) before other threads
// run; a hook not registered answers as noted in brackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hstring.h"

struct StartupHooks {
  // Makes the language of the code the thread's current one (false).
  bool (*setCurrentLanguage)(const char* code, int length, bool fetch) = [](const char*, int, bool) {
    return false;
  };
  // The objects of the language that are not there (none).
  std::vector<std::string> (*missingLanguageObjects)(const std::string& code, bool client) =
      [](const std::string&, bool) { return std::vector<std::string>(); };
  // The files of the backup folder (none).
  std::vector<hstring> (*backupFiles)() = [] { return std::vector<hstring>(); };
  // Applies the external cloud settings (nothing).
  void (*updateExternalSettings)(bool blockCloudDownloads) = [](bool) {};
  // The database cache size the command line asks for (the default).
  uint64_t (*cacheSize)(uint64_t defaultSize) = [](uint64_t defaultSize) { return defaultSize; };
  // The enablers read before the database opens, the custom data
  // definitions and the start-up runs of the bookkeeping editions
  // (nothing).
  void (*preDBEnablers)() = [] {};
  void (*runCustomDataDef)() = [] {};
  void (*execStartups)() = [] {};
  // The product's VAT law (0: none).
  int16_t (*productVATLaw)() = [] { return int16_t(0); };
  // The soft restart's steps: the idle tasks removed, the compile list set
  // up, the client files fetched (false) and the scripts compiled again
  // (nothing).
  void (*removeAllTasks)() = [] {};
  void (*setupCompList)() = [] {};
  bool (*downloadClientFiles)() = [] { return false; };
  void (*recompileFiles)(int flag) = [](int) {};
};
void SetStartupHooks(const StartupHooks& hooks);
const StartupHooks& StartupHooksNow();
