#include "commands/w4approval.h"

#include <string>

#include "base/m4thread.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4comments.h"
#include "links/l4panelrows.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

// The window whose record the command acts on: the workflow window's
// mother, else the window; 0 when it has no register or its record is a
// new one not yet saved.
int TargetWindow(int wn) {
  int t = wn;
  if (WindowIsNamedClass(short(wn), "WorkflowWClass")) t = MotherWindow(short(wn));
  if (!WindowDesc(t) || !WindowFile(t) || !GetRa(t) || WindowState(t) == kRsNew) return 0;
  return t;
}

// Runs the routine with t as the scripts' current window under t's
// company; false when there is no such routine.
bool RunUnderWindow(int t, const std::string& routine) {
  if (!cmdutil::RoutineExists(routine)) return false;
  cmdutil::WindowCompany company(t);
  cmdutil::CurrentWindow current(t);
  cmdutil::RunRoutine(routine, [](glExecType*) {}, nullptr);
  UpdateAllArchives();
  return true;
}

// A new activity linked to t's record, here or at the server, opened in
// "ActDClass" with t as its mother.
void LinkedActivity(int t) {
  FileDesc2* reg = WindowFile(t);
  FileDesc2* act = NameToVc(gdefsp, "ActVc");
  if (!reg || !act) return;
  cmdutil::WindowCompany company(t);
  ScopedImage activity(act);
  const int compno = GetThreadCompno();
  const bool made = CompanyProgMode(compno, 1) == 3
                        ? Send_CreateNewActivity(reg, GetRa(t), compno, activity.get())
                        : Do_CreateNewActivity(reg, GetRa(t), compno, activity.get());
  if (made && WindowDesc(t)) OpenNamedView("ActDClass", 1, activity.get(), 0, int16_t(t), kRsNone);
  UpdateAllArchives();
}

}  // namespace

void CreateNewActivity(short wn) {
  const int t = TargetWindow(wn);
  if (t == 0) return;
  const std::string routine = std::string(WindowFile(t)->cname) + "CreateActivity";
  if (!RunUnderWindow(t, routine)) LinkedActivity(t);
}

void RequestApproval(short wn) {
  const int t = TargetWindow(wn);
  if (t == 0) return;
  FileDesc2* reg = WindowFile(t);
  if (F5FieldNumber(reg, "AcceptanceStatus") < 0) return;
  std::string stem = reg->cname;
  if (stem.size() >= 2) stem.resize(stem.size() - 2);
  RunUnderWindow(t, stem + "SendforAcceptance" + stem + "Dsm");
}

void CancelApproval(short wn) {
  const int t = TargetWindow(wn);
  if (t == 0 || F5FieldNumber(WindowFile(t), "AcceptanceStatus") < 0) return;
  if (!RunUnderWindow(t, "CancelApprovalRequestDsm")) LinkedActivity(t);
}
