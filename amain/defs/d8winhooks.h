// The window-definition builders' link to the layers above them: the
// state the compiler keeps while a definition's code runs (read by the
// builders on the same thread), and what the builders ask of the window
// manager, the compiler, the interpreter, the developer tools, the client,
// users and the records layer. Those layers fill the hooks once at
// start-up (and in the test set-ups) before any other thread runs; until
// then each answers as a program without that layer would.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FileDesc2;
struct WindowDefDesc;
struct r3desc;

// The state the window layer reads while a definition is built (on the
// building thread); the compiler sets it around the definition's run.
struct WindowBuildState {
  WindowDefDesc* current = nullptr;  // the definition being built
  int32_t level = 0;                 // its code level
  bool definingWindow = false;       // a window definition runs
  bool definingWindows = false;      // DEFINEWINDOWS events run
  bool qVariant = false;             // built for a "QClass" name from its "RClass"
  bool secondMaster = false;         // built for "Master2WClass" from "MasterWClass"
};
WindowBuildState& ThreadWindowBuildState();

// Each hook not registered answers as noted in brackets.
struct WindowDefHooks {
  // The compile type of the front window (0).
  int (*frontCompileType)() = [] { return 0; };
  // Whether a window routine of the loaded objects lists key at a level
  // of at least lowestLevel; its level in *level (false).
  bool (*windowRoutine)(const char* key, int32_t lowestLevel, int32_t* level) = [](const char*, int32_t, int32_t*) {
    return false;
  };
  // The window whose definition is re-run (-1).
  int32_t (*rerunWindow)() = [] { return int32_t(-1); };
  // Runs the DEFINEWINDOWS events of the unit listing the key (false).
  bool (*callDefWindow)(const char* key) = [](const char*) { return false; };
  // The built description of the name's best definition of the loaded
  // objects (null).
  void* (*findWindowDef)(const char* name, const char* text, int deviceType, const char* languageCode, bool rerun,
                         bool refresh) = [](const char*, const char*, int, const char*, bool, bool) -> void* {
    return nullptr;
  };
  // The description built from a definition's code, and setting it (null;
  // nothing).
  void* (*builtOf)(const WindowDefDesc* desc) = [](const WindowDefDesc*) -> void* { return nullptr; };
  void (*setBuilt)(WindowDefDesc* desc, void* built) = [](WindowDefDesc*, void*) {};
  // Whether the definition's code carries a device tag for the device
  // type (false).
  bool (*taggedForDevice)(int deviceType, const WindowDefDesc* desc) = [](int, const WindowDefDesc*) { return false; };
  // Whether the main object of the language exists (false).
  bool (*languageObjectExists)(const char* code) = [](const char*) { return false; };
  // A definition an open window holds was replaced during a re-run
  // (nothing).
  void (*definitionReplaced)(r3desc* entry, const uint8_t* block, int rerunWindow) = [](r3desc*, const uint8_t*,
                                                                                        int) {};
  // The code level of the thread's running script (0).
  int32_t (*codeLevel)() = [] { return int32_t(0); };
  // Whether the scripts define the routine (false).
  bool (*routineDefined)(const char* name) = [](const char*) { return false; };
  // The company's program mode, 3 for a client company (0, this program's
  // own database).
  int (*companyProgMode)(int company, int useOverride) = [](int, int) { return 0; };
  // Whether the client has logged in (false).
  bool (*loggedIn)() = [] { return false; };
  // Whether the current user may take the action (false).
  bool (*userCanAction)(const std::string& action, bool allowUnlisted) = [](const std::string&, bool) { return false; };
  // The scripts' "HasSkypeConnection" answer (false).
  bool (*skypeConnection)() = [] { return false; };
  // The e-learning register (its "WindowName" and "State" fields known):
  // whether the class has a record in state 0 or 4 (false), and adding
  // the class in state 2 when it has none (nothing).
  bool (*uniWindowOpen)(FileDesc2* reg, const char* className) = [](FileDesc2*, const char*) { return false; };
  void (*touchUniWindow)(FileDesc2* reg, const char* className) = [](FileDesc2*, const char*) {};
  // Builds the definition of a record of the window-definition register
  // for the key and device (false).
  bool (*windowFromRecord)(const char* key, int32_t compileType) = [](const char*, int32_t) { return false; };
  // The code and text pairs of the current company's string-set block;
  // false without a block or when it ends early, the pairs read kept.
  bool (*stringSetPairs)(std::vector<std::pair<std::string, std::string>>* pairs) =
      [](std::vector<std::pair<std::string, std::string>>*) { return false; };
};
void SetWindowDefHooks(const WindowDefHooks& hooks);
const WindowDefHooks& WindowDefHooksNow();
