#include "commands/w4navigate.h"
#include "forms/g4docpre.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "commands/w4cmdutil.h"
#include "commands/w4listok.h"
#include "commands/w4okcmd.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "links/l4recid.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "planner/p4browse.h"
#include "planner/p4planner.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "defs/d8defsenv.h"
#include "users/u4access.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4focus.h"
#include "winmgr/w4window.h"
#include "winmgr/w4winmgrenv.h"

namespace {

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

FileDesc2* Vc(const char* name) { return gdefsp ? NameToVc(gdefsp, name) : nullptr; }

// The planner's view mode: the 16-bit value at the start of its record.
int ViewMode(int wn) {
  const void* ra = GetRa(wn);
  int16_t mode = 0;
  if (ra) std::memcpy(&mode, ra, sizeof mode);
  return mode;
}

// Previous in an archive window: climbs to the record that links to the
// one shown.
void ArchiveClimb(int wn) {
  FileDesc2* spec = WindowFile(wn);
  FileDesc2* links = Vc("RLinkVc");
  if (!spec || !links || !GetRa(wn) || F4FieldNumber(spec, "f1", 0) < 0) return;
  hstring shown;
  F4GetStr(spec, GetRa(wn), "f1", shown);
  const int mother = MotherWindow(short(wn));
  if (mother > 0 && WindowFile(mother) && GetRa(mother)) {
    hstring id;
    if (BuildRecordIdStrH(WindowFile(mother), WindowCompany(mother), GetRa(mother), id) && id.length() == shown.length() &&
        std::memcmp(id.data(), shown.data(), size_t(id.length())) == 0)
      return;
  }
  ScopedImage link(links);
  if (!link.get()) return;
  F4SetStr(links, link.get(), "ToRecidStr", shown);
  if (!m4_ReadFirstCKey(links, "ToRecKey", link.get(), 1, kIxExact)) return;
  hstring from;
  F4GetStr(links, link.get(), "FromRecidStr", from);
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  UnpackRecordIdStrH(from, &reg, &image, &company);
  const bool conference = reg && std::strcmp(reg->cname, "ConfVc") == 0;
  if (image) DisposePost(reg, &image);
  if (!reg || conference) return;
  WindDesc* d = WindowDesc(wn);
  d->namearg = from;
  F4SetStr(spec, GetRa(wn), "f1", from);
  F4SetStr(spec, GetRa(wn), "f2", hstring());
  WindowLoadGeneral(wn, 1);
}

void Step(short wn, short flag, int dir) {
  if (wn == 0 || !WindowDesc(wn)) return;
  if (GetThreadSendLevel() != 0 || Wst().editFieldAccessMode) return;
  if (UserHasLimitedAccess() &&
      !cmdutil::ClassIn(WindowWName(wn), {"MonthWClass", "HalfYearWClass", "WeekWClass", "DayWClass", "RTMonWClass",
                                          "ResMonWClass", "CalendarWClass"}))
    return;
  const int type = WindowType(wn);
  WindDesc* d = WindowDesc(wn);
  switch (type) {
    case 1:
    case 2:
    case 14:
      dir > 0 ? OSDoNext(wn) : OSDoPrev(wn);
      break;
    case 3:
    case 11:
      if (gwinmgrp) gwinmgrp->replacementWn = -1;
      // A step to another record also enters it in the opened-windows history.
      dir > 0 ? RegNext(wn) : RegPrev(wn);
      break;
    case 4: {
      const int ct = WindowCompileType(wn);
      if (ct == 1 || ct == 3) {
        int v = d->scrollV + dir * kReportOffsetStep;
        if (v < 0) v = 0;
        if (d->scrollH >= 0 && v == d->scrollV) return;
        DeselectAll(wn);
        if (!(d = WindowDesc(wn))) return;
        if (d->scrollH < 0) d->scrollH = 0;
        d->scrollV = v;
        SetUpdate(wn, 1);
        return;
      }
      dir > 0 ? OSDoNext(wn) : OSDoPrev(wn);
      break;
    }
    default:
      if (IsClass(wn, "ConferenceWClass")) {
        // Previous enters the selected folder; nothing else follows.
        if (dir < 0) ConfWUp(wn);
        return;
      }
      if (IsClass(wn, "ArchiveWClass") || IsClass(wn, "KestavoWClass")) dir > 0 ? OSDoNext(wn) : OSDoPrev(wn);
      break;
  }
  if (!WindowDesc(wn)) return;
  const int d1 = dir;
  if (IsClass(wn, "DocPreWClass")) DocPreBrowse(wn, short(d1));
  if (IsClass(wn, "HalfYearWClass") || IsClass(wn, "DateSClass")) HalfYearBrowse(wn, d1);
  if (IsClass(wn, "MonthWClass")) flag ? WeekBrowseMonday(wn, 7 * d1) : HalfYearBrowse(wn, d1);
  if (IsClass(wn, "CalendarWClass")) {
    FileDesc2* reg = WindowFile(wn);
    if (reg && GetRa(wn) && F4FieldNumber(reg, "flags[10]", 0) >= 0) {
      const int mode = F4GetInt(reg, GetRa(wn), "flags[10]");
      if (mode == 0) HalfYearBrowse(wn, d1);
      else if (mode == 1) WeekBrowseMonday(wn, 7 * d1);
      else if (mode == 2) DayBrowse(wn, d1);
    }
  }
  const bool hotel = IsClass(wn, "ResHotelWClass");
  const bool resmon = IsClass(wn, "ResMonWClass") || IsClass(wn, "ResMonPRWClass");
  if (hotel || resmon) {
    const int mode = ViewMode(wn);
    if (mode == 2 || mode == 3) WeekBrowse(wn, d1);
    else if (mode == 1) {
      if (resmon && WindowCompileType(wn) == 4) WeekBrowse(wn, 3 * d1);
      else WeekBrowseMonday(wn, 7 * d1);
    } else if (mode == 0) flag ? WeekBrowseMonday(wn, 7 * d1) : HalfYearBrowse(wn, d1);
  }
  if (IsClass(wn, "RTMonWClass")) {
    const int mode = ViewMode(wn);
    if (mode == 2 || mode == 3) WeekBrowse(wn, d1);
    else if (mode == 0 || mode == 1) WeekBrowseMonday(wn, 7 * d1);
  }
  if (IsClass(wn, "WeekWClass")) WeekBrowse(wn, 7 * d1);
  if (IsClass(wn, "DayWClass")) DayBrowse(wn, d1);
  if (IsClass(wn, "ResDayWClass")) WeekBrowse(wn, d1);
  if (dir < 0 && IsClass(wn, "ArchiveWClass")) ArchiveClimb(wn);
}

}  // namespace

