#include "winmgr/w4linking.h"

#include <cstring>

#include "platform/oswindows.h"
#include "platform/osquestion.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4archive.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "links/l4windowdata.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4linkdata.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kNoRowSelected = 20918;
constexpr int kRemoveLinkQuestion = 25800;

// The record an id names, read by its main key in the given company (0:
// the id's own). The image is released with the holder.
struct IdRecord {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  IdRecord() = default;
  IdRecord(const IdRecord&) = delete;
  IdRecord& operator=(const IdRecord&) = delete;
  ~IdRecord() {
    if (reg && image) DisposePost(reg, &image);
  }
};

bool ReadIdRecord(const hstring& id, int company, IdRecord& out) {
  if (id.length() <= 0 || !UnpackRecordIdStrH(id, &out.reg, &out.image, &out.company) || !out.reg || !out.image)
    return false;
  if (company > 0) out.company = company;
  const KeyDesc* key = MainKeyKdp(out.reg);
  if (!key) return false;
  const int saved = GetThreadCompno();
  if (out.company > 0) SetThreadCompno(out.company);
  const bool found = m4_ReadFirstLPMain(out.reg, out.image, key->segCount, kIxExact, nullptr, nullptr);
  SetThreadCompno(saved);
  return found;
}

bool NamesFolder(const hstring& id) {
  FileDesc2* reg = nullptr;
  return GetRLinkFields(id, &reg, nullptr) && reg && std::strcmp(GetView2Name(reg), "ArchiveVc") == 0;
}

// The owner of an archive window: "f1" of its "RcVc" record, else the
// owner the window keeps (the mailbox of master windows).
hstring ArchiveOwner(int wn) {
  hstring owner;
  WindDesc* d = WindowDesc(wn);
  FileDesc2* rc = WindowFile(wn);
  if (d && rc && d->ra && std::strcmp(rc->cname, "RcVc") == 0) {
    record r(rc, d->ra, nullptr);
    if (r.field_offset("f1") >= 0) r.get_string("f1", owner);
    r.abandon();
  }
  if (owner.length() <= 0) GetRecidStrForArchive(wn, owner);
  return owner;
}

// The target of the archive row the window's list has selected; false
// when no row is selected.
bool SelectedTarget(int wn, hstring& target) {
  const int row = SelList(wn);
  if (row < 0) return false;
  (void)GetArchiveWRecid(wn, row, &target, nullptr, nullptr, nullptr);
  return true;
}

void ClearListSelection(int wn) {
  if (acdesc* list = WindowAcd(wn, 0)) list->selectedRow = -1;
}

// Whether a link starts at the folder other than the one back to owner.
bool FolderHoldsLinks(const hstring& folder, const hstring& owner) {
  FileDesc2* links = NameToVc(nullptr, "RLinkVc");
  if (!links) return false;
  record at(links);
  at.set_string("FromRecidStr", folder);
  int32_t pos = -1, posRecid = -1;
  while (m4_LoopMain(links, at.get_dpr(), 1, true, &pos, &posRecid)) {
    hstring from, to;
    at.get_string("FromRecidStr", from);
    if (!from.eq(folder)) break;
    at.get_string("ToRecidStr", to);
    if (!to.eq(owner)) return true;
  }
  return false;
}

}  // namespace

