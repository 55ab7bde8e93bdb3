#include "links/l4comments.h"

#include <climits>
#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4pack.h"
#include "links/l4panelrows.h"
#include "links/l4recid.h"
#include "records/m4companyfmt.h"
#include "records/m4shared.h"
#include "users/u4curuser.h"
#include "links/l4rlinks.h"
#include "engine/d4byteturn.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"

namespace {

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

bool AddLinked(FileDesc2* linkedReg, void* linked, FileDesc2* reg, void* image, int company, const char* comment,
               int16_t kind) {
  if (!RecordStore(linkedReg, linked, true)) return false;
  hstring from, to, text;
  if (!BuildRecordIdStrH(reg, company, image, from) || !BuildRecordIdStrH(linkedReg, GetThreadCompno(), linked, to))
    return false;
  return Do_RLinkPost(from, to, text.copyc(comment), kind);
}

}  // namespace

bool Do_AddComment(FileDesc2* commentReg, void* comment, FileDesc2* reg, void* image, int company) {
  return AddLinked(commentReg, comment, reg, image, company, "COMMENT", kCommentLink);
}

bool Do_AddDescription(FileDesc2* descriptionReg, void* description, FileDesc2* reg, void* image, int company) {
  return AddLinked(descriptionReg, description, reg, image, company, "DESCRIPTION", kDescriptionLink);
}

bool Do_RLinkPost(const hstring& from, const hstring& to, const hstring& comment, int16_t kind) {
  if (from.length() == 0 || to.length() == 0) return false;
  // The main key (from, to) is unique: an identical link is not stored.
  return RLinkPost(from, to, comment, kind);
}

bool Do_UpdateRLink(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                    const void* to, const hstring& text) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !FieldNameDescC(links, "ToRecidStr")) return false;
  hstring fromId, toId;
  if (!BuildRecordIdStrH(fromReg, fromCompany, from, fromId) || !BuildRecordIdStrH(toReg, toCompany, to, toId))
    return false;
  ScopedImage link(links), old(links);
  SetDBStr(Str(links, link.get(), "FromRecidStr"), fromId);
  SetDBStr(Str(links, link.get(), "ToRecidStr"), toId);
  int32_t recid = -1, position = -1;
  if (!m4_ReadFirstLPMain(links, link.get(), 2, kIxExact, &recid, &position)) return false;
  hstring* comment = Str(links, link.get(), "Comment");
  if (!comment) return false;
  CopyPost(links, link.get(), old.get());
  hstring value = text;
  if (value.length() == 0) value.copyc(GetView2Name(toReg));
  SetDBStr(comment, value);
  return RecordUpdate(links, old.get(), link.get(), recid);
}

