#include "lists/u4reload.h"

#include <memory>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8regtables.h"
#include "lists/u4rights.h"
#include "records/m4progtype.h"
#include "records/m4setvalues.h"
#include "users/m4session.h"
#include "winmgr/w4company.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {

// The working copy of the view: rows of windows and settings named by
// their set text, so that a row naming a set of window classes matches by
// class.
SlotAccessRec WorkingCopy(const SlotAccessRec& view) {
  SlotAccessRec copy = view;
  for (SlotAccessRow& row : copy.rows) {
    if (row.type != kAccWindow || row.name.empty()) continue;
    hstring in;
    in.copy_data(row.name.data(), int(row.name.size() > 255 ? 255 : row.name.size()));
    unsigned char code[256] = {};
    GetStrSetFromStr(3, in, code);
    if (code[0]) row.name.assign(reinterpret_cast<const char*>(code + 1), code[0]);
  }
  return copy;
}

template <typename T, typename F>
std::vector<int32_t> Levels(const std::vector<T>& table, F level) {
  std::vector<int32_t> out;
  out.reserve(table.size());
  for (const T& e : table) out.push_back(level(e));
  return out;
}

void WriteLevels(const SlotAccessRec& view) {
  const SlotAccessRec copy = WorkingCopy(view);
  int16_t def = kLevelFull;
  if (GetThreadCompno() > 0 && !view.code.empty()) def = view.defaultLevel ? view.defaultLevel : kLevelNone;

  const std::vector<ModDesc> modules = GetModsRecp();
  const std::vector<int32_t> moduleLevels =
      Levels(modules, [&](const ModDesc& m) { return ARModAccess(&view, m.code, def, true); });
  SetModuleLevels(moduleLevels);

  const bool closed = view.modulesClosed || (def == kLevelNone && IsQuilo());
  const int16_t base = closed ? kLevelNone : kLevelFull;
  auto function = [&](int16_t type) {
    return [&view, &copy, type, base](const Rp2Desc& e) {
      return ARFuncAccess(&view, &copy, type, e.name, e.third, base, nullptr);
    };
  };
  SetDocumentLevels(Levels(GetDocRecp(), function(kAccDocument)));
  SetExportLevels(Levels(GetEcwRecp(), function(kAccExport)));
  SetImportLevels(Levels(GetIcwRecp(), function(kAccImport)));
  SetMaintenanceLevels(Levels(GetMcwRecp(), function(kAccMaintenance)));
  SetReportLevels(Levels(GetRepRecp(), function(kAccReport)));
  SetSettingLevels(Levels(GetStRecp(), [&](const StDesc& e) {
    return ARFuncAccess(&view, &copy, kAccWindow, e.windowClass, "", base, nullptr);
  }));
  SetRegisterLevels(Levels(GetRegsRecp(), [&](const RegisterEntry& e) {
    int16_t regBase = closed ? kLevelNone : def;
    if (!closed) {
      for (size_t i = 0; i < modules.size(); i++)
        if (modules[i].code == e.module) regBase = int16_t(moduleLevels[i]);
    }
    return ARFuncAccess(&view, &copy, kAccRegister, e.registerName, "", regBase, nullptr);
  }));
}

}  // namespace

void DoReloadUserInterface(bool force) {
  if ((gdefsp->uiReloadRunning && !force) || Wst().quitting || gbasep->quitting || gbasep->importRunning) return;
  const uint8_t running = gdefsp->uiReloadRunning;
  gdefsp->uiReloadRunning = 1;
  ClearModulePresence();
  if (const std::shared_ptr<const SlotAccessRec> view = CurSlotAccess()) WriteLevels(*view);
  const std::string module = CurrentModule();
  if (module.empty() || !TestModAccess(module)) UsersDefModule();
  gdefsp->uiReloadRunning = running;
}

void DoReloadUserInterfaceFully() {
  if (gdefsp->uiReloadRunning) return;
  gdefsp->uiReloadRunning = 1;
  LogCText("*** RELOAD UI FULLY ***", kVerbDebug, nullptr);
  // The definitions are run again by the start-up layer; the open windows
  // rebuild theirs at the next idle tick.
  Wst().deferredRerun = true;
  DoReloadUserInterface(true);
  gdefsp->uiReloadRunning = 0;
  if (gdefsp) gdefsp->uiReloadPending = 0;
}
