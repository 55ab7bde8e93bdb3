#include "lists/u4regwindow.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "lists/u4fielderr.h"
#include "compiler/q4hash.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4locks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The register shown by an open window; null otherwise.
FileDesc2* Reg(int wn) { return WindowDesc(wn) && GetRa(wn) ? WindowFile(wn) : nullptr; }

void Stored(int wn, FileDesc2* reg) {
  CopyPost(reg, GetRa(wn), GetRa2(wn));
  SetUpdate(short(wn), 1);
  UpdateBrowses(reg);
}

void FocusFirst(int wn) {
  const int fn = FirstEditFieldNo(wn);
  if (fn > 0 && WindowDesc(wn)) EFGoto(short(wn), short(fn), 1);
}

bool Step(int wn, int direction) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = Reg(wn);
  if (!reg || d->rs != kRsNone || d->accesslevel == 7 || d->accesslevel == 9) return false;
  ScopedImage image(reg);
  if (!image.get()) return false;
  CopyPost(reg, GetRa(wn), image.get());
  const bool found = direction > 0 ? m4_NextPost(reg, image.get(), nullptr) : m4_PreviousPost(reg, image.get(), nullptr);
  if (!found || !(d = WindowDesc(wn))) return false;
  CopyPost(reg, image.get(), GetRa(wn));
  CopyPost(reg, image.get(), GetRa2(wn));
  CallQslOnWindowRecordChange(wn);
  SetUpdate(short(wn), 1);
  return true;
}

}  // namespace

bool ViewInsert(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return false;
  EFDesel(wn);
  if (!WindowDesc(wn)) return false;
  int32_t recid = -1;
  int16_t error = 0;
  if (!m4_InsertPost1(reg, GetRa(wn), &recid, &error, wn)) {
    if (WindowDesc(wn)) FocusFirst(wn);
    return false;
  }
  if (WindowDesc(wn)) Stored(wn, reg);
  return true;
}

bool ViewUpdate(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return false;
  EFDesel(wn);
  if (!WindowDesc(wn)) return false;
  int16_t error = 0;
  if (!m4_UpdatePostID4(reg, GetRa(wn), GetRa2(wn), &error, wn)) {
    if (WindowDesc(wn)) SetUpdate(short(wn), 1);
    return false;
  }
  if (WindowDesc(wn)) {
    m4_UnlockPost(reg, GetRa(wn), nullptr, nullptr);
    Stored(wn, reg);
  }
  return true;
}

void RegRestore(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return;
  m4_UnlockPost(reg, GetRa2(wn), nullptr, nullptr);
  CopyPost(reg, GetRa2(wn), GetRa(wn));
  SetRs(wn, kRsNone);
  CallQslOnWindowRecordChange(wn);
  SetUpdate(short(wn), 1);
}

bool RegNew(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return false;
  DeselectAll(wn);
  if (!WindowDesc(wn)) return false;
  RecordClear(reg, GetRa(wn));
  m4_NewPost(reg, GetRa(wn));
  RecordClear(reg, GetRa2(wn));
  SetRs(wn, kRsNew);
  CallQslOnWindowRecordChange(wn);
  if (WindowDesc(wn)) SetUpdate(short(wn), 1);
  return WindowDesc(wn) != nullptr;
}

bool RegNext(int wn) { return Step(wn, 1); }
bool RegPrev(int wn) { return Step(wn, -1); }

void RegDuplicate(int wn) {
  FileDesc2* reg = Reg(wn);
  if (!reg) return;
  DeselectAll(wn);
  if (!WindowDesc(wn)) return;
  m4_DuplicatePost(reg, GetRa(wn));
  RecordClear(reg, GetRa2(wn));
  SetRs(wn, kRsNew);
  CallQslOnWindowRecordChange(wn);
  if (WindowDesc(wn)) SetUpdate(short(wn), 1);
}

bool DoUpdate(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = Reg(wn);
  if (!reg || d->rs != kRsNone) return false;
  if (d->accesslevel == 2 || d->accesslevel == 3) return false;
  if (GetThreadSendLevel() != 0) return false;
  if (!DoUpdateTest(wn)) return false;
  ScopedImage current(reg);
  hstring holder;
  const int16_t locked = m4_LockForUpdate(reg, GetRa2(wn), current.get(), 0, nullptr, nullptr, nullptr, holder);
  if (locked != 1 && locked != 2) return false;
  if (!WindowDesc(wn)) return false;
  SetRsu(wn);
  return true;
}


void DoSearch(int wn, bool shift) {
  if (!WindowDesc(wn)) return;
  hstring name;
  VmRoutine routine{};
  if (HookRoutineName(wn, nullptr, "DoSearch", name) && QslRoutine(name, &routine)) {
    glExecType* exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    const int32_t depth = exec->stackSz;
    Push_int(short(wn), exec);
    Push_bool(shift ? 1 : 0, exec);
    DoExecQsl(nullptr, &routine, kQslCallBudget);
    while (exec->stackSz > depth) Pop_nul(exec);
    return;
  }
  WindowLoadNeeded(wn);
}