bool Do_LogRecordHistory(FileDesc2* reg, void* image, int company, const std::string& user, int16_t action,
                         bool keepImage) {
  FileDesc2* hist = NameToVc(gdefsp, "RHistVc");
  if (!hist || hist->recLength <= 0) return false;
  ScopedImage h(hist);
  hstring id, text;
  if (!BuildRecordIdStrH(reg, company, image, id)) return false;
  if (hstring* s = Str(hist, h.get(), "RecidStr")) SetDBStr(s, id);
  if (hstring* s = Str(hist, h.get(), "User")) SetDBStr(s, text.copyc(user.c_str()));
  // Entries are numbered upwards, so the newest of a record comes last on
  // its key: one above the record's newest and the register's last.
  if (const FieldDesc* f = FieldNameDescC(hist, "SerNr"); f && f->type == M4Long) {
    int32_t next = 1;
    auto above = [&](void* image) {
      int32_t n = 0;
      std::memcpy(&n, static_cast<char*>(image) + f->fo, sizeof n);
      if (n >= next) next = n + 1;
    };
    ScopedImage last(hist);
    if (m4_ReadLastLPMain(hist, last.get(), 0, kIxNearest, nullptr, nullptr)) above(last.get());
    ScopedImage mine(hist);
    if (hstring* s = Str(hist, mine.get(), "RecidStr"); s && FieldNameDescC(hist, "accode")) {
      SetDBStr(s, id);
      const int32_t top = INT32_MAX;
      std::memcpy(static_cast<char*>(mine.get()) + f->fo, &top, sizeof top);
      if (m4_ReadLastCKey(hist, "RecidStr", mine.get(), 0, kIxNearest, nullptr, nullptr) &&
          Str(hist, mine.get(), "RecidStr")->eq(id))
        above(mine.get());
    }
    std::memcpy(static_cast<char*>(h.get()) + f->fo, &next, sizeof next);
  }
  if (const FieldDesc* f = FieldNameDescC(hist, "accode"); f && f->type == M4Int)
    std::memcpy(static_cast<char*>(h.get()) + f->fo, &action, 2);
  if (const FieldDesc* f = FieldNameDescC(hist, "TransDate"); f && f->type == M4Date)
    GetCurDate(reinterpret_cast<m4date*>(static_cast<char*>(h.get()) + f->fo));
  if (const FieldDesc* f = FieldNameDescC(hist, "TransTime"); f && f->type == M4Time) {
    short hour = 0, minute = 0, second = 0;
    GetCurTime(&hour, &minute, &second, nullptr);
    M4TimeRec t{int8_t(hour), int8_t(minute), int8_t(second), 0};
    std::memcpy(static_cast<char*>(h.get()) + f->fo, &t, sizeof t);
  }
  if (keepImage) {
    if (const FieldDesc* f = FieldNameDescC(hist, "Math"); f && (f->type == M4Blob || f->type == M4Matrix)) {
      Do_ByteTurnPost(reg, image, kTurnToStored);
      handle_dummy_struct* packed = D4RecordPack(reg, image);
      Do_ByteTurnPost(reg, image, kTurnToHost);
      SetSlot(static_cast<char*>(h.get()) + f->fo, packed);
    }
  }
  return RecordInsert(hist, h.get());
}

bool Do_CreateNewActivity(FileDesc2* reg, void* image, int company, void* activity) {
  FileDesc2* acts = NameToVc(gdefsp, "ActVc");
  if (!acts || !FieldNameDescC(acts, "SerNr")) return false;
  // The activity lives in the user's main company when the global-user
  // model names one, else in the thread's company.
  const int16_t former = int16_t(GetThreadCompno());
  int16_t actCompany = former;
  std::string mainCode;
  if (GetGlobalUserMainCompany(CurrentUserSign(), mainCode) && !mainCode.empty()) {
    const int n = CompanyCodeToCompnr(mainCode.c_str());
    if (n >= 1) actCompany = int16_t(n);
  }
  struct Back {
    int16_t former;
    bool switched;
    ~Back() {
      if (switched) SetTempCompNr(former);
    }
  } back{former, actCompany != former};
  if (back.switched) SetTempCompNr(actCompany);
  m4_NewPost(acts, activity);
  // The next free number: one above the last by the main key, or 1.
  int32_t next = 1;
  {
    ScopedImage last(acts);
    // The last record at or before the highest number.
    const int32_t top = INT32_MAX;
    std::memcpy(static_cast<char*>(last.get()) + FieldNameDescC(acts, "SerNr")->fo, &top, sizeof top);
    if (m4_ReadLastLPMain(acts, last.get(), 0, kIxNearest, nullptr, nullptr)) {
      int32_t n = 0;
      std::memcpy(&n, static_cast<char*>(last.get()) + FieldNameDescC(acts, "SerNr")->fo, sizeof n);
      if (n >= 1) next = n + 1;
    }
  }
  std::memcpy(static_cast<char*>(activity) + FieldNameDescC(acts, "SerNr")->fo, &next, sizeof next);
  if (const FieldDesc* f = FieldNameDescC(acts, "TodoFlag")) {
    const int16_t one = 1;
    std::memcpy(static_cast<char*>(activity) + f->fo, &one, sizeof one);
  }
  if (!RecordInsert(acts, activity)) return false;
  if (back.switched) {
    SetTempCompNr(former);
    back.switched = false;
  }
  hstring recordId, activityId, text;
  if (!BuildRecordIdStrH(reg, company, image, recordId) ||
      !BuildRecordIdStrH(acts, actCompany, activity, activityId))
    return false;
  Do_RLinkPost(recordId, activityId, text, 0);
  Do_RLinkPost(activityId, recordId, text, 0);
  return true;
}
