#include "winmgr/w4archive.h"
#include "winmgr/w4linkdata.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "accounting/a4serial.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "commands/w4smallsvc.h"
#include "vm/q4hash.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "engine/d4desc.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4title.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "winmgr/w4workflow.h"
#include "devtools/t4devmode.h"

namespace {

bool IsClass(const WindDesc* d, const char* cls) { return d && strcasecmp(d->wclass, cls) == 0; }

std::string Std(const hstring& s) {
  return std::string(s.data() ? s.data() : "", size_t(s.length() > 0 ? s.length() : 0));
}


// Walks the buffer to row n (0-based) and stands the reader on it; false
// when the buffer holds fewer rows.
bool SeekRow(mem_reader& in, handle_dummy_struct* rows, int n) {
  if (!rows || n < 0) return false;
  in.set(rows, m4blocksize(rows), 0);
  const int32_t count = in.get_long();
  if (!in.complete() || n >= count) return false;
  hstring skip;
  for (int i = 0; i < n; i++) {
    (void)in.get_int();
    for (int s = 0; s < 5; s++) in.get_string(skip);
    handle_dummy_struct* picture = nullptr;
    in.get_handle(&picture, nullptr);
    m4free(picture);
    if (!in.complete()) return false;
  }
  return true;
}

}  // namespace

void SetArchiveOwnerFields(int wn, const hstring& owner) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* rc = WindowFile(wn);
  if (!d || !rc || !d->ra || std::strcmp(rc->cname, "RcVc") != 0) return;
  record r(rc, d->ra, nullptr);
  if (r.field_offset("f1") >= 0) r.set_string("f1", owner);
  if (r.field_offset("f2") >= 0) r.set_string("f2", hstring());
  r.abandon();
}

void SetArchiveOwner(int wn, const hstring& owner) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->subset = owner;
  d->archiveId = owner;
  SetArchiveOwnerFields(wn, owner);
}

hstring CurrentMailboxConference() {
  hstring id;
  int32_t number = 0;
  {
    SlotArr slot = AppSlotArrForSlotId(GetThreadSlotno());
    if (slot.get()) number = slot->mailboxNo;
  }
  FileDesc2* conf = NameToVc(nullptr, "ConfVc");
  if (number <= 0 || !conf) return id;
  record r(conf);
  r.set_long("SerNr", number);
  (void)BuildRecordIdStrH(conf, 0, r.get_dpr(), id);
  return id;
}

int CharToIcon(int c, bool selected) {
  // Special characters that scripts put into list cells and archive rows:
  // the icon, and the icon of a selected row where it differs.
  struct CharIcon {
    int character, icon, selectedIcon;
  };
  static constexpr CharIcon kIcons[] = {
      {18, 391, 392},     {19, 493, 493},     {20, 495, 495}, {21, 497, 497}, {22, 492, 492},
      {23, 489, 489},     {24, 487, 487},     {25, 485, 485}, {26, 491, 491}, {27, 29035, 29035},
      {28, 29037, 29037}, {29, 506, 506},     {30, 505, 505}, {'+', 401, 402}, {'-', 393, 394},
  };
  for (const CharIcon& e : kIcons)
    if (e.character == c) return selected ? e.selectedIcon : e.icon;
  return 0;
}

bool IsArchiveTypeWindow(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return IsClass(d, "ArchiveWClass") || IsClass(d, "WebPersonalWClass") || IsClass(d, "LinkCentralWClass") ||
         IsClass(d, "WorkflowWClass");
}

int OpenSubArchiveWindow(const hstring& owner, short mother, const char* nameArg, bool newWindow) {
  const char* name = nameArg ? nameArg : "";
  WindDesc* m = WindowDesc(mother);
  if (IsClass(m, "ArchiveWClass")) {
    SetArchiveOwner(mother, owner);
    FillArchiveW(mother);
    return 0;
  }
  const std::string subset = Std(owner);
  if (IsClass(m, "PersonalWClass")) {
    if (m->panewn > 0 && WindowOpen(m->panewn)) WClose(short(m->panewn), 1);
    const int pane =
        OpenNamedViewSubset(0, "ArchiveWClass", nullptr, 0, mother, subset.c_str(), name, true, false, true);
    if (pane > 0) {
      SetArchiveOwner(pane, owner);
      SetWindowTitle(short(pane));
    }
  }
  const int wn = OpenNamedViewSubset(0, "ArchiveWClass", nullptr, newWindow ? 1 : 0, mother, subset.c_str(), name,
                                     false, false, true);
  if (wn <= 0) return 0;
  SetArchiveOwner(wn, owner);
  FillArchiveW(wn);
  SetWindowTitle(short(wn));
  return wn;
}

int OpenArchiveWindow(int wn) {
  const hstring owner = CurrentMailboxConference();
  if (owner.length() <= 0) return 0;
  return OpenSubArchiveWindow(owner, short(wn), CurSlotMailboxName().c_str(), false);
}

