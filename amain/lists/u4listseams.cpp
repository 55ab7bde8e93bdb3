#include "lists/u4listseams.h"
#include "lists/u4listhooks.h"

#include <cstring>
#include <string>

#include "platform/oslists.h"
#include "lists/u4regnames.h"
#include "lists/u4rights.h"
#include "lists/u4rlist.h"
#include "lists/u4slbuiltins.h"
#include "defs/d8strings.h"
#include "records/m4loginhooks.h"
#include "records/m4rechooks.h"
#include "defs/d8usererr.h"
#include "client/m4outstanding.h"
#include "commands/w4pastespec.h"
#include "controls/w4track.h"
#include "lists/u4recdrop.h"
#include "lists/u4regwindow.h"
#include "lists/u4winbuiltins.h"
#include "winmgr/w4htmledit.h"
#include "lists/u4winfields.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "winmgr/w4window.h"
#include "wire/c4request.h"

namespace {

std::string BlockDisplayName(const char* blockName) { return FindNameFromBln(blockName ? blockName : ""); }

void ShowServerError(int message, const char* text) { Error1(message, text); }

}  // namespace

ListsHooks gListsHooks;

void InitListsSeams() {
  gRecordsHooks.blockDisplayName = BlockDisplayName;
  gOsListRowHooks.recidOfRow = [](int wn, int32_t row) -> int32_t {
    const RlRow* r = GetPhysicalRow(wn, row);
    return r ? r->recid : -1;
  };
  gOsListRowHooks.rowOfRecid = RlRowOfRecid;
  // The record list of a "KestavoWClass" window keeps the selection it has
  // when its rows come again.
  gOsListRowHooks.keepsSelection = [](int wn) {
    const WindDesc* d = WindowDesc(wn);
    return d && std::strcmp(d->wclass, "KestavoWClass") == 0;
  };
  InstallStringListBuiltins();
  InstallWindowFieldBuiltins();
  InstallWindowBuiltins();
  SetReconnectedHook(ReReadOpenRecordWindows);
  SetDropRecordFn(DropRecOnWindow);
  gListsHooks.pasteSpecialRunning = PasteSpecialRunning;
  SetHtmlStoreTest([](int wn) { return WindowHasHtmlEditor(short(wn)) && WindowShouldAttachHtml(short(wn)); });
  gRecordsHooks.loginReload = ReloadUserInterfaceFully;
  SetServerErrorShower(ShowServerError);
}
