#include "users/u4viewfilter.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "records/m4fields.h"
#include "records/m4recid.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4linkwalk.h"
#include "records/m4rechtml.h"
#include "records/m4record.h"
#include "records/m4subset.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/u4access.h"

bool RegisterClosedToSession(FileDesc2* reg) {
  const m4_slot_id slot = GetThreadSlotno();
  return slot >= 0 && reg && SlotRegisterLevel(slot, GetView2Name(reg)) == kAccessNone;
}

bool RecordIdRegisterClosed(const hstring& id) {
  if (GetThreadSlotno() < 0 || id.length() == 0) return false;
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  return UnpackRecordIdBytes(reinterpret_cast<const unsigned char*>(id.data()), id.length(), &reg, nullptr, &company) &&
         RegisterClosedToSession(reg);
}

bool LimitedAccessHidesIn(const FileDesc2* reg) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !reg) return false;
  const int16_t limited = SlotLimitedAccess(slot);
  if (limited == 0) return false;
  return (!SlotUser(slot).empty() && RegHasUserSubset(reg)) ||
         (limited == 2 && !SlotSalesGroup(slot).empty() && RegHasGroupSubset(reg));
}

namespace {
// Set while the ends of a link are looked at: an end that is itself a
// link is judged by its own register's access alone, so the test reads at
// most the two records the link names.
thread_local bool t_inLinkEnds = false;
}  // namespace

bool SessionMaySeeRecord(FileDesc2* reg, void* image) {
  if (!UserCanViewRecord(reg, image)) return false;
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !reg || !image || std::strcmp(GetView2Name(reg), "RLinkVc") != 0) return true;
  // A link tells of both its records (their keys, and often their text as
  // its comment): it is seen only where both are.
  const bool limited = SlotLimitedAccess(slot) != 0 && !t_inLinkEnds;
  for (const char* end : {"FromRecidStr", "ToRecidStr"}) {
    const FieldDesc* f = FieldNameDescC(reg, end);
    if (!f) continue;
    const hstring& id = *reinterpret_cast<const hstring*>(static_cast<const char*>(image) + f->fo);
    if (RecordIdRegisterClosed(id)) return false;
    if (limited) {
      t_inLinkEnds = true;
      const bool hidden = RecordIdHidden(id);
      t_inLinkEnds = false;
      if (hidden) return false;
    }
  }
  return true;
}

bool StoredRecordHidden(FileDesc2* reg, const void* image) {
  if (GetThreadSlotno() < 0 || !reg || !image) return false;
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key) return false;
  record stored(reg);
  CopyPost(reg, image, stored.get_dpr());
  return m4_ReadFirstLPMain(reg, stored.get_dpr(), key->segCount, kIxExact, nullptr, nullptr) &&
         !SessionMaySeeRecord(reg, stored.get_dpr());
}

bool LimitedWriteRefused(FileDesc2* reg, void* image, bool written) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !reg || !image || SlotLimitedAccess(slot) == 0) return false;
  if (written && !UserCanViewRecord(reg, image)) return true;
  return StoredRecordHidden(reg, image);
}

bool RecordIdHidden(const hstring& id) {
  if (GetThreadSlotno() < 0 || id.length() == 0) return false;
  record stored;
  return ReadLinkedRecord(id, &stored) && !SessionMaySeeRecord(stored.get_fnr(), stored.get_dpr());
}

bool ViewableRead(FileDesc2* reg, void* image, bool found) {
  if (!found || SessionMaySeeRecord(reg, image)) return found;
  RecordClear(reg, image);
  return false;
}

bool ViewableStep(FileDesc2* reg, void* image, const char* keyName, bool forward, bool found,
                  handle_dummy_struct** html, int32_t* recid, int32_t* position) {
  if (!found || SessionMaySeeRecord(reg, image)) return found;
  const char* key = keyName && *keyName ? keyName : MainKeyName(reg);
  // Walk by logical position in the key's order: a next or previous read
  // at either end answers the end record again, which would never end a
  // walk past hidden records.
  int32_t at = 0, id = -1;
  bool visible = false;
  if (m4_ReadFirstLPCKey(reg, key, image, 0, kIxNearest, nullptr, &at, nullptr)) {
    for (at += forward ? 1 : -1; at >= 1; at += forward ? 1 : -1) {
      if (!m4_ReadLogicalLPCKey(reg, key, at, image, &id, nullptr, false, nullptr)) break;
      if (SessionMaySeeRecord(reg, image)) {
        visible = true;
        break;
      }
    }
  }
  if (recid) *recid = visible ? id : -1;
  if (position) *position = visible ? at : 0;
  if (html && *html) {
    m4free(*html);
    *html = nullptr;
  }
  if (!visible) {
    RecordClear(reg, image);
    return false;
  }
  if (html) {
    record wrapped(reg, image, nullptr);
    GetRecordHTML(wrapped, html);
    wrapped.abandon();
  }
  return true;
}
