#include "users/u4curuser.h"

#include <cstring>
#include <string>

#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/m4session.h"

namespace {
thread_local std::string t_sign;
}  // namespace

void SetCurrentUserSign(const char* sign) {
  t_sign = sign ? std::string(sign, strnlen(sign, 20)) : std::string();
}

std::string CurrentUserSign() {
  char sign[64] = {};
  SetUserSign(sign);
  return sign[0] ? std::string(sign) : t_sign;
}

bool GetCurUser(record& user) {
  const std::string current = CurrentUserSign();
  if (current.empty()) return false;
  FileDesc2* reg = NameToVc(gdefsp, "UserVc");
  if (!reg || RecordFieldNumber(reg, "Code") < 0) return false;
  record found(reg);
  found.set_cstring("Code", current.c_str());
  int32_t recid = -1;
  if (!m4_ReadFirstLPMain(reg, found.get_dpr(), 1, 1, &recid, nullptr)) return false;
  user = found;
  return true;
}
