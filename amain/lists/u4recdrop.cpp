#include "lists/u4recdrop.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4recdrop.h"
#include "compiler/q4hooks.h"
#include "controls/w4ctlstate.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4dragpanel.h"
#include "links/l4plannerdata.h"
#include "links/l4recid.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "planner/p4todo.h"
#include "records/m4companyfmt.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4linking.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"

namespace {

// The thread's company at entry comes back on every way out.
class CompanyKeeper {
 public:
  CompanyKeeper() : former_(int16_t(GetThreadCompno())) {}
  ~CompanyKeeper() { (void)SetTempCompNr(former_); }
  CompanyKeeper(const CompanyKeeper&) = delete;
  CompanyKeeper& operator=(const CompanyKeeper&) = delete;

 private:
  int16_t former_;
};

bool ClientOfServer() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

const char* ClassOf(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->wclass : "";
}

bool IsUserDefRepClass(int wn) {
  return WindowIsNamedClass(short(wn), "UserDefRepBalDClass") || WindowIsNamedClass(short(wn), "UserDefRepResDClass");
}

bool DropHook(int source, int target) {
  return QslDrop(short(source), ClassOf(source), short(target), ClassOf(target));
}

// The other drops: the client's own drop, else the built-in one.
void DropBetweenRegisters(int source, int target) {
  if (!ClientDropRecord(target, source) && !m4_WASpecMenu(source, target)) M4Beep();
}

// The dragged row of an archive window: the record it names is stored as
// a new record in the target window's company when it belongs to the
// target's register. A record that no longer exists is ignored. The row is
// the one the drag began on (counted from 1), else the archive's selected
// row, as the linking of archive rows reads it.
void DropArchiveRow(int source, int target, FileDesc2* targetReg) {
  const int dragged = Track().dragArchiveRow;
  const int row = dragged > 0 ? dragged - 1 : SelList(source);
  hstring id;
  if (row < 0 || !GetArchiveWRecid(source, row, &id, nullptr, nullptr, nullptr) || id.length() == 0) return;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  (void)UnpackRecordIdStrH(id, &reg, &image, &company);
  if (reg == targetReg && reg && image) {
    // The id comes with the archive's rows (also from a server): a company
    // outside the table names nothing.
    if (company > 200) {
      DisposePost(reg, &image);
      return;
    }
    if (company > 0) (void)SetTempCompNr(int16_t(company));
    if (m4_ReadFirstLPMain(reg, image, 0, kIxExact, nullptr, nullptr)) {
      (void)SetTempCompany(int16_t(WindowCompany(target)));
      FnResetOK(reg, image);
      int32_t recid = -1;
      int16_t error = 0;
      (void)m4_InsertPost1(reg, image, &recid, &error, -1);
    }
  } else {
    M4Beep();
  }
  if (image) DisposePost(reg, &image);
}

// The item count: big-endian at the buffer's start.
int32_t ItemCount(handle_dummy_struct* items) {
  if (!items || m4blocksize(items) < 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(items);
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// A buffer without its count word gets one.
void EnsureCountWord(handle_dummy_struct** items) {
  if (m4blocksize(*items) >= 4) return;
  handle_dummy_struct* h = nullptr;
  if (!HM2SetSize(&h, 4)) return;
  m4free(*items);
  *items = h;
}

// The count written back into the buffer and the window record's "long1",
// the list's row count into the third control state.
void StoreCount(int wn, handle_dummy_struct** items, int32_t count) {
  EnsureCountWord(items);
  if (!*items) return;
  auto* p = reinterpret_cast<unsigned char*>(*items);
  p[0] = uint8_t(uint32_t(count) >> 24);
  p[1] = uint8_t(uint32_t(count) >> 16);
  p[2] = uint8_t(uint32_t(count) >> 8);
  p[3] = uint8_t(uint32_t(count));
  FileDesc2* reg = WindowFile(wn);
  if (reg && GetRa(wn) && F4FieldNumber(reg, "long1", 0) >= 0) {
    record r(reg, GetRa(wn), nullptr);
    r.set_long("long1", count);
    r.abandon();
  }
  const int rows = ToDoWRowCnt(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->controls.size() < 3) d->controls.resize(3);
  d->controls[2].rows = rows;
}

FileDesc2* ActivityRegister() { return NameToVc(gdefsp, "ActVc"); }

bool PassesFilter(int wn, void* activity) {
  FileDesc2* reg = WindowFile(wn);
  return reg && GetRa(wn) && FilterToDoW(reg, GetRa(wn), ActivityRegister(), activity);
}

// The process-wide sort key, used only within -6..6.
int SortKey() {
  const int32_t key = ToDoSortKey();
  return key >= -6 && key <= 6 ? int(key) : 0;
}

int32_t SerialOf(void* activity) {
  FileDesc2* reg = ActivityRegister();
  if (!reg || !activity || F4FieldNumber(reg, "SerNr", 0) < 0) return -1;
  record r(reg, activity, nullptr);
  const int32_t serial = r.get_long("SerNr");
  r.abandon();
  return serial;
}

}  // namespace

void DropRecOnWindow(int source) {
  const int target = Track().dropWn;
  if (!WindowDesc(source) || !WindowDesc(target)) return;
  CompanyKeeper keep;
  FileDesc2* targetReg = WindowFile(target);
  if (GetArchiveRect(source, nullptr)) {
    DropArchiveRow(source, target, targetReg);
  } else if (WindowFile(source) == targetReg) {
    if (IsUserDefRepClass(source) && IsUserDefRepClass(target) && source != target)
      DropBetweenRegisters(source, target);
    else
      (void)DropHook(source, target);
  } else {
    DropBetweenRegisters(source, target);
  }
  if (targetReg) UpdatePunchBrowses(targetReg, nullptr, 0, "", "");
}

bool m4_WASpecMenu(int source, int target) {
  if (DropHook(source, target)) return true;
  if (!WindowDesc(source) || !WindowDesc(target)) return false;
  if (WindowType(target) == 0 && WindowIsNamedClass(short(target), "WorkflowWClass")) {
    // The marked rows are linked to the workflow window.
    RLinkWindow(source, false);
    return true;
  }
  const int mode = CheckifDropAllowed(target, source);
  if (mode == -1) return false;
  FileDesc2* sourceReg = WindowFile(source);
  FileDesc2* targetReg = WindowFile(target);
  std::vector<int32_t> ids = RLGetSelectionIDs(source);
  const bool done = ClientOfServer() ? Send_WASpecMenu(sourceReg, targetReg, ids, mode)
                                     : Do_WASpecMenu(sourceReg, targetReg, ids, mode);
  if (sourceReg) UpdatePunchBrowses(sourceReg, nullptr, 0, "", "");
  if (targetReg && targetReg != sourceReg) UpdatePunchBrowses(targetReg, nullptr, 0, "", "");
  return done;
}

void AddToToDoW(int wn, void* activity) {
  handle_dummy_struct** items = ToDoWItems(wn);
  if (!items || !*items) return;
  int32_t count = ItemCount(*items);
  if (PassesFilter(wn, activity)) {
    EnsureCountWord(items);
    AddActToThp(ActivityRegister(), activity, items);
    if (!WindowDesc(wn)) return;
    items = ToDoWItems(wn);
    count++;
  }
  StoreCount(wn, items, count);
}

void UpdatePunchToDoW(int wn, void* activity, int kind) {
  if (!WindowDesc(wn)) return;
  if (kind == 2) {
    int32_t start = -1, end = -1;
    ToDoWScanForSerNo(wn, SerialOf(activity), &start, &end);
    handle_dummy_struct** items = ToDoWItems(wn);
    if (start < 0) {
      AddToToDoW(wn, activity);
    } else if (items && *items) {
      const int32_t size = m4blocksize(*items);
      if (end < 0 || end > size) end = size;
      if (start < 4 || start > end) start = end;
      int32_t count = ItemCount(*items);
      // The changed activity's item is built alone, then put in place of
      // the old one; it goes when the activity no longer passes the filter.
      handle_dummy_struct* item = nullptr;
      if (PassesFilter(wn, activity)) {
        AddActToThp(ActivityRegister(), activity, &item);
      } else {
        count--;
      }
      items = ToDoWItems(wn);
      if (items && *items && m4blocksize(*items) == size) {
        const int32_t itemSize = item ? m4blocksize(item) : 0;
        handle_dummy_struct* joined = nullptr;
        (void)HM2SetSize(&joined, size - (end - start) + itemSize);
        auto* out = reinterpret_cast<unsigned char*>(joined);
        const auto* in = reinterpret_cast<const unsigned char*>(*items);
        std::memcpy(out, in, size_t(start));
        if (itemSize > 0) std::memcpy(out + start, item, size_t(itemSize));
        std::memcpy(out + start + itemSize, in + end, size_t(size - end));
        m4free(*items);
        *items = joined;
        StoreCount(wn, items, count);
      }
      m4free(item);
    }
    if (WindowDesc(wn)) SortToDoW(wn, SortKey());
  } else if (kind == 1) {
    AddToToDoW(wn, activity);
    if (WindowDesc(wn)) SortToDoW(wn, SortKey());
  } else {
    FillToDoW(wn);
  }
  if (!WindowDesc(wn)) return;
  SetUpdate(short(wn));
  (void)UpdateDueTasks();
}
