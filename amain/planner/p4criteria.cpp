#include "planner/p4criteria.h"

#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

record PlannerCriteria(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return record();
  return record(reg, ra, nullptr);
}

namespace {

// The 16-bit or 32-bit field of the name; null for any other.
const FieldDesc* NumberField(const record& rc, const char* field) {
  if (!rc.get_dpr() || !rc.get_fnr()) return nullptr;
  const FieldDesc* f = FieldNameDescC(rc.get_fnr(), field);
  return f && (f->type == M4Int || f->type == M4Long) ? f : nullptr;
}

}  // namespace

int CriteriaInt(const record& rc, const char* field) {
  const FieldDesc* f = NumberField(rc, field);
  if (!f) return 0;
  return f->type == M4Int ? rc.get_integer(field) : rc.get_long(field);
}

void SetCriteriaInt(record& rc, const char* field, int value) {
  const FieldDesc* f = NumberField(rc, field);
  if (!f) return;
  if (f->type == M4Int) rc.set_integer(field, int16_t(value));
  else rc.set_long(field, value);
}
