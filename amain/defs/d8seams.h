// What the dictionary lends to the storage engine below it: registered
// once at start-up (and by the test set-up) before any other thread runs.
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"
#include "defs/d8keyver.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4hooks.h"

// What loading a language asks of the layers above (d8langtable), set at
// start-up by InstallLayerSeams: running the script routine
// "DoActiveLanguage" with the language's path, code and text (false when
// it cannot be called), the count of sources the thread has compiled, the
// rebuild after a language's definitions compiled sources (the main
// object, a full user-interface reload, the registers bound again), the
// digest of a source a client may fetch, the depth of the thread's script
// value stack (0 without a context) and whether the program serves clients
// in the thread's company (every language then loads at once), and what
// follows a language's load on the main thread (the menu bar is built
// again from its menus). While unset no routine runs, nothing is rebuilt
// or registered, the depth reads 0 and the program is not a server.
struct LanguageLoadHooks {
  bool (*activate)(const std::string& path, const std::string& code, const std::string& text) = nullptr;
  int32_t (*compiledSources)() = nullptr;
  void (*rebuildAfterCompile)() = nullptr;
  void (*addSourceDigest)(const char* file, const unsigned char* digest) = nullptr;
  int32_t (*valueStackDepth)() = nullptr;
  bool (*serverMode)() = nullptr;
  void (*loaded)() = nullptr;
};
void SetLanguageLoadHooks(const LanguageLoadHooks& hooks);

// Collation tables, registers by name and by place, blocks and fields by
// name, key versions.
inline void InitDefsSeams() {
  gEngineHooks.setCollation = SetQCTs;
  gEngineHooks.registerByName = [](const char* name) { return NameToVc(nullptr, name); };
  gEngineHooks.blockByName = [](const char* name) { return NameToBlock(name); };
  gEngineHooks.fieldByName = FieldNameDescC;
  gEngineHooks.fieldNumber = [](const FileDesc2* reg, const hstring& name) { return F4FieldNumber(reg, name, 0); };
  gEngineHooks.rowFieldNumber = [](const FileDesc2* reg, const hstring& name) {
    return F4RowFieldNumber(reg, name, 0);
  };
  gEngineHooks.rowFieldNumberC = [](const FileDesc2* reg, const char* name) {
    return F4RowFieldNumber(reg, name, 0);
  };
  gEngineHooks.registerCount = RegisterCount;
  gEngineHooks.registerAt = GetFideFromInr;
  gEngineHooks.keyVersion = KeyVersion;
}
