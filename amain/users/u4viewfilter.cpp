#include "users/u4viewfilter.h"

#include <cstdint>

#include "base/m4alloc.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4rechtml.h"
#include "records/m4record.h"
#include "users/u4access.h"

bool ViewableRead(FileDesc2* reg, void* image, bool found) {
  if (!found || UserCanViewRecord(reg, image)) return found;
  RecordClear(reg, image);
  return false;
}

bool ViewableStep(FileDesc2* reg, void* image, const char* keyName, bool forward, bool found,
                  handle_dummy_struct** html, int32_t* recid, int32_t* position) {
  if (!found || UserCanViewRecord(reg, image)) return found;
  const char* key = keyName && *keyName ? keyName : MainKeyName(reg);
  // Walk by logical position in the key's order: a next or previous read
  // at either end answers the end record again, which would never end a
  // walk past hidden records.
  int32_t at = 0, id = -1;
  bool visible = false;
  if (m4_ReadFirstLPCKey(reg, key, image, 0, kIxNearest, nullptr, &at, nullptr)) {
    for (at += forward ? 1 : -1; at >= 1; at += forward ? 1 : -1) {
      if (!m4_ReadLogicalLPCKey(reg, key, at, image, &id, nullptr, false, nullptr)) break;
      if (UserCanViewRecord(reg, image)) {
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
