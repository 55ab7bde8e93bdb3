#include "records/m4uniwindows.h"

#include <strings.h>

#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"

namespace {

// A register field's number as an integer (0 when the register has no
// such field or it holds no number).
int32_t FieldNumber(const record& r, const char* name) {
  const FieldDesc* fd = FieldNameDescC(r.get_fnr(), name);
  if (!fd) return 0;
  int base = BaseType(fd->type);
  if (base == M4Int) return r.get_integer(name);
  if (base == M4Long) return r.get_long(name);
  return 0;
}

void SetFieldNumber(record& r, const char* name, int32_t value) {
  const FieldDesc* fd = FieldNameDescC(r.get_fnr(), name);
  if (!fd) return;
  if (BaseType(fd->type) == M4Int) r.set_integer(name, int16_t(value));
  else if (BaseType(fd->type) == M4Long) r.set_long(name, value);
}

std::string FieldText(const record& r, const char* name) {
  hstring h;
  r.get_string(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

}  // namespace

bool UniWindowHasLesson(FileDesc2* reg, const char* className) {
  record r(reg);
  r.set_cstring("WindowName", className);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopCKey(reg, "WindowName", r.get_dpr(), 1, true, &position, &positionRecid)) {
    if (strcasecmp(FieldText(r, "WindowName").c_str(), className) != 0) break;
    int32_t state = FieldNumber(r, "State");
    if (state == 0 || state == 4) return true;
  }
  return false;
}

void NoteUniWindowOpened(FileDesc2* reg, const char* className) {
  record r(reg);
  r.set_cstring("WindowName", className);
  if (m4_ReadFirstCKey(reg, "WindowName", r.get_dpr(), 1, kIxExact) && FieldText(r, "WindowName") == className)
    return;
  record fresh(reg);
  fresh.set_cstring("WindowName", className);
  SetFieldNumber(fresh, "State", 2);
  m4_DBHold();
  RecordInsert(reg, fresh.get_dpr());
  m4_DBFlush();
}
