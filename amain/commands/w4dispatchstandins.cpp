// The least forms of the shell commands that window dispatch calls and
// that are not built yet: each records its call (tests read the record)
// and does the least its callers rely on.
#include <string>
#include <vector>

#include "output/r4reptrack.h"
#include "platform/osclipboard.h"
#include "platform/osdesktop.h"
#include "base/hstring.h"
#include "winmgr/w4listcopy.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "defs/d8controls.h"
#include "users/m4session.h"
#include "winmgr/w4window.h"
#include "engine/d4desc.h"
#include "winmgr/w4defs.h"
#include "records/m4fields.h"
#include "defs/d8lookup.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

void Note(const char* what, int wn) { g_calls.push_back(std::string(what) + " " + std::to_string(wn)); }

}  // namespace

const std::vector<std::string>& ShellCommandCalls() { return g_calls; }
void ClearShellCommandCalls() { g_calls.clear(); }

void OpenBrowseFromDClass(int wn) { Note("OpenBrowseFromDClass", wn); }

void NoteShellCommand(const std::string& call) { g_calls.push_back(call); }

int OpenM4File() {
  Note("OpenM4File", 0);
  Wst().chooserState = 0;
  Wst().chooserState2 = -999;
  return WNamedOpen("CompaniesSClass", nullptr);
}



void DoEditCopy(short wn) {
  Note("DoEditCopy", wn);
  if (wn == 0) return;
  // A field's or a text view's selection first, as the desktop copies it.
  if (gOSEditShell.copy && gOSEditShell.copy(wn)) return;
  if (WindowType(wn) == 4) {
    CopyRepString(wn);
    return;
  }
  std::string text;
  DoListCopy(wn, text);
  if (!text.empty()) PutM4Scrap(int(text.size()), text.data());
}


int OpenRcW(int from, const char* windowClass, const char* name, void*) {
  g_calls.push_back("OpenRcW " + std::to_string(from) + " " + (windowClass ? windowClass : "") + " " +
                    (name ? name : ""));
  if (!windowClass || !windowClass[0]) return 0;
  const int wn = OpenNamedViewSubset(-1, windowClass, nullptr, 1, 0, "", "", false, false, true);
  FileDesc2* reg = wn > 0 ? WindowFile(wn) : nullptr;
  if (reg && GetRa(wn) && std::string(reg->cname) == "RcVc" && F4FieldNumber(reg, "repname", 0) >= 0)
    F4SetStr(reg, GetRa(wn), "repname", hstring().copyc(name ? name : ""));
  return wn;
}

void DoPrintSel(int wn, const char* name) {
  g_calls.push_back("DoPrintSel " + std::to_string(wn) + " " + (name ? name : ""));
}