void DoNext(short wn, short flag) { Step(wn, flag, 1); }
void DoPrev(short wn, short flag) { Step(wn, flag, -1); }

void DoUp(short wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* conf = Vc("ConfVc");
  if (!d || !conf) return;
  const std::string arg(d->namearg.data() ? d->namearg.data() : "", size_t(d->namearg.length()));
  char* end = nullptr;
  const long serial = std::strtol(arg.c_str(), &end, 10);
  if (arg.empty() || (end && *end) || serial <= 0) return;
  ScopedImage image(conf);
  if (!image.get()) return;
  F4SetLong(conf, image.get(), "SerNr", int32_t(serial));
  if (!m4_ReadFirstLPMain(conf, image.get(), 1, kIxExact, nullptr, nullptr)) return;
  const int32_t mother = F4GetLong(conf, image.get(), "MotherConf");
  d->namearg.copyc(std::to_string(mother).c_str());
  d->iconPos = 0;
  if (d->controls.empty()) d->controls.resize(1);
  d->controls[0].scroll = 0;
  WindowLoadGeneral(wn, 1);
}

void DoDuplicate(short wn) {
  if (!WindowDesc(wn) || !CommandEnabled(wn, kCmdDuplicate)) return;
  const int type = WindowType(wn);
  if (type == 1 || type == 14 || type == 2) {
    FileDesc2* reg = WindowRecordListFile(wn);
    const WcdType* wcd = WindowWcdp(wn, 1);
    const std::vector<int32_t> ids = RLGetSelectionIDs(wn);
    if (!reg || !wcd || !wcd->spawnClass[0] || ids.size() != 1) return;
    ScopedImage image(reg);
    if (!image.get() || !m4_ReadPostIDNr(reg, ids[0], image.get())) return;
    const std::string spawn = wcd->spawnClass;
    WindDesc* d = WindowDesc(wn);
    const std::string nameArg(d->namearg.data() ? d->namearg.data() : "", size_t(d->namearg.length()));
    const int16_t level = d->accesslevel;
    int mother = 0;
    if (type == 2) {
      mother = d->mwn;
      WClose(short(wn), 1);
    }
    const int nw = OpenNamedViewSubset(-1, spawn.c_str(), image.get(), 1, int16_t(mother), nameArg.c_str(),
                                       nameArg.c_str(), false, false, true);
    if (nw <= 0 || !WindowDesc(nw)) return;
    WindowDesc(nw)->accesslevel = level;
    RegDuplicate(nw);
    if (WindowDesc(nw)) OnNewGotoField(WindowWName(short(nw)), short(nw));
    return;
  }
  if (type == 3 || type == 11) {
    if (!RegOK(wn) || !WindowDesc(wn)) return;
    RegDuplicate(wn);
    if (WindowDesc(wn)) OnNewGotoField(WindowWName(wn), short(wn));
  }
}