void RLinkWindow(int source, bool copy) {
  TrackState& t = Track();
  const int target = t.dropWn;
  WindDesc* td = WindowDesc(target);
  WindDesc* sd = WindowDesc(source);
  if (!td || !sd) return;
  const bool targetArchive = GetArchiveRect(target, nullptr);
  const bool sourceArchive = GetArchiveRect(source, nullptr);

  // Where the link starts: a row of the target's archive, its owner, or
  // the target's record.
  hstring start;
  if (targetArchive) {
    if (t.archiveRowFlag) (void)GetArchiveWRecid(target, t.archiveRow, &start, nullptr, nullptr, nullptr);
    else start = ArchiveOwner(target);
    if (start.length() <= 0) return;
  }
  FileDesc2* targetReg = WindowFile(target);
  const int targetCompany = WindowCompany(target);
  if (!targetArchive && (!targetReg || !td->ra)) return;
  auto link = [&](FileDesc2* reg, int company, const void* image, const hstring& comment) {
    if (targetArchive) return RLinkArchive(start, reg, company, image, comment);
    return RLinkRecords(targetReg, targetCompany, td->ra, reg, company, image, comment, 0);
  };

  const int sourceCompany = WindowCompany(source);
  if (sourceArchive) {
    const int row = t.dragArchiveRow > 0 ? t.dragArchiveRow - 1 : SelList(source);
    hstring dragged, comment;
    if (!GetArchiveWRecid(source, row, &dragged, &comment, nullptr, nullptr) || dragged.length() <= 0) return;
    if (targetArchive) {
      if (!t.archiveRowFlag && target == source) return;
      if (NamesFolder(dragged)) {
        M4Beep();
        return;
      }
    }
    IdRecord rec;
    if (!ReadIdRecord(dragged, sourceCompany, rec)) return;
    if (!link(rec.reg, rec.company, rec.image, comment)) return;
    if (!copy) {
      RemoveRLink(ArchiveOwner(source), dragged);
      SetUpdate(short(source));
      ClearListSelection(source);
    }
  } else if (WindowType(source) != 3) {
    // The marked records by their ids, as the list's selection keeps them;
    // a row not loaded (-1) or a record gone since is passed over.
    FileDesc2* reg = RlRegister(source, 0);
    if (RLMarkCnt(source) <= 0 || !reg) return;
    record r(reg);
    for (const int32_t id : RLGetSelectionIDs(source))
      if (id >= 0 && m4_ReadPostIDNr(reg, id, r.get_dpr())) (void)link(reg, sourceCompany, r.get_dpr(), hstring());
  } else {
    FileDesc2* reg = WindowFile(source);
    if (!reg || !sd->ra || sd->rs == 1) return;
    if (!link(reg, sourceCompany, sd->ra, hstring())) return;
  }

  // The drop window's icons tell what its record now links to: a linked
  // record tints the linked-records icon, an attachment or note the clip.
  if (WindowType(target) == 3) SetShowRLinkf(target);
  SetUpdate(short(target));
  UpdateAllArchives();
}

void EditLink(int wn) {
  hstring target;
  if (!SelectedTarget(wn, target)) {
    Error0(kNoRowSelected);
    return;
  }
  FileDesc2* links = NameToVc(nullptr, "RLinkVc");
  if (!links || target.length() <= 0) return;
  record link(links);
  link.set_string("FromRecidStr", ArchiveOwner(wn));
  link.set_string("ToRecidStr", target);
  if (m4_ReadFirstLPMain(links, link.get_dpr(), 2, kIxExact, nullptr, nullptr))
    (void)OpenNamedView("RLinkDClass", 1, link.get_dpr(), 0, int16_t(wn), 0);
}

void EditWebLink(int wn) {
  hstring target;
  if (SelectedTarget(wn, target) && target.length() > 0) (void)OpenRecidStrWindow(wn, target, 0);
}

bool RemoveLinkCheck(int wn) {
  if (SelList(wn) < 0) return false;
  hstring question;
  HSetStr(question, kRemoveLinkQuestion);
  const std::string text(question.data() ? question.data() : "", size_t(question.length() > 0 ? question.length() : 0));
  if (OSM4YesNo(text.c_str()) == kAnswerYes) RemoveLink(wn);
  return true;
}

void RemoveLink(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || GetThreadSendLevel() != 0) return;
  if (d->accesslevel != 0 && d->accesslevel != 1 && d->accesslevel != 9) return;
  hstring target;
  if (!SelectedTarget(wn, target) || target.length() <= 0) return;
  const hstring owner = ArchiveOwner(wn);
  if (NamesFolder(target) && FolderHoldsLinks(target, owner)) {
    M4Beep();
    return;
  }
  RemoveRLink(owner, target);
  FillArchiveW(wn);
  ClearListSelection(wn);
}