namespace {
std::vector<std::string> g_confArchiveCalls;  // main thread only
}  // namespace

const std::vector<std::string>& ConfArchiveCalls() { return g_confArchiveCalls; }
void ClearConfArchiveCalls() { g_confArchiveCalls.clear(); }

void OpenConfArchive(int wn, int32_t conference) {
  g_confArchiveCalls.push_back(std::to_string(wn) + " " + std::to_string(conference));
  FileDesc2* conf = NameToVc(nullptr, "ConfVc");
  if (!conf) return;
  record r(conf);
  r.set_long("SerNr", conference);
  hstring owner;
  if (!BuildRecordIdStrH(conf, 0, r.get_dpr(), owner) || owner.length() <= 0) return;
  (void)OpenSubArchiveWindow(owner, 0, CurSlotMailboxName().c_str(), false);
}

bool ArchiveOwnerOf(int wn, hstring& owner) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const WcdType* wcd = WindowWcdp(wn, 1);
  const bool todo = IsClass(d, "ToDoWClass");
  if ((!todo && !(wcd && WindowAllowsAttach(wcd->kind, d->wclass))) || d->rs == 1) {
    M4Beep();
    return false;
  }
  if (todo) {
    FileDesc2* act = NameToVc(nullptr, "ActVc");
    if (!act) return false;
    const int company = d->todoCompany > 0 ? d->todoCompany : WindowCompany(wn);
    const int saved = GetThreadCompno();
    SetThreadCompno(company);
    // The item the planner's click chose, else the item of the selected row.
    record activity(act);
    bool found = false;
    if (d->todoSerial > 0) {
      activity.set_long("SerNr", d->todoSerial);
      found = m4_ReadFirstLPMain(act, activity.get_dpr(), 1, kIxExact, nullptr, nullptr);
    } else {
      found = ToDoFirstMarkRec(short(wn), activity.get_dpr());
    }
    SetThreadCompno(saved);
    if (!found || !BuildRecordIdStrH(act, company, activity.get_dpr(), owner) || owner.length() <= 0) {
      M4Beep();
      return false;
    }
    return true;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !d->ra) {
    M4Beep();
    return false;
  }
  return BuildRecordIdStrH(reg, WindowCompany(wn), d->ra, owner) && owner.length() > 0;
}

int OpenAttachWindow(int wn) {
  hstring owner;
  if (!ArchiveOwnerOf(wn, owner)) return 0;
  const int16_t level = WindowDesc(wn)->accesslevel;
  const int opened = OpenSubArchiveWindow(owner, short(wn), "", true);
  if (WindDesc* a = WindowDesc(opened); a && a->accesslevel == 0) a->accesslevel = level;
  return opened;
}

void FillArchiveW(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int mother = d->mwn;
  if (IsClass(d, "WorkflowWClass")) {
    FillRMRows(wn);
    SetWindowTitle(short(wn));
    return;
  }
  FillArchiveW2(wn);
  SetUpdate(short(wn));
  if (!d->archiveList) return;
  if (acdesc* list = WindowAcd(wn, 0)) {
    list->first = 0;
    list->last = CountArchiveRows(wn) + 1;
    list->selectedRow = -1;
  }
  SetUpdate(short(wn));
  SetWindowTitle(short(wn));
  if (mother > 0 && WindowOpen(mother)) {
    // The record window's link icons follow the links just changed (a link
    // removed here leaves its record without one).
    SetShowRLinkf(mother);
    if (WindDesc* m = WindowDesc(mother)) {
      m4free(m->imageHandle);
      m->imageHandle = nullptr;
      m->imageFlag = 0;
    }
    if (WindowOpen(mother)) SetUpdate(short(mother));
  }
}

void ArchiveWOK(int wn, bool open) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int saved = GetThreadCompno();
  if (WindowCompany(wn) > 0) SetThreadCompno(WindowCompany(wn));
  const int row = SelList(wn);
  if (row < 0) {
    Error1(IsClass(d, "MasterWClass") ? 37404 : 37405, "");
  } else {
    if (MacroRecording()) RecordMacroArchiveOK(wn, row);
    hstring target, reportName, windowClass;
    if (GetArchiveWRecid(wn, row, &target, nullptr, &reportName, &windowClass) && target.length() > 0)
      (void)OpenRecidStrWindow2(wn, target, 0, open, Std(reportName).c_str(), Std(windowClass).c_str());
  }
  SetThreadCompno(saved);
}

bool GetArchiveWRecid(int wn, int row, hstring* target, hstring* comment, hstring* reportName, hstring* windowClass,
                      handle_dummy_struct* rows) {
  const WindDesc* d = WindowDesc(wn);
  handle_dummy_struct* buffer = rows ? rows : d ? static_cast<handle_dummy_struct*>(d->archiveList) : nullptr;
  mem_reader in;
  if (!SeekRow(in, buffer, row)) return false;
  hstring text, id, note, repname, cls;
  (void)in.get_int();
  in.get_string(text);
  in.get_string(id);
  in.get_string(note);
  in.get_string(repname);
  in.get_string(cls);
  if (!in.complete()) return false;
  if (target) *target = id;
  if (comment) *comment = note;
  if (reportName) *reportName = repname;
  if (windowClass) *windowClass = cls;
  return true;
}

