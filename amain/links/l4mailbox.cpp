#include "links/l4mailbox.h"

#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4pwhash.h"

bool FindUserMailboxName(const std::string& code, std::string* number, std::string* name, int16_t* userType,
                         bool* closed) {
  if (number) number->clear();
  if (name) name->clear();
  if (closed) *closed = false;
  FileDesc2* reg = NameToVc(gdefsp, "ConfVc");
  if (code.empty() || !reg || reg->recLength <= 0) return false;
  record r(reg);
  if (!HasField(r, "AddrCode")) return false;
  int32_t position = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
    if (FieldText(r, "AddrCode") != code) continue;
    if (number && HasField(r, "SerNr")) *number = std::to_string(r.get_long("SerNr"));
    if (name) *name = FieldText(r, "AddrName");
    if (userType && HasField(r, "UserType")) *userType = r.get_integer("UserType");
    if (closed && HasField(r, "Closed")) *closed = r.get_integer("Closed") != 0;
    return true;
  }
  return false;
}

void StoreUserEvent(int32_t, m4_slot_id, int16_t) {}
