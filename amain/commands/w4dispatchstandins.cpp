// The least forms of the shell commands that window dispatch calls, until
// the commands themselves are built: each records its call (tests read the
// record) and does the least its callers rely on.
#include <string>
#include <vector>

#include "amac/osdesktop.h"
#include "base/hstring.h"
#include "winmgr/w4listcopy.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "defs/d8controls.h"
#include "users/m4session.h"
#include "winmgr/w4window.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

void Note(const char* what, int wn) { g_calls.push_back(std::string(what) + " " + std::to_string(wn)); }

}  // namespace

const std::vector<std::string>& ShellCommandCalls() { return g_calls; }
void ClearShellCommandCalls() { g_calls.clear(); }

bool DoOK(short wn, unsigned char flag, int okKind) {
  Note("DoOK", wn);
  if (!WindowOpen(wn)) return false;
  return DoWAOKSpec(wn, flag, okKind);
}

void DoNew(short wn) { Note("DoNew", wn); }
void DoDuplicate(short wn) { Note("DoDuplicate", wn); }
void CreateNewActivity(short wn) { Note("CreateNewActivity", wn); }
void RcWOK(short wn) { Note("RcWOK", wn); }

void SetHtmlTemplate(short wn, const hstring& name) {
  g_calls.push_back("SetHtmlTemplate " + std::to_string(wn) + " " +
                    std::string(name.data() ? name.data() : "", size_t(name.length())));
}

int OpenM4File() {
  Note("OpenM4File", 0);
  Wst().chooserState = 0;
  Wst().chooserState2 = -999;
  return WNamedOpen("CompaniesSClass", nullptr);
}

void EFPaste(int16_t wn, const hstring& text, int flag, bool multiple) {
  g_calls.push_back("EFPaste " + std::to_string(wn) + " " +
                    std::string(text.data() ? text.data() : "", size_t(text.length())) + (multiple ? " multiple" : ""));
  (void)flag;
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || d->fn < 1) return;
  if (const Cdesc* cd = GetCdescp(d->r4, d->fn - 1)) SetControlStringValue(wn, cd, text);
}

void EFMove(int16_t wn, int kind) {
  Note("EFMove", wn);
  WindDesc* d = WindowDesc(wn);
  if (d && kind == 6) EFGoto(wn, int16_t(d->fn + 1), 1);
}

void UpdatePsSearchString(int16_t mother, int16_t, int) { Note("UpdatePsSearchString", mother); }

bool WindowIsOwnMailbox(int16_t wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const std::string subset(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  return !subset.empty() && subset == CurSlotMailboxName();
}

void SelectModule(const char* name) {
  g_calls.push_back(std::string("SelectModule ") + (name ? name : ""));
  Wst().currentModule = name ? name : "";
}

void ToolAction(int16_t wn, int16_t code) { Note(("ToolAction " + std::to_string(code)).c_str(), wn); }

void OpenLinkedRecordWindowsHistoryOClass(int16_t wn) { Note("OpenLinkedRecordWindowsHistoryOClass", wn); }
void DispOpenWindowsHistoryOClass(int16_t wn) { Note("DispOpenWindowsHistoryOClass", wn); }

int WindowStyle(short wn) {
  WindDesc* d = WindowDesc(wn);
  return d ? d->style : 0;
}

void DoEditCopy(short wn) {
  Note("DoEditCopy", wn);
  std::string text;
  DoListCopy(wn, text);
  if (!text.empty()) OSSetClipboardText(text);
}