void GetArchiveRow(int wn, int row, std::string& text, int* icon, std::string* reportName, std::string* windowClass,
                   handle_dummy_struct** picture) {
  text.clear();
  if (icon) *icon = 0;
  const WindDesc* d = WindowDesc(wn);
  mem_reader in;
  if (!d || !SeekRow(in, static_cast<handle_dummy_struct*>(d->archiveList), row - 1)) return;
  const int16_t kind = in.get_int();
  hstring t, skip, repname, cls;
  in.get_string(t);
  in.get_string(skip);
  in.get_string(skip);
  in.get_string(repname);
  in.get_string(cls);
  handle_dummy_struct* image = nullptr;
  in.get_handle(&image, nullptr);
  if (!in.complete()) {
    m4free(image);
    return;
  }
  text = Std(t).substr(0, 255);
  if (icon) *icon = CharToIcon(kind & 0xFF, false);
  if (reportName) *reportName = Std(repname);
  if (windowClass) *windowClass = Std(cls);
  if (picture) {
    *picture = image;
  } else {
    m4free(image);
  }
}

int CountArchiveRows(int wn) {
  const WindDesc* d = WindowDesc(wn);
  auto* rows = d ? static_cast<handle_dummy_struct*>(d->archiveList) : nullptr;
  if (!rows || m4blocksize(rows) < 4) return 0;
  mem_reader in;
  in.set(rows, m4blocksize(rows), 0);
  const int32_t count = in.get_long();
  return count > 0 ? count : 0;
}

int ArchiveRowKind(int wn, int row) {
  const WindDesc* d = WindowDesc(wn);
  mem_reader in;
  if (!d || !SeekRow(in, static_cast<handle_dummy_struct*>(d->archiveList), row)) return -1;
  const int16_t kind = in.get_int();
  return in.complete() ? kind : -1;
}

void GetArchiveWClassSubscript(int count, std::string& out) {
  hstring text;
  if (count <= 0) {
    HSetStr(text, 1386);
    out = Std(text);
  } else if (count == 1) {
    HSetStr(text, 1387);
    out = Std(text);
  } else {
    HSetStr(text, count <= 4 ? 1389 : 1388);
    out = std::to_string(count) + Std(text);
  }
}

bool GetArchiveRect(int wn, M4Rect* r) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  M4Rect rect{};
  if (IsArchiveTypeWindow(wn)) {
    const int ct = WindowCompileType(wn);
    rect = ct == 4 || ct == 6 ? M4Rect{22, 9, -20, -9} : M4Rect{6, 8, -20, -23};
  } else if (IsClass(d, "MasterWClass")) {
    const int ct = CurCompileType();
    if (ct == 7 || ct == 10 || ct == 12 || ct == 13) return false;
    rect = M4Rect{95, 375, -20, -23};
  } else {
    return false;
  }
  if (r) *r = rect;
  return true;
}

bool DoDropRegisterOnArchive(int wn, const char* windowClass, const char* comment, const char* description,
                             int row, const hstring* linkText) {
  FileDesc2* nav = NameToVc(nullptr, "NavLinkVc");
  if (!nav || !WindowDesc(wn)) return false;
  record link(nav);
  link.set_cstring("WindowName", windowClass ? windowClass : "");
  link.set_cstring("Comment", comment ? comment : "");
  link.set_cstring("Description", description ? description : "");
  hstring text;
  if (linkText)
    text = *linkText;
  else
    HSetStr(text, 2251);
  if (link.field_offset("LinkComm") >= 0) link.set_string("LinkComm", text);
  const int32_t serial = NextFreeInTSer(nav, 1, 0x7FFFFFFE);
  if (serial <= 0) return false;
  link.set_long("SerNr", serial);
  if (!RecordInsert(nav, link.get_dpr())) return false;
  hstring source;
  if (row >= 0) (void)GetArchiveWRecid(wn, row, &source, nullptr, nullptr, nullptr);
  if (source.length() <= 0) GetRecidStrForArchive(wn, source);
  if (source.length() > 0) (void)RLinkArchive(source, nav, GetThreadCompno(), link.get_dpr(), hstring());
  return true;
}

void DropLinkOnArchive(int wn, const char* url, const char* host) {
  VmRoutine routine{};
  if (!QslRoutine("CREATEWEBNAVLINKDROP", &routine, nullptr)) return;
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  Push_int(short(wn), exec);
  Push_cstr(url ? url : "", exec);
  Push_cstr(host ? host : "", exec);
  ExecQsl(&routine, kQslCallBudget);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}
